// A memory request that cannot be met ends the run with the run-time error
// 203 after the text written so far, whichever header asked for it, and the
// buffer stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "buffers.h"
#include "reliability_support.h"

namespace puftest::testing {
namespace {

const char kBufferName[] = "memory.puf";

TEST(Memory, FailedWindowRequestIsRuntimeError203) {
#ifdef PUFTEST_SANITIZED
    GTEST_SKIP() << "a sanitizer owns malloc; the preloaded one would bypass it";
#endif
    const char* library = PUFTEST_MALLOC_FAULT_LIBRARY;
    const char* launcher = std::getenv("PUFTEST_LAUNCHER");
    if (launcher != nullptr && *launcher != '\0') {
        GTEST_SKIP() << "a launcher runs the binary; LD_PRELOAD would not reach it";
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
        const std::string clean = ExpectedTranscript(buffer, Predict(buffer, bytes.size()), false);
        for (int at = 1; at <= 3; ++at) {
            SCOPED_TRACE("window request " + std::to_string(at) + " of " +
                         std::to_string(c.windowSize) + " bytes");
            ScratchDir dir;
            const std::string path = dir.Write(kBufferName, bytes);
            ToolResult r = RunTool(
                {kBufferName}, {.env = {"LD_PRELOAD=" + std::string(library),
                                        "PUFTEST_FAULT_MALLOC_SIZE=" + std::to_string(c.windowSize),
                                        "PUFTEST_FAULT_MALLOC_AT=" + std::to_string(at)},
                                .workingDirectory = dir.path()});
            EXPECT_EQ(r.exitCode, 203);
            EXPECT_EQ(r.err, "");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(r.out, m,
                                         std::regex("([^]*)Runtime error 203 at "
                                                    "[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
                << r.out;
            // The walk stops before the failed header is counted, so what
            // came before the report is a beginning of the clean run.
            EXPECT_EQ(clean.compare(0, m[1].length(), m[1].str()), 0) << m[1].str();
            EXPECT_EQ(ReadFileBytes(path), bytes);
        }
    }
}

}  // namespace
}  // namespace puftest::testing
