// Decides the buffer's format from its first header block.
#pragma once

#include "base/file_name.h"
#include "base/outcome.h"
#include "format/buffer_format.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "text/bounded_text.h"

namespace puftest {

// Reads a file as text, with the line end of format/buffer_format.h: Ctrl-Z or
// the file's end ends the text.
struct TextReader {
    FileHandle file;
    int64_t offset = 0;    // file offset of buffer[0]
    std::size_t fill = 0;  // bytes in buffer
    std::size_t pos = 0;   // next byte in buffer
    bool fileEnded = false;
    const uint8_t* buffer = nullptr;  // the block that source shows
    BufferFile source;                // the read-ahead reader on file
    // A read that failed, or the interrupt: the text ended there, and the
    // caller hands it on.
    Outcome failure{};
};

// True when no byte is left or the next byte is Ctrl-Z; does not consume.
bool AtEndOfText(TextReader& reader);
// Reads one line into the holder (its first 255 bytes; the rest is skipped)
// and moves to the start of the next line.
void ReadTextLine(TextReader& reader, Text& line);

// The decision alone (format/format_lines.h), on the text from the reader up to
// the first empty line, after which the reader stands.
BufferFormat DecideFormat(TextReader& reader);

// The decision on the open buffer file, read from its start through `memory`
// (too large for the stack); the file is closed after it. Fails when a read
// or the close fails or the user interrupts (the file is left open then).
Outcome DecideFileFormat(TextReader& memory, FileHandle file, BufferFormat* format);

}  // namespace puftest
