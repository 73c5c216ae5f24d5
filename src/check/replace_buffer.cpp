// The repair's file work: the repaired buffer written beside the original,
// the backup, and the one rename that puts the repaired buffer in place.
#include "base/ending.h"
#include "base/messages.h"
#include "check/change_guard.h"
#include "check/offer_repair.h"

namespace puftest {

namespace {

void WriteOut(RepairOutput& output) {
    EndIfFailed(WriteToFile(output.file, output.bytes, output.fill));
    output.fill = 0;
    // A long copy is the slow part of a repair: Ctrl-C must reach it.
    EndIfInterrupted();
}

// Bytes from..to of the original, read into the output as they are.
void CopyBytes(RepairOutput& output, FileHandle original, int64_t from, int64_t to) {
    while (from < to) {
        if (output.fill == sizeof output.bytes) {
            WriteOut(output);
        }
        std::size_t room = sizeof output.bytes - output.fill;
        if (static_cast<int64_t>(room) > to - from) {
            room = static_cast<std::size_t>(to - from);
        }
        std::size_t got = 0;
        EndIfFailed(ReadAt(original, from, output.bytes + output.fill, room, &got));
        if (got == 0) {
            RefuseChanged();  // the file shrank under the plan
        }
        output.fill += got;
        from += static_cast<int64_t>(got);
    }
}

void AddBytes(RepairOutput& output, TextView text) {
    if (sizeof output.bytes - output.fill < text.length) {
        WriteOut(output);
    }
    for (uint8_t i = 0; i < text.length; ++i) {
        output.bytes[output.fill++] = text.data[i];
    }
}

// The first of NAME.neu, NAME.neu1 ... NAME.neu9 that can be made anew; a
// crash of an earlier repair may have left one behind.
FileName CreateRepairedFile(FileName name, FileHandle* file, NameRoom& room) {
    for (int number = 0;; ++number) {
        const FileName candidate = MadeName(name, messages::kNewFileSuffix, number, room);
        const int error = CreateNewFile(candidate.chars, candidate.length, file);
        if (error == 0) {
            RemoveIfRunEnds(candidate);
            return candidate;
        }
        bool exists = false;
        EndIfFailed(NameExists(candidate.chars, candidate.length, &exists));
        if (!exists) {
            EndIfFailed(error);
        }
        // None free: the backup's number for it, on every system.
        if (number == kLastNameNumber) {
            RuntimeError(kErrorNameTaken, LocationOf(Where::current()));
        }
    }
}

// Kept bytes that lie end to end in the original wait here and are copied
// as one range, in large reads: a buffer of small messages would otherwise
// cost a read per message.
struct PendingCopy {
    int64_t from = 0;
    int64_t to = 0;
};

// Bytes from..to of the original go out after those pending.
void CopyLater(RepairOutput& output, FileHandle original, PendingCopy& pending, int64_t from,
               int64_t to) {
    if (from != pending.to) {
        CopyBytes(output, original, pending.from, pending.to);
        pending.from = from;
    }
    pending.to = to;
}

// The kept messages in their order, each with its corrected length.
void WriteRepaired(RepairMemory& memory, FileHandle original, BufferFormat format, int64_t size,
                   const RepairCounts& shown) {
    RepairOutput& output = memory.output;
    RepairPlanner planner;
    EndIfFailed(StartPlan(planner, memory.proposal.plan, original, format, size));
    KeptMessage kept;
    PendingCopy pending;
    for (;;) {
        bool more = false;
        EndIfFailed(NextKeptMessage(planner, kept, &more));
        if (!more) {
            break;
        }
        if (kept.corrected) {
            // A corrected length is the one stretch that is not the original's.
            CopyLater(output, original, pending, kept.start, kept.replaceFrom);
            CopyBytes(output, original, pending.from, pending.to);
            AddBytes(output, kept.replacement);
            pending = PendingCopy{kept.replaceTo, kept.replaceTo};
        }
        CopyLater(output, original, pending, kept.corrected ? kept.replaceTo : kept.start,
                  kept.end);
    }
    CopyBytes(output, original, pending.from, pending.to);
    WriteOut(output);
    // The plan made under the guard must be the one the user said "j" to.
    if (!SamePlan(planner.counts, shown)) {
        RefuseChanged();
    }
}

// A new file gets the original's owner and group, or the repair is refused
// before a byte is written: the buffer would otherwise pass to the user who
// repairs it. Then its permission bits and attributes, ACLs among them.
void GiveAccess(FileHandle original, FileHandle file) {
    bool refused = false;
    EndIfFailed(GiveOwner(original, file, &refused));
    if (refused) {
        FatalError(View(messages::kOtherUsersBuffer));
    }
    EndIfFailed(CopyFileAccess(original, file));
}

// Where the file system has no hard links, the backup is a copy. It is
// written under a new file's name and synced, and takes the backup's name
// only when whole, without replacing anything there: so a crash leaves under
// the backup's name the whole original or nothing.
void CopyBackup(RepairMemory& memory, FileHandle original, int64_t size, FileName name,
                FileName backup) {
    RepairOutput& output = memory.output;
    const FileName copy = CreateRepairedFile(name, &output.file, memory.copyRoom);
    output.fill = 0;
    GiveAccess(original, output.file);
    CopyBytes(output, original, 0, size);
    WriteOut(output);
    EndIfFailed(SyncFile(output.file));
    EndIfFailed(CloseFile(output.file));
    bool unsupported = false;
    EndIfFailed(LinkName(copy.chars, copy.length, backup.chars, backup.length, &unsupported));
    if (unsupported) {
        EndIfFailed(RenameWithoutReplace(copy.chars, copy.length, backup.chars, backup.length));
        ForgetMadeFile(copy);
        RemoveIfRunEnds(backup);
        return;
    }
    RemoveIfRunEnds(backup);
    EndIfFailed(RemoveName(copy.chars, copy.length));
    ForgetMadeFile(copy);
}

void MakeBackup(RepairMemory& memory, FileHandle original, int64_t size, FileName name,
                FileName backup) {
    bool unsupported = false;
    EndIfFailed(LinkName(name.chars, name.length, backup.chars, backup.length, &unsupported));
    if (unsupported) {
        CopyBackup(memory, original, size, name, backup);
        return;
    }
    RemoveIfRunEnds(backup);
    // The name was linked, not the open file: it must have been the file
    // that was planned from.
    bool same = false;
    EndIfFailed(NameLeadsTo(backup.chars, backup.length, original, &same));
    if (!same) {
        RefuseChanged();
    }
}

}  // namespace

bool ReplaceBuffer(RepairMemory& memory, FileName name, BufferFormat format,
                   const FileIdentity& seen, const RepairCounts& shown, FileName real,
                   FileName backup) {
    RepairOutput& output = memory.output;
    const FileHandle original = OpenGuarded(name, seen);
    // A rename replaces a symbolic link, not the file it leads to: every
    // name the repair uses is the one of the file itself, resolved once
    // under the guard. A link changed meanwhile makes the shown backup's
    // name a wrong one.
    if (!SameName(FinalNameOf(name, original, memory.guardedRoom), real)) {
        RefuseChanged();
    }
    name = real;
    // A rename gives the repaired buffer one name; under every other name
    // the damaged file would stay.
    int64_t names = 0;
    EndIfFailed(CountNames(original, &names));
    if (names > 1) {
        FatalError(View(messages::kSeveralNames));
    }
    const FileName repaired = CreateRepairedFile(name, &output.file, memory.newRoom);
    output.fill = 0;
    GiveAccess(original, output.file);
    WriteRepaired(memory, original, format, seen.size, shown);
    EndIfFailed(SyncFile(output.file));
    EndIfFailed(CloseFile(output.file));
    MakeBackup(memory, original, seen.size, name, backup);
    // The backup's name on the disk before the buffer's name is given to the
    // repaired file: a file system may keep the rename and lose the link.
    EndIfFailed(SyncFolderOf(backup.chars, backup.length));
    // The last moment at which Ctrl-C or a change leaves the buffer as it was.
    EndIfInterrupted();
    bool same = false;
    EndIfFailed(NameLeadsTo(name.chars, name.length, original, &same));
    if (!same) {
        RefuseChanged();
    }
    // A writer that waits for the guard to end would write into the
    // original, the backup after the rename: it goes into the buffer instead.
    bool writerWaiting = false;
    EndIfFailed(WriterWaiting(original, &writerWaiting));
    if (writerWaiting) {
        RefuseInUse();
    }
    bool replaced = false;
    const int error = ReplaceByRename(original, repaired.chars, repaired.length, name.chars,
                                      name.length, &replaced, &writerWaiting);
    if (replaced) {
        // The buffer's name holds the repaired buffer, the backup the
        // original: both stay, and the run reports whatever comes now.
        KeepMadeFiles();
        IgnoreInterruptsFromNowOn();
    }
    EndIfFailed(error);
    EndIfFailed(SyncFolderOf(name.chars, name.length));
    return writerWaiting;
}

}  // namespace puftest
