// The repair's file work: the repaired buffer written beside the original,
// the backup, and the one rename that puts the repaired buffer in place.
#include "dialogue/replace_buffer.h"
#include "base/ending.h"
#include "base/messages.h"
#include "guard/change_guard.h"

namespace puftest {

namespace {

Outcome WriteOut(RepairOutput& output) {
    PUFTEST_RETURN_IF_FAILED(WriteToFile(output.file, output.bytes, output.fill));
    output.fill = 0;
    // A long copy is the slow part of a repair: Ctrl-C must reach it.
    PUFTEST_RETURN_IF_INTERRUPTED();
    return Succeeded();
}

// Bytes from..to of the original, read into the output as they are.
Outcome CopyBytes(RepairOutput& output, FileHandle original, int64_t from, int64_t to) {
    while (from < to) {
        if (output.fill == sizeof output.bytes) {
            PUFTEST_RETURN_IF_NOT_OK(WriteOut(output));
        }
        std::size_t room = sizeof output.bytes - output.fill;
        if (static_cast<int64_t>(room) > to - from) {
            room = static_cast<std::size_t>(to - from);
        }
        std::size_t got = 0;
        PUFTEST_RETURN_IF_FAILED(ReadAt(original, from, output.bytes + output.fill, room, &got));
        if (got == 0) {
            return RefusedAs(Refusal::Changed);  // the file shrank under the plan
        }
        output.fill += got;
        from += static_cast<int64_t>(got);
    }
    return Succeeded();
}

Outcome AddBytes(RepairOutput& output, TextView text) {
    if (sizeof output.bytes - output.fill < text.length) {
        PUFTEST_RETURN_IF_NOT_OK(WriteOut(output));
    }
    for (uint8_t i = 0; i < text.length; ++i) {
        output.bytes[output.fill++] = text.data[i];
    }
    return Succeeded();
}

// The first of NAME.neu, NAME.neu1 ... NAME.neu9 that can be made anew; a
// crash of an earlier repair may have left one behind. Its name goes to
// `made`.
Outcome CreateRepairedFile(FileName name, FileHandle* file, NameRoom& room, FileName* made) {
    for (int number = 0;; ++number) {
        FileName candidate;
        PUFTEST_RETURN_IF_NOT_OK(
            MadeName(name, messages::kNewFileSuffix, number, room, &candidate));
        const int error = CreateNewFile(candidate.chars, candidate.length, file);
        if (error == 0) {
            RemoveIfRunEnds(candidate);
            *made = candidate;
            return Succeeded();
        }
        bool exists = false;
        PUFTEST_RETURN_IF_FAILED(NameExists(candidate.chars, candidate.length, &exists));
        if (!exists) {
            PUFTEST_RETURN_IF_FAILED(error);
        }
        // None free: the backup's number for it, on every system.
        if (number == kLastNameNumber) {
            return RefusedAs(Refusal::NoNameFree);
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
Outcome CopyLater(RepairOutput& output, FileHandle original, PendingCopy& pending, int64_t from,
                  int64_t to) {
    if (from != pending.to) {
        PUFTEST_RETURN_IF_NOT_OK(CopyBytes(output, original, pending.from, pending.to));
        pending.from = from;
    }
    pending.to = to;
    return Succeeded();
}

// The kept messages in their order, each with its corrected length.
Outcome WriteRepaired(RepairMemory& memory, FileHandle original, BufferFormat format, int64_t size,
                      const RepairCounts& shown) {
    RepairOutput& output = memory.output;
    RepairPlanner planner;
    PUFTEST_RETURN_IF_NOT_OK(StartPlan(planner, memory.proposal.plan, original, format, size));
    KeptMessage kept;
    PendingCopy pending;
    for (;;) {
        bool more = false;
        PUFTEST_RETURN_IF_NOT_OK(NextKeptMessage(planner, kept, &more));
        if (!more) {
            break;
        }
        if (kept.corrected) {
            // A corrected length is the one stretch that is not the original's.
            PUFTEST_RETURN_IF_NOT_OK(
                CopyLater(output, original, pending, kept.start, kept.replaceFrom));
            PUFTEST_RETURN_IF_NOT_OK(CopyBytes(output, original, pending.from, pending.to));
            PUFTEST_RETURN_IF_NOT_OK(AddBytes(output, kept.replacement));
            pending = PendingCopy{kept.replaceTo, kept.replaceTo};
        }
        PUFTEST_RETURN_IF_NOT_OK(CopyLater(output, original, pending,
                                           kept.corrected ? kept.replaceTo : kept.start, kept.end));
    }
    PUFTEST_RETURN_IF_NOT_OK(CopyBytes(output, original, pending.from, pending.to));
    PUFTEST_RETURN_IF_NOT_OK(WriteOut(output));
    // The plan made under the guard must be the one the user said "j" to.
    if (!SamePlan(planner.counts, shown)) {
        return RefusedAs(Refusal::Changed);
    }
    return Succeeded();
}

// A new file gets the original's owner and group, or the repair is refused
// before a byte is written: the buffer would otherwise pass to the user who
// repairs it. Then its permission bits and attributes, ACLs among them.
Outcome GiveAccess(FileHandle original, FileHandle file) {
    bool refused = false;
    PUFTEST_RETURN_IF_FAILED(GiveOwner(original, file, &refused));
    if (refused) {
        return RefusedAs(Refusal::OtherUsers);
    }
    PUFTEST_RETURN_IF_FAILED(CopyFileAccess(original, file));
    return Succeeded();
}

// Where the file system has no hard links, the backup is a copy. It is
// written under a new file's name and synced, and takes the backup's name
// only when whole, without replacing anything there: so a crash leaves under
// the backup's name the whole original or nothing.
Outcome CopyBackup(RepairMemory& memory, FileHandle original, int64_t size, FileName name,
                   FileName backup) {
    RepairOutput& output = memory.output;
    FileName copy;
    PUFTEST_RETURN_IF_NOT_OK(CreateRepairedFile(name, &output.file, memory.copyRoom, &copy));
    output.fill = 0;
    PUFTEST_RETURN_IF_NOT_OK(GiveAccess(original, output.file));
    PUFTEST_RETURN_IF_NOT_OK(CopyBytes(output, original, 0, size));
    PUFTEST_RETURN_IF_NOT_OK(WriteOut(output));
    PUFTEST_RETURN_IF_FAILED(SyncFile(output.file));
    PUFTEST_RETURN_IF_FAILED(CloseFile(output.file));
    bool unsupported = false;
    PUFTEST_RETURN_IF_FAILED(
        LinkName(copy.chars, copy.length, backup.chars, backup.length, &unsupported));
    if (unsupported) {
        PUFTEST_RETURN_IF_FAILED(
            RenameWithoutReplace(copy.chars, copy.length, backup.chars, backup.length));
        ForgetMadeFile(copy);
        RemoveIfRunEnds(backup);
        return Succeeded();
    }
    RemoveIfRunEnds(backup);
    PUFTEST_RETURN_IF_FAILED(RemoveName(copy.chars, copy.length));
    ForgetMadeFile(copy);
    return Succeeded();
}

Outcome MakeBackup(RepairMemory& memory, FileHandle original, int64_t size, FileName name,
                   FileName backup) {
    bool unsupported = false;
    PUFTEST_RETURN_IF_FAILED(
        LinkName(name.chars, name.length, backup.chars, backup.length, &unsupported));
    if (unsupported) {
        return CopyBackup(memory, original, size, name, backup);
    }
    RemoveIfRunEnds(backup);
    // The name was linked, not the open file: it must have been the file
    // that was planned from.
    bool same = false;
    PUFTEST_RETURN_IF_FAILED(NameLeadsTo(backup.chars, backup.length, original, &same));
    if (!same) {
        return RefusedAs(Refusal::Changed);
    }
    return Succeeded();
}

}  // namespace

Outcome ReplaceBuffer(RepairMemory& memory, FileName name, BufferFormat format,
                      const FileIdentity& seen, const RepairCounts& shown, FileName real,
                      FileName backup, bool* writerWaiting) {
    RepairOutput& output = memory.output;
    *writerWaiting = false;
    FileHandle original;
    PUFTEST_RETURN_IF_NOT_OK(OpenGuarded(name, seen, &original));
    // A rename replaces a symbolic link, not the file it leads to: every
    // name the repair uses is the one of the file itself, resolved once
    // under the guard. A link changed meanwhile makes the shown backup's
    // name a wrong one.
    FileName guarded;
    PUFTEST_RETURN_IF_NOT_OK(FinalNameOf(name, original, memory.guardedRoom, &guarded));
    if (!SameName(guarded, real)) {
        return RefusedAs(Refusal::Changed);
    }
    name = real;
    // A rename gives the repaired buffer one name; under every other name
    // the damaged file would stay.
    int64_t names = 0;
    PUFTEST_RETURN_IF_FAILED(CountNames(original, &names));
    if (names > 1) {
        return RefusedAs(Refusal::SeveralNames);
    }
    FileName repaired;
    PUFTEST_RETURN_IF_NOT_OK(CreateRepairedFile(name, &output.file, memory.newRoom, &repaired));
    output.fill = 0;
    PUFTEST_RETURN_IF_NOT_OK(GiveAccess(original, output.file));
    PUFTEST_RETURN_IF_NOT_OK(WriteRepaired(memory, original, format, seen.size, shown));
    PUFTEST_RETURN_IF_FAILED(SyncFile(output.file));
    PUFTEST_RETURN_IF_FAILED(CloseFile(output.file));
    PUFTEST_RETURN_IF_NOT_OK(MakeBackup(memory, original, seen.size, name, backup));
    // The backup's name on the disk before the buffer's name is given to the
    // repaired file: a file system may keep the rename and lose the link.
    PUFTEST_RETURN_IF_FAILED(SyncFolderOf(backup.chars, backup.length));
    // The last moment at which Ctrl-C or a change leaves the buffer as it was.
    PUFTEST_RETURN_IF_INTERRUPTED();
    bool same = false;
    PUFTEST_RETURN_IF_FAILED(NameLeadsTo(name.chars, name.length, original, &same));
    if (!same) {
        return RefusedAs(Refusal::Changed);
    }
    // A writer that waits for the guard to end would write into the
    // original, the backup after the rename: it goes into the buffer instead.
    PUFTEST_RETURN_IF_FAILED(WriterWaiting(original, writerWaiting));
    if (*writerWaiting) {
        return RefusedAs(Refusal::InUse);
    }
    bool replaced = false;
    const int error = ReplaceByRename(original, repaired.chars, repaired.length, name.chars,
                                      name.length, &replaced, writerWaiting);
    if (replaced) {
        // The buffer's name holds the repaired buffer, the backup the
        // original: both stay, and the run reports whatever comes now.
        KeepMadeFiles();
        IgnoreInterruptsFromNowOn();
    }
    PUFTEST_RETURN_IF_FAILED(error);
    PUFTEST_RETURN_IF_FAILED(SyncFolderOf(name.chars, name.length));
    return Succeeded();
}

}  // namespace puftest
