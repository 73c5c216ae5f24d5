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

Outcome ShowFigure(const char* label, int64_t count) {
    return WriteConsoleLine(Append(View(label), FormatInt64(count, 0)));
}

// The first of NAME.bak, NAME.bak1 ... NAME.bak9 that nothing holds, into
// `backup`. A failed call comes back; every name taken is a refusal, the
// run-time error kErrorNameTaken at this line even after an interrupt.
Outcome FreeBackupName(FileName name, NameRoom& room, FileName* backup) {
    for (int number = 0; number <= kLastNameNumber; ++number) {
        PUFTEST_RETURN_IF_NOT_OK(MadeName(name, messages::kBackupSuffix, number, room, backup));
        bool exists = true;
        PUFTEST_RETURN_IF_FAILED(NameExists(backup->chars, backup->length, &exists));
        if (!exists) {
            return Succeeded();
        }
    }
    return RefusedAs(Refusal::NoNameFree);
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

RunEnd OfferRepair(const WalkResult& walk, FileName name, BufferFormat format, Answer answer,
                   RepairMemory& memory) {
    const WalkState& state = walk.state;
    switch (walk.verdict) {
        case Verdict::Corrupt:
        case Verdict::WrongLength:
            PUFTEST_END_IF_FAILED(ShowCorruptBuffer(state));
            break;
        case Verdict::Incomplete:
        case Verdict::TornHeader:
        case Verdict::Sound:
        case Verdict::Empty:
            PUFTEST_END_IF_FAILED(ShowIncompleteMessage(state));
            break;
    }
    // The plan is made from the file as it is now; the guard after "j"
    // holds it against the file the walk saw.
    FileHandle handle;
    const int error = OpenForReading(name.chars, name.length, &handle);
    if (error == kErrorInUse) {
        return RefuseInUse();  // another run changes it now
    }
    PUFTEST_END_IF_FAILED(error);
    // An incomplete last message: the end test found no recognisable header
    // from its body on, and the plan need not look again.
    const int64_t noHeaderFrom =
        walk.verdict == Verdict::Incomplete ? state.lastMessageStart + state.lastHeaderSize : -1;
    RepairProposal proposal;
    PUFTEST_END_IF_FAILED(
        ProposeRepair(memory.proposal, handle, format, state.fileSize, noHeaderFrom, &proposal));
    // The repair acts on the file the name finally leads to; the backup goes beside it.
    FileName real;
    FileName backup;
    PUFTEST_END_IF_FAILED(FinalNameOf(name, handle, memory.finalRoom, &real));
    PUFTEST_END_IF_FAILED(CloseFile(handle));
    const RepairCounts& plan = proposal.counts;
    if (!plan.possible) {
        PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
        PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kNothingToRepair)));
        return EndRun(kExitNotDone);
    }
    // The check reads a buffer in the format detection finds: a repaired
    // buffer that reads as the other one would not check sound.
    if (proposal.repairedFormat != format) {
        PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
        PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kRepairedUnreadable)));
        return EndRun(kExitNotDone);
    }
    PUFTEST_END_IF_FAILED(FreeBackupName(real, memory.backupRoom, &backup));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kRepairTitle)));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(ShowFigure(messages::kRepairDamagedAt, FirstDamagedPosition(walk)));
    PUFTEST_END_IF_FAILED(ShowFigure(messages::kRepairKept, plan.messagesKept));
    PUFTEST_END_IF_FAILED(ShowFigure(messages::kRepairCorrected, plan.lengthsCorrected));
    PUFTEST_END_IF_FAILED(ShowFigure(messages::kRepairRemoved, plan.bytesRemoved));
    PUFTEST_END_IF_FAILED(WriteConsoleLineWithName(View(messages::kRepairBackup), backup));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleText(View(messages::kAskRepair)));
    bool yes = false;
    PUFTEST_END_IF_FAILED(AnswerGiven(answer, state.identity, &yes));
    if (!yes) {
        PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
        PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kNotRepaired)));
        return EndRun(kExitNotDone);
    }
    PUFTEST_END_IF_FAILED(WriteConsoleText(View(messages::kRepairing)));
    PUFTEST_END_IF_FAILED(WriteConsoleFlush());
    bool writerWaiting = false;
    PUFTEST_END_IF_FAILED(
        ReplaceBuffer(memory, name, format, state.identity, plan, real, backup, &writerWaiting));
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLineEnd());
    PUFTEST_END_IF_FAILED(WriteConsoleLine(View(messages::kReadableAgain)));
    if (writerWaiting) {  // its mail goes into the original, which is the backup now
        const TextView label = View(messages::kWriterInBackup);
        const Outcome named = WriteConsoleLineWithName(label, backup, NameCase::AsGiven,
                                                       View(messages::kWriterInBackupEnd));
        return named.ok() ? EndRun(kExitNotDone) : EndByOutcome(named);
    }
    return EndRun(kExitSuccess);
}

}  // namespace puftest
