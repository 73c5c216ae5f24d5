// Format detection: the four ZCONNECT prefixes in the first header block.
#include "detect/detect_format.h"

#include <cstring>

#include "format/format_lines.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

Outcome ReadBlock(TextReader& reader, std::size_t* got) {
    PUFTEST_RETURN_IF_INTERRUPTED();
    PUFTEST_RETURN_IF_FAILED(ViewBlockAt(reader.source, reader.offset, &reader.buffer, got));
    return Succeeded();
}

// Makes sure a byte is in the buffer unless the file has ended.
bool HaveByte(TextReader& reader) {
    if (reader.pos < reader.fill) {
        return true;
    }
    if (reader.fileEnded) {
        return false;
    }
    reader.offset += static_cast<int64_t>(reader.fill);
    reader.fill = 0;
    reader.pos = 0;
    std::size_t got = 0;
    reader.source.handle = reader.file;
    reader.failure = ReadBlock(reader, &got);
    reader.fill = got;
    if (got == 0 || !reader.failure.ok()) {
        // A failure ends the text as the file's end does; the caller hands
        // it on.
        reader.fill = 0;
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

TextReader& FreshReader(TextReader& reader) {
    reader.file = FileHandle{};
    reader.offset = 0;
    reader.fill = 0;
    reader.pos = 0;
    reader.fileEnded = false;
    reader.failure = Succeeded();
    return reader;
}

}  // namespace

Outcome DecideFileFormat(TextReader& memory, FileHandle file, BufferFormat* format) {
    TextReader& reader = FreshReader(memory);
    reader.file = file;
    *format = DecideFormat(reader);
    PUFTEST_RETURN_IF_NOT_OK(reader.failure);
    PUFTEST_RETURN_IF_FAILED(CloseFile(file));
    return Succeeded();
}

}  // namespace puftest
