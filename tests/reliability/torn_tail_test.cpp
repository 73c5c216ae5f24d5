// A sound buffer of each format cut at every length from its full size down
// to nothing. Where the cut falls decides the outcome: at a message boundary
// the buffer is sound; inside the first header it is corrupt; inside a later
// header the torn message is offered for removal from its first byte, with
// the fields it got as far as; right after a header (its last line's CR
// included) and inside a body it is incomplete unless at most two bytes are
// missing; at 8 bytes or less it is empty. "j" then leaves exactly the
// messages before the torn one.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "buffers.h"
#include "reliability_support.h"

namespace puftest::testing {
namespace {

// Bodies chosen so that the end tolerance (1 and 2 missing bytes), empty
// bodies and bodies of a single byte all occur.
const std::vector<std::string> kBodies = {"Hallo\r\n",
                                          "x",
                                          "ab",
                                          "",
                                          "abc",
                                          "Zeile 1\r\nZeile 2\r\n",
                                          std::string("\x1a\0\xff"
                                                      "d",
                                                      4),
                                          "y",
                                          "dreissig Bytes lang ..........",
                                          "zz",
                                          "\r\n\r\n\r\n",
                                          "zwoelf Bytes"};

LaidBuffer Fixture(Format format) {
    LaidBuffer buffer{format, {}};
    for (std::size_t i = 0; i < kBodies.size(); ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string& body = kBodies[i];
        if (format == Format::ZConnect) {
            if (i == 4) {
                // Lines ended by CR alone, and a header name in lower case.
                buffer.messages.push_back(ZcFromLines({{"emp", "cr@box.zer", "\r"},
                                                       {"ABS", "cr@point.zer", "\r"},
                                                       {"BET", "nur CR", "\r"},
                                                       {"LEN", std::to_string(body.size()), "\r"}},
                                                      "\r", body));
            } else {
                buffer.messages.push_back(ZcLaid(number, body));
            }
        } else if (i == 4) {
            buffer.messages.push_back(
                ZbFromLines({"CR@BOX.ZER", "nur CR", "CR@POINT.ZER", "9612312359", "box.zer",
                             "cr@point", "T", std::to_string(body.size())},
                            {"\r", "\r", "\r\n", "\r", "\r", "\r", "\r", "\r"}, body));
        } else {
            buffer.messages.push_back(ZbLaid(number, body));
        }
    }
    return buffer;
}

void Sweep(Format format) {
    const LaidBuffer buffer = Fixture(format);
    const std::string whole = buffer.Bytes();
    ASSERT_EQ(buffer.messages.size(), 12u);
    ScratchDir dir;
    std::map<Outcome, int> tally;
    for (std::size_t length = whole.size() + 1; length-- > 0;) {
        const std::string torn = whole.substr(0, length);
        const Prediction p = Predict(buffer, length);
        ++tally[p.outcome];
        const std::string path = dir.Write("puffer.puf", torn);
        ToolResult r = RunTool({"puffer.puf"}, {.input = "j\r\n", .workingDirectory = dir.path()});
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()) +
                     ": " + OutcomeName(p.outcome) + ", " + std::to_string(p.count) + " messages");
        EXPECT_EQ(r.exitCode, ExpectedExitCode(p));
        EXPECT_EQ(r.out, ExpectedTranscript(buffer, p, true));
        EXPECT_EQ(r.err, "");
        const std::string after = ReadFileBytes(path);
        if (p.outcome == Outcome::Incomplete) {
            EXPECT_EQ(after, whole.substr(0, static_cast<std::size_t>(p.lastStart)));
        } else {
            EXPECT_EQ(after, torn);
        }
        if (::testing::Test::HasFailure()) {
            return;  // one broken length tells the story; the rest would repeat it
        }
    }
    std::printf("[torn tail] %s, %zu lengths: %d sound, %d incomplete, %d corrupt, %d empty\n",
                format == Format::ZConnect ? "ZCONNECT" : "Zerberus", whole.size() + 1,
                tally[Outcome::Sound], tally[Outcome::Incomplete], tally[Outcome::Corrupt],
                tally[Outcome::Empty]);
}

TEST(TornTail, ZConnectCutAtEveryLength) {
    Sweep(Format::ZConnect);
}

TEST(TornTail, ZerberusCutAtEveryLength) {
    Sweep(Format::Zerberus);
}

}  // namespace
}  // namespace puftest::testing
