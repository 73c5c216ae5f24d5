// The endings with a message of the program's own: the usage text, a fatal
// error and a refused change (fatal_error.cpp). Part of the failure model
// (ending.h), which includes this header. Each writes what it shows and
// returns the end for main (run_end.h).
#pragma once

#include <optional>

#include "base/file_name.h"
#include "base/outcome.h"
#include "base/run_end.h"
#include "text/bounded_text.h"

namespace puftest {

// The usage text, with the exit code of the occasion: 0 when asked for, 1
// for want of a name.
RunEnd ShowUsage(int exitCode);
// The usage text with every option, asked for: exit code 0.
RunEnd ShowHelp();
// A line end, the message and a line end, exit code 1.
RunEnd FatalError(TextView message);
// The same with a file name after the message: its display form, in upper
// case and whole, however long, shown as data (console_buffer.h).
RunEnd FatalErrorWithName(TextView message, FileName name);
// "Puffer wird gerade benutzt, nichts entfernt." with the bell, on a line of
// its own, exit code 1: another process has the buffer open, holds it for a
// change (another run's lease), or waits to write to it.
RunEnd RefuseInUse();
// "Puffer wurde inzwischen verändert, nichts entfernt." on a line of its own,
// exit code 1: the buffer is not the file the user was shown any more.
RunEnd RefuseChanged();
// The text and exit code of a refused change (Outcome::refusal).
RunEnd EndByRefusal(const Outcome& outcome);
// The end with exit code 1 when standard output is the named file itself
// (`puftest Puffer >>Puffer`), which the report would change: nothing is
// written to it, not even what is pending; standard error gets one line,
// unless it is that file too. Nothing when it is not.
[[nodiscard]] std::optional<RunEnd> EndIfOutputIsBuffer(FileName name);

}  // namespace puftest
