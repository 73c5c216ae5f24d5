// The guard before a change to the buffer.
#include "guard/change_guard.h"

namespace puftest {

Outcome OpenGuarded(FileName name, const FileIdentity& seen, FileHandle* handle) {
    ChangeRefusal refusal = ChangeRefusal::None;
    PUFTEST_RETURN_IF_FAILED(OpenForChange(name.chars, name.length, handle, &refusal));
    switch (refusal) {
        case ChangeRefusal::None:
            break;
        case ChangeRefusal::InUse:
            // A delivery still writing would finish onto the changed file and
            // lose a message; the change waits for a run when nobody else has
            // the buffer open.
            return RefusedAs(Refusal::InUse);
        case ChangeRefusal::NotAFile:
            return RefusedAs(Refusal::Changed);
    }
    // The file was closed while the user thought; if anything wrote to it
    // meanwhile, the change would destroy mail nobody was shown.
    FileIdentity now;
    PUFTEST_RETURN_IF_FAILED(QueryFileIdentity(*handle, &now));
    if (!SameFileState(now, seen)) {
        return RefusedAs(Refusal::Changed);
    }
    return Succeeded();
}

Outcome NameStillLeadsTo(FileName name, FileHandle changed) {
    bool same = false;
    PUFTEST_RETURN_IF_FAILED(NameLeadsTo(name.chars, name.length, changed, &same));
    if (!same) {
        return RefusedAs(Refusal::Changed);
    }
    return Succeeded();
}

}  // namespace puftest
