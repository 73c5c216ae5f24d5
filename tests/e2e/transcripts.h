// Expected console transcripts, built from the pieces a run writes: code page
// 437 bytes, CR LF line ends, bells and backspaces exactly as they appear.
#pragma once

#include <cstdint>
#include <string>

namespace puftest::testing {

enum class Format { ZConnect, Zerberus };

inline const char* FormatName(Format format) {
    return format == Format::ZConnect ? "ZCONNECT" : "Zerberus-Netcall";
}

// The empty line, the format line, the empty line and the open progress line.
inline std::string Prelude(Format format) {
    return std::string("\r\nPufferformat: ") + FormatName(format) +
           "\r\n\r\nPuffer wird \x81"
           "berpr\x81"
           "ft...     ";
}

// One counter update: backspaces over the previous count (five over the
// blank field and over counts of up to five digits), then the count
// right-aligned in five columns. `width` carries the previous count's width.
inline std::string CounterStep(int64_t count, std::size_t& width) {
    std::string digits = std::to_string(count);
    std::string text = std::string(width, '\b');
    if (digits.size() < 5) {
        text += std::string(5 - digits.size(), ' ');
    }
    text += digits;
    width = digits.size() < 5 ? 5 : digits.size();
    return text;
}

// Every counter update of a walk that reads `valid` valid headers: each tenth
// one, then the final count.
inline std::string CounterSequence(int64_t valid) {
    std::string text;
    std::size_t width = 5;
    for (int64_t n = 10; n <= valid; n += 10) {
        text += CounterStep(n, width);
    }
    return text + CounterStep(valid, width);
}

// The counter updates of a walk stopped by a bad header after `valid` good
// ones: only the tenths, no final count.
inline std::string CounterTenths(int64_t valid) {
    std::string text;
    std::size_t width = 5;
    for (int64_t n = 10; n <= valid; n += 10) {
        text += CounterStep(n, width);
    }
    return text;
}

inline const std::string kSoundEnd = "\r\nPufferdatei ist ok.\r\n";
inline const std::string kEmptyEnd = "\r\nPuffer ist leer.\r\n";
inline const std::string kCorruptEnd = "\r\nFehlerhafter Puffer!\x07\r\n";
inline const std::string kRemovedEnd =
    "Nachricht entfernen.. \r\n\r\nPuffer ist jetzt wieder lesbar.\r\n";
inline const std::string kChangedEnd =
    "Nachricht entfernen.. \r\nPuffer wurde inzwischen ver\x84"
    "ndert, nichts entfernt.\x07\r\n";

struct Summary {
    std::string sender;
    std::string subject;
    std::string recipient;
    std::string messageId;
};

inline std::string SummaryLines(const Summary& s) {
    return "Absender:  " + s.sender + "\r\nBetreff:   " + s.subject +
           "\r\nEmpf\x84"
           "nger: " +
           s.recipient + "\r\nMessageID: " + s.messageId + "\r\n";
}

// What ZcSample(n) and ZbSample(n) show in a summary.
inline Summary ZcSummary(int n) {
    std::string k = std::to_string(n);
    return {"abs" + k + "@point.zer", "Betreff " + k, "empf" + k + "@box.zer",
            "mid" + k + "@point.zer"};
}
inline Summary ZbSummary(int n) {
    std::string k = std::to_string(n);
    return {"ABS" + k + "@POINT.ZER", "Betreff " + k, "EMPF" + k + "@BOX.ZER", "mid@point"};
}

inline std::string CorruptWithSummary(const Summary& last) {
    return kCorruptEnd + "\r\nletzte lesbare Nachricht:\r\n\r\n" + SummaryLines(last);
}

// The report of an incomplete last message up to the open question.
inline std::string IncompleteQuestion(const Summary& last, int64_t bytes) {
    return "\r\nletzte Nachricht am Pufferende ist unvollst\x84"
           "ndig:\x07\r\n\r\n" +
           SummaryLines(last) + "\r\nletzte Nachricht entfernen (" + std::to_string(bytes) +
           " Bytes) (j/n)? ";
}

}  // namespace puftest::testing
