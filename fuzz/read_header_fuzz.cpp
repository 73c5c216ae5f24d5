// Fuzz target: one header read at a file position, in either format, with two
// window capacities taken from the input. The window's capacity must never
// change what is read; the status, the size, the declared length and the
// start shape must be what the header's lines say, read here on their own;
// and the header is recognisable exactly when it is whole, of the start
// shape and, in the Zerberus format, at a line start. The walk's reads, through
// the window and where the header lies in the read-ahead block, agree with
// the whole read.
//
// Input: byte 0 bit 0 the format (1 ZCONNECT), bytes 1-2 and 3-4 the two
// capacities (little endian, mapped to 1..1000), bytes 5-6 the start offset
// (modulo the file size), the rest the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "header/header_window.h"
#include "header/length_scan.h"
#include "header/read_header.h"
#include "header/recognise.h"
#include "platform/memory/platform_memory.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "recognisable_at.h"
#include "text/text_helpers.h"

namespace {

using puftest::BufferFile;
using puftest::BufferFormat;
using puftest::MessageHeader;

constexpr std::size_t kPrefix = 7;
constexpr char kName[] = "PUFFER";

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "read_header_fuzz: %s\n", what);
    std::abort();
}

uint16_t Capacity(const uint8_t* p) {
    return static_cast<uint16_t>(1 + (p[0] | (p[1] << 8)) % 1000);
}

using puftest::HeaderRead;
using puftest::HeaderStatus;

const char* StatusName(HeaderStatus status) {
    switch (status) {
        case HeaderStatus::Valid:
            return "valid";
        case HeaderStatus::LengthOnly:
            return "length only";
        case HeaderStatus::Torn:
            return "torn";
        case HeaderStatus::Invalid:
            return "invalid";
    }
    return "?";
}

template <int N>
bool SameText(const puftest::BoundedText<N>& a, const puftest::BoundedText<N>& b) {
    return a.length == b.length && std::memcmp(a.chars, b.chars, a.length) == 0;
}

// Names the first field in which two records differ, or nullptr.
const char* FirstDifference(const MessageHeader& a, const MessageHeader& b) {
#define PUFTEST_SAME_NUMBER(field) \
    if (a.field != b.field)        \
    return #field
#define PUFTEST_SAME_TEXT(field)     \
    if (!SameText(a.field, b.field)) \
    return #field
    PUFTEST_SAME_TEXT(recipient);
    PUFTEST_SAME_TEXT(subject);
    PUFTEST_SAME_TEXT(sender);
    PUFTEST_SAME_TEXT(shortDate);
    PUFTEST_SAME_TEXT(messageId);
    PUFTEST_SAME_NUMBER(bodyLength);
#undef PUFTEST_SAME_NUMBER
#undef PUFTEST_SAME_TEXT
    return nullptr;
}

void Compare(const HeaderRead& a, const HeaderRead& b, const char* what) {
    if (a.status != b.status) {
        std::fprintf(stderr, "%s: %s vs %s\n", what, StatusName(a.status), StatusName(b.status));
        Finding("the window capacity changed the status");
    }
    if (a.status == HeaderStatus::Invalid) {
        return;  // nothing else has a meaning then
    }
    if (a.reachesFileEnd != b.reachesFileEnd) {
        Finding("the window capacity changed whether the header reaches the file's end");
    }
    // The summary shows a torn header's fields as far as they were read.
    if (const char* field = FirstDifference(a.header, b.header)) {
        std::fprintf(stderr, "%s: %s, field %s differs\n", what, StatusName(a.status), field);
        Finding("the window capacity changed the record");
    }
    if (a.headerSize != b.headerSize) {
        std::fprintf(stderr, "%s: headerSize %lld vs %lld\n", what,
                     static_cast<long long>(a.headerSize), static_cast<long long>(b.headerSize));
        Finding("the window capacity changed the header size");
    }
    if (puftest::IsWhole(a.status) && a.startShape != b.startShape) {
        Finding("the window capacity changed the start shape");
    }
}

// Where the header ends by its lines alone: a line ends at CR, an LF right
// after it belongs to the line end; ZCONNECT ends after the first empty line,
// Zerberus after the eighth. Nothing when the file ends first.
struct LineEnd {
    std::size_t end;    // first byte after the line end
    std::size_t start;  // first byte of the line
};
std::optional<LineEnd> HeaderEnd(BufferFormat format, const uint8_t* file, std::size_t size,
                                 std::size_t start) {
    std::size_t pos = start;
    for (int line = 1;; ++line) {
        std::size_t cr = pos;
        while (cr < size && file[cr] != 13) {
            ++cr;
        }
        if (cr == size) {
            return std::nullopt;
        }
        std::size_t next = cr + 1;
        if (next < size && file[next] == 10) {
            ++next;
        }
        if (format == BufferFormat::ZConnect ? cr == pos : line == 8) {
            return LineEnd{next, pos};
        }
        pos = next;
    }
}

// Whether a line that ends with its CR before the header's empty line has no
// colon among its first 255 bytes (the part of a line the header reader keeps).
bool WholeLineWithoutColon(const uint8_t* file, std::size_t size, std::size_t start) {
    std::size_t pos = start;
    for (;;) {
        std::size_t cr = pos;
        while (cr < size && file[cr] != 13) {
            ++cr;
        }
        if (cr == size || cr == pos) {
            return false;  // the line the file cut, or the empty line
        }
        const std::size_t kept = cr - pos < 255 ? cr - pos : 255;
        if (std::memchr(file + pos, ':', kept) == nullptr) {
            return true;
        }
        pos = cr + 1 < size && file[cr + 1] == 10 ? cr + 2 : cr + 1;
    }
}

// The lines of a header from `start`, each as the header reader keeps it
// (its first 255 bytes), up to the file's end: ZCONNECT up to the empty line,
// Zerberus eight of them.
std::vector<std::string> KeptLines(BufferFormat format, const uint8_t* file, std::size_t size,
                                   std::size_t start) {
    std::vector<std::string> lines;
    std::size_t pos = start;
    while (pos < size) {
        std::size_t cr = pos;
        while (cr < size && file[cr] != 13) {
            ++cr;
        }
        const std::size_t kept = cr - pos < 255 ? cr - pos : 255;
        lines.emplace_back(reinterpret_cast<const char*>(file + pos), kept);
        if (format == BufferFormat::ZConnect ? cr == pos : lines.size() == 8) {
            break;
        }
        pos = cr + 1 < size && file[cr + 1] == 10 ? cr + 2 : cr + 1;
    }
    return lines;
}

// A ZCONNECT line's name: what stands before its colon, a..z upper-cased.
std::string NameOf(const std::string& line) {
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return name;
}

bool KnownName(const std::string& name) {
    static const char* const kNames[] = {"EMP",      "ABS",      "BET",      "ROT",      "MID",
                                         "EDA",      "LEN",      "BEZ",      "MAILER",   "FILE",
                                         "DDA",      "TYP",      "PRIO",     "EB",       "STAT",
                                         "X-QV-NTP", "X-QV-ARC", "X-QV-BOX", "X-QV-PNT", "X-QV-BST",
                                         "X-QV-ATT", "X-QV-FTO", "ABR",      "BIN",      "MAL"};
    for (const char* known : kNames) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// Meaningful for a whole header. ZCONNECT: its first line begins with a name
// the parser knows and its colon, and its lines name EMP, ABS, EDA and BET.
// Zerberus: the fourth line begins with ten digits.
bool StartShape(BufferFormat format, const uint8_t* file, std::size_t size, std::size_t start) {
    const std::vector<std::string> lines = KeptLines(format, file, size, start);
    if (format == BufferFormat::ZerberusNetcall) {
        if (lines.size() < 4 || lines[3].size() < 10) {
            return false;
        }
        for (std::size_t i = 0; i < 10; ++i) {
            if (lines[3][i] < '0' || lines[3][i] > '9') {
                return false;
            }
        }
        return true;
    }
    if (lines.empty() || lines[0].find(':') == std::string::npos || !KnownName(NameOf(lines[0]))) {
        return false;
    }
    bool seen[4] = {false, false, false, false};
    static const char* const kEvery[4] = {"EMP", "ABS", "EDA", "BET"};
    for (const std::string& line : lines) {
        for (int i = 0; i < 4; ++i) {
            seen[i] = seen[i] || (line.find(':') != std::string::npos && NameOf(line) == kEvery[i]);
        }
    }
    return seen[0] && seen[1] && seen[2] && seen[3];
}

// The body length a whole header declares: Zerberus, the first 20
// characters of the eighth line, trimmed; ZCONNECT, the value of its last
// LEN line, blanks after the colon and spaces at the end left out (none: 0).
puftest::ParsedNumber DeclaredLength(BufferFormat format, const uint8_t* file, std::size_t size,
                                     std::size_t start, const LineEnd& end) {
    if (format == BufferFormat::ZerberusNetcall) {
        std::size_t lineLength = 0;
        while (file[end.start + lineLength] != 13) {
            ++lineLength;
        }
        puftest::BoundedText<20> lengthLine;
        puftest::AssignBytes(lengthLine, file + end.start, lineLength);
        return puftest::ParseInt32(puftest::TrimView(lengthLine));
    }
    puftest::ParsedNumber number{};
    for (const std::string& line : KeptLines(format, file, size, start)) {
        if (line.empty() || NameOf(line) != "LEN") {
            continue;
        }
        std::size_t begin = line.find(':') + 1;
        while (begin < line.size() && (line[begin] == ' ' || line[begin] == '\t')) {
            ++begin;
        }
        std::size_t last = line.size();
        while (last > begin && line[last - 1] == ' ') {
            --last;
        }
        const std::string value = line.substr(begin, last - begin);
        number = puftest::ParseInt32(puftest::TextView{
            reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint8_t>(value.size())});
    }
    return number;
}

// The header window of every read here, as large as the largest.
uint8_t window[puftest::kZConnectWindow];

HeaderRead Read(BufferFile& file, BufferFormat format, std::optional<uint16_t> capacity,
                int64_t start) {
    HeaderRead r;
    // A record left over from another header: the read must clear it.
    std::memset(static_cast<void*>(&r.header), 0xA5, sizeof r.header);
    r.startShape = true;
    file.position = start;
    if (capacity) {
        if (!puftest::ReadHeaderWithCapacity(format, file, window, *capacity, r).ok()) {
            Finding("a header read failed");
        }
    } else if (!puftest::ReadHeader(format, file, window, r).ok()) {
        Finding("a header read failed");
    }
    return r;
}

BufferFile& FreshFile(std::size_t size) {
    static BufferFile file;  // its read-ahead block is too large for the stack
    puftest::FileHandle handle;
    if (puftest::OpenForReading(reinterpret_cast<const uint8_t*>(kName), sizeof kName - 1,
                                &handle) != 0) {
        Finding("the memory file cannot be opened");
    }
    puftest::AttachBufferFile(file, handle, static_cast<int64_t>(size));
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size <= kPrefix) {
        return 0;
    }
    const BufferFormat format =
        (data[0] & 1) != 0 ? BufferFormat::ZConnect : BufferFormat::ZerberusNetcall;
    const uint16_t first = Capacity(data + 1);
    uint16_t second = Capacity(data + 3);
    if (second == first) {
        second = static_cast<uint16_t>(first % 1000 + 1);
    }
    const uint8_t* bytes = data + kPrefix;
    const std::size_t fileSize = size - kPrefix;
    const std::size_t start = static_cast<std::size_t>(data[5] | (data[6] << 8)) % fileSize;
    puftest::memory::ResetPlatform(kName, bytes, fileSize, nullptr, 0);

    // The same file record for the first two reads, so the second one meets
    // the read-ahead block the first one left, as the walk's reads do.
    BufferFile& file = FreshFile(fileSize);
    const HeaderRead a = Read(file, format, first, static_cast<int64_t>(start));
    const HeaderRead b = Read(file, format, second, static_cast<int64_t>(start));
    const HeaderRead full =
        Read(FreshFile(fileSize), format, std::nullopt, static_cast<int64_t>(start));
    Compare(a, b, "two capacities");
    Compare(a, full, "capacity against the full window");

    // The walk's read stores only the length, but must see the header as the
    // whole read does.
    BufferFile& walkFile = FreshFile(fileSize);
    walkFile.position = static_cast<int64_t>(start);
    static HeaderRead walk;
    if (!puftest::ReadHeaderWithCapacity(format, walkFile, window, second, walk,
                                         puftest::ReadFor::Walk)
             .ok()) {
        Finding("a header read failed");
    }
    if (walk.status != a.status || walk.headerSize != a.headerSize ||
        walk.reachesFileEnd != a.reachesFileEnd || walk.header.bodyLength != a.header.bodyLength) {
        Finding("the walk's read differs from the whole read");
    }
    // Where a repair would write a new length, also from the walk's read.
    if (puftest::IsWhole(a.status) &&
        (walk.lengthLineStart != a.lengthLineStart || walk.lengthLineCr != a.lengthLineCr ||
         walk.lastLineStart != a.lastLineStart)) {
        Finding("the walk's read places the length line differently");
    }
    // The walk's reads where the header lies in the read-ahead block: the
    // same pass over the block read from the file's start. The header read
    // for the walk agrees with the whole read; the walk's run takes it only
    // when the whole read moves the walk on, and leaves the file as that read
    // does.
    BufferFile& blockFile = FreshFile(fileSize);
    const uint8_t* shown = nullptr;
    std::size_t got = 0;
    if (puftest::ViewBlockAt(blockFile, 0, &shown, &got) != 0) {
        Finding("a block read failed");
    }
    blockFile.position = static_cast<int64_t>(start);
    static HeaderRead inBlock;
    if (!puftest::ReadHeader(format, blockFile, window, inBlock, puftest::ReadFor::Walk).ok()) {
        Finding("a header read failed");
    }
    if (inBlock.status != a.status || inBlock.headerSize != a.headerSize ||
        inBlock.reachesFileEnd != a.reachesFileEnd ||
        inBlock.header.bodyLength != a.header.bodyLength ||
        (puftest::IsWhole(a.status) &&
         (inBlock.lengthLineStart != a.lengthLineStart || inBlock.lengthLineCr != a.lengthLineCr ||
          inBlock.lastLineStart != a.lastLineStart))) {
        Finding("the walk's read in the block differs from the whole read");
    }
    const int64_t afterRead = blockFile.position;
    blockFile.position = -1;
    puftest::WalkRun run{.position = static_cast<int64_t>(start)};
    const int64_t walked = puftest::WalkHeadersInBlock(format, blockFile, 1, run);
    const int64_t windowEnd = static_cast<int64_t>(start) + puftest::HeaderWindowCapacity(format);
    if (walked == 1) {
        if (!puftest::MovesOn(a) || run.lastStart != static_cast<int64_t>(start) ||
            run.lastHeaderSize != a.headerSize ||
            run.position != run.lastStart + a.headerSize + a.header.bodyLength) {
            Finding("the walk's run took a header the whole read does not move on from");
        }
        if (blockFile.position != afterRead || blockFile.position != windowEnd) {
            Finding("the walk's run left the file elsewhere than the read");
        }
    } else if (walked != 0 || blockFile.position != -1 ||
               run.position != static_cast<int64_t>(start)) {
        Finding("a walk's run that read nothing moved the file");
    }

    // Each form of the one-pass read the processor runs, not only the one the
    // walk took: where it takes the header, it reads it as the whole read does.
    for (const puftest::ScanForm form : {puftest::ScanForm::Baseline, puftest::ScanForm::Avx2}) {
        if (!puftest::ProcessorRunsScanForm(form)) {
            continue;
        }
        // The walk's run of one header in this form: taken exactly when the
        // single read takes it, finds it Valid and moves on from it.
        const uint16_t capacity = puftest::HeaderWindowCapacity(format);
        if (fileSize - start >= capacity) {
            puftest::LengthScan one;
            const bool taken =
                puftest::ScanHeaderForLengthIn(form, format, bytes + start, capacity, one) &&
                one.status == HeaderStatus::Valid && one.headerSize + one.bodyLength > 0;
            puftest::WalkRun formRun{.position = static_cast<int64_t>(start)};
            const int64_t formWalked = puftest::ScanHeadersForLengthIn(
                form, format, bytes, 0, capacity, static_cast<int64_t>(fileSize - capacity), 1,
                formRun);
            if (formWalked != (taken ? 1 : 0) ||
                (taken && formRun.position !=
                              static_cast<int64_t>(start) + one.headerSize + one.bodyLength)) {
                Finding("a form's run of headers differs from its read of one");
            }
        }
        const std::size_t stretch = fileSize - start < 1000 ? fileSize - start : 1000;
        puftest::LengthScan scan;
        if (!puftest::ScanHeaderForLengthIn(form, format, bytes + start, stretch, scan)) {
            continue;
        }
        if (a.reachesFileEnd || scan.status != a.status || scan.headerSize != a.headerSize) {
            Finding("a form of the one-pass read sees the header differently");
        }
        if (puftest::IsWhole(a.status) &&
            (scan.bodyLength != a.header.bodyLength || scan.lengthLineStart != a.lengthLineStart ||
             scan.lengthLineCr != a.lengthLineCr || scan.lastLineStart != a.lastLineStart)) {
            Finding("a form of the one-pass read places the length line differently");
        }
    }

    const std::optional<LineEnd> end = HeaderEnd(format, bytes, fileSize, start);
    const bool whole = puftest::IsWhole(a.status);
    if (whole && a.startShape != StartShape(format, bytes, fileSize, start)) {
        Finding("the start shape differs from the header's lines");
    }
    // A recognisable header is a whole one of the start shape; a Zerberus
    // one also begins a line.
    const bool lineStart =
        start == 0 || bytes[start - 1] == 10 || (bytes[start - 1] == 13 && bytes[start] != 10);
    if (puftest::testing::IsRecognisableHeaderAt(format, FreshFile(fileSize),
                                                 static_cast<int64_t>(start)) !=
        (whole && a.startShape && (format == BufferFormat::ZConnect || lineStart))) {
        Finding("recognisable differs from whole, start shape and line start");
    }
    if (a.status == HeaderStatus::Torn &&
        static_cast<std::size_t>(a.headerSize) != fileSize - start) {
        Finding("a torn header whose size does not reach the file's end");
    }
    if (!end || end->end >= fileSize) {
        // Reading consumed the file's last byte inside the header, unless a
        // broken line stopped it before.
        if (a.status != HeaderStatus::Invalid && !a.reachesFileEnd) {
            Finding("a header the file ends in that does not reach the file's end");
        }
        if (!end && whole) {
            Finding("whole although the file ends before the header's last line does");
        }
        if (end && a.status == HeaderStatus::Torn) {
            Finding("torn although the header's last line ends with the file");
        }
        if (whole && static_cast<std::size_t>(a.headerSize) != fileSize - start) {
            Finding("a header whole at the file's end whose size does not reach it");
        }
        if (format == BufferFormat::ZerberusNetcall && !end && a.status != HeaderStatus::Torn) {
            // Eight unnamed lines have no form to break before the length line.
            Finding("Zerberus header cut by the file's end not taken as torn");
        }
        if (format == BufferFormat::ZConnect && a.status != HeaderStatus::Invalid &&
            WholeLineWithoutColon(bytes, fileSize, start)) {
            Finding("a whole line without a colon passed as well formed");
        }
        return 0;
    }
    if (a.reachesFileEnd) {
        Finding("a header that ends before the file's end reaches it");
    }
    if (whole && static_cast<std::size_t>(a.headerSize) != end->end - start) {
        std::fprintf(stderr, "headerSize %lld, lines end after %zu bytes\n",
                     static_cast<long long>(a.headerSize), end->end - start);
        Finding("header size differs from the lines' end");
    }
    if (a.status == HeaderStatus::Torn) {
        Finding("torn although the file goes on after the header");
    }
    // Nothing but a line without a colon (ZCONNECT) can make a header that
    // ends before the file does invalid, and nothing but the length line a
    // length-only one.
    const bool wellFormed =
        format == BufferFormat::ZerberusNetcall || !WholeLineWithoutColon(bytes, fileSize, start);
    if ((a.status != HeaderStatus::Invalid) != wellFormed) {
        Finding("validity differs from the header's lines");
    }
    if (whole) {
        const puftest::ParsedNumber number = DeclaredLength(format, bytes, fileSize, start, *end);
        if ((a.status == HeaderStatus::Valid) != (number.errorPosition == 0)) {
            Finding("valid or length only differs from the length line");
        }
        if (a.status == HeaderStatus::Valid && a.header.bodyLength != number.value) {
            Finding("body length differs from the length line");
        }
    }
    return 0;
}
