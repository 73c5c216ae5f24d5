// Entry point: hands the command line to the run sequence.
#include "driver/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    puftest::PlatformStart();
    // One run's memory, too large for the stack (which may be small: ulimit
    // -s): set up before the run, with nothing to test on the way in, and
    // handed down to what reads into it.
    static puftest::RunMemory memory;
    puftest::RunProgram(puftest::PlatformArguments(argc, argv), memory);
}
