// The buffer walk: one header read per message, bodies stepped over by
// position, and the verdict on what it found. The walk decides nothing about
// how the run ends; the driver and the dialogues do.
#pragma once

#include <cstdint>

#include "base/buffer_format.h"
#include "base/file_name.h"
#include "base/read_ahead.h"
#include "header/message_header.h"
#include "header/read_header.h"
#include "platform/platform.h"

namespace puftest {

enum class Verdict : uint8_t {
    Sound,        // the last message ends at the file's end, or at most 2 bytes past it
    Empty,        // 8 bytes or less: no header was read
    Corrupt,      // the header at `position` cannot be read
    Incomplete,   // the last message's body runs past the file's end
    TornHeader,   // the file ends inside the header of the message after a whole one
    WrongLength,  // the last message runs past the end, but a header follows its body start
};

struct WalkState {
    int64_t fileSize = 0;
    int64_t position = 0;  // start of the message about to be read; for Corrupt, the bad one
    int64_t lastMessageStart = 0;
    int64_t lastHeaderSize = 0;  // of the message at lastMessageStart
    int64_t messageCount = 0;
    // The last header that could be read; all empty before the first.
    MessageHeader lastGoodHeader;
    // What the walk saw of the file, so a later change can tell whether
    // anything changed it in between.
    FileIdentity identity;
    // Columns of the count on screen, stepped back over by the next count.
    int countWidth = 5;
};

struct WalkResult {
    Verdict verdict = Verdict::Sound;
    WalkState state;
};

// Shown: the running count on the progress line, as the check shows it.
// Silent: nothing on the console (a second walk that only confirms).
enum class Progress : bool { Silent, Shown };

// What a walk reads into: its read-ahead block and the header record. Too
// large for the stack; each walk under way has its own.
struct WalkMemory {
    BufferFile file;
    HeaderRead read;
};

// Opens the named buffer for reading, walks it with the running count and
// closes it. *inUse: another run changes it now, so nothing was read. Fails
// when a file or console call fails or the user interrupts.
Outcome WalkNamedBuffer(WalkMemory& memory, FileName name, BufferFormat format, WalkResult* walked,
                        bool* inUse);
// Walks a buffer that is open already; the handle stays open. Fails when a
// file or console call fails or the user interrupts.
Outcome WalkOpenBuffer(WalkMemory& memory, FileHandle handle, BufferFormat format,
                       Progress progress, WalkResult* walked);

// The running count over the one before; fails when the write fails or the
// user interrupts.
Outcome ShowCount(int64_t count, int& countWidth);
// The reports below are console statements in their value form: a failed
// write or the interrupt comes back (console.h).
Outcome ShowHeader(const MessageHeader& header);
// The corrupt-buffer report: "Fehlerhafter Puffer!" and, when it has a sender
// or a recipient, the last readable message. The caller ends the run.
Outcome ShowCorruptBuffer(const WalkState& state);
// The report of an incomplete last message or a torn header, up to its
// summary: what comes before the removal's question or the repair's proposal.
Outcome ShowIncompleteMessage(const WalkState& state);

// The removal dialogue for an incomplete last message or a torn header.
// Returns when the user declines; otherwise ends the run itself.
enum class Answer : uint8_t { Ask, Yes, No };
// The walk under the guard reads into `memory`.
void OfferRemoval(const WalkResult& walk, FileName name, BufferFormat format, Answer answer,
                  WalkMemory& memory);
// The answer to a question just written: the given one, echoed as a terminal
// shows it, or read from standard input (never from the buffer itself), into
// `yes` (true for "j"). A failed read or echo, or the interrupt, comes back.
Outcome AnswerGiven(Answer answer, const FileIdentity& buffer, bool* yes);

}  // namespace puftest
