// The walk in the test process, on buffers held in memory: each verdict with
// the state that comes with it, and the console text of a shown and of a
// silent walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/console_buffer.h"
#include "base/ending.h"
#include "buffers.h"
#include "platform/memory/platform_memory.h"
#include "platform/platform.h"
#include "transcripts.h"
#include "unit_bytes.h"
#include "walk/walk.h"

namespace puftest {
namespace {

using testing::Declared;
using testing::Format;
using testing::Sample;
using testing::Samples;
using testing::SampleSummary;
using testing::Shown;
using testing::Str;
using testing::Summary;

// Walk installs the buffer under this name and CallWalk opens it by the same name, so the two must
// stay in step.
constexpr char kName[] = "PUFFER.PUF";

// Anything other than ZConnect maps to ZerberusNetcall, so a third Format would need its own
// branch here.
BufferFormat Of(Format format) {
    return format == Format::ZConnect ? BufferFormat::ZConnect : BufferFormat::ZerberusNetcall;
}

// Shown: the walk as the check runs it, by name. Silent: on a handle opened
// here. Either way the console text is written out before the walk returns.
// What failed, if anything, comes back.
Outcome CallWalk(WalkMemory& memory, BufferFormat format, Progress progress, WalkResult* result) {
    const auto* name = reinterpret_cast<const uint8_t*>(kName);
    if (progress == Progress::Shown) {
        // Starts as true so that the expectation below holds only if the call itself has cleared
        // it.
        bool inUse = true;
        PUFTEST_RETURN_IF_NOT_OK(
            WalkNamedBuffer(memory, FileName{name, std::strlen(kName)}, format, result, &inUse));
        EXPECT_FALSE(inUse);
    } else {
        FileHandle handle;
        PUFTEST_RETURN_IF_FAILED(OpenForReading(name, std::strlen(kName), &handle));
        PUFTEST_RETURN_IF_NOT_OK(WalkOpenBuffer(memory, handle, format, Progress::Silent, result));
        PUFTEST_RETURN_IF_FAILED(CloseFile(handle));
    }
    // Walk reads the standard output straight after this call, so text still held in the console
    // buffer would be missing from the comparison.
    PUFTEST_RETURN_IF_FAILED(ConsoleWriteOut());
    return Succeeded();
}

// The result and text count only when outcome is ok; CheckCases asserts that before it looks at
// the rest.
struct Walked {
    Outcome outcome;
    WalkResult result;
    std::string out;
};

Walked Walk(BufferFormat format, const std::string& bytes, Progress progress) {
    // Each walk gets its own platform setup with these bytes as the file. The output is later
    // compared whole, so text left from an earlier walk would fail the next case.
    memory::ResetPlatform(kName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                          nullptr, 0);
    // Being static, it is shared by all calls and not cleared between them, so every walk after
    // the first runs on memory an earlier one has used.
    static WalkMemory walkMemory;  // too large for the stack
    Walked walked;
    walked.outcome = CallWalk(walkMemory, format, progress, &walked.result);
    const std::vector<uint8_t>& out = memory::StandardOutput();
    walked.out.assign(out.begin(), out.end());
    return walked;
}

// Turns verdicts into words so that a failed comparison can be read. The switch has no default,
// which lets a compiler warn when a new verdict lacks its name; a value outside the enum gives
// "?".
const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Sound:
            return "sound";
        case Verdict::Empty:
            return "empty";
        case Verdict::Corrupt:
            return "corrupt";
        case Verdict::Incomplete:
            return "incomplete";
        case Verdict::TornHeader:
            return "torn header";
        case Verdict::WrongLength:
            return "wrong length";
    }
    return "?";
}

// One buffer and the state expected after walking it. Offsets are in bytes from the start of the
// file. position is where the last message should end by its declared length, which may lie past
// the end of the file; for a corrupt or torn header it stays at that message's start. A corrupt
// message is not in count, a torn, incomplete or wrongly measured one is.
struct Case {
    std::string name;
    std::string bytes;
    Verdict verdict;
    int64_t count;
    int64_t lastStart;
    int64_t lastHeaderSize;
    int64_t position;
    Summary last;  // all empty: no header was read
    int64_t lastBodyLength;
};

// Signed, so that sizes can be subtracted and compared with the int64_t fields of the walk's state
// without mixing signs.
int64_t Size(const std::string& bytes) {
    return static_cast<int64_t>(bytes.size());
}

std::vector<Case> Cases(Format f) {
    const std::string body = "Hallo Welt\r\n";
    // The header size of message n with a body of `length` bytes (the
    // length's digits are part of it).
    auto head = [f](int n, std::size_t length = 12) {
        // Builds a whole message and takes the body off again. The length must match the real
        // body's: a body of 400 bytes has a three-digit length, the default of 12 only two, and
        // the header size changes with it.
        return Size(Sample(f, n, std::string(length, 'x'))) - static_cast<int64_t>(length);
    };
    std::vector<Case> cases;
    {
        const std::string bytes = Samples(f, 1, 25);
        const int64_t start = Size(bytes) - Size(Sample(f, 25));
        cases.push_back({"sound, 25 messages", bytes, Verdict::Sound, 25, start, head(25),
                         Size(bytes), SampleSummary(f, 25), Size(body)});
    }
    {
        const std::string before = Samples(f, 1, 2);
        // Leaves 10 of the 12 body bytes. The verdict is still sound, and position comes from the
        // declared length, 2 bytes past the end of the file.
        const std::string bytes = before + Sample(f, 3).substr(0, Sample(f, 3).size() - 2);
        cases.push_back({"sound, the last message 2 bytes short", bytes, Verdict::Sound, 3,
                         Size(before), head(3), Size(bytes) + 2, SampleSummary(f, 3), Size(body)});
    }
    cases.push_back(
        {"empty, 8 bytes", Sample(f, 1).substr(0, 8), Verdict::Empty, 0, 0, 0, 0, {}, 0});
    {
        const std::string before = Samples(f, 1, 12);
        // The length of message 13 is no number. The state stays with message 12, position stops
        // where 13 begins, and the good message 14 behind it is not counted.
        const std::string bytes = before + Declared(f, 13, "zwoelf", "abc") + Sample(f, 14);
        cases.push_back({"corrupt after twelve", bytes, Verdict::Corrupt, 12,
                         Size(before) - Size(Sample(f, 12)), head(12), Size(before),
                         SampleSummary(f, 12), Size(body)});
    }
    cases.push_back({"corrupt first header",
                     Declared(f, 1, "zwoelf", "abc") + Sample(f, 2),
                     Verdict::Corrupt,
                     0,
                     0,
                     0,
                     0,
                     {},
                     0});
    {
        const std::string before = Samples(f, 1, 2);
        // A length of -500 would put the next position before the body. The walk must stop with
        // the state of message 2, which starts right after message 1.
        const std::string bytes = before + Declared(f, 3, "-500", "abc") + Sample(f, 4);
        cases.push_back({"corrupt: a message that moves no walk forward", bytes, Verdict::Corrupt,
                         2, Size(Sample(f, 1)), head(2), Size(before), SampleSummary(f, 2),
                         Size(body)});
    }
    {
        const std::string before = Samples(f, 1, 3);
        const std::string last = Sample(f, 4, std::string(40, 'b'));
        // Here 30 of 40 body bytes are left and no message follows, so position lies 10 bytes past
        // the end of the file.
        const std::string bytes = before + last.substr(0, last.size() - 10);
        cases.push_back({"incomplete: the last body torn", bytes, Verdict::Incomplete, 4,
                         Size(before), head(4, 40), Size(before) + Size(last), SampleSummary(f, 4),
                         40});
    }
    {
        // A forwarded message quoted line by line is no header.
        std::string quoted;
        const std::string forwarded = Sample(f, 9);
        for (std::size_t at = 0; at < forwarded.size();) {
            // Each round takes one line with its line end; a last line without one runs to the end
            // of the text. The end is always beyond at, so the loop finishes.
            std::size_t end = forwarded.find("\r\n", at);
            end = end == std::string::npos ? forwarded.size() : end + 2;
            quoted += "> " + forwarded.substr(at, end - at);
            at = end;
        }
        const std::string before = Samples(f, 1, 3);
        // The 300 bytes of filler take the cut: dropping the last 200 leaves the quoted message
        // complete, with 100 filler bytes behind it, for the search to pass over.
        const std::string quotedBody = quoted + std::string(300, 'q');
        const std::string last = Sample(f, 4, quotedBody);
        const std::string bytes = before + last.substr(0, last.size() - 200);
        cases.push_back({"incomplete: a quoted message in the torn body", bytes,
                         Verdict::Incomplete, 4, Size(before), head(4, quotedBody.size()),
                         Size(before) + Size(last), SampleSummary(f, 4), Size(quotedBody)});
    }
    {
        const std::string before = Samples(f, 1, 3);
        // ZCONNECT: the file ends before the empty line; Zerberus: in the
        // length line, whose first digit is read.
        const int64_t kept = head(4) - 3;
        const std::string bytes = before + Sample(f, 4).substr(0, static_cast<std::size_t>(kept));
        Summary shown = SampleSummary(f, 4);
        // The torn message is counted and its kept bytes are the header size, but position stays
        // at its start. ZCONNECT has already read the full length of 12; Zerberus has only the
        // digit 1 of it.
        cases.push_back({"torn header after three", bytes, Verdict::TornHeader, 4, Size(before),
                         kept, Size(before), shown, f == Format::ZConnect ? 12 : 1});
    }
    {
        const std::string first = Sample(f, 1);
        const std::string second = Declared(f, 2, "450", std::string(45, 'w'));
        const std::string bytes = first + second + Sample(f, 3);
        const int64_t secondHead = Size(second) - 45;
        // Message 3 is what tells this from an incomplete body. It is not counted, and position
        // still follows the declared 450 bytes rather than the 45 present.
        cases.push_back({"wrong length: 450 declared, 45 there, a message behind", bytes,
                         Verdict::WrongLength, 2, Size(first), secondHead,
                         Size(first) + secondHead + 450, SampleSummary(f, 2), 450});
    }
    {
        // The search begins at the body's first byte, and takes it.
        const std::string first = Sample(f, 1);
        // With no body the whole text is header, so its size serves as the header size. A search
        // starting one byte later would miss the start of message 3.
        const std::string second = Declared(f, 2, "450", "");
        const std::string bytes = first + second + Sample(f, 3);
        cases.push_back({"wrong length: a header right at the body's start", bytes,
                         Verdict::WrongLength, 2, Size(first), Size(second),
                         Size(first) + Size(second) + 450, SampleSummary(f, 2), 450});
    }
    {
        const std::string before = Samples(f, 1, 2);
        const std::string torn = Sample(f, 3, std::string(400, 't'));
        // Keeps the header and 10 of 400 body bytes; messages 4 and 5 follow at once, in the
        // middle of a line of the torn body.
        const std::string bytes =
            before + torn.substr(0, static_cast<std::size_t>(head(3, 400) + 10)) + Samples(f, 4, 5);
        cases.push_back({"wrong length: torn, then new mail appended", bytes, Verdict::WrongLength,
                         3, Size(before), head(3, 400), Size(before) + head(3, 400) + 400,
                         SampleSummary(f, 3), 400});
    }
    return cases;
}

// Runs each case shown and silent. Verdict and state must be the same both ways; only the console
// text may differ.
void CheckCases(Format f) {
    for (const Case& c : Cases(f)) {
        for (Progress progress : {Progress::Shown, Progress::Silent}) {
            SCOPED_TRACE(c.name + (progress == Progress::Shown ? ", shown" : ", silent"));
            const Walked w = Walk(Of(f), c.bytes, progress);
            // A fatal failure returns from CheckCases, so the remaining cases of this format are
            // not run.
            ASSERT_TRUE(w.outcome.ok()) << "the walk failed: error " << w.outcome.error;
            // The std::string on one side makes this compare the texts and not two pointers.
            EXPECT_EQ(VerdictName(w.result.verdict), std::string(VerdictName(c.verdict)));
            const WalkState& s = w.result.state;
            EXPECT_EQ(s.fileSize, Size(c.bytes));
            EXPECT_EQ(s.identity.size, Size(c.bytes));
            EXPECT_EQ(s.messageCount, c.count);
            EXPECT_EQ(s.lastMessageStart, c.lastStart);
            EXPECT_EQ(s.lastHeaderSize, c.lastHeaderSize);
            EXPECT_EQ(s.position, c.position);
            const MessageHeader& h = s.lastGoodHeader;
            EXPECT_EQ(Str(h.sender), c.last.sender);
            EXPECT_EQ(Str(h.subject), c.last.subject);
            EXPECT_EQ(Str(h.recipient), c.last.recipient);
            EXPECT_EQ(Str(h.messageId), c.last.messageId);
            EXPECT_EQ(h.bodyLength, c.lastBodyLength);
            // Stays empty for a silent walk, which therefore must write nothing at all.
            std::string expected;
            if (progress == Progress::Shown) {
                switch (c.verdict) {
                    case Verdict::Empty:
                        break;
                    case Verdict::Corrupt:
                        expected = testing::CounterTenths(c.count);
                        break;
                    default:
                        expected = testing::CounterSequence(c.count);
                        break;
                }
            }
            // Both sides are escaped, the backslash included, so different texts cannot come out
            // alike and control bytes are visible in a failure.
            EXPECT_EQ(Shown(w.out), Shown(expected));
        }
    }
}

TEST(WalkInProcess, EveryVerdictZConnect) {
    CheckCases(Format::ZConnect);
}

TEST(WalkInProcess, EveryVerdictZerberus) {
    CheckCases(Format::Zerberus);
}

}  // namespace
}  // namespace puftest
