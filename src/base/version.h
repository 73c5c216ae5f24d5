// The project's version, as the build's project() gives it.
#pragma once

#ifndef PUFTEST_VERSION
#error "PUFTEST_VERSION comes from the build (CMake's project version)"
#endif

namespace puftest {

inline constexpr char kVersion[] = PUFTEST_VERSION;

}  // namespace puftest
