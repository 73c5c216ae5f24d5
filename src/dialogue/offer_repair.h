// The repair of a damaged buffer: the proposal, the question, and on "j" the
// repaired buffer put in the buffer's place, the original kept as a backup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/file_name.h"
#include "base/run_end.h"
#include "dialogue/answer.h"
#include "format/buffer_format.h"
#include "platform/platform.h"
#include "walk/walk.h"

namespace puftest {

// After the check found damage (a header that cannot be read, a wrong
// length, an incomplete last message, a torn header): its report, the plan's
// counts and the backup's name, the question, and the repair or not. Ends
// the run and returns the end: 0 repaired, 1 declined, refused or nothing to
// repair. The plans are made, and the names and the new file's bytes kept, in
// `memory`.
struct RepairMemory;
RunEnd OfferRepair(const WalkResult& walk, FileName name, BufferFormat format, Answer answer,
                   RepairMemory& memory);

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

// The name of the file that `name`, open as `file`, finally leads to (a
// symbolic link followed to its end), held in `room`, into `final`: see
// FinalName, whose failure comes back.
Outcome FinalNameOf(FileName name, FileHandle file, NameRoom& room, FileName* final);
bool SameName(FileName a, FileName b);

}  // namespace puftest
