// The console's output buffer: text is collected here and handed to the
// system in one write. Nothing here ends the run; callers test the error
// numbers (console.h does, for every write statement).
#pragma once

#include "text/bounded_text.h"

namespace puftest {

// Appends the text, writing out the collected text first whenever the buffer
// fills; returns the error number of such a write (0 = success).
int ConsoleAppend(TextView text);
// The same for text that comes from a buffer file or a file name, which a
// sender or whoever named the file chose: on a terminal its control bytes
// (0..31 and 127) are shown as the characters code page 437 draws for them
// where the terminal takes characters (UTF-8, a Windows console), and as "?"
// where it takes bytes (another code set, or the bytes as they are), so that
// no escape sequence or other control from the data reaches it. A terminal
// handed the bytes as they are is also given a '?' for each byte of what
// UTF-8 makes a control (Utf8ControlAt); the text is taken whole, so a caller
// that hands over data in pieces cuts it where no such form is begun.
// Files, pipes and other devices get every byte as it is.
int ConsoleAppendData(TextView text);
// Hands everything collected to the system, as the bytes they are or, for a
// terminal that expects characters, converted from code page 437; returns the
// error number of the write (0 = success). Failed text is dropped, never
// retried.
int ConsoleWriteOut();
// Drops everything collected without writing it, for a run that must leave
// standard output untouched.
void ConsoleDrop();
// True when standard output is a terminal or another character device, where
// every write statement is passed on at once. Decided, with the form the
// output takes, at the first call of this or the write-out.
bool ConsoleIsCharacterDevice();

// Writes the text and a line end to standard error at once, converted as for
// standard output when standard error is such a terminal; returns the error
// number of the write.
int WriteErrorLine(TextView text);

}  // namespace puftest
