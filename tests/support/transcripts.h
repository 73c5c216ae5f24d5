// Expected console transcripts, built from the pieces a run writes: code page
// 437 bytes, CR LF line ends, bells and backspaces exactly as they appear.
// The texts stand here as literal bytes, apart from the tool's own catalogue,
// so that a changed text in the tool shows up as a failing test.
#pragma once

#include <cstdint>
#include <string>

namespace puftest::testing {

enum class Format { ZConnect, Zerberus };

// The name the format line shows.
const char* FormatName(Format format);

// ASCII letters to upper case, all other bytes as they are: how the tool shows
// a file name and how it compares ZCONNECT header names.
std::string Upper(std::string text);

// The empty line, the format line, the empty line and the open progress line.
std::string Prelude(Format format);

// Every counter update of a walk that reads `valid` valid headers: each tenth
// one, then the final count. Each update backspaces over the previous count
// (five over the blank field and over counts of up to five digits), then
// shows the count right-aligned in five columns.
std::string CounterSequence(int64_t valid);

// The counter updates of a walk stopped by a bad header after `valid` good
// ones: only the tenths, no final count.
std::string CounterTenths(int64_t valid);

inline const std::string kSoundEnd = "\r\nPufferdatei ist ok.\r\n";
inline const std::string kEmptyEnd = "\r\nPuffer ist leer.\r\n";
inline const std::string kCorruptEnd = "\r\nFehlerhafter Puffer!\x07\r\n";
inline const std::string kRemovedEnd =
    "Nachricht entfernen.. \r\n\r\nPuffer ist jetzt wieder lesbar.\r\n";
inline const std::string kChangedEnd =
    "Nachricht entfernen.. \r\nPuffer wurde inzwischen ver\x84"
    "ndert, nichts entfernt.\x07\r\n";

// The four fields of a message summary, as the tool stores them.
struct Summary {
    std::string sender;
    std::string subject;
    std::string recipient;
    std::string messageId;
};

std::string SummaryLines(const Summary& s);

// What ZcSample(n) and ZbSample(n) show in a summary.
Summary ZcSummary(int n);
Summary ZbSummary(int n);
Summary SampleSummary(Format format, int n);

// The report of a corrupt buffer with the last message it could still read.
std::string CorruptWithSummary(const Summary& last);

// The report of an incomplete last message up to the open question.
std::string IncompleteQuestion(const Summary& last, int64_t bytes);

}  // namespace puftest::testing
