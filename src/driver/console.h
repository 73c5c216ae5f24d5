// Console output: every call is one write statement. Text is collected and
// passed on at the end of each statement when standard output is a character
// device (so open lines show at once), otherwise written in blocks.
#pragma once

#include <source_location>

#include "text/bounded_text.h"

namespace puftest {

using Where = std::source_location;

void ConsoleText(TextView text, Where where = Where::current());
void ConsoleLine(TextView text, Where where = Where::current());
void ConsoleLineEnd(Where where = Where::current());
// Passes all pending text on now, whatever standard output is.
void ConsoleFlush(Where where = Where::current());

// For the ending operations: writes out what is pending and returns the error
// number of the write (0 = success). Failed text is dropped, never retried.
int ConsoleWriteOut();
// Appends without ending a statement; the caller writes out itself.
void ConsoleAppend(TextView text);

}  // namespace puftest
