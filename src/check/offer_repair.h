// The repair of a damaged buffer: the proposal, the question, and on "j" the
// repaired buffer put in the buffer's place, the original kept as a backup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer_format.h"
#include "base/file_name.h"
#include "check/repair_plan.h"
#include "check/repaired_format.h"
#include "check/walk.h"
#include "platform/platform.h"

namespace puftest {

// After the check found damage (a header that cannot be read, a wrong
// length, an incomplete last message, a torn header): its report, the plan's
// counts and the backup's name, the question, and the repair or not. Ends
// the run: 0 repaired, 1 declined, refused or nothing to repair.
// The plans are made, and the names and the new file's bytes kept, in
// `memory`.
struct RepairMemory;
[[noreturn]] void OfferRepair(const WalkResult& walk, FileName name, BufferFormat format,
                              Answer answer, RepairMemory& memory);

// The repair itself, crash-safe: under the cut's guard, the plan made again
// must be the one shown; the repaired buffer is written into a new file
// beside the buffer and synced; the original gets the backup's name (a hard
// link, or a synced copy where there are none); one rename puts the new file
// in the buffer's place, and the folder is synced. Until that rename, every
// failure, Ctrl-C or refusal is handed back, and the run's end removes what
// it made and leaves the buffer as it was; after it, the run goes on to its
// report. It acts on `real`, the file the name finally led to when the
// backup's name was shown (FinalNameOf), and refuses as changed when the
// name leads elsewhere now. Refusals: Changed, InUse (also for a writer
// waiting before the rename), SeveralNames, OtherUsers, NoNameFree. On
// success `writerWaiting` says whether another process began to wait to
// write to the original just before the rename, and so writes into what is
// now the backup.
Outcome ReplaceBuffer(RepairMemory& memory, FileName name, BufferFormat format,
                      const FileIdentity& seen, const RepairCounts& shown, FileName real,
                      FileName backup, bool* writerWaiting);

// A name the repair makes: NAME, the suffix, and the number when it is 1 to
// kLastNameNumber, held in `room`, which must outlive the name. The backup
// and the repaired buffer's new file each take the first of NAME.suffix,
// NAME.suffix1 ... that is free.
inline constexpr int kLastNameNumber = 9;
struct NameRoom {
    // Every name the system could open fits with its suffix: POSIX takes
    // 4096 bytes, Windows 32767 UTF-16 units of at most three bytes each.
    uint8_t bytes[3 * 32768 + 16];
};
// The name goes to `made`; one too long for the room is a failure
// (kErrorOutOfMemory, run-time error 203).
Outcome MadeName(FileName name, const char* suffix, int number, NameRoom& room, FileName* made);

// What goes to the new file is collected here and written in large pieces;
// the bytes are read straight into it.
struct RepairOutput {
    FileHandle file;
    std::size_t fill = 0;
    uint8_t bytes[256 * 1024];
};

// What a repair reads into and keeps its names in: too large for the stack,
// part of the run's memory. A made name must stay valid while the ending
// may remove it (base/ending.h), so the rooms last for the run.
struct RepairMemory {
    // The proposal's plan, and the repair's own plan after it.
    ProposalMemory proposal;
    RepairOutput output;
    NameRoom backupRoom;   // the backup's name
    NameRoom finalRoom;    // the name the buffer's name leads to, as shown
    NameRoom guardedRoom;  // the same, resolved again under the guard
    NameRoom newRoom;      // the repaired file's
    NameRoom copyRoom;     // the backup copy's, where there are no hard links
};
// The name of the file that `name`, open as `file`, finally leads to (a
// symbolic link followed to its end), held in `room`, into `final`: see
// FinalName, whose failure comes back.
Outcome FinalNameOf(FileName name, FileHandle file, NameRoom& room, FileName* final);
bool SameName(FileName a, FileName b);

}  // namespace puftest
