// The removal of an incomplete last message or a torn header: the question,
// and on "j" the buffer cut after its last whole message.
#pragma once

#include <optional>

#include "base/run_end.h"
#include "dialogue/answer.h"
#include "format/buffer_format.h"
#include "platform/platform.h"
#include "walk/walk.h"

namespace puftest {

// The removal dialogue for an incomplete last message or a torn header.
// Returns nothing when the user declines; otherwise ends the run and
// returns the end. The walk under the guard reads into `memory`.
[[nodiscard]] std::optional<RunEnd> OfferRemoval(const WalkResult& walk, FileName name,
                                                 BufferFormat format, Answer answer,
                                                 WalkMemory& memory);
// The answer to a question just written: the given one, echoed as a terminal
// shows it, or read from standard input (never from the buffer itself), into
// `yes` (true for "j"). A failed read or echo, or the interrupt, comes back.
Outcome AnswerGiven(Answer answer, const FileIdentity& buffer, bool* yes);

}  // namespace puftest
