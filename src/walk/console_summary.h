// The walk's reports on the console: the running count, a header, and the
// reports of a corrupt buffer and of an incomplete last message.
#pragma once

#include <cstdint>

#include "header/message_header.h"
#include "walk/walk.h"

namespace puftest {

// The running count over the one before; fails when the write fails or the
// user interrupts.
Outcome ShowCount(int64_t count, CountLine& line);
// The reports below are console statements in their value form: a failed
// write or the interrupt comes back (console.h).
Outcome ShowHeader(const MessageHeader& header);
// The corrupt-buffer report: "Fehlerhafter Puffer!" and, when it has a sender
// or a recipient, the last readable message. The caller ends the run.
Outcome ShowCorruptBuffer(const WalkState& state);
// The report of an incomplete last message or a torn header, up to its
// summary: what comes before the removal's question or the repair's proposal.
Outcome ShowIncompleteMessage(const WalkState& state);

}  // namespace puftest
