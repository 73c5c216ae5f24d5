// File names as the system calls want them: the bytes of a bounded text (which
// hold no NUL byte) with a NUL at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace puftest {

struct CName {
    char bytes[256];
};

inline CName MakeCName(const uint8_t* name, std::size_t length) {
    CName result;
    std::size_t n = length < 255 ? length : 255;
    std::memcpy(result.bytes, name, n);
    result.bytes[n] = '\0';
    return result;
}

}  // namespace puftest
