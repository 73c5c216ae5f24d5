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

// Only CRs with eight bytes after them in the stretch are taken: the byte
// after the line end must be there (else the window would meet its own end
// or the file's), and a line's first bytes can be looked at without a bound.
constexpr std::size_t kSlack = 8;

// The whole chunks of a stretch of `size` bytes that are scanned.
std::size_t WholeChunks(std::size_t size) {
    const std::size_t whole = size < kSlack ? 0 : (size - kSlack) / kMaskChunk;
    return whole < kMostChunks ? whole : kMostChunks;
}

// What the window keeps of a ZCONNECT line of `run` bytes.
std::size_t KeptOf(std::size_t run) {
    return run < kZConnectLineKept ? run : kZConnectLineKept;
}

HeaderStatus StatusOfLength(const ParsedNumber& length) {
    return length.errorPosition == 0 ? HeaderStatus::Valid : HeaderStatus::LengthOnly;
}

// The number of a LEN line of `run` bytes before its CR, as the parser
// converts the line's value; plain digits right after the colon and a blank
// are taken at once.
[[gnu::always_inline]] inline ParsedNumber LengthOfLine(const uint8_t* line, std::size_t run) {
    const std::size_t from = IsBlank(line[4]) ? 5 : 4;
    int32_t value = 0;
    if (PlainDecimal(line + from, run - from, &value)) {
        return ParsedNumber{value, 0};
    }
    return ParseInt32(FieldValue(line, 3, KeptOf(run)));
}

// Line by line, for a header with a line that covers a whole chunk: only such
// a line can be longer than the part of it the window keeps.
bool ScanZConnectByLines(const uint8_t* bytes, std::size_t size, LengthScan& scan) {
    const std::size_t chunks = WholeChunks(size);
    // No LEN line leaves the length 0, converted.
    ParsedNumber length{0, 0};
    int64_t lengthLineStart = -1;
    int64_t lengthLineCr = -1;
    std::size_t start = 0;
    std::size_t chunk = 0;
    uint64_t crLeft = ByteMask64(bytes, kCr);
    for (;;) {
        // A line's CR is the first after the CR of the line before it.
        while (crLeft == 0) {
            if (++chunk == chunks) {
                return false;
            }
            crLeft = ByteMask64(bytes + chunk * kMaskChunk, kCr);
        }
        const std::size_t cr = chunk * kMaskChunk + static_cast<std::size_t>(LowestBit(crLeft));
        crLeft &= crLeft - 1;
        const std::size_t next = PastLineEnd(bytes, cr);
        if (cr == start) {
            scan.status = StatusOfLength(length);
            scan.lastLineStart = static_cast<int64_t>(start);
            scan.headerSize = static_cast<int64_t>(next);
            break;
        }
        if (std::memchr(bytes + start, ':', KeptOf(cr - start)) == nullptr) {
            // A line without a colon is none of this format's.
            scan.status = HeaderStatus::Invalid;
            scan.headerSize = static_cast<int64_t>(next);
            break;
        }
        // LEN and its colon: the colon is then the line's first.
        if (IsLengthName(bytes + start)) {
            length = LengthOfLine(bytes + start, cr - start);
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

// The lines before the one whose CR is bytes[end], from the last back, for the
// last LEN line among them; its number, 0 converted when there is none.
// crs[] are the chunks' CR masks up to the one of `end`.
[[gnu::always_inline]] inline ParsedNumber FindLengthLine(const uint8_t* bytes, const uint64_t* crs,
                                                          std::size_t end, LengthScan& scan) {
    std::size_t base = end & ~(kMaskChunk - 1);
    uint64_t below = crs[end / kMaskChunk] & ((uint64_t{1} << (end % kMaskChunk)) - 1);
    // The CR before the last one taken, false when there is none.
    const auto previousCr = [&](std::size_t* at) {
        while (below == 0) {
            if (base == 0) {
                return false;
            }
            base -= kMaskChunk;
            below = crs[base / kMaskChunk];
        }
        const int bit = HighestBit(below);
        below ^= uint64_t{1} << bit;
        *at = base + static_cast<std::size_t>(bit);
        return true;
    };
    const ParsedNumber none{0, 0};
    std::size_t cr = 0;
    if (!previousCr(&cr)) {
        return none;
    }
    for (;;) {
        std::size_t before = 0;
        const bool more = previousCr(&before);
        const std::size_t start = more ? PastLineEnd(bytes, before) : 0;
        if (IsLengthName(bytes + start)) {
            scan.lengthLineStart = static_cast<int64_t>(start);
            scan.lengthLineCr = static_cast<int64_t>(cr);
            return LengthOfLine(bytes + start, cr - start);
        }
        if (!more) {
            return none;
        }
        cr = before;
    }
}

// The number of one to nine plain digits that a CR follows, with the count of
// the digits in the upper 32 bits; -1 for anything else. Reads up to the first
// byte that is no digit, at most the tenth.
[[gnu::always_inline]] inline int64_t DigitsBeforeCr(const uint8_t* digits) {
    uint32_t number = 0;
    std::size_t count = 0;
    for (; count < 9; ++count) {
        const auto digit = static_cast<uint32_t>(digits[count] - '0');
        if (digit > 9) {
            break;
        }
        number = number * 10 + digit;
    }
    if (count == 0 || digits[count] != kCr) {
        return -1;
    }
    return static_cast<int64_t>(count) << 32 | number;
}

// The last LEN line before the line whose CR is bytes[end], as FindLengthLine
// finds it. `initial` is the last place before `end` that may start one (the
// header's start, or one or two bytes after a CR, holding an L or l), -1 when
// there is none: when a LEN line does start there, it is the last one, and
// only otherwise are the lines looked through from the last back.
[[gnu::always_inline]] inline ParsedNumber LastLengthLine(const uint8_t* bytes, const uint64_t* crs,
                                                          std::size_t end, int64_t initial,
                                                          LengthScan& scan) {
    if (initial < 0) {
        return ParsedNumber{0, 0};
    }
    const auto start = static_cast<std::size_t>(initial);
    if (!IsLengthName(bytes + start) || !LineBeginsAt(bytes, start)) [[unlikely]] {
        return FindLengthLine(bytes, crs, end, scan);
    }
    scan.lengthLineStart = static_cast<int64_t>(start);
    // The usual line, a blank and plain digits before the CR, is read without
    // a search for its CR. Its blank is tested by a branch, not folded into
    // where the digits start: their loads then need not wait for the test,
    // and the next header's place, which waits for the number, comes sooner.
    if (bytes[start + 4] == ' ') [[likely]] {
        if (const int64_t digits = DigitsBeforeCr(bytes + start + 5); digits >= 0) [[likely]] {
            scan.lengthLineCr = static_cast<int64_t>(start + 5) + (digits >> 32);
            return ParsedNumber{static_cast<int32_t>(digits & 0xFFFFFFFF), 0};
        }
    }
    // Its CR is the first after its name and colon.
    std::size_t chunk = (start + 4) / kMaskChunk;
    uint64_t cr = crs[chunk] & (~uint64_t{0} << ((start + 4) % kMaskChunk));
    while (cr == 0) {
        cr = crs[++chunk];
    }
    const std::size_t lineCr = chunk * kMaskChunk + static_cast<std::size_t>(LowestBit(cr));
    scan.lengthLineCr = static_cast<int64_t>(lineCr);
    return LengthOfLine(bytes + start, lineCr - start);
}

// The header's lines end at the first one without a colon: the empty line,
// or one that makes the header none of this format's. A chunk's masks of its
// CRs, and of its CRs and colons together, give for every line at once the
// first CR or colon from its start on: added into the runs of other bytes,
// each line's start carries to that place. Only a line that covers a whole
// chunk can keep its first colon past the part the window keeps; such a
// header is read line by line.
//
// On the way, the places that may start a LEN line are kept, so that the
// search for it after the header's end mostly looks at one line: walking the
// lines back from the end cost a mispredicted branch per header or two.
template <typename Masks>
[[gnu::always_inline]] inline bool ScanZConnect(const uint8_t* bytes, std::size_t size,
                                                LengthScan& scan) {
    const std::size_t chunks = WholeChunks(size);
    uint64_t crs[kMostChunks];
    // Whether a line's search for its colon goes on at the chunk's first byte:
    // the first line's, or one that began after a CR at the end of the chunk
    // before, or one whose search ran through that chunk's end.
    uint64_t open = 1;
    // The places in the chunk one and two bytes after a CR at the end of the
    // chunk before; in the first chunk, the header's start.
    uint64_t afterCr = 1;
    // The last chunk before with places that may start a LEN line, and those;
    // -1 and none while there is none.
    uint64_t lastInitials = 0;
    int64_t lastBase = -1;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        uint64_t cr = 0;
        uint64_t crOrColon = 0;
        uint64_t ell = 0;
        const std::size_t base = chunk * kMaskChunk;
        Masks::OfFirstEitherAndLetter(bytes + base, kCr, ':', 'l', &cr, &crOrColon, &ell);
        crs[chunk] = cr;
        const uint64_t other = ~crOrColon;
        uint64_t reached = 0;
        const bool carried = __builtin_add_overflow(other, (cr << 1) | open, &reached);
        // A superset of the line starts: the byte after a CR starts a line
        // unless it is an LF, the one after that only if it is.
        const uint64_t initials = ((cr << 1) | (cr << 2) | afterCr) & ell;
        if (const uint64_t bare = reached & cr; bare != 0) {
            const int endBit = LowestBit(bare);
            const std::size_t end = base + static_cast<std::size_t>(endBit);
            // The places up to the end (bare ^ (bare - 1): the bits up to
            // its own), and the last of them and the last before the chunk,
            // each found before the choice: the number, and so the next
            // header, waits on this. (| 1: the highest bit of no places is
            // taken too, and not used; lastBase is -1 while there are none.)
            const uint64_t here = initials & (bare ^ (bare - 1));
            const int64_t lastHere = static_cast<int64_t>(base) + HighestBit(here | 1);
            const int64_t lastBefore = lastBase + HighestBit(lastInitials | 1);
            // Chosen by masks, not a branch (which the compiler makes of a
            // choice here): whether the end's chunk holds the place follows
            // no pattern.
            const int64_t inHere = int64_t{0} - int64_t{here != 0};
            const int64_t initial = (lastHere & inHere) | (lastBefore & ~inHere);
            scan.headerSize = static_cast<int64_t>(PastLineEnd(bytes, end));
            scan.lengthLineStart = -1;
            scan.lengthLineCr = -1;
            const ParsedNumber length = LastLengthLine(bytes, crs, end, initial, scan);
            scan.bodyLength = length.value;
            if (!EmptyLineEndsAt(bytes, end)) {
                // A line without a colon is none of this format's.
                scan.status = HeaderStatus::Invalid;
                return true;
            }
            scan.status = StatusOfLength(length);
            scan.lastLineStart = static_cast<int64_t>(end);
            return true;
        }
        if (cr == 0) {
            // Read into a record of its own: passing `scan` out of line would
            // keep it in memory all along the walk.
            LengthScan byLines;
            const bool decided = ScanZConnectByLines(bytes, size, byLines);
            scan = byLines;
            return decided;
        }
        // Kept without a branch: which chunks hold such places follows no
        // pattern.
        const bool any = initials != 0;
        lastInitials = any ? initials : lastInitials;
        lastBase = any ? static_cast<int64_t>(base) : lastBase;
        open = (cr >> 63) | uint64_t{carried};
        afterCr = (cr >> 62) | (cr >> 63);
    }
    return false;
}

// Moves through the CR masks of the whole chunks from `chunk` on until the
// lowest bit of `cr` is the `count`th CR from there (1 for the next); false
// when the chunks hold fewer. Where the processor counts bits, whole chunks
// are passed at a time.
template <typename Masks>
[[gnu::always_inline]] inline bool NthCr(const uint8_t* bytes, std::size_t chunks,
                                         std::size_t& chunk, uint64_t& cr, int count) {
    if constexpr (Masks::kCountsBits) {
        for (int inChunk = 0; (inChunk = std::popcount(cr)) < count;) {
            count -= inChunk;
            if (++chunk == chunks) {
                return false;
            }
            cr = Masks::Of(bytes + chunk * kMaskChunk, kCr);
        }
        for (; count > 1; --count) {
            cr &= cr - 1;
        }
        return true;
    }
    for (;; --count) {
        while (cr == 0) {
            if (++chunk == chunks) {
                return false;
            }
            cr = Masks::Of(bytes + chunk * kMaskChunk, kCr);
        }
        if (count == 1) {
            return true;
        }
        cr &= cr - 1;
    }
}

// The read of a Zerberus header whose length line runs from `start` to its CR
// at `end`, with its number.
[[gnu::always_inline]] inline void TakeZerberusLength(const uint8_t* bytes, std::size_t start,
                                                      std::size_t end, ParsedNumber length,
                                                      LengthScan& scan) {
    scan.status = StatusOfLength(length);
    scan.bodyLength = length.value;
    scan.headerSize = static_cast<int64_t>(PastLineEnd(bytes, end));
    scan.lengthLineStart = static_cast<int64_t>(start);
    scan.lengthLineCr = static_cast<int64_t>(end);
    scan.lastLineStart = static_cast<int64_t>(start);
}

// Every CR ends a line, whether or not an LF follows it: the length line is
// the eighth, after the seventh CR.
template <typename Masks>
[[gnu::always_inline]] inline bool ScanZerberus(const uint8_t* bytes, std::size_t size,
                                                LengthScan& scan) {
    const std::size_t chunks = WholeChunks(size);
    if (chunks == 0) {
        return false;
    }
    std::size_t chunk = 0;
    uint64_t cr = Masks::Of(bytes, kCr);
    if (!NthCr<Masks>(bytes, chunks, chunk, cr, kZerberusHeaderLines - 1)) {
        return false;
    }
    const std::size_t seventh = chunk * kMaskChunk + static_cast<std::size_t>(LowestBit(cr));
    const std::size_t start = PastLineEnd(bytes, seventh);
    // The usual length line, plain digits and its CR, is read without a
    // search for the CR: the next header's place waits for the number. (The
    // digits are read up to the tenth byte, which must be there.)
    if (const int64_t digits = start + 10 <= size ? DigitsBeforeCr(bytes + start) : -1; digits >= 0)
        [[likely]] {
        // Its CR is the eighth.
        const std::size_t end = start + static_cast<std::size_t>(digits >> 32);
        if (end >= chunks * kMaskChunk) {
            return false;
        }
        TakeZerberusLength(bytes, start, end,
                           ParsedNumber{static_cast<int32_t>(digits & 0xFFFFFFFF), 0}, scan);
        return true;
    }
    cr &= cr - 1;
    if (!NthCr<Masks>(bytes, chunks, chunk, cr, 1)) {
        return false;
    }
    const std::size_t end = chunk * kMaskChunk + static_cast<std::size_t>(LowestBit(cr));
    ParsedNumber length{0, 0};
    if (!PlainDecimal(bytes + start, end - start, &length.value)) {
        const std::size_t kept =
            end - start < kZerberusLengthKept ? end - start : kZerberusLengthKept;
        length = ParseInt32(TrimView(TextView{bytes + start, static_cast<uint8_t>(kept)}));
    }
    TakeZerberusLength(bytes, start, end, length, scan);
    return true;
}

// One format's read in one form: a function for the compiler to make.
template <typename Masks, BufferFormat kFormat>
[[gnu::always_inline]] inline bool ScanOne(const uint8_t* bytes, std::size_t size,
                                           LengthScan& scan) {
    if constexpr (kFormat == BufferFormat::ZConnect) {
        return ScanZConnect<Masks>(bytes, size, scan);
    } else {
        return ScanZerberus<Masks>(bytes, size, scan);
    }
}

template <typename Masks, BufferFormat kFormat>
[[gnu::always_inline]] inline int64_t ScanRun(const uint8_t* bytes, int64_t stretchStart,
                                              uint16_t capacity, int64_t last, int64_t most,
                                              WalkRun& run) {
    int64_t position = run.position;
    int64_t taken = 0;
    LengthScan scan;
    while (taken < most && position <= last) {
        if (!ScanOne<Masks, kFormat>(bytes + (position - stretchStart), capacity, scan) ||
            scan.status != HeaderStatus::Valid || scan.headerSize + scan.bodyLength <= 0) {
            break;
        }
        run.lastStart = position;
        run.lastHeaderSize = scan.headerSize;
        position += scan.headerSize + scan.bodyLength;
        ++taken;
    }
    run.position = position;
    return taken;
}

// Each format's read is a function of its own for each form, and so is the
// walk's run of them: the forms' own instructions keep them out of line, and
// apart each keeps only what it needs.
bool ScanZConnectBaseline(const uint8_t* bytes, std::size_t size, LengthScan& scan) {
    return ScanOne<BaselineMasks, BufferFormat::ZConnect>(bytes, size, scan);
}
bool ScanZerberusBaseline(const uint8_t* bytes, std::size_t size, LengthScan& scan) {
    return ScanOne<BaselineMasks, BufferFormat::ZerberusNetcall>(bytes, size, scan);
}
int64_t RunZConnectBaseline(const uint8_t* bytes, int64_t stretchStart, uint16_t capacity,
                            int64_t last, int64_t most, WalkRun& run) {
    return ScanRun<BaselineMasks, BufferFormat::ZConnect>(bytes, stretchStart, capacity, last, most,
                                                          run);
}
int64_t RunZerberusBaseline(const uint8_t* bytes, int64_t stretchStart, uint16_t capacity,
                            int64_t last, int64_t most, WalkRun& run) {
    return ScanRun<BaselineMasks, BufferFormat::ZerberusNetcall>(bytes, stretchStart, capacity,
                                                                 last, most, run);
}

#if defined(PUFTEST_AVX2_MASKS)
[[gnu::target(PUFTEST_AVX2_TARGET)]] bool ScanZConnectAvx2(const uint8_t* bytes, std::size_t size,
                                                           LengthScan& scan) {
    return ScanOne<Avx2Masks, BufferFormat::ZConnect>(bytes, size, scan);
}
[[gnu::target(PUFTEST_AVX2_TARGET)]] bool ScanZerberusAvx2(const uint8_t* bytes, std::size_t size,
                                                           LengthScan& scan) {
    return ScanOne<Avx2Masks, BufferFormat::ZerberusNetcall>(bytes, size, scan);
}
[[gnu::target(PUFTEST_AVX2_TARGET)]] int64_t RunZConnectAvx2(const uint8_t* bytes,
                                                             int64_t stretchStart,
                                                             uint16_t capacity, int64_t last,
                                                             int64_t most, WalkRun& run) {
    return ScanRun<Avx2Masks, BufferFormat::ZConnect>(bytes, stretchStart, capacity, last, most,
                                                      run);
}
[[gnu::target(PUFTEST_AVX2_TARGET)]] int64_t RunZerberusAvx2(const uint8_t* bytes,
                                                             int64_t stretchStart,
                                                             uint16_t capacity, int64_t last,
                                                             int64_t most, WalkRun& run) {
    return ScanRun<Avx2Masks, BufferFormat::ZerberusNetcall>(bytes, stretchStart, capacity, last,
                                                             most, run);
}
#endif

ScanForm FastestForm() {
#if defined(PUFTEST_AVX2_MASKS)
    return ProcessorHasAvx2Masks() ? ScanForm::Avx2 : ScanForm::Baseline;
#else
    return ScanForm::Baseline;
#endif
}

int64_t Run(ScanForm form, BufferFormat format, const uint8_t* bytes, int64_t stretchStart,
            uint16_t capacity, int64_t last, int64_t most, WalkRun& run) {
    const bool zconnect = format == BufferFormat::ZConnect;
#if defined(PUFTEST_AVX2_MASKS)
    if (form == ScanForm::Avx2) {
        return zconnect ? RunZConnectAvx2(bytes, stretchStart, capacity, last, most, run)
                        : RunZerberusAvx2(bytes, stretchStart, capacity, last, most, run);
    }
#endif
    (void)form;
    return zconnect ? RunZConnectBaseline(bytes, stretchStart, capacity, last, most, run)
                    : RunZerberusBaseline(bytes, stretchStart, capacity, last, most, run);
}

[[gnu::always_inline]] inline bool Scan(ScanForm form, BufferFormat format, const uint8_t* bytes,
                                        std::size_t size, LengthScan& scan) {
    const bool zconnect = format == BufferFormat::ZConnect;
#if defined(PUFTEST_AVX2_MASKS)
    if (form == ScanForm::Avx2) {
        return zconnect ? ScanZConnectAvx2(bytes, size, scan) : ScanZerberusAvx2(bytes, size, scan);
    }
#endif
    (void)form;
    return zconnect ? ScanZConnectBaseline(bytes, size, scan)
                    : ScanZerberusBaseline(bytes, size, scan);
}

}  // namespace

bool ProcessorRunsScanForm(ScanForm form) {
    switch (form) {
        case ScanForm::Baseline:
            return true;
        case ScanForm::Avx2:
#if defined(PUFTEST_AVX2_MASKS)
            return ProcessorHasAvx2Masks();
#else
            return false;
#endif
    }
    return false;
}

bool ScanHeaderForLengthIn(ScanForm form, BufferFormat format, const uint8_t* bytes,
                           std::size_t size, LengthScan& scan) {
    return Scan(form, format, bytes, size, scan);
}

bool ScanHeaderForLength(BufferFormat format, const uint8_t* bytes, std::size_t size,
                         LengthScan& scan) {
    return Scan(FastestForm(), format, bytes, size, scan);
}

int64_t ScanHeadersForLengthIn(ScanForm form, BufferFormat format, const uint8_t* bytes,
                               int64_t stretchStart, uint16_t capacity, int64_t last, int64_t most,
                               WalkRun& run) {
    return Run(form, format, bytes, stretchStart, capacity, last, most, run);
}

int64_t ScanHeadersForLength(BufferFormat format, const uint8_t* bytes, int64_t stretchStart,
                             uint16_t capacity, int64_t last, int64_t most, WalkRun& run) {
    return Run(FastestForm(), format, bytes, stretchStart, capacity, last, most, run);
}

}  // namespace puftest
