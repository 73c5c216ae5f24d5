// The guard before a change to the buffer (the cut, the repair): the file is
// opened for writing only when nobody else has it open, only when it is still
// the regular file the walk saw, and the caller then confirms under that
// guard, from the open file, that what the user was shown still holds.
// Times cannot prove a file unchanged (a copy within the same second, with
// the times put back, looks the same), so the guard's last word is always a
// second look at the bytes themselves.
#pragma once

#include "base/file_name.h"
#include "platform/platform.h"

namespace puftest {

// Opens the buffer for the change. Ends the run with "Puffer wird gerade
// benutzt, nichts entfernt." when another process has it open, with the
// changed-meanwhile report when it is no longer the file the walk saw, and
// with a run-time error when a call fails.
FileHandle OpenGuarded(FileName name, const FileIdentity& seen);

// "Puffer wurde inzwischen verändert, nichts entfernt." on a line of its own,
// exit code 1.
[[noreturn]] void RefuseChanged();

// After the change reached the disk: ends the run with the changed-meanwhile
// report when the name no longer leads to the file that was changed (it was
// renamed away or replaced meanwhile), so no success is reported for a file
// nobody can find under that name.
void EndIfNameMoved(FileName name, FileHandle changed);

}  // namespace puftest
