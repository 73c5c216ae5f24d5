// The header window: a block of memory onto the next stretch of the buffer
// file, refilled while a header's lines are read, and the two format parsers
// that take their lines from it. Internal to header/; the walk uses
// read_header.h.
#pragma once

#include <cstdint>

#include "header/buffer_file.h"
#include "header/message_header.h"
#include "text/bounded_text.h"

namespace puftest {

inline constexpr uint16_t kZConnectWindow = 1000;
inline constexpr uint16_t kZerberusWindow = 400;

// The window and what reading through it found out; ReadHeader hands the
// results on to its caller when the parser is done.
struct HeaderWindow {
    BufferFile* file = nullptr;
    uint16_t windowCapacity = 0;
    uint8_t* bytes = nullptr;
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

void ParseZConnectHeader(HeaderWindow& window, MessageHeader& header);
void ParseZerberusHeader(HeaderWindow& window, MessageHeader& header);

}  // namespace puftest
