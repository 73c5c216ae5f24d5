// Format detection: the four ZCONNECT prefixes in the first header block.
#include "detect/detect_format.h"

#include <cstring>

#include "base/console.h"
#include "base/ending.h"
#include "base/format_lines.h"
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
    return !HaveByte(reader) || EndsText(reader.buffer[reader.pos]);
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
        const uint8_t* eot = TextEndIn(start, run);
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
        ++reader.pos;  // the CR may have been the block's last byte
        if (HaveByte(reader)) {
            reader.pos += ClosingLf(reader.buffer + reader.pos, reader.fill - reader.pos);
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
    FormatLines lines;
    while (!lines.decided && HaveByte(reader)) {
        reader.pos += FeedFormatLines(lines, reader.buffer + reader.pos, reader.fill - reader.pos);
    }
    // The empty line's CR was a block's last byte: its LF is in the next.
    if (lines.decided && lines.afterCr && HaveByte(reader)) {
        reader.pos += ClosingLf(reader.buffer + reader.pos, reader.fill - reader.pos);
    }
    return DecidedFormat(lines);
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
