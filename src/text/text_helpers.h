// Small text helpers: code page 437 upper-casing, parts of texts and
// trimming, and the bytes with a meaning of their own.
#pragma once

#include <cstdint>

#include "text/bounded_text.h"

namespace puftest {

// The bytes with a meaning of their own in buffer files and typed answers;
// what they mean in a buffer is the line end of format/buffer_format.h.
inline constexpr uint8_t kCr = 13;
inline constexpr uint8_t kLf = 10;
inline constexpr uint8_t kCtrlZ = 26;

// Only space and tab are blanks; every other byte, CR and LF included, is not.
inline bool IsBlank(uint8_t c) {
    return c == ' ' || c == '\t';
}

uint8_t UpCase(uint8_t c);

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

}  // namespace puftest
