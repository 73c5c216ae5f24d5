// Code page 437 as the C library's iconv converts it: a reference for the
// tool's own table that owes nothing to it.
#pragma once

#include <optional>
#include <string>

namespace puftest::testing {

// The UTF-8 form of code page 437 bytes, or nothing when iconv has no
// converter for code page 437 (or refuses a byte).
std::optional<std::string> Cp437ToUtf8ByIconv(const std::string& cp437);
// The same into another code set, e.g. "ISO-8859-1"; nothing also when the
// code set lacks one of the characters.
std::optional<std::string> Cp437ByIconv(const std::string& cp437, const char* codeset);

inline const char* kNoIconvCp437 =
    "iconv has no CP437 converter here (glibc's gconv module IBM437 is missing)";

}  // namespace puftest::testing
