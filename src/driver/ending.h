// The ways a run ends before its verdict. None of them returns.
#pragma once

#include <cstdint>
#include <source_location>

#include "text/bounded_text.h"

namespace puftest {

// The place in the program at which a failure was detected: a number for the
// source file and the line in it, shown in the run-time error report.
struct Location {
    uint16_t file;
    uint16_t line;
};

Location LocationOf(std::source_location where);

[[noreturn]] void ShowUsage();
[[noreturn]] void FatalError(TextView message);
[[noreturn]] void RuntimeError(int number, Location where);
// Writes out the pending console text and ends with the exit code; a failed
// write-out turns into the run-time error report instead.
[[noreturn]] void EndRun(int exitCode);
// Ends the run with exit code 255 when the user has interrupted it.
void CheckInterrupt();

// The outcome test that follows every file and console operation.
inline void Check(int error, std::source_location where = std::source_location::current()) {
    if (error != 0) {
        RuntimeError(error, LocationOf(where));
    }
}

}  // namespace puftest
