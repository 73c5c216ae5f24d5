// Builders for buffer files in both formats, and scratch files for tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transcripts.h"

namespace puftest::testing {

inline const std::string kCrLf = "\r\n";

// A field as the tool stores it: the first `capacity` characters.
inline std::string Cut(const std::string& text, std::size_t capacity) {
    return text.substr(0, capacity);
}

inline std::string WithoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// A ZCONNECT message: the header lines as given (each ended by CR LF), a
// "LEN" line with the body's length unless lines already hold one, the empty
// line, then the body.
std::string ZcMessage(const Fields& fields, const std::string& body);
// The header fields of ZcSample(n), without its "LEN" line.
Fields ZcFields(int n);
// A typical ZCONNECT message with numbered addresses and subject.
std::string ZcSample(int number, const std::string& body = "Hallo Welt\r\n");

// A Zerberus message: eight lines (recipient, subject, sender, date, route,
// message id, type, length) ended by CR LF, then the body.
std::string ZbMessage(const std::string& recipient, const std::string& subject,
                      const std::string& sender, const std::string& body);
// The same with the length line given as text.
std::string ZbDeclared(const std::string& recipient, const std::string& subject,
                       const std::string& sender, const std::string& lengthLine,
                       const std::string& body);
std::string ZbSample(int number, const std::string& body = "Hallo Welt\r\n");

// Message number n of a format (ZcSample or ZbSample), its body given.
std::string Sample(Format format, int n, const std::string& body = "Hallo Welt\r\n");
// Message number n with the same header as Sample(n) but the length line's
// value given as text.
std::string Declared(Format format, int n, const std::string& lengthText, const std::string& body);
// Messages first..last of a format, laid end to end.
std::string Samples(Format format, int first, int last);
// The smallest valid message of a format: an empty ZCONNECT header, or eight
// Zerberus lines with the length 0. Valid only where the file goes on after it.
std::string Tiny(Format format);
// Message number n whose header size plus declared length is `total`.
std::string WithMessageSize(Format format, int n, int64_t total);

// One message as laid into a buffer, with what the walk and the summary see.
struct LaidMessage {
    std::string bytes;
    std::size_t headerSize = 0;  // header lines and their line ends, nothing of the body
    // ZCONNECT only: bytes from the message start up to the fourth character
    // of the last of the four lines that format detection looks for.
    std::size_t detectionEnd = 0;
    Summary summary;
};

struct LaidBuffer {
    Format format = Format::ZConnect;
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

// A file in a fresh scratch directory that is removed with the object.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& bytes) const;

  private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder);

}  // namespace puftest::testing
