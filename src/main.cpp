// Entry point: hands the command line to the run sequence, and ends the
// process as the run ended.
#include "driver/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    puftest::PlatformStart();
    // One run's memory, too large for the stack (which may be small: ulimit
    // -s): set up before the run, with nothing to test on the way in, and
    // handed down to what reads into it.
    static puftest::RunMemory memory;
    const puftest::RunEnd end = puftest::RunProgram(puftest::PlatformArguments(argc, argv), memory);
    if (end.byInterrupt) {
        puftest::ExitInterrupted(end.exitCode);
    }
    puftest::ExitProcess(end.exitCode);
}
