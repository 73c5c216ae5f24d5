// Console buffer and write statements.
#include "driver/console.h"

#include <cstring>

#include "driver/ending.h"
#include "platform/platform.h"

namespace puftest {

namespace {

// Gathers output bytes in one 4096-byte buffer that all calls here share. Statements append to it,
// writing it out whenever it is full, and finish in EndStatement. A failed write ends the run at
// the caller's source location.
struct ConsoleState {
    bool decided = false;
    bool characterDevice = false;
    std::size_t pending = 0;
    uint8_t buffer[4096];
};

ConsoleState console;

// Asked once, when the first statement ends; later statements use the stored answer.
bool IsCharacterDevice() {
    if (!console.decided) {
        console.characterDevice = StandardOutputIsCharacterDevice();
        console.decided = true;
    }
    return console.characterDevice;
}

void WriteOutOrFail(Where where) {
    int error = ConsoleWriteOut();
    if (error != 0) {
        RuntimeError(error, LocationOf(where));
    }
}

void AppendOrFail(const uint8_t* data, std::size_t length, Where where) {
    while (length > 0) {
        // Testing before the copy keeps room above zero, so each pass advances. With 4090 bytes
        // pending, a ten-byte text puts in 6, writes out 4096 and leaves 4 pending.
        if (console.pending == sizeof console.buffer) {
            WriteOutOrFail(where);
        }
        std::size_t room = sizeof console.buffer - console.pending;
        std::size_t n = length < room ? length : room;
        std::memcpy(console.buffer + console.pending, data, n);
        console.pending += n;
        data += n;
        length -= n;
    }
}

void EndStatement(Where where) {
    if (IsCharacterDevice()) {
        WriteOutOrFail(where);
    }
    // Comes after the write, so on a device an interrupted run still shows the finished statement.
    CheckInterrupt();
}

constexpr uint8_t kLineEnd[2] = {13, 10};

}  // namespace

int ConsoleWriteOut() {
    std::size_t length = console.pending;
    // Reset before the write, so even after a failure the next call starts empty.
    console.pending = 0;
    return length == 0 ? 0 : WriteStandardOutput(console.buffer, length);
}

void ConsoleAppend(TextView text) {
    std::size_t room = sizeof console.buffer - console.pending;
    // Takes only what fits and drops the rest, so this never writes or fails.
    std::size_t n = text.length < room ? text.length : room;
    std::memcpy(console.buffer + console.pending, text.data, n);
    console.pending += n;
}

void ConsoleText(TextView text, Where where) {
    AppendOrFail(text.data, text.length, where);
    EndStatement(where);
}

void ConsoleLine(TextView text, Where where) {
    AppendOrFail(text.data, text.length, where);
    AppendOrFail(kLineEnd, sizeof kLineEnd, where);
    EndStatement(where);
}

void ConsoleLineEnd(Where where) {
    AppendOrFail(kLineEnd, sizeof kLineEnd, where);
    EndStatement(where);
}

void ConsoleFlush(Where where) {
    WriteOutOrFail(where);
    CheckInterrupt();
}

}  // namespace puftest
