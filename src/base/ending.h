// How a run ends. This is the one place where the tool's failure model is
// written down; everything else follows it.
//
// A run ends in exactly one of these ways:
//   - the verdict of the run sequence, "Pufferdatei ist ok.", exit code 0;
//   - the removal of an incomplete last message, exit code 0;
//   - a repair done (exit code 0), declined or impossible (exit code 1), or
//     refused under the guard for a buffer with several names or of another
//     user (FatalError, exit code 1);
//   - the usage text asked for (--help) or the version line, exit code 0;
//   - the usage text for want of a name, FatalError (a missing file, an
//     empty buffer), the corrupt-buffer report, or a cut refused by its
//     guard (the file changed, or another process has it open): exit code 1;
//   - RuntimeError: a file, console or memory operation failed; the report
//     "Runtime error NNN at FFFF:LLLL." follows whatever the console shows,
//     and the exit code is the error number NNN;
//   - a user interrupt (Ctrl-C): exit code 255, no message; a termination
//     signal (SIGTERM, SIGHUP, SIGQUIT; the console's close on Windows):
//     the end by that signal, after what the run made is removed; except
//     once the buffer has been changed (IgnoreInterruptsFromNowOn), when the
//     run finishes and reports what it did;
//   - standard output that is the buffer itself: one line on standard error,
//     exit code 1 (EndIfOutputIsBuffer).
// Every way but the last writes out the pending console text first; an
// interrupted console write drops what it could not deliver.
//
// An ending does all of that (the text, the report, the removal of made
// files) and returns the end as a RunEnd: the exit code, and whether the
// process is to end as the interrupt asks. The run sequence hands it back to
// main, which alone ends the process with it (ExitProcess, ExitInterrupted);
// nothing between the ending and main may write or change anything.
//
// Every operating-system call reports an error number (0 = success), tested
// on the very next line; nothing is retried. Where that test is made decides
// what happens:
//   - the readers (the header reader, the search, detection's text reader),
//     the walk, the plan, the repair's proposal, the answer, the reports
//     (console_summary.cpp), the guard (change_guard.cpp), the repair's
//     file work (replace_buffer.cpp) and the console statements (console.h)
//     hand the failure back as an Outcome (base/outcome.h) that carries the
//     tested line, or the user's interrupt, or the guard's refusal of the
//     change; they never end the run;
//   - the run sequence (driver/) and the two dialogues (offer_removal.cpp,
//     offer_repair.cpp) end the run where they meet a failure: they hand the
//     error number, or the outcome from below, to PUFTEST_END_IF_FAILED,
//     which returns the end from them. Their declarations return a RunEnd
//     (or an optional one, where the run may go on).
// The reported location FFFF:LLLL is that of the failing call's test:
// PUFTEST_END_IF_FAILED of an error number and the console statements take
// the line that called them, and an outcome the line of the test that made
// it, so the report names the place in the program that met the failure,
// not this file.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>

#include "base/fatal_error.h"
#include "base/file_name.h"
#include "base/outcome.h"
#include "base/run_end.h"
#include "text/bounded_text.h"

namespace puftest {

// The place in the program at which a failure was detected: a number for the
// source file and the line in it, shown in the run-time error report.
struct Location {
    uint16_t file;
    uint16_t line;
};

// Source files without a number in the table get this one, which no
// checked-in file may have (CI checks the table against the sources).
inline constexpr uint16_t kUnnumberedFile = 0xFFFF;
Location LocationOf(Where where);

// The run-time error report at `where`, after the pending console text; the
// exit code is the error number.
RunEnd RuntimeError(int number, Location where);
// The end for an outcome that is not a success: a failure ends the run at
// the location it carries, an interrupt as interrupted (exit code 255), a
// refused change with its text (RefuseChanged, RefuseInUse, FatalError). A
// failure after the user interrupted the run (an open, a read or a console
// write that Ctrl-C cut short) ends it as interrupted instead.
RunEnd EndByOutcome(const Outcome& outcome);

// The end with exit code 255 when the user has interrupted the run, or by
// the termination signal that came; nothing when no interrupt counts.
[[nodiscard]] std::optional<RunEnd> EndIfInterrupted();

// A file the run has made that is of no use unless the run gets to its end
// (the repair's new buffer, its backup and the copy the backup is made from):
// removed when the run ends in any other way, so that a failed or
// interrupted repair leaves nothing behind. One that cannot be removed is
// named in a line after whatever the console shows. Three at most; the name
// must stay valid until KeepMadeFiles or ForgetMadeFile.
void RemoveIfRunEnds(FileName name);
// The name (the same view that was handed to RemoveIfRunEnds) is gone:
// renamed or removed by the run itself.
void ForgetMadeFile(FileName name);
// The made files are in use now: nothing is removed any more.
void KeepMadeFiles();

// Writes out the pending console text and ends with the exit code; a failed
// write-out turns into the run-time error report instead.
RunEnd EndRun(int exitCode);

// What PUFTEST_END_IF_FAILED tests: an outcome as it is, an error number
// (0 = success) as a failure at the line of the test.
inline Outcome OutcomeOfStep(const Outcome& outcome, Where) {
    return outcome;
}
inline Outcome OutcomeOfStep(int error, Where where) {
    return error == 0 ? Succeeded() : FailedWith(error, where);
}

}  // namespace puftest

// The test after a call in the run sequence or a dialogue, of an error number
// or of an outcome from below: when it failed, the run ends (EndByOutcome)
// and the calling function returns the end. An error number fails at the
// test's line, and a console statement's line is taken inside the test too:
// such a test stays on one line, where every compiler places it alike.
#define PUFTEST_END_IF_FAILED(step)                                            \
    do {                                                                       \
        if (const ::puftest::Outcome puftestStep_ =                            \
                ::puftest::OutcomeOfStep((step), ::puftest::Where::current()); \
            !puftestStep_.ok()) [[unlikely]] {                                 \
            return ::puftest::EndByOutcome(puftestStep_);                      \
        }                                                                      \
    } while (false)

// Hands on the end of a step that may end the run (an optional RunEnd).
#define PUFTEST_RETURN_IF_ENDED(step)                                                     \
    do {                                                                                  \
        if (const ::std::optional<::puftest::RunEnd> puftestEnd_ = (step); puftestEnd_) { \
            return *puftestEnd_;                                                          \
        }                                                                                 \
    } while (false)
