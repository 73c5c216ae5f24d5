// Console transcript pieces for the end-to-end and reliability suites.
#include "transcripts.h"

namespace puftest::testing {

namespace {

// One counter update; `width` carries the previous count's width.
std::string CounterStep(int64_t count, std::size_t& width) {
    std::string digits = std::to_string(count);
    // Goes back over the whole field as it stands: after a count of 123450 the width is 6, so the
    // next update starts with six backspaces.
    std::string text = std::string(width, '\b');
    if (digits.size() < 5) {
        text += std::string(5 - digits.size(), ' ');
    }
    text += digits;
    // Never below 5, because a shorter count is padded with blanks: 10 becomes three blanks and
    // "10", and the next step must take back all five columns.
    width = digits.size() < 5 ? 5 : digits.size();
    return text;
}

std::string Counter(int64_t valid, bool withFinal) {
    std::string text;
    // Starts at 5 because Prelude ends in five blanks, the still empty field that the first update
    // backspaces over.
    std::size_t width = 5;
    for (int64_t n = 10; n <= valid; n += 10) {
        text += CounterStep(n, width);
    }
    // The final count follows even if it repeats the last tenth: 25 gives 10, 20, 25, while 20
    // gives 10, 20, 20, and 0 gives just the one update.
    return withFinal ? text + CounterStep(valid, width) : text;
}

}  // namespace

const char* FormatName(Format format) {
    return format == Format::ZConnect ? "ZCONNECT" : "Zerberus-Netcall";
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string Prelude(Format format) {
    // The literal is cut after each \x81 because a hex escape takes every hex digit that follows,
    // and the next letters, b and f, are such digits.
    return std::string("\r\nPufferformat: ") + FormatName(format) +
           "\r\n\r\nPuffer wird \x81"
           "berpr\x81"
           "ft...     ";
}

std::string CounterSequence(int64_t valid) {
    return Counter(valid, true);
}

std::string CounterTenths(int64_t valid) {
    return Counter(valid, false);
}

std::string SummaryLines(const Summary& s) {
    return "Absender:  " + s.sender + "\r\nBetreff:   " + s.subject +
           "\r\nEmpf\x84"
           "nger: " +
           s.recipient + "\r\nMessageID: " + s.messageId + "\r\n";
}

Summary ZcSummary(int n) {
    std::string k = std::to_string(n);
    return {"abs" + k + "@point.zer", "Betreff " + k, "empf" + k + "@box.zer",
            "mid" + k + "@point.zer"};
}

Summary ZbSummary(int n) {
    std::string k = std::to_string(n);
    // The message ID carries no number, so transcripts of different Zerberus samples differ only
    // in the other three fields.
    return {"ABS" + k + "@POINT.ZER", "Betreff " + k, "EMPF" + k + "@BOX.ZER", "mid@point"};
}

Summary SampleSummary(Format format, int n) {
    return format == Format::ZConnect ? ZcSummary(n) : ZbSummary(n);
}

std::string CorruptWithSummary(const Summary& last) {
    return kCorruptEnd + "\r\nletzte lesbare Nachricht:\r\n\r\n" + SummaryLines(last);
}

std::string IncompleteQuestion(const Summary& last, int64_t bytes) {
    return "\r\nletzte Nachricht am Pufferende ist unvollst\x84"
           "ndig:\x07\r\n\r\n" +
           SummaryLines(last) + "\r\nletzte Nachricht entfernen (" + std::to_string(bytes) +
           " Bytes) (j/n)? ";
}

}  // namespace puftest::testing
