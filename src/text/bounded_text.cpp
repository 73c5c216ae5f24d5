// Operations on bounded texts and the number conversions.
#include "text/bounded_text.h"

namespace puftest {

// Keeps all of a and cuts b to the room left: 250 and 10 characters give 255, with 5 of b's
// dropped.
Text Append(TextView a, TextView b) {
    Text result;
    Assign(result, a);
    int room = kMaxTextCapacity - a.length;
    int take = b.length < room ? b.length : room;
    if (take > 0) {
        std::memcpy(result.chars + a.length, b.data, static_cast<std::size_t>(take));
    }
    result.length = static_cast<uint8_t>(a.length + take);
    return result;
}

// Returns the 1-based place of the first match, or 0 for none. An empty text gives 0 even for an
// empty pattern, because that test comes first.
uint8_t Find(TextView pattern, TextView text) {
    if (text.length == 0 || pattern.length > text.length) {
        return 0;
    }
    if (pattern.length == 0) {
        return 1;
    }
    // Candidates are found by their first byte, so most positions cost nothing.
    const uint8_t* at = text.data;
    // The last place where the whole pattern still fits, index 3 for 2 characters in 5; it keeps
    // both memchr and memcmp inside the text.
    const uint8_t* lastStart = text.data + (text.length - pattern.length);
    while (at <= lastStart) {
        at = static_cast<const uint8_t*>(
            std::memchr(at, pattern.data[0], static_cast<std::size_t>(lastStart - at + 1)));
        if (at == nullptr) {
            return 0;
        }
        if (std::memcmp(at + 1, pattern.data + 1, pattern.length - 1u) == 0) {
            return static_cast<uint8_t>(at - text.data + 1);
        }
        ++at;
    }
    return 0;
}

namespace {

ParsedNumber Fail(int position) {
    return ParsedNumber{0, static_cast<int16_t>(position)};
}

int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

}  // namespace

// Takes leading blanks, one sign, then decimal digits or '$' and hexadecimal ones. Failures give
// the 1-based place of the offending character, or length + 1 when the text ends too early: "12 "
// fails at 3, "-" at 2.
ParsedNumber ParseInt32InFull(TextView text) {
    const int len = text.length;
    int i = 0;  // 0-based index of the next character; its position is i + 1
    while (i < len && text.data[i] == ' ') {
        ++i;
    }
    if (i >= len) {
        return Fail(len + 1);
    }
    bool negative = false;
    if (text.data[i] == '+' || text.data[i] == '-') {
        negative = text.data[i] == '-';
        ++i;
        if (i >= len) {
            return Fail(len + 1);
        }
    }
    uint32_t value = 0;
    if (text.data[i] == '$') {
        ++i;
        if (i >= len) {
            return Fail(len + 1);
        }
        while (i < len) {
            int digit = HexDigit(text.data[i]);
            if (digit < 0) {
                break;
            }
            // A larger value would lose its top bits in the shift by one digit. All 32 bits may be
            // used, so $FFFFFFFF comes out as -1.
            if (value > 0x0FFFFFFFu) {
                return Fail(i + 1);
            }
            value = value * 16 + static_cast<uint32_t>(digit);
            ++i;
        }
    } else {
        while (i < len && text.data[i] >= '0' && text.data[i] <= '9') {
            uint32_t digit = text.data[i] - '0';
            // Tested before multiplying, so value never passes 2147483647: after 214748364 a 7 is
            // accepted, an 8 fails.
            if (value > (2147483647u - digit) / 10) {
                return Fail(i + 1);
            }
            value = value * 10 + digit;
            ++i;
        }
    }
    if (i < len) {
        return Fail(i + 1);
    }
    if (negative) {
        value = 0u - value;  // two's complement on 32 bits, so -$80000000 wraps
    }
    return ParsedNumber{static_cast<int32_t>(value), 0};
}

// Right-aligns the number with blanks; width is a minimum, so a longer number is never cut.
Text FormatInt64(int64_t value, int16_t width) {
    uint8_t digits[24];
    int n = 0;
    uint64_t magnitude =
        value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Digits come out lowest first and are reversed below; the body runs once even for 0, giving
    // "0".
    do {
        digits[n++] = static_cast<uint8_t>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        digits[n++] = '-';
    }
    Text result;
    int pad = width > n ? width - n : 0;
    if (pad > kMaxTextCapacity - n) {
        pad = kMaxTextCapacity - n;
    }
    std::memset(result.chars, ' ', static_cast<std::size_t>(pad));
    for (int k = 0; k < n; ++k) {
        result.chars[pad + k] = digits[n - 1 - k];
    }
    result.length = static_cast<uint8_t>(pad + n);
    return result;
}

Text FormatInt32(int32_t value, int16_t width) {
    return FormatInt64(value, width);
}

}  // namespace puftest
