// Small text and number helpers: code page 437 upper-casing, parts of texts,
// trimming, numbers from header values, and signed 32-bit helpers.
#pragma once

#include <cstdint>

#include "text/bounded_text.h"

namespace puftest {

// The bytes with a meaning of their own in buffer files and typed answers: a
// line ends at CR, an LF right after it belongs to the line end, and reading
// as text stops at Ctrl-Z.
inline constexpr uint8_t kCr = 13;
inline constexpr uint8_t kLf = 10;
inline constexpr uint8_t kCtrlZ = 26;

// Only space and tab are blanks; every other byte, CR and LF included, is not.
inline bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}

uint8_t UpCase(uint8_t c);

template <int N>
void UpperCaseInPlace(BoundedText<N>& text) {
    for (int i = 0; i < text.length; ++i) {
        text.chars[i] = UpCase(text.chars[i]);
    }
}

Text UpperCase(TextView text);

// Views onto a part of a text, for callers that only look at it; they stay
// good as long as the text they look at.
// The first count characters, or the whole text when it is shorter.
TextView Prefix(TextView text, int count);
// Characters from 1-based position start on, at most count of them.
TextView Middle(TextView text, int start, int count);
// The view shrunk to the part between the blanks, without copying.
// Inline: the walk trims a length line per message.
inline TextView TrimView(TextView text) {
    int end = text.length;
    while (end > 0 && IsBlank(text.data[end - 1])) {
        --end;
    }
    int begin = 0;
    while (begin < end && IsBlank(text.data[begin])) {
        ++begin;
    }
    return TextView{text.data + begin, static_cast<uint8_t>(end - begin)};
}
int32_t IntVal(TextView text);
int32_t HexVal(TextView text);
uint8_t CharPos(uint8_t c, TextView text);

inline int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    if (value < low) {
        return low;
    }
    if (value > high) {
        return high;
    }
    return value;
}

}  // namespace puftest
