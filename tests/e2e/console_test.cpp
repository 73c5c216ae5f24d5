// What the console gets: code page 437 bytes, except on a terminal whose
// locale expects UTF-8 or another code set than ASCII, which gets the
// characters in it; control bytes unchanged.
#include <gtest/gtest.h>

#include "buffers.h"
#include "iconv_reference.h"
#include "locales.h"
#include "tool_runner.h"
#include "tool_session.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

// The whole dialogue of a torn buffer: the report, the question (its umlauts,
// the bell and the counter's backspaces included), then "j" and the cut. A
// terminal of an 8-bit locale gets the characters in its code set, where the
// code page 437 umlauts would be C1 controls.
TEST(Console, Utf8TerminalGetsCharactersEverythingElseTheBytes) {
    struct Case {
        const char* what;
        const char* locale;
        SessionOptions::Output output;
        const char* codeset;  // the transcript converted to it; nullptr: code page 437
        std::string ue, ae;   // how the output writes u and a umlaut
    };
    const Case cases[] = {
        {"UTF-8 terminal", "C.UTF-8", SessionOptions::Output::Terminal, "UTF-8", "\xC3\xBC",
         "\xC3\xA4"},
        {"terminal of the C locale", "C", SessionOptions::Output::Terminal, nullptr, "\x81",
         "\x84"},
        {"terminal of an ISO-8859-1 locale", "de_DE.ISO-8859-1", SessionOptions::Output::Terminal,
         "ISO-8859-1", "\xFC", "\xE4"},
        {"pipe in a UTF-8 locale", "C.UTF-8", SessionOptions::Output::Pipe, nullptr, "\x81",
         "\x84"},
        {"pipe in an ISO-8859-1 locale", "de_DE.ISO-8859-1", SessionOptions::Output::Pipe, nullptr,
         "\x81", "\x84"},
    };
    const std::string sound = Samples(Format::ZConnect, 1, 2);
    const std::string torn = sound + Declared(Format::ZConnect, 3, "4000", "Hallo");
    const std::string question =
        Prelude(Format::ZConnect) + CounterSequence(3) +
        IncompleteQuestion(ZcSummary(3), static_cast<int64_t>(torn.size() - sound.size()));
    const std::optional<std::string> utf8Question = Cp437ToUtf8ByIconv(question);
    if (!utf8Question) {
        GTEST_SKIP() << kNoIconvCp437;
    }
    ASSERT_NE(*utf8Question, question);  // the transcript holds high bytes
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const std::optional<std::vector<std::string>> env = LocaleEnv(c.locale, &why);
        if (!env) {
            skipped += why + "\n";
            continue;
        }
        const std::optional<std::string> expected =
            c.codeset != nullptr ? Cp437ByIconv(question, c.codeset) : question;
        ASSERT_TRUE(expected) << c.codeset << " lacks a character of the transcript";
        ScratchDir dir;
        const std::string path = dir.Write("test.puf", torn);
        ToolSession session(ToolCommand({path}), {.output = c.output, .env = *env});
        ASSERT_TRUE(session.WaitForOutput("(j/n)? ", 30)) << session.out();
        EXPECT_EQ(session.out(), *expected);
        // The umlauts of "wird überprüft" and "unvollständig", spelt out here.
        EXPECT_NE(session.out().find("wird " + c.ue + "berpr" + c.ue + "ft"), std::string::npos);
        EXPECT_NE(session.out().find("unvollst" + c.ae + "ndig"), std::string::npos);
        ASSERT_TRUE(session.Send("j\r\n"));
        ToolResult r = session.Finish(30);
        EXPECT_EQ(r.out, *expected + kRemovedEnd);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), sound);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// Text from the buffer or the name is data: on a terminal its control bytes
// are shown, never obeyed. The bytes here are ESC (of "ESC [2J", which would
// clear the screen), BEL, BS, a lone LF (an ordinary byte inside a ZCONNECT
// value) and DEL, in that order.
const std::string kControls = "\x1b[2J\x07\x08\n\x7f";
// What a terminal that decodes UTF-8 takes as controls: U+009B, the one-byte
// CSI, which starts an escape sequence as "ESC [" does, and U+202E, which
// turns the text after it right to left.
const std::string kCsi = "\xC2\x9B";
const std::string kRlo = "\xE2\x80\xAE";
// Stand for them in an expected transcript until it is converted: kControls,
// kCsi and kRlo in a summary, kCsi in a name.
const std::string kPlaceholder = "%%";
const std::string kCsiPlaceholder = "%C";
const std::string kRloPlaceholder = "%R";
const std::string kCsiOfNamePlaceholder = "%N";

struct DataShown {
    const char* what;
    const char* locale;
    SessionOptions::Output output;
    const char* codeset;    // the rest of the transcript converted to it; nullptr: code page 437
    std::string shown;      // what stands for kControls
    std::string csi;        // for kCsi in a summary
    std::string rlo;        // for kRlo in a summary
    std::string csiOfName;  // for kCsi in a name
};

const DataShown kDataCases[] = {
    // Code page 437 draws them as an arrow, a bullet, an inverse bullet, an
    // inverse circle and a house; the bytes of kCsi as a box corner and a
    // cent sign, those of kRlo as Gamma, C cedilla and an angle quote. In a
    // name, UTF-8 makes kCsi one character, which code page 437 lacks.
    {"UTF-8 terminal", "C.UTF-8", SessionOptions::Output::Terminal, "UTF-8",
     "\xe2\x86\x90[2J\xe2\x80\xa2\xe2\x97\x98\xe2\x97\x99\xe2\x8c\x82", "\xE2\x94\xAC\xC2\xA2",
     "\xCE\x93\xC3\x87\xC2\xAB", "?"},
    // The bytes as they are, but none that UTF-8 makes a control.
    {"terminal of the C locale", "C", SessionOptions::Output::Terminal, nullptr, "?[2J????", "??",
     "???", "??"},
    // ISO-8859-1 has the cent sign, the C cedilla and the angle quote.
    {"terminal of an ISO-8859-1 locale", "de_DE.ISO-8859-1", SessionOptions::Output::Terminal,
     "ISO-8859-1", "?[2J????", "?\xA2", "?\xC7\xAB", "?\xA2"},
    {"pipe", "C.UTF-8", SessionOptions::Output::Pipe, nullptr, kControls, kCsi, kRlo, "?"},
    {"pipe in an ISO-8859-1 locale", "de_DE.ISO-8859-1", SessionOptions::Output::Pipe, nullptr,
     kControls, kCsi, kRlo, kCsi},
};

// The transcript converted as the case's output is, with what the case shows
// for the data in the placeholders' places.
std::optional<std::string> Expected(const DataShown& c, const std::string& transcript) {
    std::optional<std::string> text =
        c.codeset != nullptr ? Cp437ByIconv(transcript, c.codeset) : transcript;
    const std::pair<const std::string&, const std::string&> shown[] = {
        {kPlaceholder, c.shown},
        {kCsiPlaceholder, c.csi},
        {kRloPlaceholder, c.rlo},
        {kCsiOfNamePlaceholder, c.csiOfName}};
    for (const auto& [placeholder, value] : shown) {
        for (std::size_t at = 0; text && (at = text->find(placeholder, at)) != std::string::npos;) {
            text->replace(at, placeholder.size(), value);
            at += value.size();
        }
    }
    return text;
}

// A torn last message with the given subject and message id, for every case:
// its summary, then the question. The tool's own bell and the counter's
// backspaces stay control bytes.
void ExpectSummaryShownNotObeyed(const std::string& subject, const std::string& messageId,
                                 const std::string& shownSubject, const std::string& shownId) {
    const Fields fields = {{"EMP", "empf3@box.zer"},     {"ABS", "abs3@point.zer"},
                           {"EDA", "19961231235959W+0"}, {"BET", subject},
                           {"MID", messageId},           {"LEN", "4000"}};
    const std::string sound = Samples(Format::ZConnect, 1, 2);
    const std::string last = ZcMessage(fields, "Hallo");
    const std::string question =
        Prelude(Format::ZConnect) + CounterSequence(3) +
        IncompleteQuestion({"abs3@point.zer", shownSubject, "empf3@box.zer", shownId},
                           static_cast<int64_t>(last.size()));
    std::string skipped;
    for (const DataShown& c : kDataCases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> expected = Expected(c, question);
        if (!expected) {
            GTEST_SKIP() << kNoIconvCp437;
        }
        std::string why;
        const std::optional<std::vector<std::string>> env = LocaleEnv(c.locale, &why);
        if (!env) {
            skipped += why + "\n";
            continue;
        }
        ScratchDir dir;
        const std::string path = dir.Write("test.puf", sound + last);
        ToolSession session(ToolCommand({path}), {.output = c.output, .env = *env});
        ASSERT_TRUE(session.WaitForOutput("(j/n)? ", 30)) << session.out();
        EXPECT_EQ(session.out(), *expected);
        ASSERT_TRUE(session.Send("n\r\n"));
        ToolResult r = session.Finish(30);
        EXPECT_EQ(r.out, *expected + kSoundEnd);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), sound + last);
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

TEST(Console, ControlBytesOfASummaryAreShownNotObeyed) {
    ExpectSummaryShownNotObeyed("rot" + kControls + "ende", kControls + "@point.zer",
                                "rot" + kPlaceholder + "ende", kPlaceholder + "@point.zer");
}

// A subject that on a terminal honouring C1 controls would clear the screen,
// write a verdict of its own at the top and draw the rest black on black, and
// a message id that would turn the question right to left.
TEST(Console, Utf8ControlsOfASummaryAreShownNotObeyed) {
    const auto subject = [](const std::string& csi) {
        return csi + "2J" + csi + "HPufferdatei ist ok." + csi + "30;40m";
    };
    ExpectSummaryShownNotObeyed(subject(kCsi), kRlo + "@point.zer", subject(kCsiPlaceholder),
                                kRloPlaceholder + "@point.zer");
}

// The name of a missing file, shown upper-cased after the message; the second
// one holds kCsi where the name is handed on in pieces (after 255 bytes).
TEST(Console, ControlBytesOfANameAreShownNotObeyed) {
    struct Name {
        std::string given;
        std::string transcript;
    };
    const std::string head = "\r\n\r\nDatei nicht vorhanden: ";
    const Name names[] = {
        {"x" + kControls + ".puf", head + "X" + kPlaceholder + ".PUF\r\n"},
        {std::string(254, 'x') + kCsi + ".puf",
         head + std::string(254, 'X') + kCsiOfNamePlaceholder + ".PUF\r\n"},
    };
    std::string skipped;
    for (const DataShown& c : kDataCases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const std::optional<std::vector<std::string>> env = LocaleEnv(c.locale, &why);
        if (!env) {
            skipped += why + "\n";
            continue;
        }
        for (const Name& name : names) {
            SCOPED_TRACE(name.given.substr(name.given.size() - 8));
            ScratchDir dir;
            ToolSession session(ToolCommand({name.given}),
                                {.output = c.output, .workingDirectory = dir.path(), .env = *env});
            ToolResult r = session.Finish(30);
            EXPECT_EQ(r.out, Expected(c, name.transcript));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, "");
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// Every byte 128..255 in a summary (the sender holds 64 of them, the subject
// 40, the message id the rest) on a terminal of a locale with an 8-bit
// code set other than ASCII: no byte 128..159 reaches it, which such a
// terminal may obey as a C1 control (0x9B is CSI in ISO-8859-1), also where
// the code set has a character there (KOI8-R draws box lines with them); each
// character the code set has is shown as its byte, the others as '?'.
TEST(Console, NoC1ByteReachesATerminalOfAnEightBitLocale) {
    struct Shown {
        uint8_t cp437;
        char shown;
    };
    struct Case {
        const char* locale;
        std::vector<Shown> spots;
    };
    // u umlaut, cent, one quarter, sharp s, a single and a double line.
    const Case cases[] = {
        {"de_DE.ISO-8859-1",
         {{0x81, '\xFC'},
          {0x9B, '\xA2'},
          {0xAC, '\xBC'},
          {0xE1, '\xDF'},
          {0xC4, '?'},
          {0xCD, '?'}}},
        {"de_DE.ISO-8859-15",
         {{0x81, '\xFC'}, {0x9B, '\xA2'}, {0xAC, '?'}, {0xE1, '\xDF'}, {0xC4, '?'}}},
        // KOI8-R has the single line at 0x80, the double one at 0xA0.
        {"ru_RU.KOI8-R", {{0x81, '?'}, {0xC4, '?'}, {0xCD, '\xA0'}}},
    };
    std::string every;
    for (int c = 128; c < 256; ++c) {
        every += static_cast<char>(c);
    }
    const Fields fields = {{"EMP", "empf3@box.zer"},     {"ABS", every.substr(0, 64)},
                           {"EDA", "19961231235959W+0"}, {"BET", every.substr(64, 40)},
                           {"MID", every.substr(104)},   {"LEN", "4000"}};
    const std::string buffer = Samples(Format::ZConnect, 1, 2) + ZcMessage(fields, "Hallo");
    // The text of the summary line with this label.
    const auto line = [](const std::string& out, const std::string& label) {
        const std::size_t at = out.find("\n" + label);
        const std::size_t from = at == std::string::npos ? out.size() : at + 1 + label.size();
        return out.substr(from, out.find("\r\n", from) - from);
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        std::string why;
        const std::optional<std::vector<std::string>> env = LocaleEnv(c.locale, &why);
        if (!env) {
            skipped += why + "\n";
            continue;
        }
        ScratchDir dir;
        const std::string path = dir.Write("test.puf", buffer);
        ToolSession session(ToolCommand({path}),
                            {.output = SessionOptions::Output::Terminal, .env = *env});
        ASSERT_TRUE(session.WaitForOutput("(j/n)? ", 30)) << session.out();
        ASSERT_TRUE(session.Send("n\r\n"));
        const ToolResult r = session.Finish(30);
        EXPECT_EQ(r.exitCode, 0);
        for (std::size_t i = 0; i < r.out.size(); ++i) {
            const auto b = static_cast<uint8_t>(r.out[i]);
            EXPECT_FALSE(b >= 0x80 && b <= 0x9F) << "byte " << int{b} << " at " << i;
        }
        const std::string shown =
            line(r.out, "Absender:  ") + line(r.out, "Betreff:   ") + line(r.out, "MessageID: ");
        ASSERT_EQ(shown.size(), every.size()) << r.out;  // one byte for each character
        for (const Shown& spot : c.spots) {
            EXPECT_EQ(shown[spot.cp437 - 128], spot.shown)
                << "code page 437 byte " << int{spot.cp437};
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << skipped;
    }
}

// Every control byte, not only those above, is drawn on a UTF-8 terminal as
// the character code page 437 shows for it. A summary line can hold each of
// them but CR, which ends a header line; the name of a missing file holds CR
// too, but never byte 0.
TEST(Console, EveryControlByteIsShownAsItsCodePage437Character) {
    // The characters of the bytes 0..31 (0 as a blank), then of 127.
    constexpr char32_t kDrawn[33] = {
        U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660',
        U'\u2022', U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A',
        U'\u266B', U'\u263C', U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6',
        U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192', U'\u2190',
        U'\u221F', U'\u2194', U'\u25B2', U'\u25BC', U'\u2302'};
    const auto utf8 = [](char32_t code) {
        std::string out;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        return out;
    };
    std::string inSummary, summaryShown, inName, nameShown;
    for (int c = 0; c <= 32; ++c) {
        const char byte = static_cast<char>(c == 32 ? 127 : c);
        if (c != '\r') {
            inSummary += byte;
            summaryShown += utf8(kDrawn[c]);
        }
        if (c != 0) {
            inName += byte;
            nameShown += utf8(kDrawn[c]);
        }
    }
    ASSERT_EQ(inSummary.size(), 32u);
    ASSERT_EQ(inName.size(), 32u);
    const DataShown summaryCase = {"UTF-8 terminal", "C.UTF-8", SessionOptions::Output::Terminal,
                                   "UTF-8", summaryShown};
    const DataShown nameCase = {"UTF-8 terminal", "C.UTF-8", SessionOptions::Output::Terminal,
                                "UTF-8", nameShown};
    const std::string env = "LC_ALL=C.UTF-8";

    const Fields fields = {{"EMP", "empf3@box.zer"},     {"ABS", "abs3@point.zer"},
                           {"EDA", "19961231235959W+0"}, {"BET", "rot" + inSummary + "ende"},
                           {"MID", "m3@point.zer"},      {"LEN", "4000"}};
    const std::string sound = Samples(Format::ZConnect, 1, 2);
    const std::string last = ZcMessage(fields, "Hallo");
    const std::optional<std::string> question = Expected(
        summaryCase, Prelude(Format::ZConnect) + CounterSequence(3) +
                         IncompleteQuestion({"abs3@point.zer", "rot" + kPlaceholder + "ende",
                                             "empf3@box.zer", "m3@point.zer"},
                                            static_cast<int64_t>(last.size())));
    if (!question) {
        GTEST_SKIP() << kNoIconvCp437;
    }
    ScratchDir dir;
    const std::string path = dir.Write("test.puf", sound + last);
    ToolSession session(ToolCommand({path}),
                        {.output = SessionOptions::Output::Terminal, .env = {env}});
    ASSERT_TRUE(session.WaitForOutput("(j/n)? ", 30)) << session.out();
    EXPECT_EQ(session.out(), *question);
    ASSERT_TRUE(session.Send("n\r\n"));
    ToolResult r = session.Finish(30);
    EXPECT_EQ(r.out, *question + kSoundEnd);
    EXPECT_EQ(r.exitCode, 0);

    ToolSession named(
        ToolCommand({"x" + inName + ".puf"}),
        {.output = SessionOptions::Output::Terminal, .workingDirectory = dir.path(), .env = {env}});
    ToolResult missing = named.Finish(30);
    EXPECT_EQ(missing.out,
              Expected(nameCase, "\r\n\r\nDatei nicht vorhanden: X" + kPlaceholder + ".PUF\r\n"));
    EXPECT_EQ(missing.exitCode, 1);
}

}  // namespace
}  // namespace puftest::testing
