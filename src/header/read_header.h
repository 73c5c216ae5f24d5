// Reading the header of one message: the entry the walk uses. How the header
// is read (the window, the parsers) stays inside header/.
#pragma once

#include <cstdint>

#include "base/buffer_format.h"
#include "header/buffer_file.h"
#include "header/message_header.h"

namespace puftest {

// Reads the header of the message at the file's position. When valid comes
// back false, neither the header nor headerSize has a meaning. Ends the run
// when a read of the file fails or no memory for the window can be had.
void ReadHeader(BufferFormat format, BufferFile& file, int64_t& headerSize, MessageHeader& header,
                bool& valid);
// The same with a given window capacity (1 to 1000); results never depend on it.
void ReadHeaderWithCapacity(BufferFormat format, BufferFile& file, uint16_t windowCapacity,
                            int64_t& headerSize, MessageHeader& header, bool& valid);

}  // namespace puftest
