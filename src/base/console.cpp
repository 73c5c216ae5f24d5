// Console write statements on top of the output buffer.
#include "base/console.h"

#include <cstring>

#include "base/console_buffer.h"
#include "platform/platform.h"
#include "text/cp437.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

constexpr uint8_t kLineEndBytes[2] = {kCr, kLf};
constexpr TextView kLineEnd{kLineEndBytes, 2};

// A failed write goes back carrying the statement's line.
#define PUFTEST_RETURN_IF_WRITE_FAILED(call, where)                          \
    do {                                                                     \
        if (const int writeError_ = (call); writeError_ != 0) [[unlikely]] { \
            return FailedWith(writeError_, where);                           \
        }                                                                    \
    } while (false)

// A statement's end: on a terminal its text goes out now; then Ctrl-C may
// end the run. WriteConsoleText of nothing is just that, so every statement
// tests the interrupt in the one place.
Outcome EndStatement(Where where) {
    return WriteConsoleText(TextView{}, where);
}

NameBytes DisplayFormOf(NameEncoding encoding) {
    switch (encoding) {
        case NameEncoding::Utf8:
            return NameBytes::Utf8;
        case NameEncoding::Wtf8:
            return NameBytes::Wtf8;
        case NameEncoding::Bytes:
            break;
    }
    return NameBytes::AsGiven;
}

}  // namespace

Outcome WriteConsoleLineWithName(TextView label, FileName name, NameCase nameCase, TextView after,
                                 Where where) {
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppend(label), where);
    // The name may be far longer than a text holds, so the line is
    // collected in pieces.
    const NameBytes form = DisplayFormOf(FileNameEncoding());
    std::size_t pos = 0;
    Text piece;
    while (pos < name.length) {
        while (pos < name.length && piece.length < Text::capacity) {
            const uint8_t c = NextDisplayByte(name.chars, name.length, &pos, form);
            piece.chars[piece.length++] = nameCase == NameCase::Upper ? UpCase(c) : c;
        }
        // The bytes that begin what UTF-8 makes a control go on with the next
        // piece, so that the control is seen whole.
        const std::size_t held =
            pos < name.length ? Utf8ControlBegunAtEnd(piece.chars, piece.length) : 0;
        piece.length = static_cast<uint8_t>(piece.length - held);
        // A name's control bytes are data: a terminal is shown characters.
        PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppendData(piece), where);
        std::memmove(piece.chars, piece.chars + piece.length, held);
        piece.length = static_cast<uint8_t>(held);
    }
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppend(after), where);
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppend(kLineEnd), where);
    return EndStatement(where);
}

Outcome WriteConsoleText(TextView text, Where where) {
    if (const int error = ConsoleAppend(text); error != 0) [[unlikely]] {
        return FailedWith(error, where);
    }
    if (ConsoleIsCharacterDevice()) {
        if (const int error = ConsoleWriteOut(); error != 0) [[unlikely]] {
            return FailedWith(error, where);
        }
    }
    PUFTEST_RETURN_IF_INTERRUPTED();
    return Succeeded();
}

Outcome WriteConsoleLine(TextView text, Where where) {
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppend(text), where);
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppend(kLineEnd), where);
    return EndStatement(where);
}

Outcome WriteConsoleDataLine(TextView label, TextView data, Where where) {
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppend(label), where);
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppendData(data), where);
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppend(kLineEnd), where);
    return EndStatement(where);
}

Outcome WriteConsoleLineEnd(Where where) {
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleAppend(kLineEnd), where);
    return EndStatement(where);
}

Outcome WriteConsoleFlush(Where where) {
    PUFTEST_RETURN_IF_WRITE_FAILED(ConsoleWriteOut(), where);
    return EndStatement(where);  // nothing is left to write
}

}  // namespace puftest
