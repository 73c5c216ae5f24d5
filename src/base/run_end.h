// The end of a run as a value: what every ending returns, up to main.
#pragma once

namespace puftest {

// Exit codes besides the error numbers of a run-time error (which the platform
// layer supplies: the system's codes, kErrorShortWrite, kErrorOutOfMemory).
inline constexpr int kExitSuccess = 0;  // sound, declined, or removed
inline constexpr int kExitNotDone = 1;  // usage, missing file, empty, corrupt, cut refused
inline constexpr int kExitInterrupted = 255;

// How the process ends, once the run is over: with the exit code, or (byInterrupt)
// as the user's interrupt asks: by the termination signal that came, raised
// again, or after Ctrl-C with the exit code (ExitInterrupted).
struct [[nodiscard]] RunEnd {
    int exitCode = kExitSuccess;
    bool byInterrupt = false;
};

}  // namespace puftest
