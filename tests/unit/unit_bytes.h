// Byte strings as texts and back, for tables whose cases hold NUL and other
// control bytes.
#pragma once

#include <cstdint>
#include <string>

#include "text/bounded_text.h"

namespace puftest::testing {

// A view of the string's bytes; the string must outlive it and hold at most
// 255 bytes.
inline TextView Bytes(const std::string& s) {
    return TextView{reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint8_t>(s.size())};
}

inline std::string Str(TextView text) {
    return std::string(reinterpret_cast<const char*>(text.data), text.length);
}

template <int N>
std::string Str(const BoundedText<N>& text) {
    return Str(static_cast<TextView>(text));
}

// Bytes shown with control and high bytes escaped, so a failing comparison
// says which byte differs.
inline std::string Shown(const std::string& s) {
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace puftest::testing
