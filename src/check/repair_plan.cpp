// The repair plan, step by step: each call finds the next message to keep.
#include "check/repair_plan.h"

#include "base/ending.h"
#include "header/recognise.h"
#include "text/text_helpers.h"

namespace puftest {

namespace {

constexpr int64_t kLargestLength = INT32_MAX;

// Too large for the stack; one plan at a time. `here` is the header of the
// message being planned, `ahead` the one read at its declared end.
BufferFile planFile;
HeaderRead headers[2];
int here = 0;

HeaderRead& Here() {
    return headers[here];
}

HeaderRead& Ahead() {
    return headers[here ^ 1];
}

// The plan reads its headers as the walk does, for their length alone
// (every line still checked; the length line's place kept), at the walk's
// speed. Only whether a header is plainly a message's start needs the whole
// header: it is read again, whole, when that is asked. Where and for what
// each of the two headers was read:
struct HeaderPlace {
    int64_t position = 0;
    bool whole = false;
};
HeaderPlace places[2];
BufferFormat planFormat = BufferFormat::ZConnect;

HeaderPlace* PlaceOf(const HeaderRead& read) {
    for (int i = 0; i < 2; ++i) {
        if (&read == &headers[i]) {
            return &places[i];
        }
    }
    return nullptr;
}

void ReadHeaderAt(RepairPlanner& planner, int64_t position, HeaderRead& read) {
    planner.file->position = position;
    HeaderPlace* place = PlaceOf(read);
    ReadHeader(planner.format, *planner.file, read,
               place != nullptr ? ReadFor::Walk : ReadFor::Record);
    if (place != nullptr) {
        *place = HeaderPlace{position, false};
    }
}

// The header's shape, read whole where it was read for its length only.
const HeaderRead& WithShape(const HeaderRead& read) {
    HeaderPlace* place = PlaceOf(read);
    if (place != nullptr && !place->whole) {
        planFile.position = place->position;
        ReadHeader(planFormat, planFile, headers[place - places], ReadFor::Record);
        place->whole = true;
    }
    return read;
}

bool Recognisable(const HeaderRead& read) {
    return IsWhole(read.status) && WithShape(read).startShape;
}

// A length that leads to a message's start is right, whatever that
// message's own length says: a valid header there, or a recognisable one (a
// Zerberus header begins a line).
bool LeadsToMessage(RepairPlanner& planner, int64_t end, const HeaderRead& read) {
    if (MovesOn(read)) {
        return true;
    }
    if (!Recognisable(read)) {
        return false;
    }
    return planner.format == BufferFormat::ZConnect || BeginsLine(*planner.file, end);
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
    const HeaderRead& read = Here();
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

}  // namespace

void StartPlan(RepairPlanner& planner, FileHandle handle, BufferFormat format, int64_t size) {
    planner = RepairPlanner{};
    planner.format = format;
    planner.file = &planFile;
    planner.fileSize = size;
    planFormat = format;
    AttachBufferFile(planFile, handle, size);
    if (size <= 0) {
        Done(planner);
        return;
    }
    // Rule 1: byte 0 starts the first message when its header can be walked
    // on from or is plainly a message's start; otherwise the first such
    // start after it.
    ReadHeaderAt(planner, 0, Here());
    if (MovesOn(Here()) || Recognisable(Here())) {
        planner.haveHeader = true;
        return;
    }
    const int64_t first = FindRecognisableHeader(format, planFile, 1);
    if (first == kNoHeader) {
        Done(planner);
        return;
    }
    Remove(planner, 0, first);
    planner.position = first;
}

void KnowNoHeaderFrom(RepairPlanner& planner, int64_t from) {
    planner.noHeaderFrom = from;
}

bool NextKeptMessage(RepairPlanner& planner, KeptMessage& kept) {
    kept = KeptMessage{};
    RepairCounts& counts = planner.counts;
    const int64_t size = planner.fileSize;
    const int64_t p = planner.position;
    if (p < 0) {
        counts.possible = counts.possible || counts.messagesKept > 0;
        return false;
    }
    EndIfInterrupted();
    if (!planner.haveHeader) {
        ReadHeaderAt(planner, p, Here());
    }
    planner.haveHeader = false;
    // Every start the plan reaches holds a whole header: rule 1, a valid
    // header at a declared end, or a recognisable one.
    const int64_t bodyStart = p + Here().headerSize;
    const int64_t end = bodyStart + Here().header.bodyLength;
    // A negative length leads back into the message's own header. It can
    // lead to a message there, but the two would share bytes, and a length
    // corrected in the later one would change the earlier header too: it
    // counts as unreadable.
    const bool lengthValid = MovesOn(Here()) && Here().header.bodyLength >= 0;
    // Rule 2: the length leads to the file's end or to a message, one whose
    // own length may be the damage.
    if (lengthValid && EndsAtFileEnd(end, size)) {
        Keep(planner, kept, p, size);
        Done(planner);
        return true;
    }
    if (lengthValid && end < size) {
        ReadHeaderAt(planner, end, Ahead());
        if (LeadsToMessage(planner, end, Ahead())) {
            Keep(planner, kept, p, end);
            planner.position = end;
            planner.haveHeader = true;
            here ^= 1;
            return true;
        }
        if (Ahead().status == HeaderStatus::Torn) {
            Keep(planner, kept, p, end);
            Remove(planner, end, size);
            Done(planner);
            return true;
        }
    }
    // Rule 3: the length cannot be trusted; the next message is found by
    // its header's shape, right at the body's start too.
    const bool known = planner.noHeaderFrom >= 0 && bodyStart >= planner.noHeaderFrom;
    const int64_t next =
        known ? kNoHeader : FindRecognisableHeader(planner.format, planFile, bodyStart);
    if (next != kNoHeader) {
        if ((!lengthValid || next != end) && !Correct(planner, p, next - bodyStart, kept)) {
            return Impossible(planner);
        }
        Keep(planner, kept, p, next);
        planner.position = next;
        return true;
    }
    if (lengthValid && end < size) {
        // A tail with nothing readable in it, such as zeros from a crash.
        Keep(planner, kept, p, end);
        Remove(planner, end, size);
        Done(planner);
        return true;
    }
    if (lengthValid) {
        // Torn: its end lies past the file's, as the cut sees it.
        Remove(planner, p, size);
        Done(planner);
        return NextKeptMessage(planner, kept);
    }
    if (!Correct(planner, p, size - bodyStart, kept)) {
        return Impossible(planner);
    }
    Keep(planner, kept, p, size);
    Done(planner);
    return true;
}

RepairCounts PlanCounts(FileHandle handle, BufferFormat format, int64_t size) {
    RepairPlanner planner;
    StartPlan(planner, handle, format, size);
    KeptMessage kept;
    while (NextKeptMessage(planner, kept)) {
    }
    return planner.counts;
}

int64_t FirstDamagedPosition(const WalkResult& walk) {
    return walk.verdict == Verdict::Corrupt ? walk.state.position : walk.state.lastMessageStart;
}

}  // namespace puftest
