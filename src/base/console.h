// Console output: every call is one write statement. Text is collected and
// passed on at the end of each statement when standard output is a character
// device (so open lines show at once), otherwise written in blocks.
//
// Each statement hands a failed write back, carrying the caller's line (the
// run-time error report's place), and the user's interrupt once the text is
// out; the run sequence and the dialogues end the run on either
// (PUFTEST_END_IF_FAILED).
#pragma once

#include "base/ending.h"
#include "base/file_name.h"
#include "text/bounded_text.h"

namespace puftest {

Outcome WriteConsoleText(TextView text, Where where = Where::current());
Outcome WriteConsoleLine(TextView text, Where where = Where::current());
Outcome WriteConsoleLineEnd(Where where = Where::current());
// The label, then a file name as messages show names (each character as its
// code page 437 byte, '?' where that has none; whole, however long), then a
// line end: one write statement.
// `after`, a text of the tool's own, follows the name.
enum class NameCase { AsGiven, Upper };
Outcome WriteConsoleLineWithName(TextView label, FileName name,
                                 NameCase nameCase = NameCase::AsGiven, TextView after = TextView{},
                                 Where where = Where::current());
// A line of a label of the tool's own and text from a buffer or a name,
// whose control bytes a terminal is shown as characters (ConsoleAppendData).
Outcome WriteConsoleDataLine(TextView label, TextView data, Where where = Where::current());
// Passes all pending text on now, whatever standard output is.
Outcome WriteConsoleFlush(Where where = Where::current());

}  // namespace puftest
