// The header window: a block of memory onto the next stretch of the buffer
// file, refilled while a header's lines are read, and the two format parsers
// that take their lines from it. Internal to header/; the walk uses
// read_header.h.
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "format/buffer_format.h"
#include "header/message_header.h"
#include "read/read_ahead.h"
#include "text/bounded_text.h"
#include "text/text_helpers.h"

namespace puftest {

// The window and what reading through it found out; ReadHeader hands the
// results on to its caller when the parser is done.
struct HeaderWindow {
    BufferFile* file = nullptr;
    uint16_t windowCapacity = 0;
    uint8_t* memory = nullptr;       // the window's own block
    const uint8_t* bytes = nullptr;  // the current stretch: in the read-ahead block, or memory
    uint16_t windowFill = 0;
    int16_t windowPos = 0;
    int64_t consumed = 0;      // bytes of the windows used up before the current one
    bool valid = true;         // false once the header cannot be read
    bool endOfFile = false;    // the file ended inside the header; nothing more comes
    int16_t lengthStatus = 0;  // error position of the last body-length conversion
    // What tells a header that the file tore from a broken one.
    bool lineEnded = false;    // the line read last ended with its CR
    bool lengthCut = false;    // the last body-length conversion was of a line the file cut
    bool malformed = false;    // a line that ended is one the format cannot have
    bool headerEnded = false;  // the parser read the header's own last line to its CR
    // What marks a ZCONNECT header as the start of a message: its first line
    // names a field the parser knows, and which of the four names every
    // message has (kNameEmp ...) its lines hold.
    bool firstLineNamed = false;
    uint8_t namesSeen = 0;
    // Where the line read last lies, counted from the header's first byte:
    // its first byte and its CR (-1 when the file ended inside it). The
    // parsers keep them for the line of the body length, so that a repair
    // can write a new length into it.
    int64_t lineStart = 0;
    int64_t lineCr = -1;
    int64_t lengthLineStart = -1;
    int64_t lengthLineCr = -1;
    int64_t lastLineStart = 0;  // the line that ended the header
    // The walk's read: the lines are checked as always, but only the body
    // length is stored; no other field of the record is touched.
    bool lengthOnly = false;
    // The first failed read (or the interrupt) met while the parser read on:
    // the window then ends as the file would, and ReadHeader hands it up.
    Outcome failure{};
    // Where a parser puts together a line that runs past the window's end
    // and that it keeps nothing of, or looks at only where it lies.
    Text spare{};
};

// Fills the target with the next line: its first `capacity` characters, the
// rest up to the CR skipped, the CR and an LF right after it consumed.
template <int N>
void ReadLine(HeaderWindow& window, BoundedText<N>& target, uint8_t capacity);
void ReadLineBytes(HeaderWindow& window, uint8_t* target, uint8_t capacity, uint8_t* length);

template <int N>
void ReadLine(HeaderWindow& window, BoundedText<N>& target, uint8_t capacity) {
    if (capacity > N) {
        capacity = N;
    }
    ReadLineBytes(window, target.chars, capacity, &target.length);
}

// The same line as ReadLine, for a caller that only looks at it: a line that
// lies inside the window is shown where it lies, and only a line that runs
// past the window's end is put together in spare. The view is good until the
// next read.
TextView ReadLineView(HeaderWindow& window, Text& spare, uint8_t capacity);

// Fills the window's next stretch from the file's position; a failure is
// kept in window.failure and ends the window like the file's end.
void Refill(HeaderWindow& window);
// Refill in two steps, for a caller that looks at the first stretch before it
// sets up a window: the stretch read from the file's position (shown in the
// read-ahead block, or read into memory; *got bytes), and the window put onto
// it.
Outcome ReadStretch(BufferFile& file, uint8_t* memory, uint16_t capacity, const uint8_t** bytes,
                    std::size_t* got);
void TakeStretch(HeaderWindow& window, const uint8_t* bytes, std::size_t got);

// Steps over up to `count` lines that lie whole inside the window, as ReadLine
// would consume them; returns how many. The caller reads the rest line by line.
int SkipLinesInsideWindow(HeaderWindow& window, int count);

// The same line as ReadLineView, with the index of its first colon among the
// characters kept (-1 when there is none there), found in the same pass.
struct WindowLine {
    TextView text;
    int colon = -1;
};
WindowLine ReadLineWithColon(HeaderWindow& window, Text& spare, uint8_t capacity);

// A ZCONNECT line's value: what follows its colon, up to the `length` bytes
// kept of the line, blanks after the colon and spaces at its end left out.
inline TextView FieldValue(const uint8_t* line, std::size_t colon, std::size_t length) {
    std::size_t begin = colon + 1;
    while (begin < length && IsBlank(line[begin])) {
        ++begin;
    }
    std::size_t end = length;
    while (end > begin && line[end - 1] == ' ') {
        --end;
    }
    return TextView{line + begin, static_cast<uint8_t>(end - begin)};
}

}  // namespace puftest
