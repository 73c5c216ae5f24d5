// Removal of an incomplete last message: report, ask, and on "j" cut the file
// at the message's first byte.
#include "dialogue/offer_removal.h"
#include "base/console.h"
#include "base/ending.h"
#include "base/messages.h"
#include "guard/change_guard.h"
#include "walk/console_summary.h"

namespace puftest {

Outcome AnswerGiven(Answer answer, const FileIdentity& buffer, bool* yes) {
    *yes = false;
    bool inputIsBuffer = false;
    switch (answer) {
        case Answer::Yes:
        case Answer::No:
            // Shown as a terminal shows a typed answer.
            PUFTEST_RETURN_IF_NOT_OK(WriteConsoleLine(View(answer == Answer::Yes ? "j" : "n")));
            // Never read now: standard input that is the buffer must not
            // count as another opener of it when the guard takes it.
            PUFTEST_RETURN_IF_FAILED(StandardInputIsFile(buffer, &inputIsBuffer));
            if (inputIsBuffer) {
                PUFTEST_RETURN_IF_FAILED(StopReadingStandardInput());
            }
            *yes = answer == Answer::Yes;
            return Succeeded();
        case Answer::Ask:
            break;
    }
    PUFTEST_RETURN_IF_NOT_OK(WriteConsoleFlush());
    // Standard input that is the buffer itself would answer with the
    // buffer's own first byte; it counts as the end of input.
    PUFTEST_RETURN_IF_FAILED(StandardInputIsFile(buffer, &inputIsBuffer));
    if (inputIsBuffer) {
        return Succeeded();
    }
    return ReadAnswerIsYes(yes);
}

void OfferRemoval(const WalkResult& walk, FileName name, BufferFormat format, Answer answer,
                  WalkMemory& memory) {
    const WalkState& state = walk.state;
    EndIfFailed(ShowIncompleteMessage(state));
    ConsoleLineEnd();
    const int64_t removeBytes = state.fileSize - state.lastMessageStart;
    Text question = Append(View(messages::kAskRemoveBegin), FormatInt64(removeBytes, 0));
    ConsoleText(Append(question, View(messages::kAskRemoveEnd)));
    bool yes = false;
    EndIfFailed(AnswerGiven(answer, state.identity, &yes));
    if (!yes) {
        return;
    }
    ConsoleText(View(messages::kRemoving));
    ConsoleFlush();
    FileHandle handle;
    EndIfFailed(OpenGuarded(name, state.identity, &handle));
    // Under the guard, the file itself must still end with the message the
    // user was shown: the same verdict at the same start, the same size.
    WalkResult again;
    EndIfFailed(WalkOpenBuffer(memory, handle, format, Progress::Silent, &again));
    if (again.verdict != walk.verdict || again.state.lastMessageStart != state.lastMessageStart ||
        again.state.fileSize != state.fileSize) {
        RefuseChanged();
    }
    EndIfFailed(TruncateFile(handle, state.lastMessageStart));
    IgnoreInterruptsFromNowOn();
    EndIfFailed(SyncFile(handle));
    EndIfFailed(NameStillLeadsTo(name, handle));
    EndIfFailed(CloseFile(handle));
    ConsoleLineEnd();
    ConsoleLineEnd();
    ConsoleLine(View(messages::kReadableAgain));
    EndRun(kExitSuccess);
}

}  // namespace puftest
