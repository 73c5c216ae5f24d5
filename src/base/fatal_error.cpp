// The endings with a message of the program's own: the usage text and a
// fatal error.
#include "base/console.h"
#include "base/console_buffer.h"
#include "base/ending.h"
#include "base/messages.h"
#include "platform/platform.h"
#include "text/cp437.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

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

namespace {

void ShowDocumentation() {
    ConsoleLine(View(kSystem == SystemKind::Windows ? messages::kDocumentationWindows
                                                    : messages::kDocumentationPosix));
}

}  // namespace

void ShowUsage(int exitCode) {
    ConsoleLine(View(messages::kUsage));
    ConsoleLineEnd();
    ShowDocumentation();
    EndRun(exitCode);
}

void ShowHelp() {
    ConsoleLine(View(messages::kHelpUsage));
    ConsoleLineEnd();
    ConsoleLine(View(messages::kHelpOptionsTitle));
    for (const char* line : messages::kHelpOptions) {
        ConsoleLine(View(line));
    }
    ConsoleLineEnd();
    ShowDocumentation();
    EndRun(kExitSuccess);
}

void FatalError(TextView message) {
    ConsoleLineEnd();
    ConsoleLine(message);
    EndRun(kExitNotDone);
}

void EndIfOutputIsBuffer(FileName name) {
    const StreamsOnFile on = StandardStreamsOnFile(name.chars, name.length);
    if (!on.output) {
        return;
    }
    // Not even the run's leading line end, which waits in the console
    // buffer, may reach the file; standard error takes the one line unless
    // it is the buffer too. That write can only be tried: the buffer is left
    // alone whatever happens to it.
    ConsoleDrop();
    if (!on.error) {
        WriteErrorLine(View(messages::kOutputIsBuffer));
    }
    ExitProcess(kExitNotDone);
}

void FatalErrorWithName(TextView message, FileName name) {
    ConsoleLineEnd();
    // One write statement, as for any message line; the name may be far
    // longer than a text holds, so the line is collected in pieces.
    EndIfFailed(ConsoleAppend(message));
    const NameBytes form = DisplayFormOf(FileNameEncoding());
    std::size_t pos = 0;
    while (pos < name.length) {
        Text piece;
        while (pos < name.length && piece.length < Text::capacity) {
            piece.chars[piece.length++] =
                UpCase(NextDisplayByte(name.chars, name.length, &pos, form));
        }
        EndIfFailed(ConsoleAppendData(piece));
    }
    ConsoleLineEnd();
    EndRun(kExitNotDone);
}

}  // namespace puftest
