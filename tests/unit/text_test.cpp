// Bounded texts, number conversions and the text helpers, case by case.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <set>
#include <string>

#include "text/bounded_text.h"
#include "text/text_helpers.h"
#include "unit_bytes.h"

namespace puftest {
namespace {

using testing::Bytes;
using testing::Shown;
using testing::Str;

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// Text of length n: a b c ... z a b ..., so cuts show where they fall.
std::string Letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // Index 25 gives z and index 26 starts again at a, so 250 letters end in p and 255 in u; a
        // cut at the wrong place changes the last letter as well as the length.
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

// The accepted form is leading blanks, one optional sign, an optional $ for hexadecimal, then at
// least one digit up to the end of the text. A tab is not a blank here, and a blank after the
// number is an error.
TEST(ParseInt32, EdgeCases) {
    struct Row {
        std::string text;
        int32_t value;
        // Zero means the whole text was read. Otherwise it is the position, counted from 1, of the
        // character that stopped the parse, or the length plus one when the text ends too early:
        // "12x" gives 3, and "-" gives 2. The value is 0 in every failing row.
        int16_t errorPosition;
    };
    // Decimal digits are checked against 2147483647 before the sign is applied, so "-2147483648"
    // fails at its last digit, position 11. Hexadecimal takes the full 32 bits and wraps:
    // "$FFFFFFFF" is -1, and a ninth significant digit is the error. Leading zeros do not count
    // towards either limit.
    const Row rows[] = {
        {"", 0, 1},
        {" ", 0, 2},
        {"   ", 0, 4},
        {"12", 12, 0},
        {" 12", 12, 0},
        {"\t12", 0, 1},
        {"12 ", 0, 3},
        {"1 2", 0, 2},
        {"12x", 0, 3},
        {"-0", 0, 0},
        {"+", 0, 2},
        {"-", 0, 2},
        {"- 5", 0, 2},
        {"$", 0, 2},
        {"$ff", 255, 0},
        {"$FFFFFFFF", -1, 0},
        {"$100000000", 0, 10},
        {"$-10", 0, 2},
        {"2147483647", 2147483647, 0},
        {"2147483648", 0, 10},
        {"-2147483647", -2147483647, 0},
        {"-2147483648", 0, 11},
        {Repeat('0', 16) + "123", 123, 0},
        // Beyond the list: sign and hexadecimal together, and the wrap.
        {"-$10", -16, 0},
        {"$80000000", INT32_MIN, 0},
        {"-$80000000", INT32_MIN, 0},
        {"+$", 0, 3},
        {"+7", 7, 0},
        {"  -5", -5, 0},
        {"--5", 0, 2},
        {"$g", 0, 2},
        {"$1g", 0, 3},
        {"$" + Repeat('0', 20) + "1aB", 0x1AB, 0},
        {"$FFFFFFFF0", 0, 10},
        {"99999999999", 0, 10},
        {"12\t", 0, 3},
        {std::string("1\x00", 2), 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("text \"" + Shown(row.text) + "\"");
        ParsedNumber parsed = ParseInt32(Bytes(row.text));
        EXPECT_EQ(parsed.value, row.value);
        EXPECT_EQ(parsed.errorPosition, row.errorPosition);
    }
}

// Both texts are exactly 255 characters long: 250 blanks and five characters, then 254 zeros and
// an x. The error position 255 shows that the last character is still looked at.
TEST(ParseInt32, ReadsAWhole255CharacterText) {
    std::string text = Repeat(' ', 250) + "-1234";
    ParsedNumber parsed = ParseInt32(Bytes(text));
    EXPECT_EQ(parsed.value, -1234);
    EXPECT_EQ(parsed.errorPosition, 0);
    text = Repeat('0', 254) + "x";
    EXPECT_EQ(ParseInt32(Bytes(text)).errorPosition, 255);
}

// The width is a minimum: shorter numbers get blanks on the left, longer ones stay whole, and a
// zero or negative width adds nothing. The sign counts as a character, so -12 in width 5 gets two
// blanks.
TEST(FormatNumbers, RightAlignedNeverCut) {
    struct Row {
        int64_t value;
        int16_t width;
        std::string text;
    };
    // These values all fit in 32 bits, so the cast below loses nothing and both functions must
    // give the same text.
    const Row rows32[] = {
        {12, 5, "   12"},
        {-12, 5, "  -12"},
        {123456, 5, "123456"},
        {0, 0, "0"},
        {7, -3, "7"},
        {0, 3, "  0"},
        {99999, 5, "99999"},
        {-1, 1, "-1"},
        {INT32_MAX, 0, "2147483647"},
        {INT32_MIN, 0, "-2147483648"},
        {INT32_MIN, 12, " -2147483648"},
    };
    for (const Row& row : rows32) {
        SCOPED_TRACE(std::to_string(row.value) + " width " + std::to_string(row.width));
        EXPECT_EQ(Str(FormatInt32(static_cast<int32_t>(row.value), row.width)), row.text);
        EXPECT_EQ(Str(FormatInt64(row.value, row.width)), row.text);
    }
    // Values outside the 32-bit range, for the 64-bit function alone.
    const Row rows64[] = {
        {4294967296LL, 12, "  4294967296"},
        {INT64_MAX, 0, "9223372036854775807"},
        {INT64_MIN, 0, "-9223372036854775808"},
        {-5000000000LL, 3, "-5000000000"},
    };
    for (const Row& row : rows64) {
        SCOPED_TRACE(std::to_string(row.value) + " width " + std::to_string(row.width));
        EXPECT_EQ(Str(FormatInt64(row.value, row.width)), row.text);
    }
}

TEST(FormatNumbers, WidthBeyondCapacityFillsTheTextAndKeepsTheNumber) {
    Text wide = FormatInt32(-42, 300);
    // The padding stops at the capacity of 255, not at the requested 300: 252 blanks and the three
    // characters of -42.
    ASSERT_EQ(wide.length, 255);
    EXPECT_EQ(Str(wide), Repeat(' ', 252) + "-42");
}

TEST(Find, FirstCompleteOccurrenceOrZero) {
    struct Row {
        std::string pattern;
        std::string text;
        // Counted from 1, which leaves 0 free to mean not found.
        uint8_t position;
    };
    // Case matters, and a zero byte is an ordinary character. For "aab" in "aaab" the try at
    // position 1 fails on its third character; the search must go on at position 2, since skipping
    // the characters already compared would miss the match.
    const Row rows[] = {
        {" (", "a@b (Hans) x (y)", 4},
        {" (", "a@b(Hans)", 0},
        {" (", "", 0},
        {"abcd", "abc", 0},
        {"abc", "abc", 1},
        {"ef", "abcdef", 5},
        {"AB", "xab", 0},
        {"aab", "aaab", 2},
        {std::string("\0b", 2), std::string("a\0b", 3), 2},
        {"(", " (", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + Shown(row.pattern) + "\" in \"" + Shown(row.text) + "\"");
        EXPECT_EQ(Find(Bytes(row.pattern), Bytes(row.text)), row.position);
    }
    // The text is 255 characters long and the pattern fills its last two, so 254 is the last place
    // where it can begin.
    std::string full = Repeat('x', 253) + " (";
    EXPECT_EQ(Find(View(" ("), Bytes(full)), 254);
}

TEST(AssignAndAppend, CutSilentlyToCapacity) {
    BoundedText<11> eleven;
    Assign(eleven, View("abcdefghijkl"));
    EXPECT_EQ(Str(eleven), "abcdefghijk");
    Assign(eleven, View(""));
    EXPECT_EQ(eleven.length, 0);
    BoundedText<1> one;
    Assign(one, View("xyz"));
    EXPECT_EQ(Str(one), "x");
    // A zero byte is content, not an end mark: the text has length 1 afterwards, unlike the empty
    // text above.
    Assign(one, Bytes(std::string(1, '\0')));
    EXPECT_EQ(Str(one), std::string(1, '\0'));

    struct Row {
        std::string a;
        std::string b;
        std::string result;
    };
    const std::string a250 = Letters(250);
    const std::string a255 = Letters(255);
    // The joined text holds at most 255 characters, and what is cut comes from the end of the
    // second part: after 250 letters, five of the ten digits fit.
    const Row rows[] = {
        {a250, "0123456789", a250 + "01234"},
        {a255, "x", a255},
        {"", "", ""},
        {"", "abc", "abc"},
        {"abc", "", "abc"},
        {std::string("a\0", 2), "b", std::string("a\0b", 3)},
        {"", a255, a255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("lengths " + std::to_string(row.a.size()) + " + " +
                     std::to_string(row.b.size()));
        Text joined = Append(Bytes(row.a), Bytes(row.b));
        EXPECT_EQ(Str(joined), row.result);
    }
    BoundedText<5> five;
    // Two cuts could apply: the joined text has eight characters and fits, then the assignment
    // keeps the first five.
    Assign(five, Append(View("abc"), View("defgh")));
    EXPECT_EQ(Str(five), "abcde");
}

// The 34 bytes that have an upper-case form in code page 437.
const std::pair<uint8_t, uint8_t> kMappedBytes[] = {
    {'a', 'A'}, {'b', 'B'}, {'c', 'C'}, {'d', 'D'}, {'e', 'E'}, {'f', 'F'}, {'g', 'G'},
    {'h', 'H'}, {'i', 'I'}, {'j', 'J'}, {'k', 'K'}, {'l', 'L'}, {'m', 'M'}, {'n', 'N'},
    {'o', 'O'}, {'p', 'P'}, {'q', 'Q'}, {'r', 'R'}, {'s', 'S'}, {'t', 'T'}, {'u', 'U'},
    {'v', 'V'}, {'w', 'W'}, {'x', 'X'}, {'y', 'Y'}, {'z', 'Z'}, {129, 154}, {130, 144},
    {132, 142}, {134, 143}, {135, 128}, {145, 146}, {148, 153}, {164, 165},
};

TEST(UpCase, MapsExactlyTheThirtyFourLowerCaseLetters) {
    std::set<int> mapped;
    for (auto [lower, upper] : kMappedBytes) {
        SCOPED_TRACE("byte " + std::to_string(lower));
        EXPECT_EQ(UpCase(lower), upper);
        mapped.insert(lower);
    }
    // A byte listed twice in the table would make the set smaller than 34.
    ASSERT_EQ(mapped.size(), 34u);
    // Every other byte comes back as it is: accented letters without an
    // upper-case form (133, 131, 152, 160..163), sharp s 225, Greek, digits,
    // punctuation, control and box-drawing bytes.
    for (int b = 0; b < 256; ++b) {
        if (mapped.count(b) == 0) {
            SCOPED_TRACE("byte " + std::to_string(b));
            EXPECT_EQ(UpCase(static_cast<uint8_t>(b)), b);
        }
    }
    EXPECT_EQ(UpCase(133), 133);
    EXPECT_EQ(UpCase(225), 225);
    // The byte right after z, where a range check one too wide would show.
    EXPECT_EQ(UpCase('{'), '{');
    EXPECT_EQ(UpCase('1'), '1');
    EXPECT_EQ(UpCase(0), 0);
}

TEST(TrimView, SpacesAndTabsAtBothEndsOnly) {
    struct Row {
        std::string text;
        std::string result;
    };
    // Carriage return, line feed, vertical tab and zero bytes stay, even at the ends, and a text
    // of nothing but blanks and tabs becomes empty. The "\x0b" literals are split from their "a"
    // because a is a hexadecimal digit and would be read as part of the escape.
    const Row rows[] = {
        {"  ab c \t ", "ab c"},
        {"\t\tx", "x"},
        {std::string(" \0 ", 3), std::string(1, '\0')},
        {"a\r\n", "a\r\n"},
        {" \t \t", ""},
        {"", ""},
        {"\ra\xff", "\ra\xff"},
        {"a \t b", "a \t b"},
        {"\x0b"
         "a",
         "\x0b"
         "a"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + Shown(row.text) + "\"");
        EXPECT_EQ(Str(TrimView(Bytes(row.text))), row.result);
    }
}

}  // namespace
}  // namespace puftest
