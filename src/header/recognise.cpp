// The search for recognisable headers: block by block, each place where a
// header can begin is looked at cheaply first and read as a header only when
// it passes.
#include "header/recognise.h"

#include <cstring>

#include "base/outcome.h"
#include "format/buffer_format.h"
#include "header/header_window.h"
#include "header/read_header.h"
#include "platform/platform.h"
#include "text/byte_scan.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

// The longest parser name: a ZCONNECT candidate lies at most this far before
// its colon, so each block also holds that many bytes before its part.
constexpr auto kLookBehind = static_cast<int64_t>(kZConnectNameLengths[0]);

// The stretch the search looks at: the buffer file's read-ahead block, which
// also serves the header reads of the candidates in it. A candidate whose
// header runs past the block's end moves the block; it is then shown again.
struct SearchBlock {
    int64_t start = 0;
    const uint8_t* bytes = nullptr;
    std::size_t fill = 0;
};

Outcome Show(BufferFile& file, SearchBlock& block) {
    PUFTEST_RETURN_IF_FAILED(ViewBlockAt(file, block.start, &block.bytes, &block.fill));
    return Succeeded();
}

Outcome ShowAgainIfMoved(BufferFile& file, SearchBlock& block) {
    if (!file.blockHoldsStretch || file.blockStart != block.start || file.blockFill != block.fill) {
        return Show(file, block);
    }
    return Succeeded();
}

Outcome HeaderShapeAt(BufferFormat format, BufferFile& file, uint8_t* window, HeaderRead& candidate,
                      int64_t pos, bool* shape) {
    file.position = pos;
    PUFTEST_RETURN_IF_NOT_OK(ReadHeader(format, file, window, candidate));
    *shape = IsWhole(candidate.status) && candidate.startShape;
    return Succeeded();
}

// A place after an LF, whether it ended a line or stood alone, or after a
// CR whose line end it does not belong to.
bool IsLineStart(const uint8_t* bytes, std::size_t index, bool haveBefore) {
    if (!haveBefore) {
        return true;  // the file's first byte
    }
    const uint8_t before = bytes[index - 1];
    return before == kLf || (before == kCr && PastLineEnd(bytes, index - 1) == index);
}

// Whether the fourth line from a line start could be a date of ten digits, as
// far as the block tells: false only when it surely is not.
bool MayHaveZerberusDate(const uint8_t* bytes, std::size_t index, std::size_t fill) {
    std::size_t pos = index;
    for (int line = 0; line < 3; ++line) {
        const void* cr = std::memchr(bytes + pos, kCr, fill - pos);
        if (cr == nullptr) {
            return true;
        }
        // A CR that is the block's last byte: the next line begins after it
        // or its LF, and the date is not in the block either way.
        bool open = false;
        pos = PastLineEndWithin(
            bytes, static_cast<std::size_t>(static_cast<const uint8_t*>(cr) - bytes), fill, &open);
    }
    for (int i = 0; i < kShortDateCapacity; ++i, ++pos) {
        if (pos >= fill) {
            return true;
        }
        if (bytes[pos] < '0' || bytes[pos] > '9') {
            return false;
        }
    }
    return true;
}

// Whether an empty line (a CR that begins a line) lies at c, as far as the
// bytes from c on tell: c is a CR and the next line begins with one.
bool EmptyLineAfter(const uint8_t* bytes, std::size_t c, std::size_t fill) {
    if (bytes[c] != kCr) {
        return false;
    }
    bool open = false;
    const std::size_t next = PastLineEndWithin(bytes, c, fill, &open);
    return next < fill && bytes[next] == kCr;
}

// The first CR at or after `from` that ends a line followed by an empty one,
// or kNoHeader, in *found. A ZCONNECT header from a place before it can end
// only there or later; with none, no header from `from` on is whole. Looked
// for 64 bytes at a time: a torn body of header lines runs to the file's end.
Outcome FindEmptyLine(BufferFile& file, int64_t from, int64_t* found) {
    *found = kNoHeader;
    while (from < file.size) {
        PUFTEST_RETURN_IF_INTERRUPTED();
        SearchBlock block{.start = from};
        PUFTEST_RETURN_IF_NOT_OK(Show(file, block));
        const uint8_t* bytes = block.bytes;
        const std::size_t fill = block.fill;
        if (fill == 0) {
            break;  // the file shrank
        }
        // Two bytes after a CR tell; the block's last two go again with the
        // next block, unless the file ends with them (or it shrank to them).
        const bool last = from + static_cast<int64_t>(fill) >= file.size || fill <= 2;
        const std::size_t ends = last ? fill : fill - 2;
        // The masks of the next 64 bytes carry in the two bytes after each
        // piece's last ones, and serve as the next piece's own.
        std::size_t c = 0;
        if (2 * kMaskChunk <= fill) {
            uint64_t cr = ByteMask64(bytes, kCr);
            uint64_t lf = ByteMask64(bytes, kLf);
            for (; c + 2 * kMaskChunk <= fill && c + kMaskChunk <= ends; c += kMaskChunk) {
                const uint64_t nextCr = ByteMask64(bytes + c + kMaskChunk, kCr);
                const uint64_t nextLf = ByteMask64(bytes + c + kMaskChunk, kLf);
                const uint64_t cr1 = cr >> 1 | nextCr << 63;
                const uint64_t lf1 = lf >> 1 | nextLf << 63;
                const uint64_t cr2 = cr >> 2 | nextCr << 62;
                // The line end step on masks: the next line begins after the
                // CR, or after its LF; it is empty when a CR begins it.
                const uint64_t hit = cr & (cr1 | (lf1 & cr2));
                if (hit != 0) {
                    *found = from + static_cast<int64_t>(c) + LowestBit(hit);
                    return Succeeded();
                }
                cr = nextCr;
                lf = nextLf;
            }
        }
        for (; c < ends; ++c) {
            if (EmptyLineAfter(bytes, c, fill)) {
                *found = from + static_cast<int64_t>(c);
                return Succeeded();
            }
        }
        if (last) {
            break;
        }
        from += static_cast<int64_t>(ends);
    }
    return Succeeded();
}

int PopCount(uint8_t bits) {
    return __builtin_popcount(bits);
}

// The candidates of a ZCONNECT search in order, each read as a header only
// when what was read for an earlier one leaves it a chance. A candidate's
// lines after its first are those of any earlier candidate whose header it
// lies in, and its first line is well formed (a name and a colon), so:
//   - no empty line after a candidate: no header from it on is whole;
//   - a header broken by a line without a colon: every candidate before
//     that line breaks there too;
//   - a whole header: every candidate inside it ends at the same empty line
//     and names no more than the rest of its lines, its own first name
//     aside; it can be recognisable only when that name is the one name
//     every header read so far in it lacked.
struct ZConnectSkip {
    int64_t skipTo = 0;             // candidates before this are not recognisable
    int64_t regionEnd = -1;         // the empty line of the whole header read last
    uint8_t need = 0;               // before regionEnd, the name a candidate must be
    int64_t emptyFrom = -1;         // FindEmptyLine was asked from here...
    int64_t emptyLine = kNoHeader;  // ...and found this
};

bool WorthReading(ZConnectSkip& skip, int64_t q, const uint8_t* name, std::size_t length) {
    return q >= skip.skipTo && (q >= skip.regionEnd || MessageNameMark(name, length) == skip.need);
}

// *ahead false when no candidate from q on can be recognisable.
Outcome EmptyLineAhead(BufferFile& file, ZConnectSkip& skip, int64_t q, bool* ahead) {
    if (skip.emptyFrom < 0 || q < skip.emptyFrom ||
        (skip.emptyLine != kNoHeader && skip.emptyLine < q)) {
        skip.emptyFrom = q;
        PUFTEST_RETURN_IF_NOT_OK(FindEmptyLine(file, q, &skip.emptyLine));
    }
    *ahead = skip.emptyLine != kNoHeader;
    return Succeeded();
}

// What the header read at q tells about the candidates after it; false when
// none of them can be recognisable.
bool Learn(ZConnectSkip& skip, int64_t q, const HeaderRead& read) {
    if (!IsWhole(read.status)) {
        if (read.reachesFileEnd) {
            return false;
        }
        skip.skipTo = q + read.lastLineStart;
        skip.regionEnd = -1;
        return true;
    }
    const int64_t emptyLine = q + read.lastLineStart;
    const auto missing = static_cast<uint8_t>(kEveryMessageName & ~read.messageNames);
    skip.need = q < skip.regionEnd ? static_cast<uint8_t>(skip.need | missing) : missing;
    skip.regionEnd = emptyLine;
    if (PopCount(skip.need) != 1) {
        skip.skipTo = emptyLine;
    }
    return true;
}

Outcome ScanZConnect(BufferFile& file, uint8_t* window, HeaderRead& candidate, int64_t from,
                     int64_t* found) {
    *found = kNoHeader;
    int64_t colonFrom = from;  // colons before this were looked at
    ZConnectSkip skip;
    skip.skipTo = from;
    SearchBlock block;
    while (colonFrom < file.size) {
        PUFTEST_RETURN_IF_INTERRUPTED();
        block.start = colonFrom - kLookBehind > 0 ? colonFrom - kLookBehind : 0;
        PUFTEST_RETURN_IF_NOT_OK(Show(file, block));
        auto at = static_cast<std::size_t>(colonFrom - block.start);
        if (block.fill <= at) {
            break;  // the file shrank: nothing from colonFrom on is there
        }
        while (at < block.fill) {
            const void* colonAt = std::memchr(block.bytes + at, ':', block.fill - at);
            if (colonAt == nullptr) {
                break;
            }
            const auto colon =
                static_cast<std::size_t>(static_cast<const uint8_t*>(colonAt) - block.bytes);
            // The longest name first: it begins earliest.
            for (std::size_t length : kZConnectNameLengths) {
                const int64_t q =
                    block.start + static_cast<int64_t>(colon) - static_cast<int64_t>(length);
                if (colon < length || q < from) {
                    continue;
                }
                const uint8_t* name = block.bytes + colon - length;
                if (!IsHeaderName(name, length) || !WorthReading(skip, q, name, length)) {
                    continue;
                }
                bool ahead = false;
                PUFTEST_RETURN_IF_NOT_OK(EmptyLineAhead(file, skip, q, &ahead));
                if (!ahead) {
                    return Succeeded();
                }
                bool shape = false;
                PUFTEST_RETURN_IF_NOT_OK(
                    HeaderShapeAt(BufferFormat::ZConnect, file, window, candidate, q, &shape));
                if (shape) {
                    *found = q;
                    return Succeeded();
                }
                if (!Learn(skip, q, candidate)) {
                    return Succeeded();
                }
                PUFTEST_RETURN_IF_NOT_OK(ShowAgainIfMoved(file, block));
            }
            at = colon + 1;
        }
        colonFrom = block.start + static_cast<int64_t>(block.fill);
    }
    return Succeeded();
}

// A Zerberus candidate's lines after its first are the same for every
// candidate up to that line's CR (a lone LF begins a candidate but no line
// of a header), so the first candidate of such a stretch decides for all of
// them; and one whose header the file ends in leaves none after it.
Outcome ScanZerberus(BufferFile& file, uint8_t* window, HeaderRead& candidate, int64_t from,
                     int64_t* found) {
    *found = kNoHeader;
    int64_t next = from;  // line starts before this were looked at
    bool toCr = false;    // the places up to the next CR are decided already
    SearchBlock block;
    while (next < file.size) {
        PUFTEST_RETURN_IF_INTERRUPTED();
        block.start = next > 0 ? next - 1 : 0;
        PUFTEST_RETURN_IF_NOT_OK(Show(file, block));
        if (block.fill <= static_cast<std::size_t>(next - block.start)) {
            break;  // the file shrank
        }
        // Each block begins a byte early: whether a place begins a line is
        // told by the byte before it.
        auto at = static_cast<std::size_t>(next - block.start);
        while (at < block.fill) {
            if (toCr) {
                const void* cr = std::memchr(block.bytes + at, kCr, block.fill - at);
                if (cr == nullptr) {
                    at = block.fill;
                    break;
                }
                at = static_cast<std::size_t>(static_cast<const uint8_t*>(cr) - block.bytes) + 1;
                toCr = false;
                continue;
            }
            if (!IsLineStart(block.bytes, at, block.start + static_cast<int64_t>(at) > 0)) {
                ++at;
                continue;
            }
            const int64_t q = block.start + static_cast<int64_t>(at);
            if (MayHaveZerberusDate(block.bytes, at, block.fill)) {
                bool shape = false;
                PUFTEST_RETURN_IF_NOT_OK(HeaderShapeAt(BufferFormat::ZerberusNetcall, file, window,
                                                       candidate, q, &shape));
                if (shape) {
                    *found = q;
                    return Succeeded();
                }
                if (!IsWhole(candidate.status) && candidate.reachesFileEnd) {
                    return Succeeded();
                }
                PUFTEST_RETURN_IF_NOT_OK(ShowAgainIfMoved(file, block));
            }
            toCr = true;  // from this place itself: it may be a CR
        }
        next = block.start + static_cast<int64_t>(block.fill);
    }
    return Succeeded();
}

}  // namespace

Outcome BeginsLine(BufferFile& file, int64_t pos, bool* begins) {
    *begins = true;
    if (pos <= 0) {
        return Succeeded();
    }
    // The byte before it tells, and for a CR the byte itself.
    uint8_t around[2] = {0, 0};
    std::size_t got = 0;
    PUFTEST_RETURN_IF_FAILED(ReadAt(file.handle, pos - 1, around, 2, &got));
    *begins = got == 2 && IsLineStart(around, 1, true);
    return Succeeded();
}

Outcome FindRecognisableHeader(BufferFormat format, BufferFile& file, uint8_t* window,
                               HeaderRead& candidate, int64_t from, int64_t* found) {
    if (from < 0) {
        from = 0;
    }
    Outcome outcome;
    switch (format) {
        case BufferFormat::ZConnect:
            outcome = ScanZConnect(file, window, candidate, from, found);
            break;
        case BufferFormat::ZerberusNetcall:
            outcome = ScanZerberus(file, window, candidate, from, found);
            break;
    }
    return outcome;
}

}  // namespace puftest
