// Shared by the reliability suites: the outcome a run must have on a laid-out
// buffer cut at any length (worked out from the message boundaries alone), the
// console transcript of that outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buffers.h"
#include "tool_runner.h"
#include "transcripts.h"

namespace puftest::testing {

enum class Outcome { Empty, Corrupt, Sound, Incomplete };
const char* OutcomeName(Outcome outcome);

struct Prediction {
    Outcome outcome = Outcome::Empty;
    Format readAs = Format::Zerberus;  // the format the first header shows in the cut file
    int64_t count = 0;                 // valid headers read
    int64_t lastStart = 0;             // start of the last valid message
    int64_t removeBytes = 0;           // the byte count of the question
    // What the summary shows: the last valid message's fields, or for a
    // header the file tore, its fields as far as the file holds them.
    Summary shown;
};

// The summary fields of a message's first `present` bytes, read as the tool
// reads a header up to where the file ends.
Summary ReadAsFarAsPresent(Format format, const LaidMessage& message, std::size_t present);

// What a run over the first `length` bytes of the buffer does.
Prediction Predict(const LaidBuffer& buffer, std::size_t length);

// The whole standard output of that run; `yes` is the answer to the question.
std::string ExpectedTranscript(const LaidBuffer& buffer, const Prediction& prediction, bool yes);
int ExpectedExitCode(const Prediction& prediction);

// One call the preload library (fault_preload.cpp) logged.
struct Call {
    long sequence = 0;
    std::string kind;
    long number = 0;  // within its kind, from 1
    int fd = -1;
    long long size = 0;
    bool failed = false;
    long long value = 0;  // the result, or the error number when failed
    std::string name;     // what an open or a call by name was given, else "-"
};

std::vector<Call> ReadCalls(const std::string& path);
// The call of that kind and number, or nullptr.
const Call* Find(const std::vector<Call>& calls, const std::string& kind, long number);

// A small fixed-seed generator, the same on every platform.
class SplitMix {
  public:
    explicit SplitMix(uint64_t seed) : state_(seed) {}
    uint64_t Next();
    // A number from 0 to bound - 1.
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
    bool Chance(int percent) { return Below(100) < static_cast<std::size_t>(percent); }

  private:
    uint64_t state_;
};

}  // namespace puftest::testing
