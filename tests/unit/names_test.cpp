// Code page 437 against an independent reference, the display form of file
// names, and what the command line asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "driver/run.h"
#include "iconv_reference.h"
#include "text/cp437.h"
#include "unit_bytes.h"

namespace puftest {
namespace {

using testing::Shown;

// Goes from the byte to its code point and from there to UTF-8. The string is built from the
// returned count, not up to a terminator, so byte 0 comes back as a string of one NUL byte.
std::string Utf8Of(uint8_t c) {
    uint8_t out[kMaxUtf8PerCp437];
    const std::size_t n = Utf8OfUnicode(UnicodeOfCp437(c), out);
    return std::string(reinterpret_cast<const char*>(out), n);
}

TEST(Cp437, TableAgreesWithIconvForEveryHighByte) {
    // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
    // The lower 128 bytes need no reference; the next test holds them to themselves.
    for (int c = 128; c < 256; ++c) {
        SCOPED_TRACE("byte " + std::to_string(c));
        const std::optional<std::string> reference =
            testing::Cp437ToUtf8ByIconv(std::string(1, static_cast<char>(c)));
        // The skip returns from the whole test, so without a reference the way back is not checked
        // for the remaining bytes either.
        if (!reference) {
            GTEST_SKIP() << testing::kNoIconvCp437;
        }
        EXPECT_EQ(Shown(Utf8Of(static_cast<uint8_t>(c))), Shown(*reference));
        // And back: no two bytes share a character.
        EXPECT_EQ(Cp437OfUnicode(UnicodeOfCp437(static_cast<uint8_t>(c))), c);
    }
}

TEST(Cp437, LowHalfAndControlBytesStandForThemselves) {
    for (int c = 0; c < 128; ++c) {
        // The expected string is given its length of one explicitly, so that c = 0 asks for one
        // NUL byte and not for an empty string.
        EXPECT_EQ(Utf8Of(static_cast<uint8_t>(c)), std::string(1, static_cast<char>(c)));
        EXPECT_EQ(UnicodeOfCp437(static_cast<uint8_t>(c)), c);
    }
}

// The characters data is drawn as on a terminal: none of them steers it, and
// no two bytes look alike, but for the blank that stands for byte 0.
TEST(Cp437, GlyphsAreNeverControlsAndTellTheBytesApart) {
    // Collects the glyphs of the bytes seen so far; a failed insert below means that two bytes
    // would look the same.
    std::set<uint16_t> seen;
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE("byte " + std::to_string(c));
        const uint16_t glyph = GlyphOfCp437(static_cast<uint8_t>(c));
        EXPECT_GE(glyph, 0x20);
        // Shuts out DEL and the range 0x80 to 0x9F, which are controls in Unicode. 0xA0, the
        // no-break space, is the first value above them that passes.
        EXPECT_FALSE(glyph >= 0x7F && glyph < 0xA0) << std::hex << glyph;
        // Byte 0 is drawn as 0x20 and enters the set first, so the insert fails when c reaches 32.
        // That is the one repetition let through.
        EXPECT_TRUE(seen.insert(glyph).second || c == ' ') << std::hex << glyph;
        if (!IsControlByte(static_cast<uint8_t>(c))) {
            EXPECT_EQ(glyph, UnicodeOfCp437(static_cast<uint8_t>(c)));
        }
    }
    // A smiling face, the bullet of the bell, the arrow of ESC, the house of DEL.
    EXPECT_EQ(GlyphOfCp437(0), 0x0020);
    EXPECT_EQ(GlyphOfCp437(1), 0x263A);
    EXPECT_EQ(GlyphOfCp437(7), 0x2022);
    EXPECT_EQ(GlyphOfCp437(27), 0x2190);
    EXPECT_EQ(GlyphOfCp437(127), 0x2302);
}

// The UTF-8 forms a terminal would obey, at the bounds of each range, and
// what begins one at the end of a text.
TEST(Cp437, Utf8ControlsAreFoundWholeAndOnlyInsideTheirRanges) {
    struct Case {
        std::string bytes;
        // Length of a control that starts at the first byte, 0 if none does. Text after it does
        // not count: C2 9B followed by "2J" gives 2. One further in is not reported: "x", C2, 9B,
        // E2 gives 0.
        std::size_t at;     // Utf8ControlAt(bytes)
        // Number of last bytes that could still grow into a control. E2 80 gives 2, but E2 82
        // gives 0, since no control in the table starts that way.
        std::size_t begun;  // Utf8ControlBegunAtEnd(bytes)
    };
    // The ranges are U+0080 to U+009F, U+200E to U+200F, U+202A to U+202E and U+2066 to U+2069,
    // each tried at both ends and one step outside. The literal before "2J" is split because a hex
    // escape takes every hex digit that follows and would swallow the 2.
    const Case cases[] = {
        {"\xC2\x80", 2, 0},
        {"\xC2\x9B"
         "2J",
         2, 0},
        {"\xC2\x9F", 2, 0},
        {"\xC2\xA0", 0, 0},
        {"\xC2\x7F", 0, 0},
        {"\xC3\x9B", 0, 0},
        {"\xE2\x80\x8D", 0, 0},
        {"\xE2\x80\x8E", 3, 0},
        {"\xE2\x80\x8F", 3, 0},
        {"\xE2\x80\x90", 0, 0},
        {"\xE2\x80\xA9", 0, 0},
        {"\xE2\x80\xAA", 3, 0},
        {"\xE2\x80\xAE", 3, 0},
        {"\xE2\x80\xAF", 0, 0},
        {"\xE2\x81\xA5", 0, 0},
        {"\xE2\x81\xA6", 3, 0},
        {"\xE2\x81\xA9", 3, 0},
        {"\xE2\x81\xAA", 0, 0},
        {"\xE2\x82\xAC", 0, 0},
        {"\xE3\x80\x8E", 0, 0},
        // Cut short: nothing is found yet, but the end waits for more.
        {"\xC2", 0, 1},
        {"\xE2", 0, 1},
        {"\xE2\x80", 0, 2},
        {"\xE2\x81", 0, 2},
        {"\xE2\x82", 0, 0},
        {"x\xC2\x9B\xE2", 0, 1},
        {"x", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Shown(c.bytes));
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(Utf8ControlAt(bytes, c.bytes.size()), c.at);
        EXPECT_EQ(Utf8ControlBegunAtEnd(bytes, c.bytes.size()), c.begun);
    }
}

// Puts a whole name together from single calls. Each call returns one byte to show and moves pos
// past what it used up, so the result can be shorter than the name: the six bytes of
// "M\xC3\xA4use" give five.
std::string Display(const std::string& name, NameBytes form) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    std::string shown;
    std::size_t pos = 0;
    while (pos < name.size()) {
        // The loop ends only if every call moves pos on, also over bytes that are not valid UTF-8.
        shown += static_cast<char>(NextDisplayByte(bytes, name.size(), &pos, form));
    }
    return shown;
}

TEST(NameDisplay, CharactersBecomeCp437AndOtherBytesStay) {
    struct Case {
        const char* what;
        std::string name;
        NameBytes form;
        std::string shown;
    };
    // Malformed input is kept byte by byte, so the "(" after a lone C3 is not lost, while a valid
    // character without a CP437 form becomes a single "?". The form decides the doubtful case: ED
    // A0 80 stays three bytes as Utf8 but is one "?" as Wtf8.
    const Case cases[] = {
        {"umlaut", "M\xC3\xA4use", NameBytes::Utf8, "M\x84use"},
        {"sharp s and no-break space", "\xC3\x9F\xC2\xA0", NameBytes::Utf8, "\xE1\xFF"},
        {"box drawing, three bytes", "\xE2\x95\x94", NameBytes::Utf8, "\xC9"},
        {"euro sign: none in CP437", "\xE2\x82\xAC", NameBytes::Utf8, "?"},
        {"four-byte character", "\xF0\x9F\x98\x80x", NameBytes::Utf8, "?x"},
        {"not UTF-8: a CP437 umlaut", "M\x84use", NameBytes::Utf8, "M\x84use"},
        {"lone continuation", "\x80\xBF", NameBytes::Utf8, "\x80\xBF"},
        {"lead byte at the end", "a\xC3", NameBytes::Utf8, "a\xC3"},
        {"lead byte before ASCII", "\xC3(", NameBytes::Utf8, "\xC3("},
        {"overlong two bytes", "\xC0\x80", NameBytes::Utf8, "\xC0\x80"},
        {"overlong three bytes", "\xE0\x80\x80", NameBytes::Utf8, "\xE0\x80\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", NameBytes::Utf8, "\xF4\x90\x80\x80"},
        {"surrogate in UTF-8", "\xED\xA0\x80", NameBytes::Utf8, "\xED\xA0\x80"},
        {"unpaired surrogate from UTF-16", "\xED\xA0\x80", NameBytes::Wtf8, "?"},
        {"umlaut from UTF-16", "M\xC3\xA4use", NameBytes::Wtf8, "M\x84use"},
        {"other locale: bytes as given", "M\xC3\xA4use", NameBytes::AsGiven, "M\xC3\xA4use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Shown(Display(c.name, c.form)), Shown(c.shown));
    }
}

TEST(CommandLine, FirstArgumentWithAByteAbove32Decides) {
    struct Case {
        std::vector<const char*> args;
        SystemKind system;
        Request request;
        std::string name;
        // Rows that leave out the last two fields still check them: without an option the answer
        // must stay Ask and repair false.
        Answer answer = Answer::Ask;
        bool repair = false;
    };
    // Bytes up to 32 are cut from both ends of an argument but kept inside it. The first help or
    // version option before "--" wins, even after a name, whereas the last of yes and no wins:
    // "-n" and then "-rry" gives Yes. A group with one unknown letter, such as "-rx", is a name as
    // a whole and sets nothing.
    const Case cases[] = {
        {{}, SystemKind::Posix, Request::Usage, ""},
        {{"", " \t", "\x01\x1F "}, SystemKind::Posix, Request::Usage, ""},
        {{" \t Box 1.puf \r\n", "x"}, SystemKind::Posix, Request::Check, "Box 1.puf"},
        {{"", "  a", "b"}, SystemKind::Posix, Request::Check, "a"},
        {{"\x7F"}, SystemKind::Posix, Request::Check, "\x7F"},
        {{"--help"}, SystemKind::Posix, Request::Help, ""},
        {{" -h ", "x.puf"}, SystemKind::Posix, Request::Help, ""},
        {{"x.puf", "--help"}, SystemKind::Posix, Request::Help, ""},
        {{"x.puf", " -V\t", "--help"}, SystemKind::Posix, Request::Version, ""},
        {{"x.puf", "y.puf", "/?"}, SystemKind::Windows, Request::Help, ""},
        {{"x.puf", "/?"}, SystemKind::Posix, Request::Check, "x.puf"},
        {{"--", "-y", "--help"}, SystemKind::Posix, Request::Check, "-y"},
        {{"x.puf", "--", "--help"}, SystemKind::Posix, Request::Check, "x.puf"},
        {{"-ry", "x.puf"}, SystemKind::Posix, Request::Check, "x.puf", Answer::Yes, true},
        {{"x.puf", "-yr"}, SystemKind::Posix, Request::Check, "x.puf", Answer::Yes, true},
        {{"-yn", "x.puf"}, SystemKind::Posix, Request::Check, "x.puf", Answer::No},
        {{"-n", "x.puf", "-rry"}, SystemKind::Posix, Request::Check, "x.puf", Answer::Yes, true},
        {{"x.puf", "-y", "--no"}, SystemKind::Posix, Request::Check, "x.puf", Answer::No},
        {{"x.puf", "--", "-y"}, SystemKind::Posix, Request::Check, "x.puf"},
        {{"-rx", "x.puf"}, SystemKind::Posix, Request::Check, "-rx"},
        {{"-ryh", "x.puf"}, SystemKind::Posix, Request::Check, "-ryh"},
        {{"-ry-", "x.puf"}, SystemKind::Posix, Request::Check, "-ry-"},
        {{"--ry", "x.puf"}, SystemKind::Posix, Request::Check, "--ry"},
        {{"-ry"}, SystemKind::Posix, Request::Usage, "", Answer::Yes, true},
        {{"./--help"}, SystemKind::Posix, Request::Check, "./--help"},
        {{"--HELP"}, SystemKind::Posix, Request::Check, "--HELP"},
        {{"/?"}, SystemKind::Posix, Request::Check, "/?"},
        {{"/?"}, SystemKind::Windows, Request::Help, ""},
        {{"--version", "--help"}, SystemKind::Posix, Request::Version, ""},
        {{"-V"}, SystemKind::Windows, Request::Version, ""},
        {{"-v"}, SystemKind::Posix, Request::Check, "-v"},
    };
    for (const Case& c : cases) {
        // The brackets keep empty and blank arguments apart in a failure message.
        std::string trace;
        for (const char* arg : c.args) {
            trace += "[" + Shown(arg) + "]";
        }
        SCOPED_TRACE(trace + (c.system == SystemKind::Windows ? " on Windows" : ""));
        // The arguments go over as a pointer and a count, with no null pointer to end the list;
        // the first row passes a count of 0.
        const CommandLineChoice choice = ChooseFromCommandLine(
            ArgumentText{c.args.data(), static_cast<int>(c.args.size())}, c.system);
        EXPECT_EQ(choice.request, c.request);
        // Compared by its length, since a trimmed name can end before its argument does, as "Box
        // 1.puf" does before the blank and line end.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(choice.name.chars), choice.name.length),
                  c.name);
        // Checked for every request, not only Check: "-ry" alone asks for Usage and still reports
        // Yes and repair.
        EXPECT_EQ(choice.answer, c.answer);
        EXPECT_EQ(choice.repair, c.repair);
    }
}

}  // namespace
}  // namespace puftest
