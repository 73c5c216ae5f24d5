// The interrupt test and the switch that turns it off.
#include "base/interrupt.h"

#include "platform/platform.h"

namespace puftest {

namespace {

// With the platform's interrupt flag, the one switch every interrupt test
// reads: at file scope, since a test in any layer must see it.
bool interruptsIgnored = false;

}  // namespace

bool InterruptPending() {
    return !interruptsIgnored && InterruptRequested();
}

void IgnoreInterruptsFromNowOn() {
    interruptsIgnored = true;
    IgnoreInterrupts();
}

}  // namespace puftest
