// The repaired buffer's format: the plan's kept messages read from the
// buffer as they would be written, through the format decision.
#include "walk/repaired_format.h"

#include "base/outcome.h"
#include "format/format_lines.h"
#include "read/read_ahead.h"

namespace puftest {

namespace {

// Kept messages that lie end to end in the buffer are read as one range, in
// large pieces, not a read each: a buffer whose text never decides (a
// Zerberus buffer without an empty line) is read through.
struct PendingRange {
    int64_t from = 0;
    int64_t to = 0;
};

// The buffer's bytes on their way to the format decision.
struct Feed {
    ProposalMemory& memory;
    FileHandle handle;
    FormatLines lines;
    PendingRange pending;
};

// Bytes from..to of the buffer, until the decision is made.
Outcome FeedRange(Feed& feed, int64_t from, int64_t to) {
    uint8_t* const piece = feed.memory.piece;
    while (from < to && !feed.lines.decided) {
        PUFTEST_RETURN_IF_INTERRUPTED();
        const auto left = static_cast<uint64_t>(to - from);
        const std::size_t want = left < sizeof feed.memory.piece ? static_cast<std::size_t>(left)
                                                                 : sizeof feed.memory.piece;
        std::size_t got = 0;
        PUFTEST_RETURN_IF_FAILED(ReadAt(feed.handle, from, piece, want, &got));
        if (got == 0) {
            break;  // the file shrank; the guard refuses such a buffer
        }
        FeedFormatLines(feed.lines, piece, got);
        from += static_cast<int64_t>(got);
    }
    return Succeeded();
}

Outcome FeedPending(Feed& feed) {
    const PendingRange range = feed.pending;
    feed.pending = PendingRange{};
    return FeedRange(feed, range.from, range.to);
}

Outcome FeedLater(Feed& feed, int64_t from, int64_t to) {
    if (feed.pending.from < feed.pending.to && feed.pending.to == from) {
        feed.pending.to = to;
        return Succeeded();
    }
    PUFTEST_RETURN_IF_NOT_OK(FeedPending(feed));
    feed.pending = PendingRange{from, to};
    return Succeeded();
}

// A kept message as the repair writes it: a corrected length in its place.
Outcome FeedKept(Feed& feed, const KeptMessage& kept) {
    if (!kept.corrected) {
        return FeedLater(feed, kept.start, kept.end);
    }
    PUFTEST_RETURN_IF_NOT_OK(FeedLater(feed, kept.start, kept.replaceFrom));
    PUFTEST_RETURN_IF_NOT_OK(FeedPending(feed));
    FeedFormatLines(feed.lines, kept.replacement.chars, kept.replacement.length);
    feed.pending = PendingRange{kept.replaceTo, kept.end};
    return Succeeded();
}

}  // namespace

Outcome ProposeRepair(ProposalMemory& memory, FileHandle handle, BufferFormat format, int64_t size,
                      int64_t noHeaderFrom, RepairProposal* proposal) {
    RepairPlanner planner;
    PUFTEST_RETURN_IF_NOT_OK(StartPlan(planner, memory.plan, handle, format, size));
    KnowNoHeaderFrom(planner, noHeaderFrom);
    KeptMessage kept;
    Feed feed{.memory = memory, .handle = handle, .lines = {}, .pending = {}};
    for (;;) {
        bool more = false;
        PUFTEST_RETURN_IF_NOT_OK(NextKeptMessage(planner, kept, &more));
        if (!more) {
            break;
        }
        if (!feed.lines.decided) {
            PUFTEST_RETURN_IF_NOT_OK(FeedKept(feed, kept));
        }
    }
    PUFTEST_RETURN_IF_NOT_OK(FeedPending(feed));
    *proposal =
        RepairProposal{.counts = planner.counts, .repairedFormat = DecidedFormat(feed.lines)};
    return Succeeded();
}

}  // namespace puftest
