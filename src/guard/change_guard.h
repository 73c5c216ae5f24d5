// The guard before a change to the buffer (the cut, the repair): the file is
// opened for writing only when nobody else has it open, only when it is still
// the regular file the walk saw, and the caller then confirms under that
// guard, from the open file, that what the user was shown still holds.
// Times cannot prove a file unchanged (a copy within the same second, with
// the times put back, looks the same), so the guard's last word is always a
// second look at the bytes themselves.
#pragma once

#include "base/file_name.h"
#include "base/outcome.h"
#include "platform/platform.h"

namespace puftest {

// Opens the buffer for the change into `handle`. Hands back the refusal
// InUse when another process has it open, Changed when it is no longer the
// file the walk saw, and a failed call's outcome.
Outcome OpenGuarded(FileName name, const FileIdentity& seen, FileHandle* handle);

// After the change reached the disk: the refusal Changed when the name no
// longer leads to the file that was changed (it was renamed away or replaced
// meanwhile), so no success is reported for a file nobody can find under
// that name.
Outcome NameStillLeadsTo(FileName name, FileHandle changed);

}  // namespace puftest
