// The two endings with a message of the program's own: the usage text and a
// fatal error.
#include "base/console.h"
#include "base/ending.h"
#include "base/messages.h"

namespace puftest {

void ShowUsage() {
    ConsoleLine(View(messages::kUsage));
    ConsoleLineEnd();
    ConsoleLine(View(messages::kDocumentation));
    EndRun(kExitNotDone);
}

void FatalError(TextView message) {
    ConsoleLineEnd();
    ConsoleLine(message);
    EndRun(kExitNotDone);
}

}  // namespace puftest
