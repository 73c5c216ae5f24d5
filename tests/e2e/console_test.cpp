// What the console gets: code page 437 bytes, except on a terminal whose
// locale expects UTF-8, which gets the characters; control bytes unchanged.
#include <gtest/gtest.h>

#include "buffers.h"
#include "iconv_reference.h"
#include "tool_runner.h"
#include "tool_session.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

// The whole dialogue of a torn buffer: the report, the question (its umlauts,
// the bell and the counter's backspaces included), then "j" and the cut.
TEST(Console, Utf8TerminalGetsCharactersEverythingElseTheBytes) {
    struct Case {
        const char* what;
        const char* locale;
        SessionOptions::Output output;
        bool utf8;
    };
    const Case cases[] = {
        {"UTF-8 terminal", "C.UTF-8", SessionOptions::Output::Terminal, true},
        {"terminal of the C locale", "C", SessionOptions::Output::Terminal, false},
        {"pipe in a UTF-8 locale", "C.UTF-8", SessionOptions::Output::Pipe, false},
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.Write("test.puf", torn);
        ToolSession session(ToolCommand({path}),
                            {.output = c.output, .env = {std::string("LC_ALL=") + c.locale}});
        const std::string& expected = c.utf8 ? *utf8Question : question;
        ASSERT_TRUE(session.WaitForOutput("(j/n)? ", 30)) << session.out();
        EXPECT_EQ(session.out(), expected);
        ASSERT_TRUE(session.Send("j\r\n"));
        ToolResult r = session.Finish(30);
        EXPECT_EQ(r.out, expected + kRemovedEnd);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), sound);
    }
}

// Text from the buffer or the name is data: on a terminal its control bytes
// are shown, never obeyed. The bytes here are ESC (of "ESC [2J", which would
// clear the screen), BEL, BS, a lone LF (an ordinary byte inside a ZCONNECT
// value) and DEL, in that order.
const std::string kControls = "\x1b[2J\x07\x08\n\x7f";
// Stands for kControls in an expected transcript until it is converted.
const std::string kPlaceholder = "%%";

struct DataShown {
    const char* what;
    const char* locale;
    SessionOptions::Output output;
    bool utf8;          // the rest of the transcript in UTF-8
    std::string shown;  // what stands for kControls
};

const DataShown kDataCases[] = {
    // Code page 437 draws them as an arrow, a bullet, an inverse bullet, an
    // inverse circle and a house.
    {"UTF-8 terminal", "C.UTF-8", SessionOptions::Output::Terminal, true,
     "\xe2\x86\x90[2J\xe2\x80\xa2\xe2\x97\x98\xe2\x97\x99\xe2\x8c\x82"},
    {"terminal of the C locale", "C", SessionOptions::Output::Terminal, false, "?[2J????"},
    {"pipe", "C.UTF-8", SessionOptions::Output::Pipe, false, kControls},
};

// The transcript converted as the case's output is, with what the case shows
// for the control bytes in the placeholder's place.
std::optional<std::string> Expected(const DataShown& c, const std::string& transcript) {
    std::optional<std::string> text = c.utf8 ? Cp437ToUtf8ByIconv(transcript) : transcript;
    for (std::size_t at = 0; text && (at = text->find(kPlaceholder, at)) != std::string::npos;) {
        text->replace(at, kPlaceholder.size(), c.shown);
        at += c.shown.size();
    }
    return text;
}

// A torn last message whose subject and message id hold the control bytes:
// its summary, then the question. The tool's own bell and the counter's
// backspaces stay control bytes.
TEST(Console, ControlBytesOfASummaryAreShownNotObeyed) {
    const Fields fields = {{"EMP", "empf3@box.zer"},          {"ABS", "abs3@point.zer"},
                           {"EDA", "19961231235959W+0"},      {"BET", "rot" + kControls + "ende"},
                           {"MID", kControls + "@point.zer"}, {"LEN", "4000"}};
    const std::string sound = Samples(Format::ZConnect, 1, 2);
    const std::string last = ZcMessage(fields, "Hallo");
    const std::string question =
        Prelude(Format::ZConnect) + CounterSequence(3) +
        IncompleteQuestion({"abs3@point.zer", "rot" + kPlaceholder + "ende", "empf3@box.zer",
                            kPlaceholder + "@point.zer"},
                           static_cast<int64_t>(last.size()));
    for (const DataShown& c : kDataCases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> expected = Expected(c, question);
        if (!expected) {
            GTEST_SKIP() << kNoIconvCp437;
        }
        ScratchDir dir;
        const std::string path = dir.Write("test.puf", sound + last);
        ToolSession session(ToolCommand({path}),
                            {.output = c.output, .env = {std::string("LC_ALL=") + c.locale}});
        ASSERT_TRUE(session.WaitForOutput("(j/n)? ", 30)) << session.out();
        EXPECT_EQ(session.out(), *expected);
        ASSERT_TRUE(session.Send("n\r\n"));
        ToolResult r = session.Finish(30);
        EXPECT_EQ(r.out, *expected + kSoundEnd);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), sound + last);
    }
}

// The name of a missing file, shown upper-cased after the message.
TEST(Console, ControlBytesOfANameAreShownNotObeyed) {
    const std::string transcript = "\r\n\r\nDatei nicht vorhanden: X" + kPlaceholder + ".PUF\r\n";
    for (const DataShown& c : kDataCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        ToolSession session(ToolCommand({"x" + kControls + ".puf"}),
                            {.output = c.output,
                             .workingDirectory = dir.path(),
                             .env = {std::string("LC_ALL=") + c.locale}});
        ToolResult r = session.Finish(30);
        EXPECT_EQ(r.out, Expected(c, transcript));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "");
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
                                   true, summaryShown};
    const DataShown nameCase = {"UTF-8 terminal", "C.UTF-8", SessionOptions::Output::Terminal, true,
                                nameShown};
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
