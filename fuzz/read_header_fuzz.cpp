// Fuzz target: one header read at a file position, in either format, with two
// window capacities taken from the input. The window's capacity must never
// change what is read, and a valid header must end where its lines say.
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

#include "header/buffer_file.h"
#include "header/header_window.h"
#include "header/read_header.h"
#include "platform/memory/platform_memory.h"
#include "platform/platform.h"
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

// What a read gave, in three flags: a valid header the file goes on after;
// what the file's end left of one (whole, with its length converted; or
// torn).
struct AtFileEnd {
    bool whole = false;
    bool torn = false;
};
struct Reading {
    int64_t headerSize = 0;
    MessageHeader header;
    bool valid = false;
    AtFileEnd atEnd;
    puftest::HeaderStatus status = puftest::HeaderStatus::Invalid;
};

template <int N>
bool SameText(const puftest::BoundedText<N>& a, const puftest::BoundedText<N>& b) {
    return a == b;
}

// Names the first field in which two records differ, or nullptr.
const char* FirstDifference(const MessageHeader& a, const MessageHeader& b) {
#define PUFTEST_SAME_NUMBER(field) \
    if (a.field != b.field)        \
    return #field
#define PUFTEST_SAME_TEXT(field)     \
    if (!SameText(a.field, b.field)) \
    return #field
    PUFTEST_SAME_NUMBER(netType);
    PUFTEST_SAME_NUMBER(archiveFlag);
    PUFTEST_SAME_TEXT(recipient);
    PUFTEST_SAME_TEXT(subject);
    PUFTEST_SAME_TEXT(sender);
    PUFTEST_SAME_TEXT(shortDate);
    PUFTEST_SAME_TEXT(date);
    PUFTEST_SAME_TEXT(route);
    PUFTEST_SAME_TEXT(messageId);
    PUFTEST_SAME_TEXT(reference);
    PUFTEST_SAME_TEXT(contentType);
    PUFTEST_SAME_NUMBER(bodyLength);
    PUFTEST_SAME_TEXT(realName);
    PUFTEST_SAME_TEXT(mailer);
    PUFTEST_SAME_TEXT(fileName);
    PUFTEST_SAME_TEXT(fileDate);
    PUFTEST_SAME_NUMBER(priority);
    PUFTEST_SAME_TEXT(boxName);
    PUFTEST_SAME_TEXT(pointName);
    PUFTEST_SAME_TEXT(bstText);
    PUFTEST_SAME_NUMBER(attributes);
    PUFTEST_SAME_TEXT(ftoText);
#undef PUFTEST_SAME_NUMBER
#undef PUFTEST_SAME_TEXT
    return nullptr;
}

void Compare(const Reading& a, const Reading& b, const char* what) {
    if (a.status != b.status) {
        Finding("the window capacity changed the header's status");
    }
    if (a.valid != b.valid) {
        std::fprintf(stderr, "%s: valid %d vs %d\n", what, a.valid, b.valid);
        Finding("the window capacity changed the validity");
    }
    if (a.atEnd.torn != b.atEnd.torn || a.atEnd.whole != b.atEnd.whole) {
        Finding("the window capacity changed what the file's end left of the header");
    }
    if (a.atEnd.torn) {
        // The summary shows a torn header's fields as far as they were read.
        if (const char* field = FirstDifference(a.header, b.header)) {
            std::fprintf(stderr, "%s: torn, field %s differs\n", what, field);
            Finding("the window capacity changed the torn header's record");
        }
    }
    if (!a.valid && !a.atEnd.whole) {
        return;  // neither headerSize nor the record has a meaning then
    }
    if (a.headerSize != b.headerSize) {
        std::fprintf(stderr, "%s: headerSize %lld vs %lld\n", what,
                     static_cast<long long>(a.headerSize), static_cast<long long>(b.headerSize));
        Finding("the window capacity changed the header size");
    }
    if (const char* field = FirstDifference(a.header, b.header)) {
        std::fprintf(stderr, "%s: field %s differs\n", what, field);
        Finding("the window capacity changed the record");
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

Reading Read(BufferFile& file, BufferFormat format, std::optional<uint16_t> capacity,
             int64_t start) {
    puftest::HeaderRead read;
    file.position = start;
    if (capacity) {
        puftest::ReadHeaderWithCapacity(format, file, *capacity, read);
    } else {
        puftest::ReadHeader(format, file, read);
    }
    Reading r;
    r.headerSize = read.headerSize;
    r.header = read.header;
    r.status = read.status;
    const bool converted = read.status == puftest::HeaderStatus::Valid;
    r.valid = converted && !read.reachesFileEnd;
    r.atEnd.whole = converted && read.reachesFileEnd;
    r.atEnd.torn = read.status == puftest::HeaderStatus::Torn;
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
    const Reading a = Read(file, format, first, static_cast<int64_t>(start));
    const Reading b = Read(file, format, second, static_cast<int64_t>(start));
    const Reading full =
        Read(FreshFile(fileSize), format, std::nullopt, static_cast<int64_t>(start));
    Compare(a, b, "two capacities");
    Compare(a, full, "capacity against the full window");

    const std::optional<LineEnd> end = HeaderEnd(format, bytes, fileSize, start);
    if (!end || end->end >= fileSize) {
        // Reading consumed the file's last byte inside the header.
        if (a.valid) {
            Finding("valid although the file ends inside the header");
        }
        if (!end && a.atEnd.whole) {
            Finding("whole although the file ends before the header's last line does");
        }
        if (end && a.atEnd.torn) {
            Finding("torn although the header's last line ends with the file");
        }
        if (a.atEnd.whole && static_cast<std::size_t>(a.headerSize) != fileSize - start) {
            Finding("a header whole at the file's end whose size does not reach it");
        }
        if (format == BufferFormat::ZerberusNetcall && !end && !a.atEnd.torn) {
            // Eight unnamed lines have no form to break before the length line.
            Finding("Zerberus header cut by the file's end not taken as torn");
        }
        if (format == BufferFormat::ZConnect && (a.atEnd.torn || a.atEnd.whole) &&
            WholeLineWithoutColon(bytes, fileSize, start)) {
            Finding("a whole line without a colon passed as well formed");
        }
        return 0;
    }
    if (a.valid && static_cast<std::size_t>(a.headerSize) != end->end - start) {
        std::fprintf(stderr, "headerSize %lld, lines end after %zu bytes\n",
                     static_cast<long long>(a.headerSize), end->end - start);
        Finding("header size differs from the lines' end");
    }
    if (format == BufferFormat::ZerberusNetcall) {
        // Nothing but the length line can make a complete Zerberus header
        // invalid: its first 20 characters, trimmed, must convert.
        std::size_t lineLength = 0;
        while (bytes[end->start + lineLength] != 13) {
            ++lineLength;
        }
        puftest::BoundedText<20> lengthLine;
        puftest::AssignBytes(lengthLine, bytes + end->start, lineLength);
        const puftest::ParsedNumber number = puftest::ParseInt32(puftest::Trim(lengthLine));
        if (a.valid != (number.errorPosition == 0)) {
            Finding("Zerberus validity differs from the length line");
        }
        if (a.valid && a.header.bodyLength != number.value) {
            Finding("Zerberus body length differs from the length line");
        }
    }
    return 0;
}
