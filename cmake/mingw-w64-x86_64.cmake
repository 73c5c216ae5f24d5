# Cross-compiles puftest.exe for 64-bit Windows with Debian's mingw-w64
# (package g++-mingw-w64-x86-64). The win32-threads compiler is named on
# purpose: the tool starts no thread of its own, and this variant needs no
# winpthread library beside the .exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PUFTEST_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${PUFTEST_MINGW_TRIPLET}-g++-win32
                                      ${PUFTEST_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${PUFTEST_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PUFTEST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
