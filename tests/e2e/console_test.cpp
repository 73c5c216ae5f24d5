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

}  // namespace
}  // namespace puftest::testing
