// The two buffer formats; the byte values are the stored form of the choice.
#pragma once

#include <cstdint>

namespace puftest {

enum class BufferFormat : uint8_t {
    ZerberusNetcall = 0,
    ZConnect = 1,
};

}  // namespace puftest
