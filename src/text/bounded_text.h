// Texts of fixed capacity held inline (a length byte and N bytes), and the
// conversions between such texts and signed 32-bit numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace puftest {

inline constexpr int kMaxTextCapacity = 255;

// A read-only look at the characters of any text; every operation takes its
// inputs this way, so texts of different capacities mix freely.
struct TextView {
    const uint8_t* data;
    uint8_t length;
};

template <int N>
struct BoundedText {
    static_assert(N >= 1 && N <= kMaxTextCapacity, "capacity must be 1 to 255");
    static constexpr int capacity = N;
    uint8_t length = 0;
    uint8_t chars[static_cast<std::size_t>(N)] = {};

    operator TextView() const { return TextView{chars, length}; }
};

using Text = BoundedText<kMaxTextCapacity>;

// A view of a string literal or other C string, cut to 255 characters.
inline TextView View(const char* text) {
    std::size_t n = std::strlen(text);
    return TextView{reinterpret_cast<const uint8_t*>(text),
                    static_cast<uint8_t>(n > kMaxTextCapacity ? kMaxTextCapacity : n)};
}

// Stores the first min(length, N) bytes of the given characters.
template <int N>
void AssignBytes(BoundedText<N>& target, const uint8_t* data, std::size_t length) {
    std::size_t n = length < static_cast<std::size_t>(N) ? length : static_cast<std::size_t>(N);
    if (n > 0) {
        std::memmove(target.chars, data, n);
    }
    target.length = static_cast<uint8_t>(n);
}

template <int N>
void Assign(BoundedText<N>& target, TextView source) {
    AssignBytes(target, source.data, source.length);
}

Text Append(TextView a, TextView b);
uint8_t Find(TextView pattern, TextView text);

struct ParsedNumber {
    int32_t value;
    int16_t errorPosition;  // 0 when the whole text was accepted
};

// The general conversion: blanks, sign, hexadecimal, range.
ParsedNumber ParseInt32InFull(TextView text);
// The usual case, a length of one to nine plain digits, as its number: such a
// number cannot overflow. False for any other text.
inline bool PlainDecimal(const uint8_t* data, std::size_t length, int32_t* value) {
    if (length == 0 || length > 9) {
        return false;
    }
    uint32_t number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const auto digit = static_cast<uint32_t>(data[i] - '0');
        if (digit > 9) {
            return false;
        }
        number = number * 10 + digit;
    }
    *value = static_cast<int32_t>(number);
    return true;
}
// The usual case is taken here, without a call, on the walk's path; anything
// else in full.
inline ParsedNumber ParseInt32(TextView text) {
    int32_t value = 0;
    if (PlainDecimal(text.data, text.length, &value)) {
        return ParsedNumber{value, 0};
    }
    return ParseInt32InFull(text);
}
Text FormatInt32(int32_t value, int16_t width);
// Sizes and counts of buffers beyond 2 GiB need the wider form; same rules.
Text FormatInt64(int64_t value, int16_t width);

}  // namespace puftest
