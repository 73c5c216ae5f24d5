// Buffer fixtures for the end-to-end suites, in either format, and a run of the
// tool on one buffer file that also reads the file back afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "buffers.h"
#include "tool_runner.h"
#include "transcripts.h"

namespace puftest::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The header fields of ZcSample(n), without its "LEN" line.
inline Fields ZcFields(int n) {
    std::string k = std::to_string(n);
    return {
        {"EMP", "empf" + k + "@box.zer"},  {"ABS", "abs" + k + "@point.zer (Absender " + k + ")"},
        {"BET", "Betreff " + k},           {"EDA", "19961231235959W+0"},
        {"MID", "mid" + k + "@point.zer"}, {"ROT", "box.zer"}};
}

// A Zerberus message like ZbMessage, with the length line given as text.
inline std::string ZbDeclared(const std::string& recipient, const std::string& subject,
                              const std::string& sender, const std::string& lengthLine,
                              const std::string& body) {
    return recipient + kCrLf + subject + kCrLf + sender + kCrLf + "9612312359" + kCrLf + "box.zer" +
           kCrLf + "mid@point" + kCrLf + "T" + kCrLf + lengthLine + kCrLf + body;
}

// Message number n of a format (ZcSample or ZbSample), its body given.
inline std::string Sample(Format format, int n, const std::string& body = "Hallo Welt\r\n") {
    return format == Format::ZConnect ? ZcSample(n, body) : ZbSample(n, body);
}

// Message number n with the same header as Sample(n) but the length line's
// value given as text.
inline std::string Declared(Format format, int n, const std::string& lengthText,
                            const std::string& body) {
    if (format == Format::ZConnect) {
        Fields fields = ZcFields(n);
        fields.emplace_back("LEN", lengthText);
        return ZcMessage(fields, body);
    }
    std::string k = std::to_string(n);
    return ZbDeclared("EMPF" + k + "@BOX.ZER", "Betreff " + k, "ABS" + k + "@POINT.ZER", lengthText,
                      body);
}

inline Summary SampleSummary(Format format, int n) {
    return format == Format::ZConnect ? ZcSummary(n) : ZbSummary(n);
}

// Messages first..last of a format, laid end to end.
inline std::string Samples(Format format, int first, int last) {
    std::string bytes;
    for (int n = first; n <= last; ++n) {
        bytes += Sample(format, n);
    }
    return bytes;
}

// The smallest valid message of a format: an empty ZCONNECT header, or eight
// Zerberus lines with the length 0. Valid only where the file goes on after it.
inline std::string Tiny(Format format) {
    return format == Format::ZConnect ? std::string("\r\n")
                                      : std::string("\r\n\r\n\r\n\r\n\r\n\r\n\r\n0\r\n");
}

// Message number n whose header size plus declared length is `total`; the
// length needs solving because its own digits are part of the header.
inline std::string WithMessageSize(Format format, int n, int64_t total) {
    int64_t length = 0;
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

struct BufferRun {
    ToolResult result;
    std::string fileAfter;
};

// Writes the buffer into a fresh scratch directory, runs the tool on it with
// the given standard input and reads the file back.
inline BufferRun RunOnBuffer(const std::string& bytes, const std::string& input = "",
                             const std::string& name = "test.puf") {
    ScratchDir dir;
    std::string path = dir.Write(name, bytes);
    BufferRun run;
    run.result = RunTool({path}, {.input = input, .timeoutSeconds = 120});
    run.fileAfter = ReadFileBytes(path);
    return run;
}

}  // namespace puftest::testing
