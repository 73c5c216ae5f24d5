// Decides the buffer's format from its first header block.
#pragma once

#include "base/buffer_format.h"
#include "base/file_name.h"
#include "base/read_ahead.h"
#include "platform/platform.h"
#include "text/bounded_text.h"

namespace puftest {

// Reads a file as text, with the line end of base/buffer_format.h: Ctrl-Z or
// the file's end ends the text.
struct TextReader {
    FileHandle file;
    int64_t offset = 0;    // file offset of buffer[0]
    std::size_t fill = 0;  // bytes in buffer
    std::size_t pos = 0;   // next byte in buffer
    bool fileEnded = false;
    const uint8_t* buffer = nullptr;  // the block that source shows
    BufferFile source;                // the read-ahead reader on file
};

// True when no byte is left or the next byte is Ctrl-Z; does not consume.
bool AtEndOfText(TextReader& reader);
// Reads one line into the holder (its first 255 bytes; the rest is skipped)
// and moves to the start of the next line.
void ReadTextLine(TextReader& reader, Text& line);

// The decision alone (base/format_lines.h), on the text from the reader up to
// the first empty line, after which the reader stands.
BufferFormat DecideFormat(TextReader& reader);

// Opens the buffer file read-only, decides, closes it, writes the format line
// and returns the format. Ends the run when the file cannot be opened
// (FatalError "Datei nicht vorhanden: ") or a read or the close fails.
BufferFormat DetectFormat(FileName name);

}  // namespace puftest
