// The user's interrupt as every layer above the platform tests it: the
// platform's flag, and the switch that makes it no longer count.
#pragma once

namespace puftest {

// Whether the user has interrupted the run and that still counts (it no
// longer does once the buffer was changed). The walk tests it once per
// message.
bool InterruptPending();
// From here on a user interrupt no longer ends the run, and Ctrl-C is
// ignored: called right after the buffer was changed, so that the steps
// after the change finish and the report says what was done (or the
// run-time error of a step that failed).
void IgnoreInterruptsFromNowOn();

}  // namespace puftest
