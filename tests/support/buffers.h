// Builders for buffer files in both formats, and scratch files for tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace puftest::testing {

inline const std::string kCrLf = "\r\n";

// A ZCONNECT message: the header lines as given (each ended by CR LF), a
// "LEN" line with the body's length unless lines already hold one, the empty
// line, then the body.
std::string ZcMessage(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& body);
// A typical ZCONNECT message with numbered addresses and subject.
std::string ZcSample(int number, const std::string& body = "Hallo Welt\r\n");

// A Zerberus message: eight lines (recipient, subject, sender, date, route,
// message id, type, length) ended by CR LF, then the body.
std::string ZbMessage(const std::string& recipient, const std::string& subject,
                      const std::string& sender, const std::string& body);
std::string ZbSample(int number, const std::string& body = "Hallo Welt\r\n");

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

}  // namespace puftest::testing
