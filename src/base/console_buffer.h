// The console's output buffer: text is collected here and handed to the
// system in one write. Nothing here ends the run; callers test the error
// numbers (console.h does, for every write statement).
#pragma once

#include "text/bounded_text.h"

namespace puftest {

// Appends the text, writing out the collected text first whenever the buffer
// fills; returns the error number of such a write (0 = success).
int ConsoleAppend(TextView text);
// Hands everything collected to the system, as the bytes they are or, for a
// terminal that expects characters, converted from code page 437; returns the
// error number of the write (0 = success). Failed text is dropped, never
// retried.
int ConsoleWriteOut();
// True when standard output is a terminal or another character device, where
// every write statement is passed on at once. Decided, with the form the
// output takes, at the first call of this or the write-out.
bool ConsoleIsCharacterDevice();

}  // namespace puftest
