// Entry point: hands the command line to the run sequence.
#include "driver/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    puftest::PlatformStart();
    puftest::RunProgram(puftest::PlatformArguments(argc, argv));
}
