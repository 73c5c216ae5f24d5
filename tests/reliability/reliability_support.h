// Shared by the reliability suites: buffers whose layout the test knows byte
// for byte, the outcome a run must have on such a buffer cut at any length
// (worked out from the message boundaries alone), the console transcript of
// that outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace puftest::testing {

enum class BufferKind { ZConnect, Zerberus };

// One message as laid into a buffer, with what the walk and the summary see.
struct LaidMessage {
    std::string bytes;
    std::size_t headerSize = 0;  // header lines and their line ends, nothing of the body
    // ZCONNECT only: bytes from the message start up to the fourth character
    // of the last of the four lines that format detection looks for.
    std::size_t detectionEnd = 0;
    // The four fields of the summary, as the tool stores them.
    std::string sender, subject, recipient, messageId;
};

struct LaidBuffer {
    BufferKind kind = BufferKind::ZConnect;
    std::vector<LaidMessage> messages;

    std::string Bytes() const;
    std::vector<std::size_t> Starts() const;  // one per message, then the full length
};

// Simple messages with the given body; the number makes the fields distinct.
LaidMessage ZcLaid(int number, const std::string& body);
LaidMessage ZbLaid(int number, const std::string& body);

// A ZCONNECT header line: name, value and line end as they stand in the file.
struct ZcLine {
    std::string name, value, lineEnd = "\r\n";
};
// Builds a message from header lines that the caller chose; the summary
// fields follow from EMP, ABS, BET and MID as the header lines give them
// (plain values: no leading or trailing blanks, within the field sizes).
LaidMessage ZcFromLines(const std::vector<ZcLine>& lines, const std::string& finalLineEnd,
                        const std::string& body);
// Builds a Zerberus message from its eight lines' texts and line ends.
LaidMessage ZbFromLines(const std::vector<std::string>& lines,
                        const std::vector<std::string>& lineEnds, const std::string& body);

enum class Outcome { Empty, Corrupt, Sound, Incomplete };
const char* OutcomeName(Outcome outcome);

struct Prediction {
    Outcome outcome = Outcome::Empty;
    bool readAsZConnect = false;  // the format the first header shows in the cut file
    int64_t count = 0;            // valid headers read
    int64_t lastStart = 0;        // start of the last valid message
    int64_t removeBytes = 0;      // the byte count of the question
};

// What a run over the first `length` bytes of the buffer does.
Prediction Predict(const LaidBuffer& buffer, std::size_t length);

// The whole standard output of that run; `yes` is the answer to the question.
std::string ExpectedTranscript(const LaidBuffer& buffer, const Prediction& prediction, bool yes);
int ExpectedExitCode(const Prediction& prediction);

// Pieces of the transcript.
std::string Prelude(bool zconnect);
std::string CounterUpdates(int64_t count, bool withFinal);
std::string Summary(const LaidMessage& message);
std::string Question(int64_t removeBytes);

inline const std::string kRemovedTail =
    "Nachricht entfernen.. \r\n\r\nPuffer ist jetzt wieder lesbar.\r\n";
inline const std::string kSoundTail = "\r\nPufferdatei ist ok.\r\n";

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
