// Reading the header of one message: the entry the walk uses. How the header
// is read (the window, the parsers) stays inside header/.
#pragma once

#include <cstdint>

#include "base/buffer_format.h"
#include "header/buffer_file.h"
#include "header/message_header.h"

namespace puftest {

// When the file ends inside a header (valid is then false), whether the walk
// may still take it: as torn, to offer its removal, or as whole because its
// own end is the file's last byte.
struct HeaderAtFileEnd {
    // The file ends before the header's end, and every line that ended before
    // was well formed; the line the file cut is never held against it.
    bool torn = false;
    // The header's last line ends with the file's last byte and every line is
    // well formed; headerSize then counts the header up to the file's end.
    bool whole = false;
};

// Reads the header of the message at the file's position. When valid comes
// back false, neither the header nor headerSize has a meaning. Ends the run
// when a read of the file fails or no memory for the window can be had.
void ReadHeader(BufferFormat format, BufferFile& file, int64_t& headerSize, MessageHeader& header,
                bool& valid, HeaderAtFileEnd& atEnd);
void ReadHeader(BufferFormat format, BufferFile& file, int64_t& headerSize, MessageHeader& header,
                bool& valid);
// The same with a given window capacity (1 to 1000); results never depend on it.
void ReadHeaderWithCapacity(BufferFormat format, BufferFile& file, uint16_t windowCapacity,
                            int64_t& headerSize, MessageHeader& header, bool& valid,
                            HeaderAtFileEnd& atEnd);
void ReadHeaderWithCapacity(BufferFormat format, BufferFile& file, uint16_t windowCapacity,
                            int64_t& headerSize, MessageHeader& header, bool& valid);

}  // namespace puftest
