// Fuzz target: a whole run of the tool on a buffer held in memory, with the
// answer to the removal question taken from the input. The run's outcome is
// compared with a walk over the original bytes done here, whose end test
// tries every position for a recognisable header; and whatever the input,
// the file afterwards is unchanged or cut at its last message's start, and
// cut only after an answer that begins with j or J.
//
// Input: byte 0 modulo 16 is the answer's length n, the next n bytes are the
// answer on standard input, the rest is the buffer file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/console_buffer.h"
#include "base/messages.h"
#include "driver/run.h"
#include "header/read_header.h"
#include "header/recognise.h"
#include "platform/memory/platform_memory.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "recognisable_at.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kName[] = "PUFFER.PUF";
constexpr const char* kArguments[] = {"puftest", kName};

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "check_buffer_fuzz: %s\n", what);
    std::abort();
}

void Expect(bool condition, const char* what) {
    if (!condition) {
        Finding(what);
    }
}

int Run(void*) {
    static puftest::RunMemory memory;  // too large for the stack
    const puftest::RunEnd end =
        puftest::RunProgram(puftest::PlatformArguments(2, kArguments), memory);
    Expect(!end.byInterrupt, "an end by interrupt, but nothing interrupts a run here");
    return end.exitCode;
}

std::string Str(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsAnswerLineEnd(uint8_t c) {
    return c == 13 || c == 10 || c == 26;
}

// What a check of these bytes must come to, by the walk's rules. A torn
// header after a whole message is offered for removal like a torn body.
enum class Outcome { Empty, Corrupt, Sound, Incomplete, WrongLength };
struct Expected {
    Outcome outcome = Outcome::Empty;
    int64_t messageCount = 0;
    int64_t lastMessageStart = 0;
    puftest::MessageHeader last;  // of the message at lastMessageStart
};

// Whether a recognisable header begins anywhere from `from` on, each
// position tried in turn (the tool's own search scans in blocks).
bool RecognisableFrom(puftest::BufferFormat format, puftest::BufferFile& buffer, int64_t from) {
    for (int64_t q = from; q < buffer.size; ++q) {
        if (puftest::testing::IsRecognisableHeaderAt(format, buffer, q)) {
            return true;
        }
    }
    return false;
}

Expected Walk(puftest::BufferFormat format, const uint8_t* file, std::size_t size) {
    Expected e;
    const auto fileSize = static_cast<int64_t>(size);
    if (fileSize <= 8) {
        return e;
    }
    puftest::memory::ResetPlatform(kName, file, size, nullptr, 0);
    puftest::FileHandle handle;
    Expect(puftest::OpenForReading(reinterpret_cast<const uint8_t*>(kName), sizeof kName - 1,
                                   &handle) == 0,
           "the memory file cannot be opened");
    static puftest::BufferFile buffer;
    puftest::AttachBufferFile(buffer, handle, fileSize);
    static puftest::HeaderRead read;
    static uint8_t window[puftest::kZConnectWindow];
    int64_t position = 0;
    int64_t lastHeaderSize = 0;
    while (position < fileSize) {
        buffer.position = position;
        Expect(puftest::ReadHeader(format, buffer, window, read).ok(), "a header read failed");
        // Torn after a whole message: offered for removal from its start.
        if (read.status == puftest::HeaderStatus::Torn && e.messageCount > 0) {
            ++e.messageCount;
            e.lastMessageStart = position;
            e.last = read.header;
            e.outcome = Outcome::Incomplete;
            return e;
        }
        // A message that does not move forward cannot be stepped over.
        if (read.status != puftest::HeaderStatus::Valid ||
            read.headerSize + read.header.bodyLength <= 0) {
            e.outcome = Outcome::Corrupt;
            return e;
        }
        // Whole at the file's end only where its lines end there.
        if (read.reachesFileEnd && position + read.headerSize != fileSize) {
            Finding("a header whole at the file's end that ends elsewhere");
        }
        ++e.messageCount;
        e.lastMessageStart = position;
        e.last = read.header;
        lastHeaderSize = read.headerSize;
        position += read.headerSize + read.header.bodyLength;
    }
    if (position - fileSize <= 2) {
        e.outcome = Outcome::Sound;
    } else {
        // A length that runs past the end over a header that can only begin
        // a message is wrong, not torn.
        e.outcome = RecognisableFrom(format, buffer, e.lastMessageStart + lastHeaderSize)
                        ? Outcome::WrongLength
                        : Outcome::Incomplete;
    }
    return e;
}

template <int N>
std::string Str(const puftest::BoundedText<N>& text) {
    return std::string(reinterpret_cast<const char*>(text.chars), text.length);
}

// The corrupt-buffer report, with the last readable message when it has a
// sender or a recipient.
std::string CorruptReport(const puftest::MessageHeader& last) {
    namespace m = puftest::messages;
    const std::string lineEnd = "\r\n";
    std::string report = lineEnd + m::kBufferCorrupt + lineEnd;
    if (last.sender.length != 0 || last.recipient.length != 0) {
        report += lineEnd + m::kLastReadable + lineEnd + lineEnd + m::kLabelSender +
                  Str(last.sender) + lineEnd + m::kLabelSubject + Str(last.subject) + lineEnd +
                  m::kLabelRecipient + Str(last.recipient) + lineEnd + m::kLabelMessageId +
                  Str(last.messageId) + lineEnd;
    }
    return report;
}

// The count the progress line shows last: the text after its last backspace.
std::string LastCount(const std::string& out, std::size_t lineStart) {
    const std::size_t lineEnd = out.find("\r\n", lineStart);
    const std::string line = out.substr(lineStart, lineEnd - lineStart);
    const std::size_t back = line.rfind(puftest::messages::kBackspace);
    if (back == std::string::npos) {
        return "";
    }
    const std::size_t digit = line.find_first_not_of(' ', back + 1);
    return digit == std::string::npos ? "" : line.substr(digit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t answerSize = data[0] % 16u;
    if (answerSize > size - 1) {
        answerSize = size - 1;
    }
    const uint8_t* answer = data + 1;
    const uint8_t* file = answer + answerSize;
    const std::size_t fileSize = size - 1 - answerSize;
    const Bytes original(file, file + fileSize);

    puftest::memory::ResetPlatform(kName, file, fileSize, answer, answerSize);
    const int exitCode = puftest::memory::RunInProcess(Run, nullptr);
    // Every ending writes out what is pending before it ends; anything still
    // pending here makes the platform abort, and the next run starts clean.
    puftest::ConsoleWriteOut();
    const Bytes after = puftest::memory::FileBytes();
    const std::string out = Str(puftest::memory::StandardOutput());
    const std::size_t consumed = puftest::memory::StandardInputConsumed();
    const int cuts = puftest::memory::TruncateCount();

    // What holds whatever the bytes were.
    Expect(exitCode == 0 || exitCode == 1, "an exit code the run cannot give without a failure");
    const bool answeredYes = answerSize > 0 && (answer[0] == 'j' || answer[0] == 'J');
    if (after != original) {
        Expect(after.size() < original.size() &&
                   std::equal(after.begin(), after.end(), original.begin()),
               "the file changed other than by a cut");
        Expect(answeredYes, "a cut without an answer beginning with j or J");
    }

    // The run in detail, against the walk done here.
    using puftest::messages::kFormatLabel;
    const std::string start = std::string("\r\n") + kFormatLabel;
    Expect(out.compare(0, start.size(), start) == 0, "no format line");
    puftest::BufferFormat format;
    std::string head = start;
    if (out.compare(start.size(), std::strlen(puftest::messages::kZConnect),
                    puftest::messages::kZConnect) == 0) {
        format = puftest::BufferFormat::ZConnect;
        head += puftest::messages::kZConnect;
    } else {
        format = puftest::BufferFormat::ZerberusNetcall;
        head += puftest::messages::kZerberus;
    }
    head += std::string("\r\n\r\n") + puftest::messages::kChecking;
    Expect(out.compare(0, head.size(), head) == 0, "the run does not begin as every run does");

    const Expected e = Walk(format, original.data(), original.size());
    const std::string lineEnd = "\r\n";
    switch (e.outcome) {
        case Outcome::Empty:
            Expect(exitCode == 1, "empty buffer: exit code");
            Expect(out == head + lineEnd + puftest::messages::kBufferEmpty + lineEnd,
                   "empty buffer: console text");
            break;
        case Outcome::Corrupt:
            Expect(exitCode == 1, "corrupt buffer: exit code");
            Expect(out.size() >= head.size() + CorruptReport(e.last).size() &&
                       EndsWith(out, CorruptReport(e.last)),
                   "corrupt buffer: no report of the last readable message at the end");
            break;
        case Outcome::Sound:
            Expect(exitCode == 0, "sound buffer: exit code");
            Expect(EndsWith(out, lineEnd + puftest::messages::kBufferSound + lineEnd),
                   "sound buffer: no verdict");
            Expect(LastCount(out, head.size()) == std::to_string(e.messageCount),
                   "sound buffer: final count");
            break;
        case Outcome::WrongLength:
            break;  // below
        case Outcome::Incomplete: {
            const std::string question =
                std::string(puftest::messages::kAskRemoveBegin) +
                std::to_string(static_cast<int64_t>(original.size()) - e.lastMessageStart) +
                puftest::messages::kAskRemoveEnd;
            Expect(exitCode == 0, "incomplete last message: exit code");
            Expect(LastCount(out, head.size()) == std::to_string(e.messageCount),
                   "incomplete last message: final count");
            // The last occurrence: the summary above it may show the same text.
            const std::size_t asked = out.rfind(question);
            Expect(asked != std::string::npos, "incomplete last message: no question");
            // One character, then the rest of its line, and nothing beyond.
            std::size_t lineLength = 0;
            if (answerSize > 0) {
                lineLength = 1;
                if (!IsAnswerLineEnd(answer[0])) {
                    while (lineLength < answerSize && !IsAnswerLineEnd(answer[lineLength])) {
                        ++lineLength;
                    }
                    if (lineLength < answerSize) {
                        ++lineLength;
                    }
                }
            }
            Expect(consumed == lineLength, "the answer was not read as one line");
            if (answeredYes) {
                Expect(cuts == 1, "answered j: not cut once");
                Expect(after.size() == static_cast<std::size_t>(e.lastMessageStart),
                       "answered j: not cut at the last message's start");
                Expect(out == out.substr(0, asked) + question + puftest::messages::kRemoving +
                                  lineEnd + lineEnd + puftest::messages::kReadableAgain + lineEnd,
                       "answered j: console text after the question");
            } else {
                Expect(cuts == 0 && after == original, "declined: the file changed");
                Expect(out == out.substr(0, asked) + question + lineEnd +
                                  puftest::messages::kBufferSound + lineEnd,
                       "declined: console text after the question");
            }
            break;
        }
    }
    if (e.outcome == Outcome::WrongLength) {
        // The final count, then the report; no question.
        const std::string report = CorruptReport(e.last);
        Expect(exitCode == 1, "wrong length: exit code");
        Expect(LastCount(out, head.size()) == std::to_string(e.messageCount),
               "wrong length: final count");
        Expect(out.size() >= head.size() + report.size() && EndsWith(out, report),
               "wrong length: no corrupt-buffer report at the end");
        const std::string counter =
            out.substr(head.size(), out.size() - head.size() - report.size());
        Expect(counter.find_first_not_of(std::string("\b 0123456789")) == std::string::npos,
               "wrong length: more than the counter before the report");
    }
    if (e.outcome != Outcome::Incomplete) {
        Expect(consumed == 0, "standard input read without a question");
        Expect(cuts == 0 && after == original, "the file changed without a question");
    }
    return 0;
}
