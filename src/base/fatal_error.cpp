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

Outcome ShowDocumentation() {
    return WriteConsoleLine(View(kSystem == SystemKind::Windows ? messages::kDocumentationWindows
                                                                : messages::kDocumentationPosix));
}

}  // namespace

RunEnd ShowUsage(int exitCode) {
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kUsage)));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(ShowDocumentation());
    return EndRun(exitCode);
}

RunEnd ShowHelp() {
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kHelpUsage)));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kHelpOptionsTitle)));
    for (const char* line : messages::kHelpOptions) {
        PUFTEST_END_IF_FAILED(WriteConsoleLine(View(line)));
    }
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(ShowDocumentation());
    return EndRun(kExitSuccess);
}

RunEnd FatalError(TextView message) {
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLine(message));
    return EndRun(kExitNotDone);
}

RunEnd RefuseInUse() {
    return FatalError(View(messages::kBufferInUse));
}

RunEnd RefuseChanged() {
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kChangedMeanwhile)));
    return EndRun(kExitNotDone);
}

RunEnd EndByRefusal(const Outcome& outcome) {
    switch (outcome.refusal()) {
        case Refusal::Changed:
            return RefuseChanged();
        case Refusal::InUse:
            return RefuseInUse();
        case Refusal::SeveralNames:
            return FatalError(View(messages::kSeveralNames));
        case Refusal::OtherUsers:
            return FatalError(View(messages::kOtherUsersBuffer));
        case Refusal::None:
        case Refusal::NoNameFree:
            break;
    }
    // Reported where it was seen, even after an interrupt.
    return RuntimeError(kErrorNameTaken, LocationOf(outcome.where));
}

std::optional<RunEnd> EndIfOutputIsBuffer(FileName name) {
    const StreamsOnFile on = StandardStreamsOnFile(name.chars, name.length);
    if (!on.output) {
        return std::nullopt;
    }
    // Not even the run's leading line end, which waits in the console
    // buffer, may reach the file; standard error takes the one line unless
    // it is the buffer too. That write can only be tried: the buffer is left
    // alone whatever happens to it.
    ConsoleDrop();
    if (!on.error) {
        WriteErrorLine(View(messages::kOutputIsBuffer));
    }
    return RunEnd{.exitCode = kExitNotDone};
}

RunEnd FatalErrorWithName(TextView message, FileName name) {
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLineWithName(message, name, NameCase::Upper));
    return EndRun(kExitNotDone);
}

}  // namespace puftest
