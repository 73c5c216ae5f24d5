// Format detection: the four ZCONNECT prefixes in the first header block.
#include "detect/detect_format.h"

#include <cstring>

#include "base/console.h"
#include "base/ending.h"
#include "base/globals.h"
#include "base/messages.h"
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
    EndIfFailed(ReadAt(reader.file, reader.offset, reader.buffer, sizeof reader.buffer, &got));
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

BufferFormat DecideFormat(TextReader& reader) {
    // Only a line's first four characters decide, so only they are kept.
    static constexpr const char* kPrefixes[4] = {"EMP:", "ABS:", "EDA:", "BET:"};
    constexpr std::size_t kPrefixLength = 4;
    bool seen[4] = {false, false, false, false};
    std::size_t length = 1;  // non-empty, so the first line is read
    while (!AtEndOfText(reader) && length != 0) {
        uint8_t head[kPrefixLength];
        ReadLineBytes(reader, head, kPrefixLength, &length);
        if (length < kPrefixLength) {
            continue;
        }
        for (uint8_t& c : head) {
            c = UpCase(c);
        }
        for (int i = 0; i < 4; ++i) {
            if (std::memcmp(head, kPrefixes[i], kPrefixLength) == 0) {
                seen[i] = true;
                break;
            }
        }
    }
    return seen[0] && seen[1] && seen[2] && seen[3] ? BufferFormat::ZConnect
                                                    : BufferFormat::ZerberusNetcall;
}

void DetectFormat() {
    TextReader reader;
    if (OpenForReading(bufferFileName.chars, bufferFileName.length, &reader.file) != 0) {
        EndIfInterrupted();
        FatalErrorWithName(View(messages::kFileMissing), bufferFileName);
    }
    BufferFormat format = DecideFormat(reader);
    EndIfFailed(CloseFile(reader.file));
    bufferFormat = format;
    const char* name = messages::kZConnect;
    switch (format) {
        case BufferFormat::ZConnect:
            name = messages::kZConnect;
            break;
        case BufferFormat::ZerberusNetcall:
            name = messages::kZerberus;
            break;
    }
    ConsoleText(View(messages::kFormatLabel));
    ConsoleLine(View(name));
}

}  // namespace puftest
