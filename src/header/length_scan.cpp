// The walk's one-pass read of a header that lies inside the window's first
// stretch. It must come to what the window's line reader and the parsers come
// to for the walk: the same lines, ended at CR with an LF right after it, a
// ZCONNECT line kept to its first 255 bytes, the Zerberus length line to its
// first 20.
#include "header/length_scan.h"

#include <bit>
#include <cstring>

#include "format/buffer_format.h"
#include "header/header_window.h"
#include "text/byte_scan.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

// Only whole chunks of the largest window are scanned.
constexpr std::size_t kMostChunks = kZConnectWindow / kMaskChunk;

// The CRs of the chunk the lines have reached that are not yet taken; a chunk's
// mask is made only when the lines reach it.
struct Masks {
    const uint8_t* bytes = nullptr;
    std::size_t chunks = 0;  // whole chunks in the stretch
    std::size_t chunk = 0;   // the chunk of crLeft
    uint64_t crLeft = 0;
};

// Only CRs with eight bytes after them in the stretch are taken: the byte
// after the line end must be there (else the window would meet its own end
// or the file's), and the next line's first eight bytes can be loaded at once.
constexpr std::size_t kSlack = 8;

bool StartMasks(Masks& m, const uint8_t* bytes, std::size_t size) {
    m.bytes = bytes;
    const std::size_t whole = size < kSlack ? 0 : (size - kSlack) / kMaskChunk;
    m.chunks = whole < kMostChunks ? whole : kMostChunks;
    if (m.chunks == 0) {
        return false;
    }
    m.crLeft = ByteMask64(bytes, kCr);
    return true;
}

// The next CR: a line's CR is the first after the CR of the line before it,
// whether or not an LF follows that one. False when the whole chunks hold no
// more.
[[gnu::always_inline]] inline bool NextCr(Masks& m, std::size_t* at) {
    while (m.crLeft == 0) {
        if (++m.chunk == m.chunks) {
            return false;
        }
        m.crLeft = ByteMask64(m.bytes + m.chunk * kMaskChunk, kCr);
    }
    *at = m.chunk * kMaskChunk + static_cast<std::size_t>(LowestBit(m.crLeft));
    m.crLeft &= m.crLeft - 1;
    return true;
}

// The eight bytes from p on as one number, the first in the lowest byte.
uint64_t Load8(const uint8_t* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// The high bit of every byte of the word that is 0; exact for the lowest such
// byte, which is all that is looked at.
uint64_t ZeroBytes(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    return (word - kOnes) & ~word & (kOnes << 7);
}

// The colon that ends a name lies in a line's first eight bytes but for the
// longest names; beyond them a line's first colon must still lie among the
// 255 bytes the window keeps of it.
constexpr std::size_t kNameWord = 8;

// What the window keeps of a ZCONNECT line of `run` bytes.
std::size_t KeptOf(std::size_t run) {
    return run < kZConnectLineKept ? run : kZConnectLineKept;
}

bool ColonBeyondWord(const uint8_t* line, std::size_t run) {
    const std::size_t kept = KeptOf(run);
    return kept > kNameWord && std::memchr(line + kNameWord, ':', kept - kNameWord) != nullptr;
}

HeaderStatus StatusOfLength(const ParsedNumber& length) {
    return length.errorPosition == 0 ? HeaderStatus::Valid : HeaderStatus::LengthOnly;
}

bool ScanZConnect(const uint8_t* bytes, std::size_t size, LengthScan& scan) {
    Masks m;
    if (!StartMasks(m, bytes, size)) {
        return false;
    }
    // No LEN line leaves the length 0, converted.
    ParsedNumber length{0, 0};
    int64_t lengthLineStart = -1;
    int64_t lengthLineCr = -1;
    std::size_t start = 0;
    for (;;) {
        std::size_t cr = 0;
        if (!NextCr(m, &cr)) {
            return false;
        }
        const std::size_t next = PastLineEnd(bytes, cr);
        if (cr == start) {
            scan.status = StatusOfLength(length);
            scan.lastLineStart = static_cast<int64_t>(start);
            scan.headerSize = static_cast<int64_t>(next);
            break;
        }
        // The line's first eight bytes, of which those before its CR are
        // looked at for a colon; a CR in a whole chunk leaves them readable.
        const std::size_t run = cr - start;
        const uint64_t word = Load8(bytes + start);
        const uint64_t colons = ZeroBytes(word ^ (~uint64_t{0} / 0xFF * ':'));
        const bool colonInWord =
            colons != 0 && static_cast<std::size_t>(LowestBit(colons)) < 8 * run;
        if (!colonInWord && !ColonBeyondWord(bytes + start, run)) {
            // A line without a colon is none of this format's.
            scan.status = HeaderStatus::Invalid;
            scan.headerSize = static_cast<int64_t>(next);
            break;
        }
        // LEN and its colon: the colon is then the line's first.
        if (IsLengthName(static_cast<uint32_t>(word))) {
            length = ParseInt32(FieldValue(bytes + start, 3, KeptOf(run)));
            lengthLineStart = static_cast<int64_t>(start);
            lengthLineCr = static_cast<int64_t>(cr);
        }
        start = next;
    }
    scan.bodyLength = length.value;
    scan.lengthLineStart = lengthLineStart;
    scan.lengthLineCr = lengthLineCr;
    return true;
}

bool ScanZerberus(const uint8_t* bytes, std::size_t size, LengthScan& scan) {
    Masks m;
    if (!StartMasks(m, bytes, size)) {
        return false;
    }
    std::size_t start = 0;
    std::size_t cr = 0;
    for (int line = 1;; ++line) {
        if (!NextCr(m, &cr)) {
            return false;
        }
        if (line == kZerberusHeaderLines) {
            break;
        }
        start = PastLineEnd(bytes, cr);
    }
    const std::size_t kept = cr - start < kZerberusLengthKept ? cr - start : kZerberusLengthKept;
    const ParsedNumber length =
        ParseInt32(TrimView(TextView{bytes + start, static_cast<uint8_t>(kept)}));
    scan.status = StatusOfLength(length);
    scan.bodyLength = length.value;
    scan.headerSize = static_cast<int64_t>(PastLineEnd(bytes, cr));
    scan.lengthLineStart = static_cast<int64_t>(start);
    scan.lengthLineCr = static_cast<int64_t>(cr);
    scan.lastLineStart = static_cast<int64_t>(start);
    return true;
}

}  // namespace

bool ScanHeaderForLength(BufferFormat format, const uint8_t* bytes, std::size_t size,
                         LengthScan& scan) {
    switch (format) {
        case BufferFormat::ZConnect:
            return ScanZConnect(bytes, size, scan);
        case BufferFormat::ZerberusNetcall:
            return ScanZerberus(bytes, size, scan);
    }
    return false;
}

}  // namespace puftest
