// The walk's one-pass read of a header against the window's line-by-line read
// of the same bytes: every header of the table, followed by bodies of every
// length from none to past the stretch the pass needs, so that its end falls
// on each side of where the pass gives way to the window.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "header/length_scan.h"
#include "header/read_header.h"
#include "platform/memory/platform_memory.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "unit_bytes.h"

namespace puftest {
namespace {

using testing::Shown;

const char kName[] = "PUFFER";

struct Row {
    BufferFormat format;
    std::string name;
    std::string header;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

std::vector<Row> Rows() {
    const BufferFormat zc = BufferFormat::ZConnect;
    const BufferFormat zb = BufferFormat::ZerberusNetcall;
    const std::string usual =
        "EMP: a@b\r\nABS: c@d (E F)\r\nBET: Betreff\r\nEDA: 19960101000000W+1\r\n";
    const std::string fields = "A\r\nBetreff\r\nc@d\r\n9601010000\r\nX!Y\r\nmid@x\r\nT\r\n";
    return {
        {zc, "usual", usual + "LEN: 64\r\n\r\n"},
        {zc, "lower case name, blanks around the value", usual + "len:\t 12  \r\n\r\n"},
        {zc, "no length line", usual + "\r\n"},
        {zc, "the last of two length lines", "LEN: 5\r\n" + usual + "LEN: 7\r\n\r\n"},
        {zc, "length that is no number", usual + "LEN: 12a\r\n\r\n"},
        {zc, "length with a sign", usual + "LEN: +12\r\n\r\n"},
        {zc, "length in hexadecimal", usual + "LEN: $1F\r\n\r\n"},
        {zc, "length of eight digits", usual + "LEN: 12345678\r\n\r\n"},
        {zc, "length of nine digits", usual + "LEN: 123456789\r\n\r\n"},
        {zc, "length with a byte after the digits", usual + "LEN: 1:\r\n\r\n"},
        {zc, "length with a byte before the digits", usual + "LEN: /9\r\n\r\n"},
        {zc, "length past the largest number", usual + "LEN: 2147483648\r\n\r\n"},
        {zc, "empty length", usual + "LEN:\r\n\r\n"},
        {zc, "length with a space after the digits", usual + "LEN: 12 \r\n\r\n"},
        {zc, "length right after the colon", usual + "LEN:12\r\n\r\n"},
        {zc, "colon as a line's last byte", "abcdefghij:\r\nLEN: 2\r\n\r\n"},
        {zc, "line longer than a chunk", "BET: " + Repeat('x', 130) + "\r\nLEN: 9\r\n\r\n"},
        {zc, "name longer than LEN", usual + "LENX: 5\r\n\r\n"},
        {zc, "name shorter than LEN", usual + "LE: 5\r\n\r\n"},
        {zc, "colon as a name's ninth byte", "X-QV-BOX: y\r\nLEN: 3\r\n\r\n"},
        {zc, "colon after a long name", "X-QV-LONGNAME: y\r\nLEN: 3\r\n\r\n"},
        {zc, "colon in a long line's kept part",
         Repeat('a', 100) + ":" + Repeat('b', 199) + "\r\n\r\n"},
        {zc, "colon only past a long line's kept part",
         Repeat('a', 260) + ":" + Repeat('b', 39) + "\r\nLEN: 3\r\n\r\n"},
        {zc, "colon as the kept part's last byte", Repeat('a', 254) + ":b\r\nLEN: 3\r\n\r\n"},
        {zc, "colon as the first byte past the kept part",
         Repeat('a', 255) + ":b\r\nLEN: 3\r\n\r\n"},
        {zc, "length value past the kept part", "LEN: " + Repeat('1', 260) + "\r\n\r\n"},
        {zc, "short line without colon, one after its CR", "abc\r\nX:1\r\n\r\n"},
        {zc, "line without colon ended by CR alone", "ab\r:cd\r\n\r\n"},
        {zc, "line of a lone LF", "EMP: a\r\n\n\r\n\r\n"},
        {zc, "lone LF inside a line", "BET: a\nb\r\nLEN: 2\r\n\r\n"},
        {zc, "CR alone ends the lines and the header", "EMP: a\rLEN: 3\r\r"},
        {zc, "NUL and Ctrl-Z in a value", std::string("BET: a\x1a\0b\r\nLEN: 1\r\n\r\n", 21)},
        {zc, "header of one empty line", "\r\n"},
        {zc, "header beyond the window",
         Repeat('a', 10) + ":" + Repeat('b', 240) + "\r\n" + Repeat('c', 10) + ":" +
             Repeat('d', 240) + "\r\n" + Repeat('e', 10) + ":" + Repeat('f', 240) + "\r\n" +
             Repeat('g', 10) + ":" + Repeat('h', 240) + "\r\n\r\n"},
        {zb, "usual", fields + "64\r\n"},
        {zb, "length with blanks", fields + " \t64 \r\n"},
        {zb, "length line past its kept part", fields + "0000000000000000000170\r\n"},
        {zb, "length that is no number", fields + "6x4\r\n"},
        {zb, "length of eight digits", fields + "87654321\r\n"},
        {zb, "length of one digit", fields + "0\r\n"},
        {zb, "empty length line", fields + "\r\n"},
        {zb, "empty field lines", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n12\r\n"},
        {zb, "CR alone ends the lines", "A\rB\rc\r9601010000\rX\rm\rT\r7\r"},
        {zb, "lone LF inside a field line", "A\nB\r\nb\r\nc\r\n9601010000\r\nX\r\nm\r\nT\r\n7\r\n"},
        {zb, "field line past the window",
         "A\r\n" + Repeat('b', 990) + "\r\nc\r\n9601010000\r\nX\r\nm\r\nT\r\n7\r\n"},
    };
}

// What a read of the header at the file's start comes to, as far as the walk
// takes it.
struct Seen {
    HeaderStatus status;
    int64_t headerSize;
    bool reachesFileEnd;
    int32_t bodyLength;
    int64_t lengthLineStart;
    int64_t lengthLineCr;
    int64_t lastLineStart;
};

std::string Describe(const Seen& s) {
    return "status " + std::to_string(static_cast<int>(s.status)) + ", size " +
           std::to_string(s.headerSize) + ", to the end " + std::to_string(s.reachesFileEnd) +
           ", length " + std::to_string(s.bodyLength) + ", length line " +
           std::to_string(s.lengthLineStart) + ".." + std::to_string(s.lengthLineCr) +
           ", last line " + std::to_string(s.lastLineStart);
}

Seen Read(BufferFormat format, int64_t size, uint16_t capacity, ReadFor purpose) {
    static BufferFile file;  // its read-ahead block is too large for the stack
    static HeaderRead read;
    FileHandle handle;
    EXPECT_EQ(OpenForReading(reinterpret_cast<const uint8_t*>(kName), sizeof kName - 1, &handle),
              0);
    AttachBufferFile(file, handle, size);
    EXPECT_TRUE(ReadHeaderWithCapacity(format, file, capacity, read, purpose).ok());
    EXPECT_EQ(CloseFile(handle), 0);
    return Seen{
        read.status,          read.headerSize,   read.reachesFileEnd, read.header.bodyLength,
        read.lengthLineStart, read.lengthLineCr, read.lastLineStart};
}

// The pass must agree with the window's read wherever it takes the header,
// take the usual header once the body gives it room, and leave a header whose
// end is the file's end to the window.
TEST(LengthScan, AgreesWithTheWindowWhereverTheBodyEnds) {
    constexpr std::size_t kLongestBody = 80;
    // The header's end is moved through every place in a chunk by a first
    // line of every length: ZCONNECT a line of its own, Zerberus the first
    // field line lengthened.
    constexpr std::size_t kChunk = 64;
    std::vector<std::size_t> bodies;
    for (std::size_t body = 0; body <= 16; ++body) {
        bodies.push_back(body);
    }
    bodies.push_back(kLongestBody - 8);
    bodies.push_back(kLongestBody);
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name +
                     (row.format == BufferFormat::ZConnect ? " (ZCONNECT)" : " (Zerberus)"));
        for (std::size_t pad = 0; pad < kChunk; ++pad) {
            SCOPED_TRACE("first line lengthened by " + std::to_string(pad));
            const std::string header =
                row.format == BufferFormat::ZConnect
                    ? (pad == 0 ? "" : "X-PAD: " + Repeat('p', pad) + "\r\n") + row.header
                    : Repeat('p', pad) + row.header;
            // A body that begins with an LF: after a header ended by a CR alone it
            // still belongs to the header's end.
            std::string bytes = header + "\n";
            for (std::size_t i = 1; i < kLongestBody; ++i) {
                bytes += static_cast<char>('a' + i % 26);
            }
            for (std::size_t body : bodies) {
                SCOPED_TRACE("body of " + std::to_string(body) + " bytes");
                const auto size = static_cast<int64_t>(header.size() + body);
                memory::ResetPlatform(kName, reinterpret_cast<const uint8_t*>(bytes.data()),
                                      static_cast<std::size_t>(size), nullptr, 0);
                const Seen window = Read(row.format, size, 7, ReadFor::Record);
                const Seen walk = Read(row.format, size, 1000, ReadFor::Walk);
                // Nothing but the status and the size has a meaning for a broken
                // header.
                if (window.status == HeaderStatus::Invalid) {
                    EXPECT_EQ(walk.status, HeaderStatus::Invalid) << Describe(walk);
                    EXPECT_EQ(walk.headerSize, window.headerSize);
                } else {
                    EXPECT_EQ(Describe(walk), Describe(window));
                }
                const std::size_t stretch =
                    static_cast<std::size_t>(size) < 1000 ? static_cast<std::size_t>(size) : 1000;
                // Every form of the pass the processor runs, whichever the walk took.
                for (const ScanForm form : {ScanForm::Baseline, ScanForm::Avx2}) {
                    if (!ProcessorRunsScanForm(form)) {
                        continue;
                    }
                    SCOPED_TRACE(form == ScanForm::Avx2 ? "AVX2 form" : "baseline form");
                    LengthScan scan;
                    const bool taken = ScanHeaderForLengthIn(
                        form, row.format, reinterpret_cast<const uint8_t*>(bytes.data()), stretch,
                        scan);
                    const Seen passed{scan.status,       scan.headerSize,      false,
                                      scan.bodyLength,   scan.lengthLineStart, scan.lengthLineCr,
                                      scan.lastLineStart};
                    if (window.reachesFileEnd) {
                        EXPECT_FALSE(taken)
                            << "a header that reaches the file's end is the window's";
                    }
                    if (body == kLongestBody && header.size() < 900) {
                        EXPECT_TRUE(taken) << "the usual header, with room after it, is the pass's";
                    }
                    if (!taken) {
                        continue;
                    }
                    if (window.status == HeaderStatus::Invalid) {
                        EXPECT_EQ(passed.status, HeaderStatus::Invalid) << Describe(passed);
                        EXPECT_EQ(passed.headerSize, window.headerSize);
                    } else {
                        EXPECT_EQ(Describe(passed), Describe(window)) << Shown(header);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace puftest
