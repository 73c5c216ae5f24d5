// The console's output buffer.
#include "base/console_buffer.h"

#include <cstring>

#include "platform/platform.h"

namespace puftest {

namespace {

struct ConsoleState {
    bool decided = false;
    bool characterDevice = false;
    std::size_t pending = 0;
    uint8_t buffer[4096];
};

ConsoleState console;

}  // namespace

bool ConsoleIsCharacterDevice() {
    if (!console.decided) {
        console.characterDevice = StandardOutputIsCharacterDevice();
        console.decided = true;
    }
    return console.characterDevice;
}

int ConsoleWriteOut() {
    std::size_t length = console.pending;
    console.pending = 0;
    return length == 0 ? 0 : WriteStandardOutput(console.buffer, length);
}

int ConsoleAppend(TextView text) {
    const uint8_t* data = text.data;
    std::size_t length = text.length;
    while (length > 0) {
        if (console.pending == sizeof console.buffer) {
            if (int error = ConsoleWriteOut(); error != 0) {
                return error;
            }
        }
        std::size_t room = sizeof console.buffer - console.pending;
        std::size_t n = length < room ? length : room;
        std::memcpy(console.buffer + console.pending, data, n);
        console.pending += n;
        data += n;
        length -= n;
    }
    return 0;
}

}  // namespace puftest
