// Buffer builders and scratch directories for the tests.
#include "buffers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace puftest::testing {

// The name test is an exact, case-sensitive match, so only a field spelled "LEN" holds back the
// added line, which then comes last among the fields.
std::string ZcMessage(const Fields& fields, const std::string& body) {
    std::string header;
    bool hasLength = false;
    for (const auto& [name, value] : fields) {
        header += name + ": " + value + kCrLf;
        hasLength = hasLength || name == "LEN";
    }
    if (!hasLength) {
        header += "LEN: " + std::to_string(body.size()) + kCrLf;
    }
    return header + kCrLf + body;
}

Fields ZcFields(int n) {
    std::string k = std::to_string(n);
    return {
        {"EMP", "empf" + k + "@box.zer"},  {"ABS", "abs" + k + "@point.zer (Absender " + k + ")"},
        {"BET", "Betreff " + k},           {"EDA", "19961231235959W+0"},
        {"MID", "mid" + k + "@point.zer"}, {"ROT", "box.zer"}};
}

std::string ZcSample(int number, const std::string& body) {
    return ZcMessage(ZcFields(number), body);
}

std::string ZbDeclared(const std::string& recipient, const std::string& subject,
                       const std::string& sender, const std::string& lengthLine,
                       const std::string& body) {
    // The date, route, message id and type lines are constants here, so messages differ only in
    // the four values passed in. No empty line follows the length line: the body starts right
    // after its CR LF.
    return recipient + kCrLf + subject + kCrLf + sender + kCrLf + "9612312359" + kCrLf + "box.zer" +
           kCrLf + "mid@point" + kCrLf + "T" + kCrLf + lengthLine + kCrLf + body;
}

std::string ZbMessage(const std::string& recipient, const std::string& subject,
                      const std::string& sender, const std::string& body) {
    return ZbDeclared(recipient, subject, sender, std::to_string(body.size()), body);
}

std::string ZbSample(int number, const std::string& body) {
    std::string n = std::to_string(number);
    return ZbMessage("EMPF" + n + "@BOX.ZER", "Betreff " + n, "ABS" + n + "@POINT.ZER", body);
}

std::string Sample(Format format, int n, const std::string& body) {
    return format == Format::ZConnect ? ZcSample(n, body) : ZbSample(n, body);
}

std::string Declared(Format format, int n, const std::string& lengthText, const std::string& body) {
    if (format == Format::ZConnect) {
        Fields fields = ZcFields(n);
        fields.emplace_back("LEN", lengthText);
        // The fields now hold a LEN entry, so ZcMessage adds none and lengthText reaches the
        // header as given, even if it is no number or disagrees with the body.
        return ZcMessage(fields, body);
    }
    std::string k = std::to_string(n);
    return ZbDeclared("EMPF" + k + "@BOX.ZER", "Betreff " + k, "ABS" + k + "@POINT.ZER", lengthText,
                      body);
}

// Both ends are included, and first > last gives an empty string.
std::string Samples(Format format, int first, int last) {
    std::string bytes;
    for (int n = first; n <= last; ++n) {
        bytes += Sample(format, n);
    }
    return bytes;
}

// The ZCONNECT form is just the 2-byte empty line that ends a header. The Zerberus form is seven
// empty lines and "0", 17 bytes in all.
std::string Tiny(Format format) {
    return format == Format::ZConnect ? std::string("\r\n")
                                      : std::string("\r\n\r\n\r\n\r\n\r\n\r\n\r\n0\r\n");
}

// Only the header is returned. The declared body counts towards total, but none of its bytes are
// appended.
std::string WithMessageSize(Format format, int n, int64_t total) {
    // The length needs solving because its own digits are part of the header.
    int64_t length = 0;
    // Each round measures the header with the last guess and corrects the guess. If the header
    // takes 100 bytes without digits and total is 1000, the guesses run 0, 899, 897, and the next
    // round confirms 897. The bound ends a search whose guesses alternate because the digit count
    // keeps changing.
    for (int round = 0; round < 8; ++round) {
        auto headerSize =
            static_cast<int64_t>(Declared(format, n, std::to_string(length), "").size());
        int64_t next = total - headerSize;
        if (next == length) {
            break;
        }
        length = next;
    }
    return Declared(format, n, std::to_string(length), "");
}

std::string LaidBuffer::Bytes() const {
    std::string bytes;
    for (const LaidMessage& message : messages) {
        bytes += message.bytes;
    }
    return bytes;
}

// Message i covers the bytes from entry i up to entry i + 1. Sizes of 100 and 80 give 0, 100, 180;
// no messages give a single 0.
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
            // Only the first line of each name counts for detection, and the four may come in any
            // order.
            if (!found[i] && name == kDetected[i]) {
                found[i] = true;
                // The header does not hold this line yet, so its size is the offset where the line
                // starts; 4 more bytes cover the name and its colon. After a first line "EMP: a@b"
                // with CR LF (10 bytes), an ABS line gives 14.
                message.detectionEnd = std::max(message.detectionEnd, header.size() + 4);
            }
        }
        // An empty value leaves no blank after the colon.
        header += line.name + ":" + (line.value.empty() ? "" : " " + line.value) + line.lineEnd;
        // For the summary a later line of the same name overwrites an earlier one, whereas
        // detection above keeps the first.
        if (name == "EMP") {
            std::string value = Cut(line.value, 79);
            std::size_t comment = value.find(" (");
            message.summary.recipient =
                comment == std::string::npos ? value : value.substr(0, comment);
        } else if (name == "ABS") {
            // Unlike EMP, the comment is looked for in the full value before cutting, and the
            // limit depends on it: a 90-character address gives 80 characters when a comment
            // follows and 79 when none does.
            std::size_t comment = line.value.find(" (");
            message.summary.sender = comment == std::string::npos
                                         ? Cut(line.value, 79)
                                         : Cut(line.value.substr(0, comment), 80);
        } else if (name == "BET") {
            message.summary.subject = Cut(line.value, 40);
        } else if (name == "MID") {
            message.summary.messageId = Cut(line.value, 60);
        }
    }
    // With one of the four names absent, npos serves as an offset that no buffer length reaches.
    if (!(found[0] && found[1] && found[2] && found[3])) {
        message.detectionEnd = std::string::npos;
    }
    // The line end of the closing empty line belongs to the header size.
    header += finalLineEnd;
    message.headerSize = header.size();
    message.bytes = header + body;
    return message;
}

LaidMessage ZbFromLines(const std::vector<std::string>& lines,
                        const std::vector<std::string>& lineEnds, const std::string& body) {
    LaidMessage message;
    std::string header;
    // Both vectors must hold at least eight entries; the indexing does not check.
    for (std::size_t i = 0; i < 8; ++i) {
        header += lines[i] + lineEnds[i];
    }
    // The recipient alone loses trailing spaces, and only after the cut. The date, route, type and
    // length lines do not enter the summary.
    message.summary.recipient = WithoutTrailingSpaces(Cut(lines[0], 79));
    message.summary.subject = Cut(lines[1], 40);
    message.summary.sender = Cut(lines[2], 79);
    message.summary.messageId = Cut(lines[5], 19);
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
    // An empty body gets no LEN line at all, while ZcMessage would write "LEN: 0".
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

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "puftest-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable string.
    char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Entries cannot be deleted from a directory without write permission, so the owner's rights
    // are put back in case a test took them away. Errors go into the error code, as a destructor
    // must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
    std::string file = path_ + "/" + name;
    // Binary mode keeps CR LF and all other bytes as they are. The stream is flushed and closed on
    // return, before the caller uses the path.
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string ReadFileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty string, just like an empty file.
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace puftest::testing
