// The program's run sequence, from the command line to the verdict.
#pragma once

#include "platform/platform.h"
#include "text/bounded_text.h"

namespace puftest {

// The first word of the argument text (bytes 0..32 separate words, and so does
// the boundary between two arguments), cut to the name's 80 characters.
struct FirstWordResult {
    bool found;
    BoundedText<80> word;
};
FirstWordResult FirstWord(ArgumentText arguments);

[[noreturn]] void RunProgram(ArgumentText arguments);

}  // namespace puftest
