// How much the tool reads in one system call where it reads on through the
// buffer: format detection, and the walk's read-ahead block.
#pragma once

#include <cstddef>

namespace puftest {

inline constexpr std::size_t kReadAheadSize = 64 * 1024;

}  // namespace puftest
