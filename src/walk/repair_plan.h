// The repair plan: which messages of a damaged buffer a repair keeps, and
// which lengths it corrects, so that the kept messages in their order make a
// sound buffer and no byte that could be mail is lost without a backup.
//
// The plan walks the buffer from its start, message by message. A header is
// valid when it reads as valid and moves on (headerSize + bodyLength > 0); a
// length is valid when it converts, moves on and is not negative, every
// other is unreadable.
//   1. The first message starts at byte 0 when the header there is valid or
//      recognisable with only its length wrong; otherwise at the first
//      recognisable header from byte 1, the bytes before it removed. None:
//      nothing to repair.
//   2. A message at p (body start b, valid length, declared end e):
//      e at the file's end or at most 2 bytes past it: the last message, kept
//      as it is; e before the end with a valid header at e, or a
//      recognisable one (its own length may be wrong): kept, on at e; e
//      before the end with a torn header at e: kept, the torn rest removed.
//   3. Otherwise (neither at e, e more than 2 bytes past the end, or the
//      length unreadable) q = the first recognisable header from b (b too):
//      q found: the message ends at q, its length corrected to q - b where it
//      differs, on at q; no q, valid length, e before the end: kept, the rest
//      removed; no q, e past the end: a torn message, removed; no q,
//      unreadable length: the message keeps the rest of the file.
//      A negative length leads into the message's own header: it counts as
//      unreadable, so that no two kept messages share bytes.
//   4. A corrected length is written into the header: ZCONNECT, the last LEN
//      line keeps its bytes up to its colon, then a blank and the number,
//      then its line end; without a LEN line, "LEN: " and the number and CR
//      LF go in front of the empty line. Zerberus: the eighth line becomes
//      the number, its line end kept. Nothing else of a message changes.
//   5. No message kept, or a corrected length beyond a signed 32-bit number:
//      nothing to repair.
//
// The kept list can be millions of messages long, so it is never held: the
// plan is a walk that hands out one kept message per step, and can be made
// again (to show the counts, then under the guard while the repaired buffer
// is written); two plans of the same bytes are equal, counts and digest.
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "format/buffer_format.h"
#include "header/read_header.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "text/bounded_text.h"
#include "walk/walk.h"

namespace puftest {

// One message as the repair keeps it: bytes start..end of the damaged
// buffer, and where its length is corrected, the stretch
// replaceFrom..replaceTo of them replaced by `replacement`.
struct KeptMessage {
    int64_t start = 0;
    int64_t end = 0;
    bool corrected = false;
    int64_t replaceFrom = 0;
    int64_t replaceTo = 0;
    BoundedText<20> replacement;
};

struct RepairCounts {
    bool possible = false;  // false: nothing to repair
    int64_t messagesKept = 0;
    int64_t lengthsCorrected = 0;
    int64_t bytesRemoved = 0;
    int64_t repairedSize = 0;
    // Of every kept message in order, so that two plans compare whole.
    uint64_t digest = 0;
};

inline bool SamePlan(const RepairCounts& a, const RepairCounts& b) {
    return a.possible == b.possible && a.messagesKept == b.messagesKept &&
           a.lengthsCorrected == b.lengthsCorrected && a.bytesRemoved == b.bytesRemoved &&
           a.repairedSize == b.repairedSize && a.digest == b.digest;
}

// The plan reads its headers as the walk does, for their length alone
// (every line still checked; the length line's place kept), at the walk's
// speed. Only whether a header is plainly a message's start needs the whole
// header: it is read again, whole, when that is asked. Where and for what a
// header was read:
struct HeaderPlace {
    int64_t position = 0;
    bool whole = false;
};

// What one plan reads into: its read-ahead block, the two headers it holds
// at a time (the message's own and the one at its declared end) and the
// header window's block, requested when the plan starts and released when it
// ends. Too large for the stack; each plan under way has its own.
struct PlanMemory {
    BufferFile file;
    HeaderRead headers[2];
    HeaderPlace places[2];
    HeaderRead candidate;  // the search's
    int here = 0;          // which of the headers is the message's own
    uint8_t* window = nullptr;
};

// The plan's walk. It reads the file through the read-ahead block of its
// memory and the header reader; plans with memories of their own are
// independent.
struct RepairPlanner {
    BufferFormat format = BufferFormat::ZConnect;
    PlanMemory* memory = nullptr;
    BufferFile* file = nullptr;
    int64_t fileSize = 0;
    int64_t position = 0;     // the start of the next message, or -1 when the plan is done
    bool haveHeader = false;  // the header at `position` is read already, in `next`
    RepairCounts counts;
    // A search for a recognisable header from here or later finds none, as
    // the check's end test found out (-1: nothing known); spares a second
    // search through a torn giant message.
    int64_t noHeaderFrom = -1;
};

// Starts a plan of the open buffer of the given size, reading into `memory`
// (which the plan uses until it is done). Fails when a read fails, no memory
// for the header window can be had, or the user interrupts.
Outcome StartPlan(RepairPlanner& planner, PlanMemory& memory, FileHandle handle,
                  BufferFormat format, int64_t size);
// What the check found out about the same bytes: no recognisable header from
// `from` on. A plan told so wrongly differs from one made without it.
void KnowNoHeaderFrom(RepairPlanner& planner, int64_t from);
// The next kept message, in the buffer's order; *more false when there is
// none left. Then planner.counts holds the plan's counts. Fails when a read
// fails or the user interrupts. The plan ends with either: its window goes
// back then.
Outcome NextKeptMessage(RepairPlanner& planner, KeptMessage& kept, bool* more);
// A whole plan, for its counts alone.
Outcome PlanCounts(PlanMemory& memory, FileHandle handle, BufferFormat format, int64_t size,
                   RepairCounts* counts);

// Where the damage the check found begins: the header that could not be
// read, or the start of the last message (a wrong length, an incomplete last
// message, a torn header).
int64_t FirstDamagedPosition(const WalkResult& walk);

}  // namespace puftest
