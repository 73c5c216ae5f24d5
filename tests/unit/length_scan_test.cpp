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
// The seven field lines of a Zerberus header, before its length line.
const std::string kZerberusFields = "A\r\nBetreff\r\nc@d\r\n9601010000\r\nX!Y\r\nmid@x\r\nT\r\n";

struct Row {
    BufferFormat format;
    std::string name;
    std::string header;
};

std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

std::string Times(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += text;
    }
    return out;
}

std::vector<Row> Rows() {
    const BufferFormat zc = BufferFormat::ZConnect;
    const BufferFormat zb = BufferFormat::ZerberusNetcall;
    const std::string usual =
        "EMP: a@b\r\nABS: c@d (E F)\r\nBET: Betreff\r\nEDA: 19960101000000W+1\r\n";
    const std::string& fields = kZerberusFields;
    std::vector<Row> rows = {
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
        {zc, "length after a tab", usual + "LEN:\t12\r\n\r\n"},
        {zc, "length after two blanks", usual + "LEN:  12\r\n\r\n"},
        {zc, "a blank and no length", usual + "LEN: \r\n\r\n"},
        {zc, "length of ten digits", usual + "LEN: 0123456789\r\n\r\n"},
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
        {zb, "length of nine digits", fields + "987654321\r\n"},
        {zb, "length of ten digits", fields + "1987654321\r\n"},
        {zb, "length with a blank after the digits", fields + "64 \r\n"},
        {zb, "length of one digit", fields + "0\r\n"},
        {zb, "empty length line", fields + "\r\n"},
        {zb, "empty field lines", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n12\r\n"},
        {zb, "CR alone ends the lines", "A\rB\rc\r9601010000\rX\rm\rT\r7\r"},
        {zb, "lone LF inside a field line", "A\nB\r\nb\r\nc\r\n9601010000\r\nX\r\nm\r\nT\r\n7\r\n"},
        {zb, "field line past the window",
         "A\r\n" + Repeat('b', 990) + "\r\nc\r\n9601010000\r\nX\r\nm\r\nT\r\n7\r\n"},
        // The last place that may start a LEN line is taken first: these are
        // the ways it is none.
        {zc, "line after the length line that starts with an L",
         usual + "LEN: 64\r\nLines: 3\r\n\r\n"},
        {zc, "length name one byte into the line after a CR alone",
         "LEN: 7\r\nX: a\rxLEN: 5\r\n\r\n"},
        {zc, "length line chunks before the header's end",
         "LEN: 5\r\n" + Times("BET: " + Repeat('x', 40) + "\r\n", 3) + "\r\n"},
    };
    // The length line at each place around a chunk's end, its CR in the next
    // chunk and not.
    for (int pad = 52; pad <= 60; ++pad) {
        rows.push_back(
            {zc, "length line after " + std::to_string(pad + 7) + " bytes",
             "BET: " + Repeat('x', static_cast<std::size_t>(pad)) + "\r\nLEN: 12345\r\n\r\n"});
    }
    return rows;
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

Seen SeenOf(const HeaderRead& read) {
    return Seen{
        read.status,          read.headerSize,   read.reachesFileEnd, read.header.bodyLength,
        read.lengthLineStart, read.lengthLineCr, read.lastLineStart};
}

// Its read-ahead block is too large for the stack.
BufferFile& OpenFile(int64_t size) {
    static BufferFile file;
    FileHandle handle;
    EXPECT_EQ(OpenForReading(reinterpret_cast<const uint8_t*>(kName), sizeof kName - 1, &handle),
              0);
    AttachBufferFile(file, handle, size);
    return file;
}

Seen Read(BufferFormat format, int64_t size, uint16_t capacity, ReadFor purpose,
          int64_t start = 0) {
    static HeaderRead read;
    static uint8_t window[kZConnectWindow];
    BufferFile& file = OpenFile(size);
    file.position = start;
    EXPECT_TRUE(ReadHeaderWithCapacity(format, file, window, capacity, read, purpose).ok());
    EXPECT_EQ(CloseFile(file.handle), 0);
    return SeenOf(read);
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

// A length line of digits that runs to the end of the bytes at hand: the
// digits are read up to the tenth byte, which must not lie past them. The
// bytes are an allocation of their own, so that the sanitizers see a read
// past the end.
TEST(LengthScan, LengthLineAtTheEndIsNotReadPastIt) {
    for (std::size_t pad = 0; pad < 64; ++pad) {
        for (std::size_t digits = 0; digits <= 12; ++digits) {
            SCOPED_TRACE("first line lengthened by " + std::to_string(pad) + ", " +
                         std::to_string(digits) + " digits");
            const std::string text = Repeat('p', pad) + kZerberusFields + Repeat('7', digits);
            const std::vector<uint8_t> bytes(text.begin(), text.end());
            for (const ScanForm form : {ScanForm::Baseline, ScanForm::Avx2}) {
                if (!ProcessorRunsScanForm(form)) {
                    continue;
                }
                LengthScan scan;
                EXPECT_FALSE(ScanHeaderForLengthIn(form, BufferFormat::ZerberusNetcall,
                                                   bytes.data(), bytes.size(), scan))
                    << "a length line without its CR is the window's";
            }
        }
    }
}

// The walk's reads where the header lies in the read-ahead block are the same
// pass over the same bytes: the header read for the walk and the walk's run
// through the block agree with the window's read, the run takes the usual
// header, and both leave the file as the read through the window does.
TEST(LengthScan, WalkReadsInTheBlockAgreeWithTheWindow) {
    constexpr int64_t kStart = 37;  // the header inside the block, not at its start
    const std::string body(80, 'b');
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name +
                     (row.format == BufferFormat::ZConnect ? " (ZCONNECT)" : " (Zerberus)"));
        const std::string bytes = Repeat('x', kStart) + row.header + body + Repeat('z', 1000);
        const auto size = static_cast<int64_t>(bytes.size());
        memory::ResetPlatform(kName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              nullptr, 0);
        const Seen window = Read(row.format, size, 7, ReadFor::Record, kStart);
        const int64_t past = kStart + HeaderWindowCapacity(row.format);

        static uint8_t spare[kZConnectWindow];
        static HeaderRead read;
        BufferFile& file = OpenFile(size);
        const uint8_t* data = nullptr;
        std::size_t got = 0;
        ASSERT_EQ(ViewBlockAt(file, 0, &data, &got), 0);
        file.position = kStart;
        EXPECT_TRUE(ReadHeader(row.format, file, spare, read, ReadFor::Walk).ok());
        const Seen inBlock = SeenOf(read);
        if (window.status == HeaderStatus::Invalid) {
            EXPECT_EQ(inBlock.status, HeaderStatus::Invalid) << Describe(inBlock);
            EXPECT_EQ(inBlock.headerSize, window.headerSize);
        } else {
            EXPECT_EQ(Describe(inBlock), Describe(window));
        }

        file.position = -1;
        WalkRun run{.position = kStart};
        const int64_t walked = WalkHeadersInBlock(row.format, file, 1, run);
        EXPECT_EQ(CloseFile(file.handle), 0);
        // Every header of the table that fits its window is the run's when
        // it moves the walk on.
        const bool movesOn =
            window.status == HeaderStatus::Valid && window.headerSize + window.bodyLength > 0;
        EXPECT_EQ(walked, row.header.size() < 900 && movesOn ? 1 : 0);
        if (walked == 0) {
            EXPECT_EQ(file.position, -1) << "nothing moved";
            EXPECT_EQ(run.position, kStart);
            continue;
        }
        EXPECT_EQ(run.lastStart, kStart);
        EXPECT_EQ(run.lastHeaderSize, window.headerSize);
        EXPECT_EQ(run.position, kStart + window.headerSize + window.bodyLength);
        EXPECT_EQ(file.position, past);
        EXPECT_EQ(file.viewEnd, past);
    }
}

// The run takes a header only where the block holds its whole window, and
// goes on while the headers move the walk on, up to the count asked for and
// the file's recorded end.
TEST(LengthScan, WalkRunThroughTheBlock) {
    const std::string body(64, 'b');
    const std::string message =
        "EMP: a@b\r\nABS: c@d\r\nBET: x\r\nEDA: 19960101000000W+1\r\nLEN: 64\r\n\r\n" + body;
    const std::string broken = "EMP: a@b\r\nLEN: 6x\r\n\r\n" + body;
    const auto m = static_cast<int64_t>(message.size());
    constexpr int64_t kBlock = static_cast<int64_t>(kReadAheadSize);
    struct Case {
        std::string what;
        int64_t start;      // the first message; before it, bytes of no header
        int messages;       // usual messages from there, then one that does not move on
        int64_t blockFrom;  // where the block was read from; -1: the stretch went to the caller
        int64_t most;
        int64_t recorded;  // the file's recorded size; -1: all of it
        int64_t walked;
    };
    const Case cases[] = {
        {"the window inside the block", kBlock - 1000, 1, 0, 1, -1, 1},
        {"the window one past the block's end", kBlock - 999, 1, 0, 1, -1, 0},
        {"the block after the position", 4000, 1, 5000, 1, -1, 0},
        {"the stretch in the caller's memory", 4000, 1, -1, 1, -1, 0},
        {"as many as asked for", 100, 12, 0, 10, -1, 10},
        {"up to a header that does not move on", 100, 3, 0, 10, -1, 3},
        {"up to the file's recorded end", 100, 12, 0, 10, 100 + 4 * m, 4},
        {"up to the block's end", kBlock - 3 * m - 1000, 12, 0, 10, -1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = Repeat('x', static_cast<std::size_t>(c.start));
        for (int i = 0; i < c.messages; ++i) {
            bytes += message;
        }
        bytes += broken;
        bytes += Repeat('z', static_cast<std::size_t>(2 * kBlock) - bytes.size());
        memory::ResetPlatform(kName, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              nullptr, 0);
        BufferFile& file =
            OpenFile(c.recorded >= 0 ? c.recorded : static_cast<int64_t>(bytes.size()));
        const uint8_t* data = nullptr;
        std::size_t got = 0;
        static uint8_t spare[kZConnectWindow];
        if (c.blockFrom >= 0) {
            ASSERT_EQ(ViewBlockAt(file, c.blockFrom, &data, &got), 0);
        } else {
            // A jump reads only what was asked for, into the caller's memory.
            file.position = c.start;
            ASSERT_EQ(ViewFromBuffer(file, spare, kZConnectWindow, &data, &got), 0);
            ASSERT_FALSE(file.blockHoldsStretch);
        }
        file.position = -1;
        WalkRun run{.position = c.start};
        EXPECT_EQ(WalkHeadersInBlock(BufferFormat::ZConnect, file, c.most, run), c.walked);
        EXPECT_EQ(CloseFile(file.handle), 0);
        if (c.walked == 0) {
            EXPECT_EQ(run.position, c.start);
            EXPECT_EQ(file.position, -1);
            continue;
        }
        const int64_t last = c.start + (c.walked - 1) * m;
        EXPECT_EQ(run.lastStart, last);
        EXPECT_EQ(run.lastHeaderSize, m - 64);
        EXPECT_EQ(run.position, last + m);
        EXPECT_EQ(file.position, last + kZConnectWindow);
        EXPECT_EQ(file.viewEnd, last + kZConnectWindow);
    }
}

// The run of headers in one call, in every form: the same headers, in the
// same order and to the same place, as one read of each header after the
// other, up to the first the walk cannot take that way.
TEST(LengthScan, RunOfHeadersInEveryFormIsOneReadAfterTheOther) {
    const std::string zconnect =
        "EMP: a@b\r\nABS: c@d\r\nBET: x\r\nEDA: 19960101000000W+1\r\nLEN: 5\r\n\r\nhallo";
    const std::string zerberus = "a@b\r\nx\r\nc@d\r\n9601010000\r\nr\r\nm@id\r\nT\r\n5\r\nhallo";
    struct Case {
        std::string what;
        BufferFormat format;
        std::string bytes;
        int64_t most;
    };
    const Case cases[] = {
        {"ZCONNECT, as many as asked for", BufferFormat::ZConnect, Times(zconnect, 30), 10},
        {"ZCONNECT, up to a broken length", BufferFormat::ZConnect,
         Times(zconnect, 3) + "EMP: a@b\r\nLEN: 5x\r\n\r\n" + Times(zconnect, 5), 10},
        {"ZCONNECT, up to a length that does not move on", BufferFormat::ZConnect,
         zconnect + "LEN: -20\r\n\r\n" + Times(zconnect, 5), 10},
        {"Zerberus, as many as asked for", BufferFormat::ZerberusNetcall, Times(zerberus, 30), 7},
        {"Zerberus, up to a broken length", BufferFormat::ZerberusNetcall,
         Times(zerberus, 2) + "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\n-\r\n" + Times(zerberus, 5), 10},
    };
    constexpr uint16_t kCapacity = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        bytes.resize(bytes.size() + kCapacity, 'z');
        const int64_t last = static_cast<int64_t>(c.bytes.size()) - 1;
        for (const ScanForm form : {ScanForm::Baseline, ScanForm::Avx2}) {
            if (!ProcessorRunsScanForm(form)) {
                continue;
            }
            SCOPED_TRACE(form == ScanForm::Avx2 ? "AVX2 form" : "baseline form");
            WalkRun expected;
            int64_t one = 0;
            LengthScan scan;
            while (one < c.most && expected.position <= last &&
                   ScanHeaderForLengthIn(form, c.format, bytes.data() + expected.position,
                                         kCapacity, scan) &&
                   scan.status == HeaderStatus::Valid && scan.headerSize + scan.bodyLength > 0) {
                expected.lastStart = expected.position;
                expected.lastHeaderSize = scan.headerSize;
                expected.position += scan.headerSize + scan.bodyLength;
                ++one;
            }
            ASSERT_GT(one, 0);
            WalkRun run;
            EXPECT_EQ(ScanHeadersForLengthIn(form, c.format, bytes.data(), 0, kCapacity, last,
                                             c.most, run),
                      one);
            EXPECT_EQ(run.position, expected.position);
            EXPECT_EQ(run.lastStart, expected.lastStart);
            EXPECT_EQ(run.lastHeaderSize, expected.lastHeaderSize);
        }
    }
}

}  // namespace
}  // namespace puftest
