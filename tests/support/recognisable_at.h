// The definition of a recognisable header at one place, tried on its own:
// the oracle the search is held against, place by place.
#pragma once

#include <cstdint>

#include "format/buffer_format.h"
#include "header/read_header.h"
#include "header/recognise.h"
#include "read/read_ahead.h"

namespace puftest::testing {

// Whether a recognisable header begins at pos (0 <= pos < file size): a
// whole header of the start shape, and in the Zerberus format at the start of
// a line.
// A read that fails counts as no header there, which the search it is held
// against never finds.
inline bool IsRecognisableHeaderAt(BufferFormat format, BufferFile& file, int64_t pos) {
    bool begins = true;
    if (format == BufferFormat::ZerberusNetcall &&
        (!BeginsLine(file, pos, &begins).ok() || !begins)) {
        return false;
    }
    static HeaderRead read;  // too large for a small stack
    static uint8_t window[kZConnectWindow];
    file.position = pos;
    return ReadHeader(format, file, window, read).ok() && IsWhole(read.status) && read.startShape;
}

}  // namespace puftest::testing
