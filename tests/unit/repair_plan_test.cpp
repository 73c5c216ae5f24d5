// The repair plan: plans with memories of their own are independent, also
// when they are under way at the same time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "buffers.h"
#include "open_buffer.h"
#include "platform/platform.h"
#include "walk/repair_plan.h"

namespace puftest {
namespace {

using testing::Declared;
using testing::ExpectFailedIn;
using testing::Format;
using testing::Open;
using testing::OpenBuffer;
using testing::Sample;
using testing::Samples;
using testing::ScratchDir;

// Each too large for the stack.
PlanMemory first;
PlanMemory second;

RepairCounts WholePlan(const OpenBuffer& open, PlanMemory& memory) {
    RepairCounts counts;
    EXPECT_TRUE(PlanCounts(memory, open.handle, BufferFormat::ZConnect, open.size, &counts).ok());
    return counts;
}

// One step of a plan; false when it is done.
bool Step(RepairPlanner& planner, KeptMessage& kept) {
    bool more = false;
    EXPECT_TRUE(NextKeptMessage(planner, kept, &more).ok());
    return more;
}

TEST(RepairPlan, TwoPlansInterleavedAreIndependent) {
    ScratchDir dir;
    // A length that leads into the next message's body: corrected; and a
    // buffer with a torn tail after four sound messages: cut.
    const OpenBuffer wrong =
        Open(dir.Write("wrong", Sample(Format::ZConnect, 1) +
                                    Declared(Format::ZConnect, 2, "5", "Hallo Welt\r\n") +
                                    Sample(Format::ZConnect, 3)));
    const OpenBuffer torn = Open(dir.Write(
        "torn", Samples(Format::ZConnect, 1, 4) + Sample(Format::ZConnect, 5).substr(0, 30)));
    const RepairCounts wrongAlone = WholePlan(wrong, first);
    const RepairCounts tornAlone = WholePlan(torn, first);
    ASSERT_TRUE(wrongAlone.possible);
    EXPECT_EQ(wrongAlone.messagesKept, 3);
    EXPECT_EQ(wrongAlone.lengthsCorrected, 1);
    EXPECT_EQ(tornAlone.messagesKept, 4);
    EXPECT_GT(tornAlone.bytesRemoved, 0);

    RepairPlanner a;
    ASSERT_TRUE(StartPlan(a, first, wrong.handle, BufferFormat::ZConnect, wrong.size).ok());
    KeptMessage kept;
    ASSERT_TRUE(Step(a, kept));
    // A second plan from start to end while the first is under way.
    EXPECT_TRUE(SamePlan(WholePlan(torn, second), tornAlone));
    RepairPlanner b;
    ASSERT_TRUE(StartPlan(b, second, torn.handle, BufferFormat::ZConnect, torn.size).ok());
    // Then step by step in turn.
    bool aGoes = true;
    bool bGoes = true;
    while (aGoes || bGoes) {
        aGoes = aGoes && Step(a, kept);
        bGoes = bGoes && Step(b, kept);
    }
    EXPECT_TRUE(SamePlan(a.counts, wrongAlone));
    EXPECT_TRUE(SamePlan(b.counts, tornAlone));
    EXPECT_EQ(a.counts.messagesKept, 3);
    EXPECT_EQ(a.counts.lengthsCorrected, 1);
    EXPECT_EQ(a.counts.bytesRemoved, 0);
    EXPECT_EQ(CloseFile(wrong.handle), 0);
    EXPECT_EQ(CloseFile(torn.handle), 0);
}

// The plan of a buffer whose handle is closed ends nothing: the failed read
// comes back, with the place of the call that failed.
TEST(RepairPlan, FailedReadIsHandedBack) {
    ScratchDir dir;
    const OpenBuffer open = Open(dir.Write("buffer", Samples(Format::ZConnect, 1, 3)));
    ASSERT_EQ(CloseFile(open.handle), 0);
    RepairCounts counts;
    const Outcome outcome =
        PlanCounts(first, open.handle, BufferFormat::ZConnect, open.size, &counts);
    ExpectFailedIn(outcome, "header/header_window.cpp");
}

}  // namespace
}  // namespace puftest
