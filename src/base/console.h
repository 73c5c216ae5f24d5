// Console output: every call is one write statement. Text is collected and
// passed on at the end of each statement when standard output is a character
// device (so open lines show at once), otherwise written in blocks.
//
// Each statement ends the run when a write fails (RuntimeError at the
// caller's line) or when the user has interrupted the run (exit code 255).
// Its Write... form, for a caller below the run sequence and the dialogues,
// hands that failure or the interrupt back instead, carrying the caller's
// line; it writes the same bytes.
#pragma once

#include "base/ending.h"
#include "base/file_name.h"
#include "text/bounded_text.h"

namespace puftest {

void ConsoleText(TextView text, Where where = Where::current());
Outcome WriteConsoleText(TextView text, Where where = Where::current());
void ConsoleLine(TextView text, Where where = Where::current());
Outcome WriteConsoleLine(TextView text, Where where = Where::current());
void ConsoleLineEnd(Where where = Where::current());
Outcome WriteConsoleLineEnd(Where where = Where::current());
// The label, then a file name as messages show names (each character as its
// code page 437 byte, '?' where that has none; whole, however long), then a
// line end: one write statement.
enum class NameCase { AsGiven, Upper };
void ConsoleLineWithName(TextView label, FileName name, NameCase nameCase,
                         Where where = Where::current());
// The same with a text of the tool's own after the name.
void ConsoleLineWithName(TextView label, FileName name, NameCase nameCase, TextView after,
                         Where where = Where::current());
Outcome WriteConsoleLineWithName(TextView label, FileName name, NameCase nameCase, TextView after,
                                 Where where = Where::current());
// A line of a label of the tool's own and text from a buffer or a name,
// whose control bytes a terminal is shown as characters (ConsoleAppendData).
void ConsoleDataLine(TextView label, TextView data, Where where = Where::current());
Outcome WriteConsoleDataLine(TextView label, TextView data, Where where = Where::current());
// Passes all pending text on now, whatever standard output is.
void ConsoleFlush(Where where = Where::current());
Outcome WriteConsoleFlush(Where where = Where::current());

}  // namespace puftest
