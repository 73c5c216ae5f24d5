// Buffer builders and scratch directories for the tests.
#include "buffers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace puftest::testing {

std::string ZcMessage(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& body) {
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

std::string ZcSample(int number, const std::string& body) {
    std::string n = std::to_string(number);
    return ZcMessage({{"EMP", "empf" + n + "@box.zer"},
                      {"ABS", "abs" + n + "@point.zer (Absender " + n + ")"},
                      {"BET", "Betreff " + n},
                      {"EDA", "19961231235959W+0"},
                      {"MID", "mid" + n + "@point.zer"},
                      {"ROT", "box.zer"}},
                     body);
}

std::string ZbMessage(const std::string& recipient, const std::string& subject,
                      const std::string& sender, const std::string& body) {
    return recipient + kCrLf + subject + kCrLf + sender + kCrLf + "9612312359" + kCrLf + "box.zer" +
           kCrLf + "mid@point" + kCrLf + "T" + kCrLf + std::to_string(body.size()) + kCrLf + body;
}

std::string ZbSample(int number, const std::string& body) {
    std::string n = std::to_string(number);
    return ZbMessage("EMPF" + n + "@BOX.ZER", "Betreff " + n, "ABS" + n + "@POINT.ZER", body);
}

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "puftest-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = made != nullptr ? made : pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& bytes) const {
    std::string file = path_ + "/" + name;
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace puftest::testing
