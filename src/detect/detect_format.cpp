// Format detection: the four ZCONNECT prefixes in the first header block.
#include "detect/detect_format.h"

#include <cstring>

#include "base/console.h"
#include "base/ending.h"
#include "base/messages.h"
#include "text/byte_scan.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

// Makes sure a byte is in the buffer unless the file has ended.
bool HaveByte(TextReader& reader) {
    if (reader.pos < reader.fill) {
        return true;
    }
    if (reader.fileEnded) {
        return false;
    }
    EndIfInterrupted();
    reader.offset += static_cast<int64_t>(reader.fill);
    reader.fill = 0;
    reader.pos = 0;
    std::size_t got = 0;
    reader.source.handle = reader.file;
    EndIfFailed(ViewBlockAt(reader.source, reader.offset, &reader.buffer, &got));
    reader.fill = got;
    if (got == 0) {
        reader.fileEnded = true;
        return false;
    }
    return true;
}

bool AtByte(TextReader& reader, uint8_t value) {
    return HaveByte(reader) && reader.buffer[reader.pos] == value;
}

}  // namespace

bool AtEndOfText(TextReader& reader) {
    return !HaveByte(reader) || reader.buffer[reader.pos] == kCtrlZ;
}

namespace {

// Reads one line, keeping its first `capacity` bytes: the runs up to the next
// CR or Ctrl-Z are found with memchr, block by block.
void ReadLineBytes(TextReader& reader, uint8_t* target, std::size_t capacity, std::size_t* length) {
    std::size_t n = 0;
    while (HaveByte(reader)) {
        const uint8_t* start = reader.buffer + reader.pos;
        const std::size_t available = reader.fill - reader.pos;
        const auto* cr = static_cast<const uint8_t*>(std::memchr(start, kCr, available));
        std::size_t run = cr == nullptr ? available : static_cast<std::size_t>(cr - start);
        const auto* eot = static_cast<const uint8_t*>(std::memchr(start, kCtrlZ, run));
        const bool ends = cr != nullptr || eot != nullptr;
        if (eot != nullptr) {
            run = static_cast<std::size_t>(eot - start);
        }
        const std::size_t keep = run < capacity - n ? run : capacity - n;
        std::memcpy(target + n, start, keep);
        n += keep;
        reader.pos += run;
        if (ends) {
            break;
        }
    }
    *length = n;
    if (AtByte(reader, kCr)) {
        ++reader.pos;
        if (AtByte(reader, kLf)) {
            ++reader.pos;
        }
    }
}

}  // namespace

void ReadTextLine(TextReader& reader, Text& line) {
    std::size_t length = 0;
    ReadLineBytes(reader, line.chars, Text::capacity, &length);
    line.length = static_cast<uint8_t>(length);
}

namespace {

constexpr std::size_t kPrefixLength = 4;

// Marks which of the four prefixes a line of `length` bytes begins with.
void NotePrefix(const uint8_t* line, std::size_t length, bool (&seen)[4]) {
    static constexpr const char* kPrefixes[4] = {"EMP:", "ABS:", "EDA:", "BET:"};
    // Only ':' upper-cases to ':', so most lines are passed over on one byte.
    if (length < kPrefixLength || line[kPrefixLength - 1] != ':') {
        return;
    }
    uint8_t head[kPrefixLength];
    for (std::size_t i = 0; i < kPrefixLength; ++i) {
        head[i] = UpCase(line[i]);
    }
    for (int i = 0; i < 4; ++i) {
        if (std::memcmp(head, kPrefixes[i], kPrefixLength) == 0) {
            seen[i] = true;
            return;
        }
    }
}

// Steps over the lines that lie whole inside the block up to `limit`, finding
// their CRs 64 bytes at a time; stops at the first empty line (true, past
// it) or where fewer than 64 bytes are left, leaving the rest to the caller.
bool ScanWholeLines(TextReader& reader, std::size_t limit, bool (&seen)[4]) {
    const uint8_t* block = reader.buffer;
    std::size_t lineStart = reader.pos;
    for (std::size_t chunk = reader.pos; chunk + kMaskChunk <= limit; chunk += kMaskChunk) {
        uint64_t mask = ByteMask64(block + chunk, kCr);
        while (mask != 0) {
            const std::size_t cr = chunk + static_cast<std::size_t>(LowestBit(mask));
            mask &= mask - 1;
            if (cr < lineStart) {
                continue;  // the LF after a CR is never a CR; this cannot happen twice
            }
            if (cr + 1 >= reader.fill) {
                reader.pos = lineStart;
                return false;  // whether an LF follows is in the next block
            }
            const std::size_t length = cr - lineStart;
            NotePrefix(block + lineStart, length, seen);
            lineStart = cr + 1 + (block[cr + 1] == kLf ? 1 : 0);
            if (length == 0) {
                reader.pos = lineStart;
                return true;
            }
        }
    }
    reader.pos = lineStart;
    return false;
}

}  // namespace

BufferFormat DecideFormat(TextReader& reader) {
    // Only a line's first four characters decide. A Zerberus buffer whose
    // bodies hold no empty line is read to its end, so the lines that lie
    // whole inside the block are taken where they lie, with one search for
    // the text's end per block; only a line across the block's end goes
    // through the line reader.
    bool seen[4] = {false, false, false, false};
    while (!AtEndOfText(reader)) {
        const uint8_t* block = reader.buffer;
        const auto* eot = static_cast<const uint8_t*>(
            std::memchr(block + reader.pos, kCtrlZ, reader.fill - reader.pos));
        const std::size_t limit =
            eot == nullptr ? reader.fill : static_cast<std::size_t>(eot - block);
        bool emptyLine = ScanWholeLines(reader, limit, seen);
        while (!emptyLine && reader.pos < limit) {
            const uint8_t* start = block + reader.pos;
            const auto* cr =
                static_cast<const uint8_t*>(std::memchr(start, kCr, limit - reader.pos));
            // The byte after the CR must be in the block to tell an LF.
            if (cr == nullptr || static_cast<std::size_t>(cr - block) + 1 >= reader.fill) {
                break;
            }
            const auto length = static_cast<std::size_t>(cr - start);
            NotePrefix(start, length, seen);
            reader.pos = static_cast<std::size_t>(cr - block) + 1;
            if (block[reader.pos] == kLf) {
                ++reader.pos;
            }
            if (length == 0) {
                emptyLine = true;
                break;
            }
        }
        if (emptyLine) {
            break;
        }
        if (reader.pos >= limit) {
            continue;  // at the text's end, or on to the next block
        }
        uint8_t head[kPrefixLength];
        std::size_t length = 0;
        ReadLineBytes(reader, head, kPrefixLength, &length);
        if (length == 0) {
            break;
        }
        NotePrefix(head, length, seen);
    }
    return seen[0] && seen[1] && seen[2] && seen[3] ? BufferFormat::ZConnect
                                                    : BufferFormat::ZerberusNetcall;
}

namespace {

// Holds a block of kReadAheadSize, too large for the stack, which may be
// small (ulimit -s). At namespace scope it is set up before the run, with no
// guard to test on the way in; each detection starts it afresh.
TextReader detectionReader;

TextReader& FreshReader() {
    TextReader& reader = detectionReader;
    reader.file = FileHandle{};
    reader.offset = 0;
    reader.fill = 0;
    reader.pos = 0;
    reader.fileEnded = false;
    return reader;
}

}  // namespace

BufferFormat DetectFormat(FileName name) {
    TextReader& reader = FreshReader();
    const int error = OpenForReading(name.chars, name.length, &reader.file);
    if (error != 0) {
        EndIfInterrupted();
        // Another run is changing it: it is there, only not to be read now.
        if (error == kErrorInUse) {
            RefuseInUse();
        }
        FatalErrorWithName(View(messages::kFileMissing), name);
    }
    BufferFormat format = DecideFormat(reader);
    EndIfFailed(CloseFile(reader.file));
    const char* formatName = messages::kZConnect;
    switch (format) {
        case BufferFormat::ZConnect:
            formatName = messages::kZConnect;
            break;
        case BufferFormat::ZerberusNetcall:
            formatName = messages::kZerberus;
            break;
    }
    ConsoleText(View(messages::kFormatLabel));
    ConsoleLine(View(formatName));
    return format;
}

}  // namespace puftest
