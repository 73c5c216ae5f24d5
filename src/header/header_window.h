// Reading one message header through a window onto the buffer file, and the
// two format parsers that take their lines from it.
#pragma once

#include <cstdint>

#include "header/buffer_file.h"
#include "header/buffer_format.h"
#include "header/message_header.h"
#include "text/bounded_text.h"

namespace puftest {

inline constexpr uint16_t kZConnectWindow = 1000;
inline constexpr uint16_t kZerberusWindow = 400;

struct HeaderWindow {
    BufferFile* file;
    uint16_t windowCapacity;
    uint8_t* bytes;
    uint16_t windowFill;
    int16_t windowPos;
    int64_t* headerSize;  // bytes of the windows used up before the current one
    bool* valid;
    bool endOfFile;        // the file ended inside the header; nothing more comes
    int16_t lengthStatus;  // error position of the last body-length conversion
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

// Reads the header of the message at the file's position. When valid comes
// back false, neither the header nor headerSize has a meaning.
void ReadHeader(BufferFormat format, BufferFile& file, int64_t& headerSize, MessageHeader& header,
                bool& valid);
// The same with a given window capacity (1 to 1000); results never depend on it.
void ReadHeaderWithCapacity(BufferFormat format, BufferFile& file, uint16_t windowCapacity,
                            int64_t& headerSize, MessageHeader& header, bool& valid);

}  // namespace puftest
