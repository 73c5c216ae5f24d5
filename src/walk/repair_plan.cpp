// The repair plan, step by step: each call finds the next message to keep.
#include "walk/repair_plan.h"

#include "base/outcome.h"
#include "header/recognise.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

constexpr int64_t kLargestLength = INT32_MAX;

// `here` is the header of the message being planned, `ahead` the one read at
// its declared end.
HeaderRead& Here(RepairPlanner& planner) {
    return planner.memory->headers[planner.memory->here];
}

HeaderRead& Ahead(RepairPlanner& planner) {
    return planner.memory->headers[planner.memory->here ^ 1];
}

HeaderPlace* PlaceOf(PlanMemory& memory, const HeaderRead& read) {
    for (int i = 0; i < 2; ++i) {
        if (&read == &memory.headers[i]) {
            return &memory.places[i];
        }
    }
    return nullptr;
}

Outcome ReadHeaderAt(RepairPlanner& planner, int64_t position, HeaderRead& read) {
    planner.file->position = position;
    HeaderPlace* place = PlaceOf(*planner.memory, read);
    PUFTEST_RETURN_IF_NOT_OK(ReadHeader(planner.format, *planner.file, planner.memory->window, read,
                                        place != nullptr ? ReadFor::Walk : ReadFor::Record));
    if (place != nullptr) {
        *place = HeaderPlace{position, false};
    }
    return Succeeded();
}

// The header's shape, read whole where it was read for its length only.
Outcome ReadWhole(RepairPlanner& planner, const HeaderRead& read) {
    PlanMemory& memory = *planner.memory;
    HeaderPlace* place = PlaceOf(memory, read);
    if (place != nullptr && !place->whole) {
        memory.file.position = place->position;
        PUFTEST_RETURN_IF_NOT_OK(ReadHeader(planner.format, memory.file, memory.window,
                                            memory.headers[place - memory.places],
                                            ReadFor::Record));
        place->whole = true;
    }
    return Succeeded();
}

Outcome Recognisable(RepairPlanner& planner, const HeaderRead& read, bool* recognisable) {
    *recognisable = false;
    if (IsWhole(read.status)) {
        PUFTEST_RETURN_IF_NOT_OK(ReadWhole(planner, read));
        *recognisable = read.startShape;
    }
    return Succeeded();
}

// A length that leads to a message's start is right, whatever that
// message's own length says: a valid header there, or a recognisable one (a
// Zerberus header begins a line).
Outcome LeadsToMessage(RepairPlanner& planner, int64_t end, const HeaderRead& read, bool* leads) {
    *leads = true;
    if (MovesOn(read)) {
        return Succeeded();
    }
    PUFTEST_RETURN_IF_NOT_OK(Recognisable(planner, read, leads));
    if (!*leads || planner.format == BufferFormat::ZConnect) {
        return Succeeded();
    }
    return BeginsLine(*planner.file, end, leads);
}

void Mix(uint64_t& digest, uint64_t value) {
    digest = (digest ^ value) * 0x100000001b3u;
    digest ^= digest >> 29;
}

void Done(RepairPlanner& planner) {
    planner.position = -1;
}

// Rule 5: a length that does not fit; nothing of the plan holds.
bool Impossible(RepairPlanner& planner) {
    Done(planner);
    planner.counts = RepairCounts{};
    return false;
}

void Keep(RepairPlanner& planner, KeptMessage& kept, int64_t start, int64_t end) {
    kept.start = start;
    kept.end = end;
    RepairCounts& counts = planner.counts;
    ++counts.messagesKept;
    counts.repairedSize += end - start;
    if (kept.corrected) {
        ++counts.lengthsCorrected;
        counts.repairedSize += kept.replacement.length - (kept.replaceTo - kept.replaceFrom);
    }
    Mix(counts.digest, static_cast<uint64_t>(start));
    Mix(counts.digest, static_cast<uint64_t>(end));
    Mix(counts.digest, static_cast<uint64_t>(kept.replaceFrom));
    Mix(counts.digest, static_cast<uint64_t>(kept.replaceTo));
    for (uint8_t i = 0; i < kept.replacement.length; ++i) {
        Mix(counts.digest, kept.replacement.chars[i]);
    }
}

void Remove(RepairPlanner& planner, int64_t from, int64_t to) {
    planner.counts.bytesRemoved += to - from;
}

// The new length goes where the header keeps its length; false when it does
// not fit a signed 32-bit number.
bool Correct(RepairPlanner& planner, int64_t start, int64_t length, KeptMessage& kept) {
    if (length > kLargestLength) {
        return false;
    }
    const HeaderRead& read = Here(planner);
    const Text number = FormatInt64(length, 0);
    kept.corrected = true;
    switch (planner.format) {
        case BufferFormat::ZConnect:
            if (read.lengthLineStart >= 0) {
                kept.replaceFrom = start + read.lengthLineStart + kLengthNameWithColon;
                kept.replaceTo = start + read.lengthLineCr;
                Assign(kept.replacement, Append(View(" "), number));
            } else {
                kept.replaceFrom = start + read.lastLineStart;
                kept.replaceTo = kept.replaceFrom;
                Assign(kept.replacement,
                       Append(Append(View(kNewLengthLineStart), number), View("\r\n")));
            }
            break;
        case BufferFormat::ZerberusNetcall:
            kept.replaceFrom = start + read.lengthLineStart;
            kept.replaceTo = start + read.lengthLineCr;
            Assign(kept.replacement, number);
            break;
    }
    return true;
}

void ReleaseWindow(PlanMemory& memory) {
    ReleaseHeaderWindow(memory.window);
    memory.window = nullptr;
}

// Rule 1: byte 0 starts the first message when its header can be walked on
// from or is plainly a message's start; otherwise the first such start after
// it.
Outcome FindFirstMessage(RepairPlanner& planner, PlanMemory& memory, BufferFormat format) {
    PUFTEST_RETURN_IF_NOT_OK(ReadHeaderAt(planner, 0, Here(planner)));
    bool start = MovesOn(Here(planner));
    if (!start) {
        PUFTEST_RETURN_IF_NOT_OK(Recognisable(planner, Here(planner), &start));
    }
    if (start) {
        planner.haveHeader = true;
        return Succeeded();
    }
    int64_t first = kNoHeader;
    PUFTEST_RETURN_IF_NOT_OK(
        FindRecognisableHeader(format, memory.file, memory.window, memory.candidate, 1, &first));
    if (first == kNoHeader) {
        Done(planner);
        return Succeeded();
    }
    Remove(planner, 0, first);
    planner.position = first;
    return Succeeded();
}

// One step of the plan, as NextKeptMessage hands it out.
Outcome NextKept(RepairPlanner& planner, KeptMessage& kept, bool* more) {
    *more = true;
    kept = KeptMessage{};
    RepairCounts& counts = planner.counts;
    const int64_t size = planner.fileSize;
    const int64_t p = planner.position;
    if (p < 0) {
        counts.possible = counts.possible || counts.messagesKept > 0;
        *more = false;
        return Succeeded();
    }
    PUFTEST_RETURN_IF_INTERRUPTED();
    if (!planner.haveHeader) {
        PUFTEST_RETURN_IF_NOT_OK(ReadHeaderAt(planner, p, Here(planner)));
    }
    planner.haveHeader = false;
    // Every start the plan reaches holds a whole header: rule 1, a valid
    // header at a declared end, or a recognisable one.
    const int64_t bodyStart = p + Here(planner).headerSize;
    const int64_t end = bodyStart + Here(planner).header.bodyLength;
    // A negative length leads back into the message's own header. It can
    // lead to a message there, but the two would share bytes, and a length
    // corrected in the later one would change the earlier header too: it
    // counts as unreadable.
    const bool lengthValid = MovesOn(Here(planner)) && Here(planner).header.bodyLength >= 0;
    // Rule 2: the length leads to the file's end or to a message, one whose
    // own length may be the damage.
    if (lengthValid && EndsAtFileEnd(end, size)) {
        Keep(planner, kept, p, size);
        Done(planner);
        return Succeeded();
    }
    if (lengthValid && end < size) {
        PUFTEST_RETURN_IF_NOT_OK(ReadHeaderAt(planner, end, Ahead(planner)));
        bool leads = false;
        PUFTEST_RETURN_IF_NOT_OK(LeadsToMessage(planner, end, Ahead(planner), &leads));
        if (leads) {
            Keep(planner, kept, p, end);
            planner.position = end;
            planner.haveHeader = true;
            planner.memory->here ^= 1;
            return Succeeded();
        }
        if (Ahead(planner).status == HeaderStatus::Torn) {
            Keep(planner, kept, p, end);
            Remove(planner, end, size);
            Done(planner);
            return Succeeded();
        }
    }
    // Rule 3: the length cannot be trusted; the next message is found by
    // its header's shape, right at the body's start too.
    const bool known = planner.noHeaderFrom >= 0 && bodyStart >= planner.noHeaderFrom;
    int64_t next = kNoHeader;
    if (!known) {
        PUFTEST_RETURN_IF_NOT_OK(
            FindRecognisableHeader(planner.format, *planner.file, planner.memory->window,
                                   planner.memory->candidate, bodyStart, &next));
    }
    if (next != kNoHeader) {
        if ((!lengthValid || next != end) && !Correct(planner, p, next - bodyStart, kept)) {
            *more = Impossible(planner);
            return Succeeded();
        }
        Keep(planner, kept, p, next);
        planner.position = next;
        return Succeeded();
    }
    if (lengthValid && end < size) {
        // A tail with nothing readable in it, such as zeros from a crash.
        Keep(planner, kept, p, end);
        Remove(planner, end, size);
        Done(planner);
        return Succeeded();
    }
    if (lengthValid) {
        // Torn: its end lies past the file's, as the cut sees it.
        Remove(planner, p, size);
        Done(planner);
        return NextKept(planner, kept, more);
    }
    if (!Correct(planner, p, size - bodyStart, kept)) {
        *more = Impossible(planner);
        return Succeeded();
    }
    Keep(planner, kept, p, size);
    Done(planner);
    return Succeeded();
}

}  // namespace

Outcome StartPlan(RepairPlanner& planner, PlanMemory& memory, FileHandle handle,
                  BufferFormat format, int64_t size) {
    planner = RepairPlanner{};
    planner.format = format;
    planner.memory = &memory;
    planner.file = &memory.file;
    planner.fileSize = size;
    memory.here = 0;
    memory.places[0] = HeaderPlace{};
    memory.places[1] = HeaderPlace{};
    AttachBufferFile(memory.file, handle, size);
    // A plan whose caller failed between its steps never ended: its window
    // goes back first.
    ReleaseWindow(memory);
    if (size <= 0) {
        Done(planner);
        return Succeeded();
    }
    // One window for every header of the plan and every search it makes.
    PUFTEST_RETURN_IF_NOT_OK(RequestHeaderWindow(format, &memory.window));
    const Outcome outcome = FindFirstMessage(planner, memory, format);
    if (!outcome.ok()) [[unlikely]] {
        ReleaseWindow(memory);
    }
    return outcome;
}

void KnowNoHeaderFrom(RepairPlanner& planner, int64_t from) {
    planner.noHeaderFrom = from;
}

Outcome NextKeptMessage(RepairPlanner& planner, KeptMessage& kept, bool* more) {
    const Outcome outcome = NextKept(planner, kept, more);
    if (!outcome.ok() || !*more) {
        ReleaseWindow(*planner.memory);
    }
    return outcome;
}

Outcome PlanCounts(PlanMemory& memory, FileHandle handle, BufferFormat format, int64_t size,
                   RepairCounts* counts) {
    RepairPlanner planner;
    PUFTEST_RETURN_IF_NOT_OK(StartPlan(planner, memory, handle, format, size));
    KeptMessage kept;
    for (bool more = true; more;) {
        PUFTEST_RETURN_IF_NOT_OK(NextKeptMessage(planner, kept, &more));
    }
    *counts = planner.counts;
    return Succeeded();
}

int64_t FirstDamagedPosition(const WalkResult& walk) {
    return walk.verdict == Verdict::Corrupt ? walk.state.position : walk.state.lastMessageStart;
}

}  // namespace puftest
