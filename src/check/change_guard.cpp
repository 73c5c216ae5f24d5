// The guard before a change to the buffer.
#include "check/change_guard.h"

#include "base/console.h"
#include "base/ending.h"
#include "base/messages.h"

namespace puftest {

void RefuseChanged() {
    ConsoleLineEnd();
    ConsoleLine(View(messages::kChangedMeanwhile));
    EndRun(kExitNotDone);
}

FileHandle OpenGuarded(FileName name, const FileIdentity& seen) {
    FileHandle handle;
    ChangeRefusal refusal = ChangeRefusal::None;
    EndIfFailed(OpenForChange(name.chars, name.length, &handle, &refusal));
    switch (refusal) {
        case ChangeRefusal::None:
            break;
        case ChangeRefusal::InUse:
            // A delivery still writing would finish onto the changed file and
            // lose a message; the change waits for a run when nobody else has
            // the buffer open.
            RefuseInUse();
        case ChangeRefusal::NotAFile:
            RefuseChanged();
    }
    // The file was closed while the user thought; if anything wrote to it
    // meanwhile, the change would destroy mail nobody was shown.
    FileIdentity now;
    EndIfFailed(QueryFileIdentity(handle, &now));
    if (!SameFileState(now, seen)) {
        RefuseChanged();
    }
    return handle;
}

void EndIfNameMoved(FileName name, FileHandle changed) {
    bool same = false;
    EndIfFailed(NameLeadsTo(name.chars, name.length, changed, &same));
    if (!same) {
        RefuseChanged();
    }
}

}  // namespace puftest
