// Laid-out buffers, the outcome model and the live tool process.
#include "reliability_support.h"

#include <cstdlib>
#include <fstream>

namespace puftest::testing {

namespace {

// The build's launcher and preload library, unless the environment names others.
const bool kDefaultsSet = [] {
    setenv("PUFTEST_LAUNCHER", PUFTEST_DEFAULT_LAUNCHER, 0);
    setenv("PUFTEST_FAULT_LIBRARY", PUFTEST_DEFAULT_FAULT_LIBRARY, 0);
    return true;
}();

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string Cut(const std::string& text, std::size_t capacity) {
    return text.substr(0, capacity);
}

std::string WithoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string Padded(int64_t number, std::size_t width) {
    std::string digits = std::to_string(number);
    return digits.size() < width ? std::string(width - digits.size(), ' ') + digits : digits;
}

}  // namespace

std::string LaidBuffer::Bytes() const {
    std::string bytes;
    for (const LaidMessage& message : messages) {
        bytes += message.bytes;
    }
    return bytes;
}

std::vector<std::size_t> LaidBuffer::Starts() const {
    std::vector<std::size_t> starts{0};
    for (const LaidMessage& message : messages) {
        starts.push_back(starts.back() + message.bytes.size());
    }
    return starts;
}

LaidMessage ZcFromLines(const std::vector<ZcLine>& lines, const std::string& finalLineEnd,
                        const std::string& body) {
    static const char* const kDetected[4] = {"EMP", "ABS", "EDA", "BET"};
    LaidMessage message;
    bool found[4] = {false, false, false, false};
    std::string header;
    for (const ZcLine& line : lines) {
        const std::string name = Upper(line.name);
        for (int i = 0; i < 4; ++i) {
            if (!found[i] && name == kDetected[i]) {
                found[i] = true;
                message.detectionEnd = std::max(message.detectionEnd, header.size() + 4);
            }
        }
        header += line.name + ":" + (line.value.empty() ? "" : " " + line.value) + line.lineEnd;
        if (name == "EMP") {
            std::string value = Cut(line.value, 79);
            std::size_t comment = value.find(" (");
            message.recipient = comment == std::string::npos ? value : value.substr(0, comment);
        } else if (name == "ABS") {
            std::size_t comment = line.value.find(" (");
            message.sender = comment == std::string::npos ? Cut(line.value, 79)
                                                          : Cut(line.value.substr(0, comment), 80);
        } else if (name == "BET") {
            message.subject = Cut(line.value, 40);
        } else if (name == "MID") {
            message.messageId = Cut(line.value, 60);
        }
    }
    if (!(found[0] && found[1] && found[2] && found[3])) {
        message.detectionEnd = std::string::npos;
    }
    header += finalLineEnd;
    message.headerSize = header.size();
    message.bytes = header + body;
    return message;
}

LaidMessage ZbFromLines(const std::vector<std::string>& lines,
                        const std::vector<std::string>& lineEnds, const std::string& body) {
    LaidMessage message;
    std::string header;
    for (std::size_t i = 0; i < 8; ++i) {
        header += lines[i] + lineEnds[i];
    }
    message.recipient = WithoutTrailingSpaces(Cut(lines[0], 79));
    message.subject = Cut(lines[1], 40);
    message.sender = Cut(lines[2], 79);
    message.messageId = Cut(lines[5], 19);
    message.headerSize = header.size();
    message.bytes = header + body;
    return message;
}

LaidMessage ZcLaid(int number, const std::string& body) {
    const std::string n = std::to_string(number);
    std::vector<ZcLine> lines = {{"EMP", "empf" + n + "@box.zer"},
                                 {"ABS", "abs" + n + "@point.zer (Absender " + n + ")"},
                                 {"EDA", "19961231235959W+0"},
                                 {"BET", "Betreff " + n},
                                 {"MID", "mid" + n + "@point.zer"}};
    if (!body.empty()) {
        lines.push_back({"LEN", std::to_string(body.size())});
    }
    return ZcFromLines(lines, "\r\n", body);
}

LaidMessage ZbLaid(int number, const std::string& body) {
    const std::string n = std::to_string(number);
    const std::vector<std::string> crLf(8, "\r\n");
    return ZbFromLines(
        {"EMPF" + n + "@BOX.ZER", "Betreff " + n, "ABS" + n + "@POINT.ZER", "9612312359", "box.zer",
         "mid" + n + "@point", "T", std::to_string(body.size())},
        crLf, body);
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

Prediction Predict(const LaidBuffer& buffer, std::size_t length) {
    Prediction p;
    const std::vector<std::size_t> starts = buffer.Starts();
    const auto cut = static_cast<int64_t>(length);
    // Detection reads the first header's lines; a line counts once its first
    // four characters are in the file.
    p.readAsZConnect = buffer.kind == BufferKind::ZConnect && !buffer.messages.empty() &&
                       length >= buffer.messages[0].detectionEnd;
    if (length <= 8) {
        p.outcome = Outcome::Empty;
        return p;
    }
    if (buffer.kind == BufferKind::ZConnect && !p.readAsZConnect) {
        // The eight-line reading meets the file's end or a keyword line
        // where the length belongs, within the first header.
        p.outcome = Outcome::Corrupt;
        return p;
    }
    int64_t position = 0;
    for (std::size_t i = 0; position < cut; ++i) {
        // A header is whole only when at least one byte follows it.
        if (cut <= static_cast<int64_t>(starts[i] + buffer.messages[i].headerSize)) {
            p.outcome = Outcome::Corrupt;
            return p;
        }
        ++p.count;
        p.lastStart = static_cast<int64_t>(starts[i]);
        position = static_cast<int64_t>(starts[i + 1]);
    }
    if (position - cut <= 2) {
        p.outcome = Outcome::Sound;
    } else {
        p.outcome = Outcome::Incomplete;
        p.removeBytes = cut - p.lastStart;
    }
    return p;
}

std::string Prelude(bool zconnect) {
    return std::string("\r\nPufferformat: ") + (zconnect ? "ZCONNECT" : "Zerberus-Netcall") +
           "\r\n\r\nPuffer wird \x81"
           "berpr\x81"
           "ft...     ";
}

std::string CounterUpdates(int64_t count, bool withFinal) {
    std::string text;
    std::size_t width = 5;
    auto step = [&](int64_t n) {
        text += std::string(width, '\b');
        std::string shown = Padded(n, 5);
        text += shown;
        width = shown.size();
    };
    for (int64_t n = 10; n <= count; n += 10) {
        step(n);
    }
    if (withFinal) {
        step(count);
    }
    return text;
}

std::string Summary(const LaidMessage& message) {
    return "Absender:  " + message.sender + "\r\nBetreff:   " + message.subject +
           "\r\nEmpf\x84nger: " + message.recipient + "\r\nMessageID: " + message.messageId +
           "\r\n";
}

std::string Question(int64_t removeBytes) {
    return "\r\nletzte Nachricht entfernen (" + std::to_string(removeBytes) + " Bytes) (j/n)? ";
}

std::string ExpectedTranscript(const LaidBuffer& buffer, const Prediction& p, bool yes) {
    std::string text = Prelude(p.readAsZConnect);
    const LaidMessage* last =
        p.count > 0 ? &buffer.messages[static_cast<std::size_t>(p.count - 1)] : nullptr;
    switch (p.outcome) {
        case Outcome::Empty:
            return text + "\r\nPuffer ist leer.\r\n";
        case Outcome::Corrupt:
            text += CounterUpdates(p.count, false) + "\r\nFehlerhafter Puffer!\x07\r\n";
            if (last != nullptr && (!last->sender.empty() || !last->recipient.empty())) {
                text += "\r\nletzte lesbare Nachricht:\r\n\r\n" + Summary(*last);
            }
            return text;
        case Outcome::Sound:
            return text + CounterUpdates(p.count, true) + kSoundTail;
        case Outcome::Incomplete:
            return text + CounterUpdates(p.count, true) +
                   "\r\nletzte Nachricht am Pufferende ist unvollst\x84ndig:\x07\r\n\r\n" +
                   Summary(*last) + Question(p.removeBytes) + (yes ? kRemovedTail : kSoundTail);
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
