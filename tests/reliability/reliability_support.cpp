// The outcome model of a cut buffer and the expected transcript of a run.
#include "reliability_support.h"

#include <cstdlib>

namespace puftest::testing {

namespace {

// The build's launcher and preload library, unless the environment names others.
const bool kDefaultsSet = [] {
    setenv("PUFTEST_LAUNCHER", PUFTEST_DEFAULT_LAUNCHER, 0);
    setenv("PUFTEST_FAULT_LIBRARY", PUFTEST_DEFAULT_FAULT_LIBRARY, 0);
    return true;
}();

}  // namespace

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

std::string ExpectedTranscript(const LaidBuffer& buffer, const Prediction& p, bool yes) {
    std::string text = Prelude(p.readAs);
    const LaidMessage* last =
        p.count > 0 ? &buffer.messages[static_cast<std::size_t>(p.count - 1)] : nullptr;
    switch (p.outcome) {
        case Outcome::Empty:
            return text + kEmptyEnd;
        case Outcome::Corrupt:
            text += CounterTenths(p.count);
            if (last != nullptr &&
                (!last->summary.sender.empty() || !last->summary.recipient.empty())) {
                return text + CorruptWithSummary(last->summary);
            }
            return text + kCorruptEnd;
        case Outcome::Sound:
            return text + CounterSequence(p.count) + kSoundEnd;
        case Outcome::Incomplete:
            return text + CounterSequence(p.count) +
                   IncompleteQuestion(last->summary, p.removeBytes) +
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
