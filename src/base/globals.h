// The run's two globals: the buffer file's name and its format, each written
// once near the start of the run and read to its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer_format.h"

namespace puftest {

// The name as the system gave it, in the form of the arguments (see
// ArgumentText in platform.h), without a copy: it looks into the argument,
// which stays for the whole run, so any length the system allows fits.
struct FileName {
    const uint8_t* chars = nullptr;
    std::size_t length = 0;
};

extern FileName bufferFileName;
extern BufferFormat bufferFormat;

}  // namespace puftest
