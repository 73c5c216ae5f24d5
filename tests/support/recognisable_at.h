// The definition of a recognisable header at one place, tried on its own:
// the oracle the search is held against, place by place.
#pragma once

#include <cstdint>

#include "base/buffer_format.h"
#include "base/read_ahead.h"
#include "header/read_header.h"
#include "header/recognise.h"

namespace puftest::testing {

// Whether a recognisable header begins at pos (0 <= pos < file size): a
// whole header of the start shape, and in the Zerberus format at the start of
// a line.
inline bool IsRecognisableHeaderAt(BufferFormat format, BufferFile& file, int64_t pos) {
    if (format == BufferFormat::ZerberusNetcall && !BeginsLine(file, pos)) {
        return false;
    }
    static HeaderRead read;  // too large for a small stack
    file.position = pos;
    ReadHeader(format, file, read);
    return IsWhole(read.status) && read.startShape;
}

}  // namespace puftest::testing
