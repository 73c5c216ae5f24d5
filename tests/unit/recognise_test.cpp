// Recognisable headers: the rule as a table in which one condition fails at a
// time, and the block scan against a test of every single position.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "buffers.h"
#include "header/recognise.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "recognisable_at.h"
#include "unit_bytes.h"

namespace puftest {
namespace {

using testing::IsRecognisableHeaderAt;
using testing::ScratchDir;
using testing::Shown;

constexpr auto kBlock = static_cast<int64_t>(kReadAheadSize);

// The search, its outcome asserted: no read fails here.
HeaderRead candidate;  // too large for the stack
uint8_t window[kZConnectWindow];

int64_t Found(BufferFormat format, BufferFile& file, int64_t from) {
    int64_t found = kNoHeader;
    EXPECT_TRUE(FindRecognisableHeader(format, file, window, candidate, from, &found).ok());
    return found;
}

// The bytes as the buffer file, open for reading while the object lives. The
// recorded size may be given larger than the bytes: a file that shrank after
// its size was taken.
class OpenFile {
  public:
    OpenFile(const ScratchDir& dir, const std::string& bytes, int64_t recordedSize = -1) {
        const std::string path = dir.Write("buffer", bytes);
        EXPECT_EQ(
            OpenForReading(reinterpret_cast<const uint8_t*>(path.data()), path.size(), &handle_),
            0);
        AttachBufferFile(File(), handle_,
                         recordedSize < 0 ? static_cast<int64_t>(bytes.size()) : recordedSize);
    }
    ~OpenFile() { EXPECT_EQ(CloseFile(handle_), 0); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // One at a time: the record's read-ahead block is too large for the stack.
    static BufferFile& File() {
        static BufferFile file;
        return file;
    }

  private:
    FileHandle handle_;
};

std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) {
        s += line + "\r\n";
    }
    return s;
}

// The lines without the one that begins with `prefix`, or with `line` in
// its place.
std::vector<std::string> Replaced(std::vector<std::string> lines, const std::string& prefix,
                                  const std::string& line = "") {
    std::vector<std::string> out;
    for (std::string& each : lines) {
        if (each.compare(0, prefix.size(), prefix) != 0) {
            out.push_back(each);
        } else if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

const std::vector<std::string> kZc = {"EMP: empf@box.zer", "ABS: abs@point.zer",
                                      "EDA: 19961231235959W+0", "BET: Betreff", "LEN: 5"};
// A whole ZCONNECT header (lines, then the empty line) and its body.
std::string ZcHeader(const std::vector<std::string>& lines) {
    return Lines(lines) + "\r\n";
}
const std::string kZcMessage = ZcHeader(kZc) + "Hallo";

const std::vector<std::string> kZb = {
    "EMPF@BOX.ZER", "Betreff", "ABS@POINT.ZER", "9612312359", "box.zer", "mid@pt", "T", "5"};
std::vector<std::string> ZbWith(std::size_t index, const std::string& line) {
    std::vector<std::string> lines = kZb;
    lines[index] = line;
    return lines;
}
const std::string kZbMessage = Lines(kZb) + "Hallo";

struct Case {
    std::string name;
    BufferFormat format;
    std::string bytes;
    int64_t at;
    bool recognisable;
};

std::vector<Case> Cases() {
    const BufferFormat zc = BufferFormat::ZConnect;
    const BufferFormat zb = BufferFormat::ZerberusNetcall;
    const std::string zcHead = ZcHeader(kZc);
    return {
        {"ZCONNECT: the four names, first line one of them", zc, kZcMessage, 0, true},
        {"ZCONNECT: first line another name the parser knows", zc,
         ZcHeader({"MID: m@pt", kZc[0], kZc[1], kZc[2], kZc[3]}) + "x", 0, true},
        {"ZCONNECT: first name unknown", zc,
         ZcHeader({"X-Foo: 1", kZc[0], kZc[1], kZc[2], kZc[3]}) + "x", 0, false},
        {"ZCONNECT: first name with a blank before its colon", zc,
         ZcHeader({"MID : m", kZc[0], kZc[1], kZc[2], kZc[3]}) + "x", 0, false},
        {"ZCONNECT: EMP missing", zc, ZcHeader(Replaced(kZc, "EMP")) + "Hallo", 0, false},
        {"ZCONNECT: ABS missing", zc, ZcHeader(Replaced(kZc, "ABS")) + "Hallo", 0, false},
        {"ZCONNECT: EDA missing", zc, ZcHeader(Replaced(kZc, "EDA")) + "Hallo", 0, false},
        {"ZCONNECT: BET missing", zc, ZcHeader(Replaced(kZc, "BET")) + "Hallo", 0, false},
        {"ZCONNECT: a name only inside a value", zc,
         ZcHeader(Replaced(kZc, "BET", "MID: BET: b")) + "Hallo", 0, false},
        {"ZCONNECT: names in lower and mixed case", zc,
         ZcHeader({"emp: e@b", "Abs: a@p", "eDa: 19961231235959W+0", "bet: b"}) + "x", 0, true},
        {"ZCONNECT: torn, the file ends before the empty line", zc, Lines(kZc), 0, false},
        {"ZCONNECT: torn, the file ends inside a line", zc, zcHead.substr(0, 50), 0, false},
        {"ZCONNECT: ends with the file's last byte", zc, zcHead, 0, true},
        {"ZCONNECT: a line without a colon", zc,
         ZcHeader({kZc[0], kZc[1], "nix", kZc[2], kZc[3]}) + "x", 0, false},
        {"ZCONNECT: a line without a colon after the four names", zc,
         ZcHeader({kZc[0], kZc[1], kZc[2], kZc[3], "nix"}) + "x", 0, false},
        {"ZCONNECT: length not a number", zc, ZcHeader(Replaced(kZc, "LEN", "LEN: zwei")) + "Hallo",
         0, true},
        {"ZCONNECT: length moving no walk forward", zc,
         ZcHeader(Replaced(kZc, "LEN", "LEN: -500")) + "Hallo", 0, true},
        {"ZCONNECT: glued to the torn end of a body, where it begins", zc, "Hallo Wel" + kZcMessage,
         9, true},
        {"ZCONNECT: glued, not at the line's start", zc, "Hallo Wel" + kZcMessage, 0, false},
        {"ZCONNECT: U-X-Mailer first, not at its start", zc,
         ZcHeader({"U-X-Mailer: x", kZc[0], kZc[1], kZc[2], kZc[3]}) + "x", 0, false},
        {"ZCONNECT: U-X-Mailer first, at Mailer", zc,
         ZcHeader({"U-X-Mailer: x", kZc[0], kZc[1], kZc[2], kZc[3]}) + "x", 4, true},

        {"Zerberus: at the file's first byte", zb, kZbMessage, 0, true},
        {"Zerberus: after CR LF", zb, "Text\r\n" + kZbMessage, 6, true},
        {"Zerberus: after a CR alone", zb, "Text\r" + kZbMessage, 5, true},
        {"Zerberus: after a lone LF", zb, "Text\n" + kZbMessage, 5, true},
        {"Zerberus: not at a line start", zb, "Text" + kZbMessage, 4, false},
        {"Zerberus: on the LF of a CR LF", zb, "Text\r\n" + kZbMessage, 5, false},
        {"Zerberus: date of nine digits", zb, Lines(ZbWith(3, "961231235")) + "Hallo", 0, false},
        {"Zerberus: date with a letter", zb, Lines(ZbWith(3, "96123123x9")) + "Hallo", 0, false},
        {"Zerberus: date with a blank", zb, Lines(ZbWith(3, " 961231235")) + "Hallo", 0, false},
        {"Zerberus: date of eleven digits, read as ten", zb,
         Lines(ZbWith(3, "96123123590")) + "Hallo", 0, true},
        {"Zerberus: torn, the file ends in the length line", zb,
         Lines(kZb).substr(0, Lines(kZb).size() - 2), 0, false},
        {"Zerberus: torn, the file ends in the date line", zb, Lines(kZb).substr(0, 40), 0, false},
        {"Zerberus: ends with the file's last byte", zb, Lines(kZb), 0, true},
        {"Zerberus: length not a number", zb, Lines(ZbWith(7, "zwoelf")) + "Hallo", 0, true},
        {"Zerberus: length moving no walk forward", zb, Lines(ZbWith(7, "-500")) + "Hallo", 0,
         true},
    };
}

// The first position from `from` on at which the predicate holds, tried at
// every position in turn: what the scan must find.
int64_t FirstByEveryPosition(BufferFormat format, BufferFile& file, int64_t from) {
    for (int64_t q = from < 0 ? 0 : from; q < file.size; ++q) {
        if (IsRecognisableHeaderAt(format, file, q)) {
            return q;
        }
    }
    return kNoHeader;
}

TEST(RecognisableHeader, EachConditionFailingAlone) {
    ScratchDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name + ": \"" + Shown(c.bytes) + "\"");
        OpenFile open(dir, c.bytes);
        EXPECT_EQ(IsRecognisableHeaderAt(c.format, OpenFile::File(), c.at), c.recognisable);
        // The scan agrees with the predicate from every start.
        for (int64_t from = 0; from <= static_cast<int64_t>(c.bytes.size()); ++from) {
            ASSERT_EQ(Found(c.format, OpenFile::File(), from),
                      FirstByEveryPosition(c.format, OpenFile::File(), from))
                << "from " << from;
        }
    }
}

TEST(RecognisableHeader, FoundWhereItBeginsInsideALine) {
    ScratchDir dir;
    {
        // A header glued to the torn end of a body.
        OpenFile open(dir, "Hallo Wel" + kZcMessage);
        EXPECT_EQ(Found(BufferFormat::ZConnect, OpenFile::File(), 0), 9);
    }
    {
        // An unknown name ending in a known one after a "-": found at the
        // known one; "U-X-" stays with the message in front.
        OpenFile open(
            dir, "Hallo\r\n" + ZcHeader({"U-X-Mailer: x", kZc[0], kZc[1], kZc[2], kZc[3]}) + "x");
        EXPECT_EQ(Found(BufferFormat::ZConnect, OpenFile::File(), 0), 11);
    }
    {
        // A Zerberus header begins a line: glued, the line it is glued to
        // is taken as its first.
        OpenFile open(dir, "Text" + kZbMessage);
        EXPECT_EQ(Found(BufferFormat::ZerberusNetcall, OpenFile::File(), 0), 0);
        EXPECT_EQ(Found(BufferFormat::ZerberusNetcall, OpenFile::File(), 1), kNoHeader);
    }
}

// A small fixed-seed generator.
struct Lcg {
    uint64_t state;
    std::size_t Below(std::size_t bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>((state >> 33) % bound);
    }
};

// Bytes in which no recognisable header can begin: ZCONNECT pieces that pass
// the name test (names and colons, whole header lines, empty lines) but
// never name EDA; Zerberus lines of every ending with digit runs up to nine
// long, near dates. Each piece ends with a line that has no colon, so no
// header from inside the noise runs on into what follows it.
std::string Noise(BufferFormat format, Lcg& rng, std::size_t size) {
    static const std::vector<std::string> kZcPieces = {
        "EMP: e@b\r\n", "ABS: a@p\r\n", "BET: b\r\n",
        "LEN: 12\r\n",  "MID:",         "x-qv-ntp: 3\r\n",
        "U-X-Mailer:",  "mailer: m",    ":",
        "::",           "\r\n",         "\r\n\r\n",
        "\r",           "\n",           "EB:",
        "eb",           "PRIO: 1",      "X-QV-ATT:",
        "Text ",        "0123456789",   "EMP: a\r\nABS: b\r\nBET: c\r\n\r\n"};
    static const std::vector<std::string> kZbPieces = {
        "\r\n", "\r", "\n", "\r\n\r\n\r\n", "961231235", "96123123x9", "Text", " ", "x", ":"};
    const std::vector<std::string>& pieces =
        format == BufferFormat::ZConnect ? kZcPieces : kZbPieces;
    std::string s;
    while (s.size() < size) {
        std::string piece = pieces[rng.Below(pieces.size())];
        // Two digit pieces in a row would make ten digits.
        if (!s.empty() && s.back() >= '0' && s.back() <= '9' && piece[0] >= '0' &&
            piece[0] <= '9') {
            s += 'x';
        }
        s += piece;
    }
    return s + "\r\nnix\r\n";
}

// A planted header and the bytes before it on its line. ZCONNECT: first
// names of every length the parser has, some glued to the end of a line.
struct PlantedHeader {
    std::string glue;
    std::string header;
};

PlantedHeader Planted(BufferFormat format, int n) {
    if (format == BufferFormat::ZerberusNetcall) {
        return {"", Lines(ZbWith(5, "mid" + std::to_string(n))) + "Hallo"};
    }
    static const char* const kFirst[] = {"EMP: e", "X-QV-NTP: 3", "MAILER: m", "PRIO: 1", "EB:"};
    return {n % 2 == 1 ? "Hallo Wel" : "",
            ZcHeader({kFirst[n % 5], kZc[0], kZc[1], kZc[2], kZc[3]}) + "Hallo"};
}

struct Fixture {
    std::string bytes;
    std::vector<int64_t> planted;     // where each planted header begins
    std::vector<int64_t> plantedEnd;  // and where its message ends
};

// Planted headers more than a block apart, so that a search may start a
// whole block before one and meet nothing on the way.
Fixture Build(BufferFormat format, int count) {
    Lcg rng{format == BufferFormat::ZConnect ? 7u : 11u};
    Fixture f;
    for (int n = 0; n < count; ++n) {
        f.bytes += Noise(format, rng, static_cast<std::size_t>(kBlock + 1500 + 97 * n));
        const PlantedHeader planted = Planted(format, n);
        f.bytes += planted.glue;
        f.planted.push_back(static_cast<int64_t>(f.bytes.size()));
        f.bytes += planted.header;
        f.plantedEnd.push_back(static_cast<int64_t>(f.bytes.size()));
    }
    f.bytes += Noise(format, rng, 3000);
    return f;
}

// Every position tried once; then the first from any start is a look-up.
std::vector<int64_t> FirstFromEveryStart(BufferFormat format, BufferFile& file) {
    std::vector<int64_t> first(static_cast<std::size_t>(file.size) + 1, kNoHeader);
    for (int64_t q = file.size - 1; q >= 0; --q) {
        first[static_cast<std::size_t>(q)] =
            IsRecognisableHeaderAt(format, file, q) ? q : first[static_cast<std::size_t>(q) + 1];
    }
    return first;
}

void CheckScan(BufferFormat format) {
    ScratchDir dir;
    const Fixture f = Build(format, 5);
    OpenFile open(dir, f.bytes);
    BufferFile& file = OpenFile::File();
    const std::vector<int64_t> first = FirstFromEveryStart(format, file);
    // The fixture is what it says: between the planted headers nothing is
    // recognisable (inside one, a later line may begin another).
    int64_t previousEnd = 0;
    for (std::size_t i = 0; i < f.planted.size(); ++i) {
        EXPECT_EQ(first[static_cast<std::size_t>(previousEnd)], f.planted[i]) << "header " << i;
        previousEnd = f.plantedEnd[i];
    }
    ASSERT_EQ(first[static_cast<std::size_t>(previousEnd)], kNoHeader);

    // A search from `from` reads its first block from a few bytes before
    // it: the longest name (ZCONNECT) or the byte that tells a line start
    // (Zerberus). The block ends a block's size later.
    const int64_t before = format == BufferFormat::ZConnect ? 8 : 1;
    std::vector<int64_t> starts = {0, 1, 7, 8, 9, kBlock - 1, kBlock, kBlock + 1};
    for (int64_t p : f.planted) {
        // The first block's end at every place in and around the header,
        // the header's first bytes in the bytes read before `from`.
        for (int64_t d = -10; d <= 120; ++d) {
            starts.push_back(p + d - (kBlock - before));
        }
        for (int64_t d = -3; d <= 10; ++d) {
            starts.push_back(p + d);
        }
    }
    for (int64_t from : starts) {
        ASSERT_GE(from, 0);
        ASSERT_EQ(Found(format, file, from), first[static_cast<std::size_t>(from)])
            << "from " << from;
    }
}

TEST(RecognisableHeader, ScanFindsWhatEveryPositionTriedFindsZConnect) {
    CheckScan(BufferFormat::ZConnect);
}

TEST(RecognisableHeader, ScanFindsWhatEveryPositionTriedFindsZerberus) {
    CheckScan(BufferFormat::ZerberusNetcall);
}

// Short buffers of header lines and pieces of them, in which headers begin
// and break in every way the search skips over: a name inside a line that
// is the one name a header lacks, headers that lack two, lines without a
// colon (some with one past the bytes a line keeps), lone CRs and LFs,
// empty lines or none before the file's end. From every start the search
// finds what trying every position finds.
TEST(RecognisableHeader, SkippedCandidatesDecideNothing) {
    static const std::vector<std::string> kZcPieces = {"EMP: e\r\n",
                                                       "ABS: a\r\n",
                                                       "EDA: d\r\n",
                                                       "BET: b\r\n",
                                                       "MID: m\r\n",
                                                       "LEN: 3\r\n",
                                                       "x EMP: y\r\n",
                                                       "BET: x EMP: y\r\n",
                                                       "ABS: EDA: z\r\n",
                                                       "MID: BET: ABS:\r\n",
                                                       "\r\n",
                                                       "\r\n",
                                                       "nix\r\n",
                                                       std::string(300, 'y') + "EMP: q\r\n",
                                                       std::string(250, 'y') + "BET: q\r\n",
                                                       "\r",
                                                       "\n",
                                                       "\r\r\n",
                                                       "X-QV-NTP: 1\r\n",
                                                       "U-X-Mailer: x\r\n",
                                                       "Hallo",
                                                       "EMP:",
                                                       "eda:",
                                                       ":"};
    static const std::vector<std::string> kZbPieces = {"9612312359\r\n",
                                                       "x\r\n",
                                                       "\r\n",
                                                       "\n",
                                                       "\r",
                                                       "Text",
                                                       "a\nb\r\n",
                                                       "96123123\n59\r\n",
                                                       "9612312359",
                                                       "\r\n\r\n",
                                                       "\n9612312359\r\n"};
    ScratchDir dir;
    Lcg rng{23};
    for (BufferFormat format : {BufferFormat::ZConnect, BufferFormat::ZerberusNetcall}) {
        const std::vector<std::string>& pieces =
            format == BufferFormat::ZConnect ? kZcPieces : kZbPieces;
        for (int n = 0; n < 150; ++n) {
            std::string bytes;
            const std::size_t count = 4 + rng.Below(30);
            for (std::size_t i = 0; i < count; ++i) {
                bytes += pieces[rng.Below(pieces.size())];
            }
            if (rng.Below(3) == 0) {
                bytes.resize(rng.Below(bytes.size()) + 1);  // torn anywhere
            }
            SCOPED_TRACE("\"" + Shown(bytes) + "\"");
            OpenFile open(dir, bytes);
            BufferFile& file = OpenFile::File();
            const std::vector<int64_t> first = FirstFromEveryStart(format, file);
            for (int64_t from = 0; from <= static_cast<int64_t>(bytes.size()); ++from) {
                ASSERT_EQ(Found(format, file, from), first[static_cast<std::size_t>(from)])
                    << "from " << from;
            }
        }
    }
}

// A torn last message whose body is a megabyte of header lines without an
// empty line: every line is a candidate, and none can end. The search reads
// the body a bounded number of times (it took minutes when each candidate
// read its header to the file's end).
TEST(RecognisableHeader, TornBodyOfHeaderLines) {
    ScratchDir dir;
    std::string zc = kZcMessage;
    std::string zb = kZbMessage + "\r\n";
    const std::string zcLines = "EMP: e@b\r\nABS: a@p\r\nBET: b\r\n";
    while (zc.size() < (1u << 20)) {
        zc += zcLines;
        zb += "\n9612312359\n";  // lone LFs begin lines but no header line
    }
    {
        OpenFile open(dir, zc);
        EXPECT_EQ(Found(BufferFormat::ZConnect, OpenFile::File(), 1), kNoHeader);
    }
    {
        OpenFile open(dir, zb);
        EXPECT_EQ(Found(BufferFormat::ZerberusNetcall, OpenFile::File(), 1), kNoHeader);
    }
}

// Another program may cut the file while it is searched: the search ends
// at the bytes that are there, from wherever it starts.
TEST(RecognisableHeader, FileShorterThanItsRecordedSize) {
    ScratchDir dir;
    // Header lines too: the look for an empty line meets the file's end
    // before its recorded one.
    std::string lines;
    while (lines.size() < 100) {
        lines += "EMP: e\r\nABS: a\r\n";
    }
    for (BufferFormat format : {BufferFormat::ZConnect, BufferFormat::ZerberusNetcall}) {
        for (const std::string& bytes : {std::string(100, 'x'), lines}) {
            SCOPED_TRACE((format == BufferFormat::ZConnect ? "ZCONNECT " : "Zerberus ") + bytes);
            OpenFile open(dir, bytes, 1000);
            for (int64_t from = 0; from < 120; ++from) {
                EXPECT_EQ(Found(format, OpenFile::File(), from), kNoHeader) << "from " << from;
            }
        }
    }
}

}  // namespace
}  // namespace puftest
