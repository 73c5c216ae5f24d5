// The repair's replacement of the buffer: the repaired buffer written into a
// new file, the original kept as a backup, and one rename.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dialogue/offer_repair.h"
#include "format/buffer_format.h"
#include "platform/platform.h"
#include "walk/repair_plan.h"
#include "walk/repaired_format.h"

namespace puftest {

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

}  // namespace puftest
