// The answer to a j/n question, read from standard input.
#pragma once

#include <cstdint>

#include "base/outcome.h"

namespace puftest {

// The answer a question takes: asked, or given beforehand by --yes or --no.
enum class Answer : uint8_t { Ask, Yes, No };

// Reads the answer's line and tells whether it says yes. Its first byte
// decides: "j" or "J" is yes; anything else, a line end (CR, LF, Ctrl-Z) or
// the end of input is no. After the first byte the line is read to its end,
// but at most 255 bytes more, so that input without line ends (/dev/zero)
// cannot hold the run; nothing after the line end is read, not even an LF
// after a CR. A read that Ctrl-C cut short comes back as the interrupt, a
// failed one as its failure.
Outcome ReadAnswerIsYes(bool* yes);

}  // namespace puftest
