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

std::optional<RunEnd> OfferRemoval(const WalkResult& walk, FileName name, BufferFormat format,
                                   Answer answer, WalkMemory& memory) {
    const WalkState& state = walk.state;
    PUFTEST_END_IF_FAILED(ShowIncompleteMessage(state));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    const int64_t removeBytes = state.fileSize - state.lastMessageStart;
    Text question = Append(View(messages::kAskRemoveBegin), FormatInt64(removeBytes, 0));
    PUFTEST_END_IF_FAILED(WriteConsoleText(Append(question, View(messages::kAskRemoveEnd))));
    bool yes = false;
    PUFTEST_END_IF_FAILED(AnswerGiven(answer, state.identity, &yes));
    if (!yes) {
        return std::nullopt;
    }
    PUFTEST_END_IF_FAILED(WriteConsoleText(View(messages::kRemoving)));
    PUFTEST_END_IF_FAILED(WriteConsoleFlush());
    FileHandle handle;
    PUFTEST_END_IF_FAILED(OpenGuarded(name, state.identity, &handle));
    // Under the guard, the file itself must still end with the message the
    // user was shown: the same verdict at the same start, the same size.
    WalkResult again;
    PUFTEST_END_IF_FAILED(WalkOpenBuffer(memory, handle, format, Progress::Silent, &again));
    if (again.verdict != walk.verdict || again.state.lastMessageStart != state.lastMessageStart ||
        again.state.fileSize != state.fileSize) {
        return RefuseChanged();
    }
    PUFTEST_END_IF_FAILED(TruncateFile(handle, state.lastMessageStart));
    IgnoreInterruptsFromNowOn();
    PUFTEST_END_IF_FAILED(SyncFile(handle));
    PUFTEST_END_IF_FAILED(NameStillLeadsTo(name, handle));
    PUFTEST_END_IF_FAILED(CloseFile(handle));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kReadableAgain)));
    return EndRun(kExitSuccess);
}

}  // namespace puftest
