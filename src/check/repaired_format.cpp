// The repaired buffer's format: the plan's kept messages read from the
// buffer as they would be written, through the format decision.
#include "check/repaired_format.h"

#include "base/ending.h"
#include "base/format_lines.h"
#include "base/read_ahead.h"

namespace puftest {

namespace {

// Too large for the stack; one proposal at a time.
uint8_t piece[kReadAheadSize];

// Bytes from..to of the buffer, until the decision is made.
void FeedRange(FileHandle handle, int64_t from, int64_t to, FormatLines& lines) {
    while (from < to && !lines.decided) {
        EndIfInterrupted();
        const auto left = static_cast<uint64_t>(to - from);
        const std::size_t want =
            left < sizeof piece ? static_cast<std::size_t>(left) : sizeof piece;
        std::size_t got = 0;
        EndIfFailed(ReadAt(handle, from, piece, want, &got));
        if (got == 0) {
            return;  // the file shrank; the guard refuses such a buffer
        }
        FeedFormatLines(lines, piece, got);
        from += static_cast<int64_t>(got);
    }
}

// Kept messages that lie end to end in the buffer are read as one range, in
// large pieces, not a read each: a buffer whose text never decides (a
// Zerberus buffer without an empty line) is read through.
struct PendingRange {
    int64_t from = 0;
    int64_t to = 0;
};

void FeedPending(FileHandle handle, PendingRange& pending, FormatLines& lines) {
    FeedRange(handle, pending.from, pending.to, lines);
    pending = PendingRange{};
}

void FeedLater(FileHandle handle, PendingRange& pending, int64_t from, int64_t to,
               FormatLines& lines) {
    if (pending.from < pending.to && pending.to == from) {
        pending.to = to;
        return;
    }
    FeedPending(handle, pending, lines);
    pending = PendingRange{from, to};
}

// A kept message as the repair writes it: a corrected length in its place.
void FeedKept(FileHandle handle, const KeptMessage& kept, PendingRange& pending,
              FormatLines& lines) {
    if (!kept.corrected) {
        FeedLater(handle, pending, kept.start, kept.end, lines);
        return;
    }
    FeedLater(handle, pending, kept.start, kept.replaceFrom, lines);
    FeedPending(handle, pending, lines);
    FeedFormatLines(lines, kept.replacement.chars, kept.replacement.length);
    pending = PendingRange{kept.replaceTo, kept.end};
}

}  // namespace

RepairProposal ProposeRepair(PlanMemory& memory, FileHandle handle, BufferFormat format,
                             int64_t size, int64_t noHeaderFrom) {
    RepairPlanner planner;
    EndIfFailed(StartPlan(planner, memory, handle, format, size));
    KnowNoHeaderFrom(planner, noHeaderFrom);
    KeptMessage kept;
    FormatLines lines;
    PendingRange pending;
    for (;;) {
        bool more = false;
        EndIfFailed(NextKeptMessage(planner, kept, &more));
        if (!more) {
            break;
        }
        if (!lines.decided) {
            FeedKept(handle, kept, pending, lines);
        }
    }
    FeedPending(handle, pending, lines);
    return RepairProposal{.counts = planner.counts, .repairedFormat = DecidedFormat(lines)};
}

}  // namespace puftest
