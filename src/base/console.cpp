// Console write statements on top of the output buffer.
#include "base/console.h"

#include "base/console_buffer.h"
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

}  // namespace

void ConsoleText(TextView text, Where where) {
    EndIfFailed(ConsoleAppend(text), where);
    EndStatement(where);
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
