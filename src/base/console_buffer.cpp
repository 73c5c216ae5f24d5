// The console's output buffer.
#include "base/console_buffer.h"

#include <cstring>

#include "platform/platform.h"
#include "text/cp437.h"

namespace puftest {

namespace {

constexpr std::size_t kBufferSize = 4096;

// A standard stream and the form it takes.
struct Stream {
    ConsoleForm form;
    int (*writeBytes)(const uint8_t*, std::size_t);
    int (*writeUnits)(const uint16_t*, std::size_t);
};

// The converted form of one piece of text.
constexpr std::size_t kPiece = 1024;
constexpr std::size_t kMaxBytesPerCp437 =
    kMaxUtf8PerCp437 > kMaxCodesetBytes ? kMaxUtf8PerCp437 : kMaxCodesetBytes;
union ConvertedPiece {
    uint8_t bytes[kPiece * kMaxBytesPerCp437];
    uint16_t utf16[kPiece];
};

struct ConsoleState {
    bool decided = false;
    bool characterDevice = false;
    bool terminal = false;
    Stream output{ConsoleForm::Bytes, WriteStandardOutput, WriteStandardOutputUtf16};
    std::size_t pending = 0;
    uint8_t buffer[kBufferSize];
    // One bit per byte of the buffer: set where a control byte of data is to
    // be drawn as its character. Marks are set only on a terminal that takes
    // characters, and cleared with the text they belong to.
    uint8_t dataMarks[kBufferSize / 8];
    bool anyMarked = false;
    // Outside the stack, which may be small (ulimit -s).
    ConvertedPiece converted;
};

// The one console of the process, at file scope: every statement that
// writes to it, the endings among them, meets the same pending text, in
// whatever layer it runs.
ConsoleState console;

void Decide() {
    if (!console.decided) {
        console.characterDevice = StandardOutputIsCharacterDevice();
        console.terminal = StandardOutputIsTerminal();
        console.output.form = StandardOutputForm();
        console.decided = true;
    }
}

bool Marked(const uint8_t* marks, std::size_t i) {
    return marks != nullptr && (marks[i / 8] & (1u << (i % 8))) != 0;
}

// Whether the form draws the glyphs of control bytes of data; the others
// are given '?' for them.
bool TakesGlyphs(ConsoleForm form) {
    return form == ConsoleForm::Utf8 || form == ConsoleForm::Utf16;
}

// The texts stay code page 437 bytes; a terminal that expects UTF-8 or
// another code set, or a console that takes UTF-16, gets their characters,
// converted here on the way out. Bytes 0..127 pass unchanged, so CR, LF, the
// bell and the counter's backspaces stay the control bytes they are; only a
// byte marked as data is drawn as its glyph.
int WriteConverted(const Stream& stream, const uint8_t* data, std::size_t length,
                   const uint8_t* marks) {
    for (std::size_t done = 0; done < length;) {
        const std::size_t n = length - done < kPiece ? length - done : kPiece;
        int error = 0;
        if (stream.form == ConsoleForm::Utf8) {
            std::size_t fill = 0;
            for (std::size_t i = done; i < done + n; ++i) {
                const uint16_t code =
                    Marked(marks, i) ? GlyphOfCp437(data[i]) : UnicodeOfCp437(data[i]);
                fill += Utf8OfUnicode(code, console.converted.bytes + fill);
            }
            error = stream.writeBytes(console.converted.bytes, fill);
        } else if (stream.form == ConsoleForm::Codeset) {
            std::size_t fill = 0;
            for (std::size_t i = done; i < done + n; ++i) {
                const uint8_t c = data[i];
                if (c < 128) {
                    console.converted.bytes[fill++] = c;
                } else {
                    fill += CodesetBytesOfCp437(c, console.converted.bytes + fill);
                }
            }
            error = stream.writeBytes(console.converted.bytes, fill);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                const uint8_t c = data[done + i];
                console.converted.utf16[i] =
                    Marked(marks, done + i) ? GlyphOfCp437(c) : UnicodeOfCp437(c);
            }
            error = stream.writeUnits(console.converted.utf16, n);
        }
        if (error != 0) {
            return error;
        }
        done += n;
    }
    return 0;
}

int Write(const Stream& stream, const uint8_t* data, std::size_t length, const uint8_t* marks) {
    return stream.form == ConsoleForm::Bytes ? stream.writeBytes(data, length)
                                             : WriteConverted(stream, data, length, marks);
}

void ClearMarks() {
    if (console.anyMarked) {
        std::memset(console.dataMarks, 0, sizeof console.dataMarks);
        console.anyMarked = false;
    }
}

// Makes room for at least one byte, writing out a full buffer.
int MakeRoom() {
    return console.pending == sizeof console.buffer ? ConsoleWriteOut() : 0;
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
    const int error = Write(console.output, console.buffer, length,
                            console.anyMarked ? console.dataMarks : nullptr);
    ClearMarks();
    return error;
}

void ConsoleDrop() {
    console.pending = 0;
    ClearMarks();
}

int ConsoleAppend(TextView text) {
    const uint8_t* data = text.data;
    std::size_t length = text.length;
    // A text that fits the buffer goes out in one write, never split between
    // two: a run that ends between writes (Ctrl-C on Windows ends a write
    // that waits on a pipe at once) leaves whole updates of the count.
    if (length <= sizeof console.buffer && console.pending + length > sizeof console.buffer) {
        if (int error = ConsoleWriteOut(); error != 0) {
            return error;
        }
    }
    while (length > 0) {
        if (int error = MakeRoom(); error != 0) {
            return error;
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

int ConsoleAppendData(TextView text) {
    Decide();
    if (!console.terminal) {
        return ConsoleAppend(text);
    }
    // A terminal handed the bytes as they are may decode them as UTF-8 (an
    // ssh session in the C locale): a control it would obey there is shown
    // as a '?' for each of its bytes.
    const bool asBytes = console.output.form == ConsoleForm::Bytes;
    std::size_t unsafe = 0;  // bytes still to go of such a control
    for (std::size_t i = 0; i < text.length; ++i) {
        uint8_t c = text.data[i];
        if (int error = MakeRoom(); error != 0) {
            return error;
        }
        if (asBytes && unsafe == 0) {
            unsafe = Utf8ControlAt(text.data + i, text.length - i);
        }
        if (unsafe > 0) {
            --unsafe;
            c = '?';
        } else if (IsControlByte(c)) {
            if (!TakesGlyphs(console.output.form)) {
                c = '?';  // a terminal of another character set has no glyph to take
            } else {
                console.dataMarks[console.pending / 8] |=
                    static_cast<uint8_t>(1u << (console.pending % 8));
                console.anyMarked = true;
            }
        }
        console.buffer[console.pending++] = c;
    }
    return 0;
}

int WriteErrorLine(TextView text) {
    const Stream error{StandardErrorForm(), WriteStandardError, WriteStandardErrorUtf16};
    uint8_t line[kMaxTextCapacity + 2];
    std::memcpy(line, text.data, text.length);
    line[text.length] = '\r';
    line[text.length + 1] = '\n';
    return Write(error, line, text.length + std::size_t{2}, nullptr);
}

}  // namespace puftest
