// The header window: refilled block by block while lines are read, counting
// the bytes consumed and noticing when the file ends inside a header.
#include "header/header_window.h"

#include <cstring>

#include "base/outcome.h"
#include "platform/platform.h"
#include "text/byte_scan.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

void MarkEndOfFile(HeaderWindow& window) {
    window.endOfFile = true;
    window.valid = false;
}

Outcome ViewBlockOrInterrupt(BufferFile& file, int64_t from, const uint8_t** data,
                             std::size_t* got) {
    PUFTEST_RETURN_IF_INTERRUPTED();
    PUFTEST_RETURN_IF_FAILED(ViewBlockAt(file, from, data, got));
    return Succeeded();
}

}  // namespace

Outcome ReadStretch(BufferFile& file, uint8_t* memory, uint16_t capacity, const uint8_t** bytes,
                    std::size_t* got) {
    // A line can run across a whole file of zeros; Ctrl-C must reach it.
    PUFTEST_RETURN_IF_INTERRUPTED();
    *got = 0;
    PUFTEST_RETURN_IF_FAILED(ViewFromBuffer(file, memory, capacity, bytes, got));
    return Succeeded();
}

void TakeStretch(HeaderWindow& window, const uint8_t* bytes, std::size_t got) {
    window.bytes = bytes;
    window.windowFill = static_cast<uint16_t>(got);
    window.windowPos = 0;
    // A file shorter than its recorded size ends the header like its end does.
    if (got == 0) {
        MarkEndOfFile(window);
    }
}

void Refill(HeaderWindow& window) {
    const uint8_t* bytes = nullptr;
    std::size_t got = 0;
    const Outcome outcome =
        ReadStretch(*window.file, window.memory, window.windowCapacity, &bytes, &got);
    if (!outcome.ok()) [[unlikely]] {
        window.failure = outcome;
        got = 0;
    }
    TakeStretch(window, bytes, got);
}

namespace {

void Advance(HeaderWindow& window) {
    if (window.endOfFile) {
        return;
    }
    ++window.windowPos;
    if (window.windowPos == window.windowFill) {
        if (AtEndOfBuffer(*window.file)) {
            MarkEndOfFile(window);
        } else {
            window.consumed += window.windowCapacity;
            Refill(window);
        }
    }
}

bool HasCurrentByte(const HeaderWindow& window) {
    return !window.endOfFile && window.windowPos < window.windowFill;
}

// Takes the line of `run` bytes at the window's position, with its CR and an
// LF right after it; the caller knows that both and a byte after them lie in
// the window. The line is shown where it lies, its first `capacity` bytes.
[[gnu::always_inline]] inline TextView TakeLineInsideWindow(HeaderWindow& window, std::size_t run,
                                                            uint8_t capacity) {
    const uint8_t* start = window.bytes + window.windowPos;
    window.lineStart = window.consumed + window.windowPos;
    window.lineCr = window.lineStart + static_cast<int64_t>(run);
    window.windowPos =
        static_cast<int16_t>(static_cast<std::size_t>(window.windowPos) + PastLineEnd(start, run));
    window.lineEnded = true;
    return TextView{start, static_cast<uint8_t>(run < capacity ? run : capacity)};
}

// The common case: the line, its CR and the byte after the CR all lie inside
// the window, so no step reaches the window's end and none can refill or end
// the file. The line is then shown where it lies.
bool LineInsideWindow(HeaderWindow& window, uint8_t capacity, TextView* line) {
    if (!HasCurrentByte(window)) {
        return false;
    }
    const uint8_t* start = window.bytes + window.windowPos;
    const auto available = static_cast<std::size_t>(window.windowFill - window.windowPos);
    const auto* cr = static_cast<const uint8_t*>(std::memchr(start, kCr, available));
    const auto run = cr == nullptr ? available : static_cast<std::size_t>(cr - start);
    if (run + 2 >= available) {
        return false;
    }
    *line = TakeLineInsideWindow(window, run, capacity);
    return true;
}

// The rest of a line that keeps nothing more: its CR is looked for in whole
// read-ahead blocks rather than a window at a time (a line of zeros can run
// through gigabytes), and the window goes on at that CR, or at the file's last
// byte when there is none, so that reading on ends the file as it would have.
// False when there is nothing beyond the window to skip.
bool SkipLineRest(HeaderWindow& window) {
    BufferFile& file = *window.file;
    const int64_t windowStart = file.position - static_cast<int64_t>(window.windowFill);
    int64_t from = file.position;
    int64_t next = -1;
    while (from < file.size) {
        const uint8_t* data = nullptr;
        std::size_t got = 0;
        window.failure = ViewBlockOrInterrupt(file, from, &data, &got);
        if (!window.failure.ok()) [[unlikely]] {
            MarkEndOfFile(window);
            return true;
        }
        if (got == 0) {
            break;  // the file shrank: it ends here
        }
        if (const void* cr = std::memchr(data, kCr, got)) {
            next = from + (static_cast<const uint8_t*>(cr) - data);
            break;
        }
        from += static_cast<int64_t>(got);
    }
    if (next < 0) {
        next = from - 1;
    }
    if (next < file.position) {
        return false;
    }
    window.consumed += next - windowStart;
    file.position = next;
    Refill(window);
    return true;
}

// Any line: byte runs up to the CR, refilling the window as it is used up;
// then the CR and an LF right after it, also across the window's end.
void ReadLineAcrossWindows(HeaderWindow& window, uint8_t* target, uint8_t capacity,
                           uint8_t* length) {
    std::size_t n = 0;
    bool ended = false;
    window.lineStart = window.consumed + window.windowPos;
    window.lineCr = -1;
    while (HasCurrentByte(window)) {
        const uint8_t* start = window.bytes + window.windowPos;
        std::size_t available = static_cast<std::size_t>(window.windowFill - window.windowPos);
        const void* cr = std::memchr(start, kCr, available);
        std::size_t run = cr == nullptr
                              ? available
                              : static_cast<std::size_t>(static_cast<const uint8_t*>(cr) - start);
        std::size_t room = capacity - n;
        std::size_t keep = run < room ? run : room;
        std::memcpy(target + n, start, keep);
        n += keep;
        if (cr != nullptr) {
            window.windowPos =
                static_cast<int16_t>(static_cast<std::size_t>(window.windowPos) + run);
            window.lineCr = window.consumed + window.windowPos;
            ended = true;
            break;
        }
        // The line runs on past this window: step onto its last byte and
        // advance, which refills or marks the end of the file.
        if (n == capacity && !AtEndOfBuffer(*window.file) && SkipLineRest(window)) {
            continue;
        }
        window.windowPos = static_cast<int16_t>(window.windowFill - 1);
        Advance(window);
    }
    *length = static_cast<uint8_t>(n);
    window.lineEnded = ended;
    Advance(window);  // past the CR, which may have been the window's last byte
    if (HasCurrentByte(window) &&
        ClosingLf(window.bytes + window.windowPos,
                  static_cast<std::size_t>(window.windowFill - window.windowPos)) > 0) {
        Advance(window);
    }
}

// The common case of LineInsideWindow, its CR (and, when asked for, its first
// colon) found 16 bytes at a time, as bit masks of each piece. A line whose
// CR is not in a whole piece goes the general way.
template <bool kFindColon>
bool LineInsideWindowByPieces(HeaderWindow& window, uint8_t capacity, TextView* text, int* colon) {
    if (!HasCurrentByte(window)) {
        return false;
    }
    const uint8_t* start = window.bytes + window.windowPos;
    const auto available = static_cast<std::size_t>(window.windowFill - window.windowPos);
    int firstColon = -1;
    for (std::size_t at = 0; at + kScanPiece <= available; at += kScanPiece) {
        const uint32_t crMask = ByteMask16(start + at, kCr);
        if constexpr (kFindColon) {
            const uint32_t colonMask = ByteMask16(start + at, ':');
            if (firstColon < 0 && colonMask != 0) {
                firstColon = static_cast<int>(at) + LowestBit(colonMask);
            }
        }
        if (crMask == 0) {
            continue;
        }
        const std::size_t run = at + static_cast<std::size_t>(LowestBit(crMask));
        // As LineInsideWindow: the line end and a byte after it in the window.
        if (run + 2 >= available) {
            return false;
        }
        *text = TakeLineInsideWindow(window, run, capacity);
        const std::size_t kept = text->length;
        if constexpr (kFindColon) {
            *colon =
                firstColon >= 0 && static_cast<std::size_t>(firstColon) < kept ? firstColon : -1;
        }
        return true;
    }
    return false;
}

// A line inside the window: by pieces, or where fewer than a piece are left
// in the window, with memchr.
bool FindLineInsideWindow(HeaderWindow& window, uint8_t capacity, TextView* line) {
    return LineInsideWindowByPieces<false>(window, capacity, line, nullptr) ||
           LineInsideWindow(window, capacity, line);
}

}  // namespace

void ReadLineBytes(HeaderWindow& window, uint8_t* target, uint8_t capacity, uint8_t* length) {
    TextView line;
    if (FindLineInsideWindow(window, capacity, &line)) {
        std::memcpy(target, line.data, line.length);
        *length = line.length;
        return;
    }
    ReadLineAcrossWindows(window, target, capacity, length);
}

TextView ReadLineView(HeaderWindow& window, Text& spare, uint8_t capacity) {
    TextView line;
    if (FindLineInsideWindow(window, capacity, &line)) {
        return line;
    }
    ReadLineAcrossWindows(window, spare.chars, capacity, &spare.length);
    return spare;
}

int SkipLinesInsideWindow(HeaderWindow& window, int count) {
    if (!HasCurrentByte(window)) {
        return 0;
    }
    const uint8_t* start = window.bytes + window.windowPos;
    const auto available = static_cast<std::size_t>(window.windowFill - window.windowPos);
    int skipped = 0;
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at + kScanPiece <= available && skipped < count; at += kScanPiece) {
        uint32_t mask = ByteMask16(start + at, kCr);
        while (mask != 0 && skipped < count) {
            const std::size_t cr = at + static_cast<std::size_t>(LowestBit(mask));
            mask &= mask - 1;
            // As LineInsideWindow: the line end and a byte after it in the window.
            if (cr + 2 >= available) {
                at = available;
                break;
            }
            lineStart = PastLineEnd(start, cr);
            ++skipped;
        }
    }
    if (skipped > 0) {
        window.windowPos =
            static_cast<int16_t>(static_cast<std::size_t>(window.windowPos) + lineStart);
        window.lineEnded = true;
    }
    return skipped;
}

WindowLine ReadLineWithColon(HeaderWindow& window, Text& spare, uint8_t capacity) {
    WindowLine line;
    if (LineInsideWindowByPieces<true>(window, capacity, &line.text, &line.colon)) {
        return line;
    }
    // Near the window's end, or across it: the colon is looked for after.
    line.text = ReadLineView(window, spare, capacity);
    const void* colon = std::memchr(line.text.data, ':', line.text.length);
    line.colon = colon == nullptr
                     ? -1
                     : static_cast<int>(static_cast<const uint8_t*>(colon) - line.text.data);
    return line;
}

}  // namespace puftest
