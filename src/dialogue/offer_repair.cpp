// The repair dialogue: what the plan would do, the question, the outcome.
#include "dialogue/offer_repair.h"
#include <cstring>

#include "base/console.h"
#include "base/messages.h"
#include "dialogue/offer_removal.h"
#include "dialogue/replace_buffer.h"
#include "text/text_helpers.h"
#include "walk/console_summary.h"

namespace puftest {

namespace {

constexpr std::size_t kLabelWidth = 24;
static_assert(sizeof messages::kRepairDamagedAt - 1 == kLabelWidth);
static_assert(sizeof messages::kRepairKept - 1 == kLabelWidth);
static_assert(sizeof messages::kRepairCorrected - 1 == kLabelWidth);
static_assert(sizeof messages::kRepairRemoved - 1 == kLabelWidth);
static_assert(sizeof messages::kRepairBackup - 1 == kLabelWidth);

void ShowFigure(const char* label, int64_t count) {
    ConsoleLine(Append(View(label), FormatInt64(count, 0)));
}

// The first of NAME.bak, NAME.bak1 ... NAME.bak9 that nothing holds. Part of
// the dialogue: ends the run when a call fails or every name is taken.
FileName FreeBackupName(FileName name, NameRoom& backupRoom) {
    for (int number = 0; number <= kLastNameNumber; ++number) {
        FileName candidate;
        EndIfFailed(MadeName(name, messages::kBackupSuffix, number, backupRoom, &candidate));
        bool exists = true;
        EndIfFailed(NameExists(candidate.chars, candidate.length, &exists));
        if (!exists) {
            return candidate;
        }
    }
    RuntimeError(kErrorNameTaken, LocationOf(Where::current()));
}

}  // namespace

Outcome MadeName(FileName name, const char* suffix, int number, NameRoom& room, FileName* made) {
    const std::size_t suffixLength = std::strlen(suffix);
    if (name.length + suffixLength + 1 > sizeof room.bytes) {
        return FailedWith(kErrorOutOfMemory);
    }
    std::memcpy(room.bytes, name.chars, name.length);
    std::memcpy(room.bytes + name.length, suffix, suffixLength);
    std::size_t length = name.length + suffixLength;
    if (number > 0) {
        room.bytes[length++] = static_cast<uint8_t>('0' + number);
    }
    *made = FileName{room.bytes, length};
    return Succeeded();
}

Outcome FinalNameOf(FileName name, FileHandle file, NameRoom& room, FileName* final) {
    std::size_t length = 0;
    PUFTEST_RETURN_IF_FAILED(
        FinalName(name.chars, name.length, file, room.bytes, sizeof room.bytes, &length));
    *final = FileName{room.bytes, length};
    return Succeeded();
}

bool SameName(FileName a, FileName b) {
    return a.length == b.length && std::memcmp(a.chars, b.chars, a.length) == 0;
}

void OfferRepair(const WalkResult& walk, FileName name, BufferFormat format, Answer answer,
                 RepairMemory& memory) {
    const WalkState& state = walk.state;
    switch (walk.verdict) {
        case Verdict::Corrupt:
        case Verdict::WrongLength:
            EndIfFailed(ShowCorruptBuffer(state));
            break;
        case Verdict::Incomplete:
        case Verdict::TornHeader:
        case Verdict::Sound:
        case Verdict::Empty:
            EndIfFailed(ShowIncompleteMessage(state));
            break;
    }
    // The plan is made from the file as it is now; the guard after "j"
    // holds it against the file the walk saw.
    FileHandle handle;
    const int error = OpenForReading(name.chars, name.length, &handle);
    if (error == kErrorInUse) {
        RefuseInUse();  // another run changes it now
    }
    EndIfFailed(error);
    // An incomplete last message: the end test found no recognisable header
    // from its body on, and the plan need not look again.
    const int64_t noHeaderFrom =
        walk.verdict == Verdict::Incomplete ? state.lastMessageStart + state.lastHeaderSize : -1;
    RepairProposal proposal;
    EndIfFailed(
        ProposeRepair(memory.proposal, handle, format, state.fileSize, noHeaderFrom, &proposal));
    // The repair acts on the file the name finally leads to: the backup is
    // made beside it and named after it.
    FileName real;
    EndIfFailed(FinalNameOf(name, handle, memory.finalRoom, &real));
    EndIfFailed(CloseFile(handle));
    const RepairCounts& plan = proposal.counts;
    if (!plan.possible) {
        ConsoleLineEnd();
        ConsoleLine(View(messages::kNothingToRepair));
        EndRun(kExitNotDone);
    }
    // The check reads a buffer in the format detection finds: a repaired
    // buffer that reads as the other one would not check sound.
    if (proposal.repairedFormat != format) {
        ConsoleLineEnd();
        ConsoleLine(View(messages::kRepairedUnreadable));
        EndRun(kExitNotDone);
    }
    const FileName backup = FreeBackupName(real, memory.backupRoom);
    ConsoleLineEnd();
    ConsoleLine(View(messages::kRepairTitle));
    ConsoleLineEnd();
    ShowFigure(messages::kRepairDamagedAt, FirstDamagedPosition(walk));
    ShowFigure(messages::kRepairKept, plan.messagesKept);
    ShowFigure(messages::kRepairCorrected, plan.lengthsCorrected);
    ShowFigure(messages::kRepairRemoved, plan.bytesRemoved);
    ConsoleLineWithName(View(messages::kRepairBackup), backup, NameCase::AsGiven);
    ConsoleLineEnd();
    ConsoleText(View(messages::kAskRepair));
    bool yes = false;
    EndIfFailed(AnswerGiven(answer, state.identity, &yes));
    if (!yes) {
        ConsoleLineEnd();
        ConsoleLine(View(messages::kNotRepaired));
        EndRun(kExitNotDone);
    }
    ConsoleText(View(messages::kRepairing));
    ConsoleFlush();
    bool writerWaiting = false;
    EndIfFailed(
        ReplaceBuffer(memory, name, format, state.identity, plan, real, backup, &writerWaiting));
    ConsoleLineEnd();
    ConsoleLineEnd();
    ConsoleLine(View(messages::kReadableAgain));
    if (writerWaiting) {
        // Its mail goes into the original, which is the backup now.
        ConsoleLineWithName(View(messages::kWriterInBackup), backup, NameCase::AsGiven,
                            View(messages::kWriterInBackupEnd));
        EndRun(kExitNotDone);
    }
    EndRun(kExitSuccess);
}

}  // namespace puftest
