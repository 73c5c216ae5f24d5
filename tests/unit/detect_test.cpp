// The text reader's line rules and the format decision on the first block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffers.h"
#include "detect/detect_format.h"
#include "format/format_lines.h"
#include "open_buffer.h"
#include "platform/platform.h"
#include "unit_bytes.h"

namespace puftest {
namespace {

using testing::ExpectFailedIn;
using testing::ScratchDir;
using testing::Shown;
using testing::Str;

// Opens the bytes as a buffer file for reading as text.
class TextFile {
  public:
    // Puts the bytes into a file of its own scratch directory and opens that. A failure is only
    // recorded, since a fatal gtest assertion cannot be used in a constructor; each test asserts
    // opened() before it reads.
    explicit TextFile(const std::string& bytes) {
        std::string path = dir_.Write("buffer", bytes);
        opened_ = OpenForReading(reinterpret_cast<const uint8_t*>(path.data()), path.size(),
                                 &reader_.file) == 0;
    }
    ~TextFile() {
        // Closes only what was opened. This runs before the members are destroyed, so the file is
        // closed by the time dir_ goes.
        if (opened_) {
            EXPECT_EQ(CloseFile(reader_.file), 0);
        }
    }
    bool opened() const { return opened_; }
    TextReader& reader() { return reader_; }

  private:
    ScratchDir dir_;
    TextReader reader_;
    bool opened_ = false;
};

// Collects lines until the reader reports the end of the text. The limit of 100 is above what any
// row holds and keeps a reader that never reports its end from looping forever.
std::vector<std::string> ReadAllLines(TextReader& reader) {
    std::vector<std::string> lines;
    while (!AtEndOfText(reader) && lines.size() < 100) {
        Text line;
        ReadTextLine(reader, line);
        lines.push_back(Str(line));
    }
    return lines;
}

// Puts each line in brackets, so that a text without lines (nothing) and a text of one empty line
// ("[]") compare as different. The inner call is the overload for a single string, not a
// recursion.
std::string Shown(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += "[" + Shown(line) + "]";
    }
    return out;
}

TEST(ReadTextLine, LineRules) {
    // With 4095 bytes before it, the CR stands at offset 4095 and its LF at 4096, on the two sides
    // of a 4096-byte border. With 4094 bytes, CR LF ends just before that border and the Ctrl-Z is
    // the first byte after it.
    const std::string pad4095(4095, 'p');
    const std::string pad4094(4094, 'q');
    struct Row {
        std::string name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The rules the rows pin down: a CR ends a line and takes a directly following LF with it, a
    // LF elsewhere is content, a Ctrl-Z ends the text wherever it stands, and a line keeps its
    // first 255 characters while the rest is skipped. So CR CR LF is two empty lines. Literals are
    // split after \x1a where the next letter would be read as a hex digit, and the row with a NUL
    // gives its length, as the literal would otherwise stop there.
    const Row rows[] = {
        {"CR LF lines", "a\r\nb\r\n", {"a", "b"}},
        {"CR alone ends a line, lone LF is a character", "a\rb\n c\r\n\r\n", {"a", "b\n c", ""}},
        {"last line without CR", "a\r\nb", {"a", "b"}},
        {"empty file", "", {}},
        {"leading Ctrl-Z",
         "\x1a"
         "abc\r\n",
         {}},
        {"Ctrl-Z inside a line",
         "ab\x1a"
         "cd\r\nef\r\n",
         {"ab"}},
        {"Ctrl-Z after a line end",
         "ab\r\x1a"
         "x",
         {"ab"}},
        {"Ctrl-Z after CR LF", "ab\r\n\x1a\r\n", {"ab"}},
        {"empty lines", "\r\n\r\n", {"", ""}},
        {"CR CR LF", "\r\r\n", {"", ""}},
        {"LF only", "a\nb\n\n", {"a\nb\n\n"}},
        {"LF CR", "a\n\r\nb", {"a\n", "b"}},
        {"NUL is a character", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
        {"line of 300 bytes", std::string(300, 'x') + "\r\nb", {std::string(255, 'x'), "b"}},
        {"CR LF split across the reader's blocks",
         pad4095 + "\r\nb\r\n",
         {pad4095.substr(0, 255), "b"}},
        {"Ctrl-Z first in the second block",
         pad4094 + "\r\n\x1a"
                   "zz",
         {pad4094.substr(0, 255)}},
        {"long line across blocks",
         std::string(5000, 'y') + "\r\nEMP:\r\n",
         {std::string(255, 'y'), "EMP:"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextFile file(row.bytes);
        ASSERT_TRUE(file.opened());
        // Both sides go through Shown, so that control bytes in a failing line are compared and
        // printed in the same form.
        EXPECT_EQ(Shown(ReadAllLines(file.reader())), Shown(row.lines));
    }
}

// Ends each entry with CR LF, so an entry "" becomes the empty line that stops the decision;
// without one the text runs on to what is appended.
std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) {
        s += line + "\r\n";
    }
    return s;
}

TEST(DecideFormat, FourPrefixesInTheFirstBlock) {
    const BufferFormat zc = BufferFormat::ZConnect;
    const BufferFormat zb = BufferFormat::ZerberusNetcall;
    // Seven bytes with its CR LF, which matches the length 7 given in the headers it follows.
    const std::string body = "Hallo\r\n";
    struct Row {
        std::string name;
        std::string bytes;
        BufferFormat format;
    };
    // ZConnect needs all four names, each with its colon at the very start of a line, in either
    // case and any order, before the first empty line or the end of the text; all else is
    // ZerberusNetcall. A Zerberus header has no empty line of its own here, so the search runs on
    // into the body, and four prefixes there turn the answer to ZConnect. In the last row the ABS
    // line starts at offset 4094 (8 bytes of EMP line, 4086 of ROT line) and so lies across offset
    // 4096.
    const Row rows[] = {
        {"the four prefixes",
         Lines({"EMP: e@b", "ABS: a@p", "EDA: 19961231235959W+0", "BET: x", "LEN: 7", ""}) + body,
         zc},
        {"another order, empty values", Lines({"BET:", "EDA:", "ABS:", "EMP:", ""}), zc},
        {"repeated, with other lines among them",
         Lines({"MID: m", "EMP: 1", "EMP: 2", "ROT: r", "BET: b", "ABS: a", "X-FOO: y", "BET: c",
                "EDA: d", ""}),
         zc},
        {"EMP missing", Lines({"ABS: a", "EDA: d", "BET: b", ""}), zb},
        {"ABS missing", Lines({"EMP: e", "EDA: d", "BET: b", ""}), zb},
        {"EDA missing", Lines({"EMP: e", "ABS: a", "BET: b", ""}), zb},
        {"BET missing", Lines({"EMP: e", "ABS: a", "EDA: d", "LEN: 0", ""}), zb},
        {"lower and mixed case", Lines({"emp: e", "Abs: a", "eDa: d", "bet: b", ""}), zc},
        {"space before a name", Lines({"EMP: e", "ABS: a", "EDA: d", " BET: b", ""}), zb},
        {"tab before a name", Lines({"EMP: e", "ABS: a", "EDA: d", "\tBET: b", ""}), zb},
        {"space before a colon", Lines({"EMP: e", "ABS : a", "EDA: d", "BET: b", ""}), zb},
        {"name without colon", Lines({"EMP", "ABS: a", "EDA: d", "BET: b", ""}), zb},
        {"a prefix after the first empty line",
         Lines({"EMP: e", "ABS: a", "EDA: d", "", "BET: b", ""}), zb},
        {"first line empty", Lines({"", "EMP: e", "ABS: a", "EDA: d", "BET: b", ""}), zb},
        {"empty file", "", zb},
        {"leading Ctrl-Z", "\x1a" + Lines({"EMP: e", "ABS: a", "EDA: d", "BET: b", ""}), zb},
        {"Ctrl-Z between lines", Lines({"EMP: e", "ABS: a"}) + "\x1a" + Lines({"EDA: d", "BET: b"}),
         zb},
        {"Ctrl-Z in the last prefix line", Lines({"EMP: e", "ABS: a", "EDA: d"}) + "BET\x1a: b\r\n",
         zb},
        {"Ctrl-Z after the last prefix line",
         Lines({"EMP: e", "ABS: a", "EDA: d", "BET: b"}) + "\x1a", zc},
        {"no empty line, file ends", Lines({"EMP: e", "ABS: a", "EDA: d"}) + "BET: b", zc},
        {"LF-only line ends", "EMP: e\nABS: a\nEDA: d\nBET: b\n\n", zb},
        {"CR-only line ends", "EMP:\rABS:\rEDA:\rBET:\r\r", zc},
        {"line over 255 bytes starting with a prefix",
         Lines({"EMP: e", "ABS: a", "EDA: d", "BET: " + std::string(400, 'b'), ""}), zc},
        {"the skipped rest of a long line is no new line",
         Lines({"EMP: e", "ABS: a", "EDA: d", std::string(255, 'x') + "BET: b", ""}), zb},
        {"NUL before a prefix",
         Lines({"EMP: e", "ABS: a", "EDA: d", std::string("\0BET: b", 7), ""}), zb},
        {"Zerberus header",
         Lines({"EMPF@BOX.ZER", "Betreff", "ABS@POINT.ZER", "9612312359", "box.zer", "mid@p", "T",
                "7"}) +
             body,
         zb},
        {"Zerberus header whose body holds the four prefixes",
         Lines({"EMPF@BOX.ZER", "Betreff", "ABS@POINT.ZER", "9612312359", "box.zer", "mid@p", "T",
                "40", "EMP: x", "ABS: y", "EDA: z", "BET: w", ""}),
         zc},
        {"prefix lines across the reader's blocks",
         Lines({"EMP: e", "ROT: " + std::string(4079, 'r'), "ABS: a", "EDA: d", "BET: b", ""}), zc},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TextFile file(row.bytes);
        ASSERT_TRUE(file.opened());
        EXPECT_EQ(DecideFormat(file.reader()), row.format);
        // The same bytes fed to the decision in two pieces, split anywhere,
        // and byte by byte, as the repair feeds it a buffer not yet written.
        const auto* bytes = reinterpret_cast<const uint8_t*>(row.bytes.data());
        // The bound is inclusive, so that an empty first piece and an empty second piece are tried
        // too. A fresh FormatLines is needed for each split, since it carries the unfinished line
        // and the prefixes found from one feed to the next.
        for (std::size_t split = 0; split <= row.bytes.size(); ++split) {
            FormatLines lines;
            FeedFormatLines(lines, bytes, split);
            FeedFormatLines(lines, bytes + split, row.bytes.size() - split);
            EXPECT_EQ(DecidedFormat(lines), row.format) << "split at " << split;
        }
        FormatLines lines;
        // Single bytes part every CR from its LF and every name from its colon, more borders at
        // once than one split can give.
        for (std::size_t i = 0; i < row.bytes.size(); ++i) {
            FeedFormatLines(lines, bytes + i, 1);
        }
        EXPECT_EQ(DecidedFormat(lines), row.format) << "byte by byte";
    }
}

// The decision reads no further than the first empty line.
TEST(DecideFormat, StopsAfterTheFirstEmptyLine) {
    // The line after the empty one must still be unread: the decision takes the empty line itself
    // and nothing behind it.
    TextFile file(Lines({"EMP: e", "ABS: a", "EDA: d", "BET: b", "", "next"}));
    ASSERT_TRUE(file.opened());
    EXPECT_EQ(DecideFormat(file.reader()), BufferFormat::ZConnect);
    Text line;
    ReadTextLine(file.reader(), line);
    EXPECT_EQ(Str(line), "next");
}

// A read that fails ends the text as the file's end would, and the reader
// keeps the failure, with its place, for its caller; nothing ends here.
TEST(DecideFormat, FailedReadIsKeptWithItsPlace) {
    ScratchDir dir;
    const std::string path =
        dir.Write("buffer", Lines({"EMP: e", "ABS: a", "EDA: d", "BET: b", ""}));
    static TextReader reader;  // too large for the stack
    ASSERT_EQ(
        OpenForReading(reinterpret_cast<const uint8_t*>(path.data()), path.size(), &reader.file),
        0);
    ASSERT_EQ(CloseFile(reader.file), 0);  // every read of it fails now
    // The returned format is dropped on purpose: after a failed read it says nothing about the
    // file, and the caller has to look at reader.failure.
    DecideFormat(reader);
    ExpectFailedIn(reader.failure, "detect/detect_format.cpp");
    EXPECT_TRUE(AtEndOfText(reader));
}

}  // namespace
}  // namespace puftest

namespace puftest {
namespace {

// Lines met at every offset around the end of the reader's first block: the
// four prefix lines, a line end split between CR and LF, the empty line. The
// decision and where the reader stands afterwards do not depend on where the
// block ends.
TEST(DecideFormat, LinesAcrossTheBlockEnd) {
    // Four lines of 8 bytes, 32 in all, so the empty line after them starts 32 bytes after the
    // first prefix.
    const std::string prefixes = "EMP: e\r\nABS: a\r\nEDA: d\r\nBET: b\r\n";
    for (std::size_t shift = 0; shift < 80; ++shift) {
        SCOPED_TRACE("shift " + std::to_string(shift));
        // Filler lines of 70 bytes up to a little before the block's end.
        std::string bytes;
        // The first line after the filler starts 2 bytes past fillTo, thus from 38 bytes before
        // the block's end (shift 0) to 41 after it (shift 79). On the way each prefix line and the
        // empty line crosses the border; at shift 5 the empty line's CR is the last byte of the
        // block and its LF the first of the next.
        const std::size_t fillTo = kReadAheadSize - 40 + shift;
        while (bytes.size() + 72 < fillTo) {
            bytes += std::string(70, 'f') + "\r\n";
        }
        // The loop leaves between 1 and 72 bytes to fill, so this line is never empty. An empty
        // one would end the decision before it reached the prefixes.
        bytes += std::string(fillTo - bytes.size(), 'g') + "\r\n";
        // Lacks only the EMP line, so a prefix that was lost or counted twice at the border would
        // change one of the two answers.
        const std::string zb = bytes + Lines({"ABS: a", "EDA: d", "BET: b", "", "next"});
        const std::string zc = bytes + prefixes + "\r\nnext\r\n";
        for (const auto& [text, format] : {std::pair{zb, BufferFormat::ZerberusNetcall},
                                           std::pair{zc, BufferFormat::ZConnect}}) {
            TextFile file(text);
            ASSERT_TRUE(file.opened());
            EXPECT_EQ(DecideFormat(file.reader()), format);
            Text line;
            ReadTextLine(file.reader(), line);
            // Shows that the reader stands right behind the empty line, even when that line was
            // split by the block's end.
            EXPECT_EQ(Str(line), "next");
        }
    }
}

}  // namespace
}  // namespace puftest
