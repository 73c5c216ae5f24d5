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

void EndStatement(Where where) {
    if (ConsoleIsCharacterDevice()) {
        EndIfFailed(ConsoleWriteOut(), where);
    }
    EndIfInterrupted();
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

void ConsoleLineWithName(TextView label, FileName name, NameCase nameCase, Where where) {
    ConsoleLineWithName(label, name, nameCase, TextView{}, where);
}

void ConsoleLineWithName(TextView label, FileName name, NameCase nameCase, TextView after,
                         Where where) {
    EndIfFailed(ConsoleAppend(label), where);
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
        EndIfFailed(ConsoleAppendData(piece), where);
        std::memmove(piece.chars, piece.chars + piece.length, held);
        piece.length = static_cast<uint8_t>(held);
    }
    EndIfFailed(ConsoleAppend(after), where);
    EndIfFailed(ConsoleAppend(kLineEnd), where);
    EndStatement(where);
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

void ConsoleText(TextView text, Where where) {
    EndIfFailed(WriteConsoleText(text, where));
}

void ConsoleLine(TextView text, Where where) {
    EndIfFailed(ConsoleAppend(text), where);
    EndIfFailed(ConsoleAppend(kLineEnd), where);
    EndStatement(where);
}

void ConsoleDataLine(TextView label, TextView data, Where where) {
    EndIfFailed(ConsoleAppend(label), where);
    EndIfFailed(ConsoleAppendData(data), where);
    EndIfFailed(ConsoleAppend(kLineEnd), where);
    EndStatement(where);
}

void ConsoleLineEnd(Where where) {
    EndIfFailed(ConsoleAppend(kLineEnd), where);
    EndStatement(where);
}

void ConsoleFlush(Where where) {
    EndIfFailed(ConsoleWriteOut(), where);
    EndIfInterrupted();
}

}  // namespace puftest
