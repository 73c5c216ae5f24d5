// The header window's memory is requested once per walk and once per repair
// plan. A request that cannot be met ends the run with the run-time error 203
// at the request, after the text written so far, and the buffer stays as it
// was; a walk asks for no more than that one block, however many headers it
// reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "buffers.h"
#include "reliability_support.h"

namespace puftest::testing {
namespace {

const char kBufferName[] = "memory.puf";

// Where the request is tested: source file 0303 (header/read_header.cpp).
const std::regex kRequestFailed("([^]*)Runtime error 203 at 0303:[0-9A-F]{4}\\.\r\n");

ToolResult RunFailingRequest(const std::vector<std::string>& args, const std::string& bytes,
                             int windowSize, int at) {
    ScratchDir dir;
    const std::string path = dir.Write(kBufferName, bytes);
    ToolResult r = RunTool(args, {.env = {"LD_PRELOAD=" + std::string(PUFTEST_MALLOC_FAULT_LIBRARY),
                                          "PUFTEST_FAULT_MALLOC_SIZE=" + std::to_string(windowSize),
                                          "PUFTEST_FAULT_MALLOC_AT=" + std::to_string(at)},
                                  .workingDirectory = dir.path()});
    EXPECT_EQ(ReadFileBytes(path), bytes);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{kBufferName});
    return r;
}

bool PreloadReachesTheTool() {
#ifdef PUFTEST_SANITIZED
    return false;  // a sanitizer owns malloc; the preloaded one would bypass it
#else
    const char* launcher = std::getenv("PUFTEST_LAUNCHER");
    return launcher == nullptr || *launcher == '\0';
#endif
}

// The check of a sound buffer walks it once: the first request of a window
// fails the run before anything is counted, and a second one is never made.
TEST(Memory, CheckRequestsOneWindowAndAFailedRequestIsRuntimeError203) {
    if (!PreloadReachesTheTool()) {
        GTEST_SKIP() << "LD_PRELOAD would not reach the tool";
    }
    struct Case {
        Format format;
        int windowSize;
    };
    for (const Case& c : {Case{Format::ZConnect, 1000}, Case{Format::Zerberus, 400}}) {
        LaidBuffer buffer{c.format, {}};
        for (int n = 1; n <= 3; ++n) {
            buffer.messages.push_back(c.format == Format::ZConnect ? ZcLaid(n, "Text\r\n")
                                                                   : ZbLaid(n, "Text\r\n"));
        }
        const std::string bytes = buffer.Bytes();
        const Prediction prediction = Predict(buffer, bytes.size());
        const std::string clean = ExpectedTranscript(buffer, prediction, false);
        SCOPED_TRACE("window of " + std::to_string(c.windowSize) + " bytes");

        ToolResult failed = RunFailingRequest({kBufferName}, bytes, c.windowSize, 1);
        EXPECT_EQ(failed.exitCode, 203);
        EXPECT_EQ(failed.err, "");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(failed.out, m, kRequestFailed)) << failed.out;
        EXPECT_EQ(clean.compare(0, m[1].length(), m[1].str()), 0) << m[1].str();
        EXPECT_EQ(m[1].str().find("    3"), std::string::npos) << "counted before the request";

        ToolResult second = RunFailingRequest({kBufferName}, bytes, c.windowSize, 2);
        EXPECT_EQ(second.exitCode, ExpectedExitCode(prediction));
        EXPECT_EQ(second.out, clean);
    }
}

// A repair walks the buffer, then plans the repair: the plan's own request
// failing ends the run after the check's report, before anything is made.
TEST(Memory, PlanRequestsItsOwnWindow) {
    if (!PreloadReachesTheTool()) {
        GTEST_SKIP() << "LD_PRELOAD would not reach the tool";
    }
    // The second message declares 450 bytes for 12.
    const std::string damaged = Sample(Format::ZConnect, 1) +
                                Declared(Format::ZConnect, 2, "450", "Hallo Welt\r\n") +
                                Sample(Format::ZConnect, 3);
    const std::vector<std::string> args = {"--repair", "--yes", kBufferName};
    ScratchDir dir;
    dir.Write(kBufferName, damaged);
    const ToolResult clean = RunTool(args, {.workingDirectory = dir.path()});
    ASSERT_EQ(clean.exitCode, 0) << clean.out;

    ToolResult failed = RunFailingRequest(args, damaged, 1000, 2);
    EXPECT_EQ(failed.exitCode, 203);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(failed.out, m, kRequestFailed)) << failed.out;
    EXPECT_EQ(clean.out.compare(0, m[1].length(), m[1].str()), 0) << m[1].str();
    // The walk's last count steps back over the first: the check's walk went first.
    EXPECT_NE(m[1].str().find("\b\b\b\b\b"), std::string::npos) << m[1].str();
}

}  // namespace
}  // namespace puftest::testing
