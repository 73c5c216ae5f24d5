// The console's output buffer.
#include "base/console_buffer.h"

#include <cstring>

#include "platform/platform.h"
#include "text/cp437.h"

namespace puftest {

namespace {

struct ConsoleState {
    bool decided = false;
    bool characterDevice = false;
    ConsoleForm form = ConsoleForm::Bytes;
    std::size_t pending = 0;
    uint8_t buffer[4096];
};

ConsoleState console;

void Decide() {
    if (!console.decided) {
        console.characterDevice = StandardOutputIsCharacterDevice();
        console.form = StandardOutputForm();
        console.decided = true;
    }
}

// The texts stay code page 437 bytes; a terminal that expects UTF-8 or a
// console that takes UTF-16 gets their characters, converted here on the way
// out. Bytes 0..127 pass unchanged, so CR, LF, the bell and the counter's
// backspaces stay the control bytes they are.
int WriteConverted(const uint8_t* data, std::size_t length) {
    constexpr std::size_t kPiece = 1024;
    while (length > 0) {
        const std::size_t n = length < kPiece ? length : kPiece;
        int error = 0;
        if (console.form == ConsoleForm::Utf8) {
            uint8_t utf8[kPiece * kMaxUtf8PerCp437];
            std::size_t fill = 0;
            for (std::size_t i = 0; i < n; ++i) {
                fill += Cp437ToUtf8(data[i], utf8 + fill);
            }
            error = WriteStandardOutput(utf8, fill);
        } else {
            uint16_t utf16[kPiece];
            for (std::size_t i = 0; i < n; ++i) {
                utf16[i] = UnicodeOfCp437(data[i]);
            }
            error = WriteStandardOutputUtf16(utf16, n);
        }
        if (error != 0) {
            return error;
        }
        data += n;
        length -= n;
    }
    return 0;
}

}  // namespace

bool ConsoleIsCharacterDevice() {
    Decide();
    return console.characterDevice;
}

int ConsoleWriteOut() {
    Decide();
    std::size_t length = console.pending;
    console.pending = 0;
    if (length == 0) {
        return 0;
    }
    return console.form == ConsoleForm::Bytes ? WriteStandardOutput(console.buffer, length)
                                              : WriteConverted(console.buffer, length);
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
