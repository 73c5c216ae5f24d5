// A small stack (ulimit -s 32, 32 KiB): every example buffer gives the run it
// gives without the limit, the cut and the repair after "j" included. The tool keeps no
// large buffer on the stack, so the limit cannot kill it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "buffers.h"
#include "tool_runner.h"
#include "tool_session.h"

namespace puftest::testing {
namespace {

// Runs each example buffer twice per mode, first without a stack limit and then with this one, and
// compares the two runs. The unlimited run is the yardstick, so no expected output or exit code is
// kept per example. The value is in bytes: 32 * 1024 = 32768.
constexpr long kSmallStack = 32 * 1024;

BufferRun RunOnCopy(const std::string& bytes, long stackLimit, bool repair) {
    ScratchDir dir;
    const std::string path = dir.Write("puffer.puf", bytes);
    ToolSession session(ToolCommand(repair ? std::vector<std::string>{"--repair", "puffer.puf"}
                                           : std::vector<std::string>{"puffer.puf"}),
                        {.stackLimit = stackLimit, .workingDirectory = dir.path()});
    // Sent at once, without waiting for the question, so both runs get the same input whether or
    // not they ask.
    session.Send("j\r\n");
    // Braced initialisers are evaluated left to right, so the file is read only after the session
    // has finished.
    return {session.Finish(30), ReadFileBytes(path)};
}

TEST(StackLimit, ExampleBuffersRunAsWithoutTheLimit) {
    std::vector<std::filesystem::path> examples;
    for (const auto& entry : std::filesystem::directory_iterator(PUFTEST_EXAMPLES_DIR)) {
        if (entry.path().extension() == ".puf") {
            examples.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting keeps the log the same between runs.
    std::sort(examples.begin(), examples.end());
    // With no examples the loop below would check nothing and the test would pass.
    ASSERT_FALSE(examples.empty()) << "no example buffers in " << PUFTEST_EXAMPLES_DIR;
    for (const std::filesystem::path& example : examples) {
        for (bool repair : {false, true}) {
            SCOPED_TRACE(example.filename().string() + (repair ? " --repair" : ""));
            const std::string bytes = ReadFileBytes(example.string());
            const BufferRun plain = RunOnCopy(bytes, 0, repair);
            // A yardstick run that was itself killed would make the comparison meaningless, so the
            // test stops here.
            ASSERT_EQ(plain.result.signal, 0);
            ASSERT_EQ(plain.result.err, "");
            const BufferRun limited = RunOnCopy(bytes, kSmallStack, repair);
            EXPECT_EQ(limited.result.signal, 0);
            EXPECT_EQ(limited.result.exitCode, plain.result.exitCode);
            EXPECT_EQ(limited.result.out, plain.result.out);
            EXPECT_EQ(limited.result.err, "");
            EXPECT_EQ(limited.fileAfter, plain.fileAfter);
            std::printf("[stack] %s%s: exit %d, %zu bytes of output, file %zu -> %zu bytes\n",
                        example.filename().c_str(), repair ? " --repair" : "",
                        limited.result.exitCode, limited.result.out.size(), bytes.size(),
                        limited.fileAfter.size());
        }
    }
}

}  // namespace
}  // namespace puftest::testing
