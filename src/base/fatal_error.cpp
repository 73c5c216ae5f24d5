// The endings with a message of the program's own: the usage text, a fatal
// error and a refused change.
#include "base/fatal_error.h"
#include "base/console.h"
#include "base/console_buffer.h"
#include "base/messages.h"
#include "platform/platform.h"
#include "text/text_helpers.h"

namespace puftest {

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

void RefuseInUse() {
    FatalError(View(messages::kBufferInUse));
}

void RefuseChanged() {
    ConsoleLineEnd();
    ConsoleLine(View(messages::kChangedMeanwhile));
    EndRun(kExitNotDone);
}

void EndByRefusal(const Outcome& outcome) {
    switch (outcome.refusal()) {
        case Refusal::Changed:
            RefuseChanged();
        case Refusal::InUse:
            RefuseInUse();
        case Refusal::SeveralNames:
            FatalError(View(messages::kSeveralNames));
        case Refusal::OtherUsers:
            FatalError(View(messages::kOtherUsersBuffer));
        case Refusal::None:
        case Refusal::NoNameFree:
            break;
    }
    // Reported where it was seen, even after an interrupt.
    RuntimeError(kErrorNameTaken, LocationOf(outcome.where));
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
    ConsoleLineWithName(message, name, NameCase::Upper);
    EndRun(kExitNotDone);
}

}  // namespace puftest
