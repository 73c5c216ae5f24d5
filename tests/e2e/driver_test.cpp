// The driver's own outcomes: usage, the file name, missing files, the format
// line, and console write failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "buffers.h"
#include "tool_runner.h"

namespace puftest::testing {
namespace {

const std::string kUsage =
    "\r\nPufferdatei \x81" "berpr\x81" "fen mit:   PUFTEST <Puffer>\r\n\r\n"
    "Dokumentation: s. KALMIR.DOC, Anhang C\r\n";

TEST(Driver, NoWordGivesUsage) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {""}, {"  ", "\t"}, {" \t "}}) {
        ToolResult r = RunTool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Driver, MissingFileNamesItUpperCasedAfterTwoEmptyLines) {
    ScratchDir dir;
    ToolResult r = RunTool({"keine.puf", "zweites", "Wort"}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: KEINE.PUF\r\n");
    EXPECT_EQ(r.err, "");
}

TEST(Driver, LongNameIsCutTo80Characters) {
    ScratchDir dir;
    std::string name(100, 'x');
    ToolResult r = RunTool({name}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: " + std::string(80, 'X') + "\r\n");
}

TEST(Driver, QuotationMarkIsPartOfTheName) {
    ScratchDir dir;
    ToolResult r = RunTool({"\"mein puffer\""}, {.workingDirectory = dir.path()});
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: \"MEIN\r\n");
}

TEST(Driver, DirectoryIsAMissingFile) {
    ScratchDir dir;
    ToolResult r = RunTool({dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    std::string upper = dir.path();
    for (char& c : upper) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    EXPECT_EQ(r.out, "\r\n\r\nDatei nicht vorhanden: " + upper + "\r\n");
}

}  // namespace
}  // namespace puftest::testing
