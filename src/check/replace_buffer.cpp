// The repair's file work: the repaired buffer written beside the original,
// the backup, and the one rename that puts the repaired buffer in place.
#include "base/ending.h"
#include "base/messages.h"
#include "check/change_guard.h"
#include "check/offer_repair.h"

namespace puftest {

namespace {

constexpr int kLastNewFileNumber = 9;

// What goes to the new file is collected here and written in large pieces;
// the bytes are read straight into it. Too large for the stack.
struct Output {
    FileHandle file;
    std::size_t fill = 0;
    uint8_t bytes[256 * 1024];
};
Output output;
NameRoom newRoom;

void WriteOut() {
    EndIfFailed(WriteToFile(output.file, output.bytes, output.fill));
    output.fill = 0;
    // A long copy is the slow part of a repair: Ctrl-C must reach it.
    EndIfInterrupted();
}

// Bytes from..to of the original, read into the output as they are.
void CopyBytes(FileHandle original, int64_t from, int64_t to) {
    while (from < to) {
        if (output.fill == sizeof output.bytes) {
            WriteOut();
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

void AddBytes(TextView text) {
    if (sizeof output.bytes - output.fill < text.length) {
        WriteOut();
    }
    for (uint8_t i = 0; i < text.length; ++i) {
        output.bytes[output.fill++] = text.data[i];
    }
}

// The first of NAME.neu, NAME.neu1 ... NAME.neu9 that can be made anew; a
// crash of an earlier repair may have left one behind.
FileName CreateRepairedFile(FileName name, FileHandle* file) {
    for (int number = 0;; ++number) {
        const FileName candidate = MadeName(name, messages::kNewFileSuffix, number, newRoom);
        const int error = CreateNewFile(candidate.chars, candidate.length, file);
        if (error == 0) {
            RemoveIfRunEnds(candidate);
            return candidate;
        }
        bool exists = false;
        EndIfFailed(NameExists(candidate.chars, candidate.length, &exists));
        if (!exists || number == kLastNewFileNumber) {
            EndIfFailed(error);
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
void CopyLater(FileHandle original, PendingCopy& pending, int64_t from, int64_t to) {
    if (from != pending.to) {
        CopyBytes(original, pending.from, pending.to);
        pending.from = from;
    }
    pending.to = to;
}

// The kept messages in their order, each with its corrected length.
void WriteRepaired(FileHandle original, BufferFormat format, int64_t size,
                   const RepairCounts& shown) {
    RepairPlanner planner;
    StartPlan(planner, original, format, size);
    KeptMessage kept;
    PendingCopy pending;
    while (NextKeptMessage(planner, kept)) {
        if (kept.corrected) {
            // A corrected length is the one stretch that is not the original's.
            CopyLater(original, pending, kept.start, kept.replaceFrom);
            CopyBytes(original, pending.from, pending.to);
            AddBytes(kept.replacement);
            pending = PendingCopy{kept.replaceTo, kept.replaceTo};
        }
        CopyLater(original, pending, kept.corrected ? kept.replaceTo : kept.start, kept.end);
    }
    CopyBytes(original, pending.from, pending.to);
    WriteOut();
    // The plan made under the guard must be the one the user said "j" to.
    if (!SamePlan(planner.counts, shown)) {
        RefuseChanged();
    }
}

// Where the file system has no hard links, the backup is a copy, synced
// before the original's name is given to the repaired buffer.
void CopyBackup(FileHandle original, int64_t size, FileName backup) {
    EndIfFailed(CreateNewFile(backup.chars, backup.length, &output.file));
    RemoveIfRunEnds(backup);
    EndIfFailed(CopyFileAccess(original, output.file));
    CopyBytes(original, 0, size);
    WriteOut();
    EndIfFailed(SyncFile(output.file));
    EndIfFailed(CloseFile(output.file));
}

void MakeBackup(FileHandle original, int64_t size, FileName name, FileName backup) {
    bool unsupported = false;
    EndIfFailed(LinkName(name.chars, name.length, backup.chars, backup.length, &unsupported));
    if (unsupported) {
        CopyBackup(original, size, backup);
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

void ReplaceBuffer(FileName name, BufferFormat format, const FileIdentity& seen,
                   const RepairCounts& shown, FileName backup) {
    const FileHandle original = OpenGuarded(name, seen);
    const FileName repaired = CreateRepairedFile(name, &output.file);
    output.fill = 0;
    EndIfFailed(CopyFileAccess(original, output.file));
    WriteRepaired(original, format, seen.size, shown);
    EndIfFailed(SyncFile(output.file));
    EndIfFailed(CloseFile(output.file));
    MakeBackup(original, seen.size, name, backup);
    // The last moment at which Ctrl-C or a change leaves the buffer as it was.
    EndIfInterrupted();
    bool same = false;
    EndIfFailed(NameLeadsTo(name.chars, name.length, original, &same));
    if (!same) {
        RefuseChanged();
    }
    bool replaced = false;
    const int error = ReplaceByRename(original, repaired.chars, repaired.length, name.chars,
                                      name.length, &replaced);
    if (replaced) {
        // The buffer's name holds the repaired buffer, the backup the
        // original: both stay, and the run reports whatever comes now.
        KeepMadeFiles();
        IgnoreInterruptsFromNowOn();
    }
    EndIfFailed(error);
    EndIfFailed(SyncFolderOf(name.chars, name.length));
}

}  // namespace puftest
