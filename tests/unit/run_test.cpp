// Whole runs in the test process, on a buffer held in memory: the run's end
// comes back as a value through the frames of the run, so what they hold is
// destroyed as on any return, and the exit code, the console text and the
// file are those of the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/messages.h"
#include "buffers.h"
#include "driver/run.h"
#include "platform/memory/platform_memory.h"
#include "platform/platform.h"

namespace puftest {
namespace {

using testing::Format;
using testing::Sample;
using testing::Samples;

constexpr char kName[] = "PUFFER.PUF";

// Counts its own destruction, for the frame of the run's body.
struct Tracked {
    int* destroyed;
    ~Tracked() { ++*destroyed; }
};

struct Body {
    std::vector<const char*> arguments;
    int destroyed = 0;
    bool byInterrupt = true;
};

int RunBody(void* context) {
    Body& body = *static_cast<Body*>(context);
    const Tracked tracked{&body.destroyed};
    static RunMemory memory;  // too large for the stack
    const RunEnd end = RunProgram(
        PlatformArguments(static_cast<int>(body.arguments.size()), body.arguments.data()), memory);
    body.byInterrupt = end.byInterrupt;
    return end.exitCode;
}

struct Case {
    const char* what;
    std::vector<const char*> arguments;
    std::string file;
    std::string input;
    int exitCode;
    std::string outputEnd;
    std::string fileAfter;
};

std::string Incomplete() {
    const std::string last = Sample(Format::ZConnect, 3);
    return Samples(Format::ZConnect, 1, 2) + last.substr(0, last.size() - 4);
}

std::string Line(const char* text) {
    return std::string(text) + "\r\n";
}

TEST(Run, EndsAsTheProgramWouldWithTheBodysFrameUnwound) {
    const std::string sound = Samples(Format::ZConnect, 1, 3);
    const std::string incomplete = Incomplete();
    const Case cases[] = {
        {"sound", {"puftest", kName}, sound, "", 0, Line(messages::kBufferSound), sound},
        {"empty", {"puftest", kName}, "", "", 1, Line(messages::kBufferEmpty), ""},
        {"missing",
         {"puftest", "ANDERER.PUF"},
         sound,
         "",
         1,
         std::string(messages::kFileMissing) + "ANDERER.PUF\r\n",
         sound},
        {"incomplete, declined",
         {"puftest", kName},
         incomplete,
         "n\r",
         0,
         Line(messages::kBufferSound),
         incomplete},
        {"incomplete, removed",
         {"puftest", kName},
         incomplete,
         "j\r",
         0,
         Line(messages::kReadableAgain),
         Samples(Format::ZConnect, 1, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memory::ResetPlatform(kName, reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(),
                              reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
        Body body{.arguments = c.arguments};
        EXPECT_EQ(memory::RunInProcess(RunBody, &body), c.exitCode);
        EXPECT_EQ(body.destroyed, 1);
        EXPECT_FALSE(body.byInterrupt);
        const std::vector<uint8_t>& out = memory::StandardOutput();
        EXPECT_TRUE(std::string(out.begin(), out.end()).ends_with(c.outputEnd));
        const std::vector<uint8_t>& after = memory::FileBytes();
        EXPECT_EQ(std::string(after.begin(), after.end()), c.fileAfter);
    }
}

}  // namespace
}  // namespace puftest
