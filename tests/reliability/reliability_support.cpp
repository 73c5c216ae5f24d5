// The outcome model of a cut buffer and the expected transcript of a run.
#include "reliability_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace puftest::testing {

namespace {

// The build's launcher and preload library, unless the environment names others.
const bool kDefaultsSet = [] {
    setenv("PUFTEST_LAUNCHER", PUFTEST_DEFAULT_LAUNCHER, 0);
    setenv("PUFTEST_FAULT_LIBRARY", PUFTEST_DEFAULT_FAULT_LIBRARY, 0);
    return true;
}();

}  // namespace

std::vector<Call> ReadCalls(const std::string& path) {
    std::vector<Call> calls;
    std::ifstream stream(path);
    std::string line;
    while (std::getline(stream, line)) {
        std::istringstream fields(line);
        Call call;
        std::string outcome;
        fields >> call.sequence >> call.kind >> call.number >> call.fd >> call.size >> outcome >>
            call.value >> call.name;
        call.failed = outcome == "fail";
        calls.push_back(call);
    }
    return calls;
}

const Call* Find(const std::vector<Call>& calls, const std::string& kind, long number) {
    for (const Call& call : calls) {
        if (call.kind == kind && call.number == number) {
            return &call;
        }
    }
    return nullptr;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Empty:
            return "empty";
        case Outcome::Corrupt:
            return "corrupt";
        case Outcome::Sound:
            return "sound";
        case Outcome::Incomplete:
            return "incomplete";
    }
    return "?";
}

Summary ReadAsFarAsPresent(Format format, const LaidMessage& message, std::size_t present) {
    const std::string bytes = message.bytes.substr(0, std::min(present, message.headerSize));
    // Lines end at CR; an LF right after it belongs to the line end. The
    // piece after the last CR is the line the file cut.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t cr = bytes.find('\r', at);
        if (cr == std::string::npos) {
            lines.push_back(bytes.substr(at));
            break;
        }
        lines.push_back(bytes.substr(at, cr - at));
        at = cr + 1 < bytes.size() && bytes[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
    Summary shown;
    if (format == Format::Zerberus) {
        lines.resize(8);
        shown.recipient = WithoutTrailingSpaces(Cut(lines[0], 79));
        shown.subject = Cut(lines[1], 40);
        shown.sender = Cut(lines[2], 79);
        shown.messageId = Cut(lines[5], 19);
        return shown;
    }
    for (const std::string& whole : lines) {
        const std::string line = Cut(whole, 255);
        const std::size_t colon = line.find(':');
        if (line.empty() || colon == std::string::npos) {
            break;
        }
        const std::string name = Upper(line.substr(0, colon));
        std::size_t begin = colon + 1;
        while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t')) {
            ++begin;
        }
        const std::string value = WithoutTrailingSpaces(line.substr(begin));
        if (name == "EMP") {
            const std::string first = Cut(value, 79);
            const std::size_t comment = first.find(" (");
            shown.recipient = comment == std::string::npos ? first : first.substr(0, comment);
        } else if (name == "ABS") {
            const std::size_t comment = value.find(" (");
            shown.sender =
                comment == std::string::npos ? Cut(value, 79) : Cut(value.substr(0, comment), 80);
        } else if (name == "BET") {
            shown.subject = Cut(value, 40);
        } else if (name == "MID") {
            shown.messageId = Cut(value, 60);
        }
    }
    return shown;
}

// False only when no recognisable header can begin in the bytes: ZCONNECT,
// one would have a line named EDA; Zerberus, a date line of ten digits.
bool MayHoldRecognisableHeader(Format format, const std::string& bytes) {
    if (format == Format::ZConnect) {
        return Upper(bytes).find("EDA:") != std::string::npos;
    }
    std::size_t run = 0;
    for (char c : bytes) {
        run = c >= '0' && c <= '9' ? run + 1 : 0;
        if (run == 10) {
            return true;
        }
    }
    return false;
}

Prediction Predict(const LaidBuffer& buffer, std::size_t length) {
    Prediction p;
    const std::vector<std::size_t> starts = buffer.Starts();
    const auto cut = static_cast<int64_t>(length);
    // Detection reads the first header's lines; a line counts once its first
    // four characters are in the file.
    p.readAs = buffer.format == Format::ZConnect && !buffer.messages.empty() &&
                       length >= buffer.messages[0].detectionEnd
                   ? Format::ZConnect
                   : Format::Zerberus;
    if (length <= 8) {
        p.outcome = Outcome::Empty;
        return p;
    }
    if (buffer.format == Format::ZConnect && p.readAs != Format::ZConnect) {
        // The eight-line reading meets the file's end or a keyword line
        // where the length belongs, within the first header.
        p.outcome = Outcome::Corrupt;
        return p;
    }
    int64_t position = 0;
    int64_t bodyStart = 0;  // of the last message
    for (std::size_t i = 0; position < cut; ++i) {
        const LaidMessage& message = buffer.messages[i];
        const auto start = static_cast<int64_t>(starts[i]);
        auto headerEnd = start + static_cast<int64_t>(message.headerSize);
        // The header's last line ends at its CR; the LF after it belongs to
        // it only when the file still holds it.
        if (cut == headerEnd - 1 && message.bytes.compare(message.headerSize - 2, 2, "\r\n") == 0) {
            headerEnd = cut;
        }
        if (cut < headerEnd) {
            // Torn inside the header: every line the laid buffers hold is well
            // formed, so only a torn first header is corrupt.
            if (i == 0) {
                p.outcome = Outcome::Corrupt;
                return p;
            }
            ++p.count;
            p.lastStart = start;
            p.removeBytes = cut - start;
            p.shown =
                ReadAsFarAsPresent(buffer.format, message, static_cast<std::size_t>(cut - start));
            p.outcome = Outcome::Incomplete;
            return p;
        }
        ++p.count;
        p.lastStart = start;
        p.shown = message.summary;
        bodyStart = headerEnd;
        position = headerEnd + static_cast<int64_t>(message.bytes.size() - message.headerSize);
    }
    if (position - cut <= 2) {
        p.outcome = Outcome::Sound;
    } else {
        // A body that runs past the end is offered for the cut only when no
        // header that can begin a message starts in what the file holds of
        // it; such a header would lie wholly in those bytes. The laid bodies
        // are never shaped so, and the prediction rests on it.
        const std::string rest = buffer.Bytes().substr(static_cast<std::size_t>(bodyStart),
                                                       static_cast<std::size_t>(cut - bodyStart));
        EXPECT_FALSE(MayHoldRecognisableHeader(buffer.format, rest))
            << "the torn body may hold a header that begins a message";
        p.outcome = Outcome::Incomplete;
        p.removeBytes = cut - p.lastStart;
    }
    return p;
}

std::string ExpectedTranscript(const LaidBuffer&, const Prediction& p, bool yes) {
    std::string text = Prelude(p.readAs);
    const Summary* last = p.count > 0 ? &p.shown : nullptr;
    switch (p.outcome) {
        case Outcome::Empty:
            return text + kEmptyEnd;
        case Outcome::Corrupt:
            text += CounterTenths(p.count);
            if (last != nullptr && (!last->sender.empty() || !last->recipient.empty())) {
                return text + CorruptWithSummary(*last);
            }
            return text + kCorruptEnd;
        case Outcome::Sound:
            return text + CounterSequence(p.count) + kSoundEnd;
        case Outcome::Incomplete:
            return text + CounterSequence(p.count) + IncompleteQuestion(*last, p.removeBytes) +
                   (yes ? kRemovedEnd : kSoundEnd);
    }
    return text;
}

int ExpectedExitCode(const Prediction& p) {
    return p.outcome == Outcome::Empty || p.outcome == Outcome::Corrupt ? 1 : 0;
}

uint64_t SplitMix::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace puftest::testing
