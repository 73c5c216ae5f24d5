// The buffer walk: one header read per message, bodies stepped over by
// position, and the verdict on what it found. The walk decides nothing about
// how the run ends; the driver and the dialogues do.
#pragma once

#include <cstdint>

#include "base/file_name.h"
#include "format/buffer_format.h"
#include "header/message_header.h"
#include "header/read_header.h"
#include "platform/platform.h"
#include "read/read_ahead.h"

namespace puftest {

enum class Verdict : uint8_t {
    Sound,        // the last message ends at the file's end, or at most 2 bytes past it
    Empty,        // 8 bytes or less: no header was read
    Corrupt,      // the header at `position` cannot be read
    Incomplete,   // the last message's body runs past the file's end
    TornHeader,   // the file ends inside the header of the message after a whole one
    WrongLength,  // the last message runs past the end, but a header follows its body start
};

// The running count as it stands on the progress line: backspaces over the
// count shown before, then the count in at least five columns, kept as the
// bytes written so that the next count is counted on in place.
inline constexpr int kCountColumns = 5;
struct CountLine {
    uint8_t bytes[48] = {};              // the backspaces, then the count's digits
    uint8_t backspaces = kCountColumns;  // the columns of the count on screen
    uint8_t width = 0;                   // the count's columns after the backspaces
    int64_t count = -1;                  // what the digits say; -1: nothing laid out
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
    // The count on screen, stepped back over by the next count.
    CountLine countLine;
};

struct WalkResult {
    Verdict verdict = Verdict::Sound;
    WalkState state;
};

// Shown: the running count on the progress line, as the check shows it.
// Silent: nothing on the console (a second walk that only confirms).
enum class Progress : bool { Silent, Shown };

// What a walk reads into: its read-ahead block, the header record and the
// header window's block, requested before the first header and released when
// the walk ends. Too large for the stack; each walk under way has its own.
struct WalkMemory {
    BufferFile file;
    HeaderRead read;
    uint8_t* window = nullptr;
};

// Opens the named buffer for reading, walks it with the running count and
// closes it. *inUse: another run changes it now, so nothing was read. Fails
// when a file or console call fails or the user interrupts.
Outcome WalkNamedBuffer(WalkMemory& memory, FileName name, BufferFormat format, WalkResult* walked,
                        bool* inUse);
// Walks a buffer that is open already; the handle stays open. Fails when a
// file or console call fails, no memory for the header window can be had, or
// the user interrupts.
Outcome WalkOpenBuffer(WalkMemory& memory, FileHandle handle, BufferFormat format,
                       Progress progress, WalkResult* walked);

}  // namespace puftest
