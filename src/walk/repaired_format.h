// What format detection would make of a repaired buffer. The kept messages
// in their order could read as the other format (a Zerberus body that holds
// a ZCONNECT header, once the bytes in front of it are gone): a repair that
// made such a buffer would leave one the check calls corrupt.
#pragma once

#include <cstdint>

#include "base/outcome.h"
#include "format/buffer_format.h"
#include "platform/platform.h"
#include "read/read_ahead.h"
#include "walk/repair_plan.h"

namespace puftest {

// What a proposal reads into: the plan's memory, and a piece of the buffer
// read for the format decision. Too large for the stack.
struct ProposalMemory {
    PlanMemory plan;
    uint8_t piece[kReadAheadSize];
};

struct RepairProposal {
    RepairCounts counts;
    // The format detection would choose for the repaired buffer's bytes.
    BufferFormat repairedFormat = BufferFormat::ZConnect;
};

// The whole plan of the open buffer, and on the way the bytes it would
// write (each kept message, its length corrected) fed to the format
// decision, until the decision is made: mostly within the first header.
// noHeaderFrom: as KnowNoHeaderFrom, or -1. Fails when a read fails or the
// user interrupts.
Outcome ProposeRepair(ProposalMemory& memory, FileHandle handle, BufferFormat format, int64_t size,
                      int64_t noHeaderFrom, RepairProposal* proposal);

}  // namespace puftest
