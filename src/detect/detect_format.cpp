// Format detection: the four ZCONNECT prefixes in the first header block.
#include "detect/detect_format.h"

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

void ReadTextLine(TextReader& reader, Text& line) {
    line.length = 0;
    while (!AtEndOfText(reader) && reader.buffer[reader.pos] != kCr) {
        if (line.length < Text::capacity) {
            line.chars[line.length++] = reader.buffer[reader.pos];
        }
        ++reader.pos;
    }
    if (AtByte(reader, kCr)) {
        ++reader.pos;
        if (AtByte(reader, kLf)) {
            ++reader.pos;
        }
    }
}

BufferFormat DecideFormat(TextReader& reader) {
    static constexpr const char* kPrefixes[4] = {"EMP:", "ABS:", "EDA:", "BET:"};
    bool seen[4] = {false, false, false, false};
    Text line = MakeText(View("*"));  // non-empty, so the first line is read
    while (!AtEndOfText(reader) && line.length != 0) {
        ReadTextLine(reader, line);
        UpperCaseInPlace(line);
        Text head = Left(line, 4);
        for (int i = 0; i < 4; ++i) {
            if (head == MakeText(View(kPrefixes[i]))) {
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
