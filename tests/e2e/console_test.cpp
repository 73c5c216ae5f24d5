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

}  // namespace
}  // namespace puftest::testing
