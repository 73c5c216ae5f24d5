// The buffer file's name as the run carries it from the command line to every
// open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace puftest {

// The name as the system gave it, in the form of the arguments (see
// ArgumentText in platform.h), without a copy: it looks into the argument,
// which stays for the whole run, so any length the system allows fits.
struct FileName {
    const uint8_t* chars = nullptr;
    std::size_t length = 0;
};

}  // namespace puftest
