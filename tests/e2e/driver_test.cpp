// The driver's own outcomes: usage, the file name, missing files, and console
// write failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "buffers.h"
#include "tool_runner.h"
#include "tool_session.h"
#include "transcripts.h"

namespace puftest::testing {
namespace {

const std::string kUsage =
    "\r\nPufferdatei \x81"
    "berpr\x81"
    "fen mit:   PUFTEST <Puffer>\r\n\r\n"
    "Dokumentation: s. KALMIR.DOC, Anhang C\r\n";

TEST(Driver, NoWordGivesUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {""}, {"  ", "\t"}, {" \t "}}) {
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Driver, MissingFileNamesItUpperCasedAfterTwoEmptyLines) {
    ScratchDir dir;
    ToolResult r = RunTool({"keine.puf", "zweites", "Wort"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: KEINE.PUF\r\n");
    EXPECT_EQ(r.err, "");
}

TEST(Driver, LongNameIsCutTo80Characters) {
    ScratchDir dir;
    std::string name(100, 'x');
    ToolResult r = RunTool({name}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: " + std::string(80, 'X') + "\r\n");
}

TEST(Driver, QuotationMarkIsPartOfTheName) {
    ScratchDir dir;
    ToolResult r = RunTool({"\"mein puffer\""}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: \"MEIN\r\n");
}

TEST(Driver, DirectoryIsAMissingFile) {
    ScratchDir dir;
    ToolResult r = RunTool({dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: " + Upper(dir.path()) + "\r\n");
}

// Console write failures: the run ends with the write's error number, writes
// nothing to standard error and leaves the buffer as it was. Each case runs a
// sound buffer (written out only at the end when standard output is not a
// terminal), the usage text and an incomplete buffer answered "j".
struct OutputFailure {
    const char* name;
    SessionOptions::Output output;
    int exitCode;
};

TEST(Driver, FailedConsoleWriteEndsWithItsErrorNumber) {
    const std::string sound = ZcSample(1) + ZcSample(2);
    const std::string incomplete = ZcSample(1) + Declared(Format::ZConnect, 2, "500", "kurz");
    for (const OutputFailure& f :
         {OutputFailure{"dev_full", SessionOptions::Output::DevFull, 101},
          OutputFailure{"closed", SessionOptions::Output::Closed, 9},
          OutputFailure{"broken_pipe", SessionOptions::Output::BrokenPipe, 32}}) {
        SCOPED_TRACE(f.name);
        for (const std::string* bytes : {&sound, &incomplete}) {
            ScratchDir dir;
            std::string path = dir.Write("test.puf", *bytes);
            ToolSession session(ToolCommand({path}), {.output = f.output});
            session.Send("j\r\n");
            ToolResult r = session.Finish(30);
            EXPECT_EQ(r.exitCode, f.exitCode);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadFileBytes(path), *bytes);
        }
        ToolSession usage(ToolCommand({}), {.output = f.output});
        ToolResult r = usage.Finish(30);
        EXPECT_EQ(r.exitCode, f.exitCode);
        EXPECT_EQ(r.err, "");
    }
}

// A reader that goes away early, as in `puftest puffer | head -c 10`: the
// counter text of a long walk (about 300 KB) is far more than a pipe holds, so
// the tool is still writing when the reading end closes. That write must come
// back as EPIPE and end the run with its error number, not kill the tool.
TEST(Driver, ReaderLeavingAfterTenBytesEndsWithBrokenPipe) {
    std::string bytes = ZcSample(1);
    for (int i = 0; i < 300000; ++i) {
        bytes += Tiny(Format::ZConnect);
    }
    bytes += ZcSample(2);
    ScratchDir dir;
    std::string path = dir.Write("test.puf", bytes);
    ToolSession session(ToolCommand({path}));
    ASSERT_TRUE(session.ReadOutputThenClose(10, 30));
    ToolResult r = session.Finish(60);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 32);
    EXPECT_EQ(r.out, "\r\nPufferfo");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(path), bytes);
}

// With standard output closed, the buffer file must not take its descriptor:
// the counter text of a long walk fills the console buffer mid-run, and that
// write must fail instead of landing in the buffer.
TEST(Driver, ClosedOutputNeverWritesIntoTheBuffer) {
    std::string sound = ZcSample(1);
    for (int i = 0; i < 4998; ++i) {
        sound += Tiny(Format::ZConnect);
    }
    sound += ZcSample(2);
    const std::string incomplete = sound + Declared(Format::ZConnect, 3, "500", "kurz");
    for (const std::string& bytes : {sound, incomplete}) {
        ScratchDir dir;
        std::string path = dir.Write("test.puf", bytes);
        ToolSession session(ToolCommand({path}), {.output = SessionOptions::Output::Closed});
        session.Send("j\r\n");
        ToolResult r = session.Finish(30);
        EXPECT_EQ(r.exitCode, 9);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(path), bytes);
    }
}

}  // namespace
}  // namespace puftest::testing
