// The guard before a change, on a buffer held in memory: what it finds comes
// back as an outcome (the open file, a refusal, or a failed call), and never
// ends the test process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/file_name.h"
#include "base/outcome.h"
#include "guard/change_guard.h"
#include "open_buffer.h"
#include "platform/memory/platform_memory.h"
#include "platform/platform.h"

namespace puftest {
namespace {

using testing::ExpectFailedIn;

constexpr char kName[] = "PUFFER.PUF";
const std::string kBytes = "not a buffer, only bytes to guard";

FileName NameOf(const char* name) {
    return FileName{reinterpret_cast<const uint8_t*>(name), std::strlen(name)};
}

// The identity the walk saw: the one the in-memory file has now.
FileIdentity Seen() {
    memory::ResetPlatform(kName, reinterpret_cast<const uint8_t*>(kBytes.data()), kBytes.size(),
                          nullptr, 0);
    FileHandle handle;
    EXPECT_EQ(OpenForReading(NameOf(kName).chars, NameOf(kName).length, &handle), 0);
    FileIdentity seen;
    EXPECT_EQ(QueryFileIdentity(handle, &seen), 0);
    EXPECT_EQ(CloseFile(handle), 0);
    return seen;
}

TEST(ChangeGuard, OpensTheFileTheWalkSaw) {
    const FileIdentity seen = Seen();
    FileHandle handle;
    const Outcome opened = OpenGuarded(NameOf(kName), seen, &handle);
    ASSERT_TRUE(opened.ok());
    FileIdentity now;
    ASSERT_EQ(QueryFileIdentity(handle, &now), 0);
    EXPECT_EQ(now.size, static_cast<int64_t>(kBytes.size()));
    EXPECT_TRUE(NameStillLeadsTo(NameOf(kName), handle).ok());
}

// Each way the file can differ from what the walk saw is the refusal
// "changed meanwhile", handed back.
TEST(ChangeGuard, AFileNotAsSeenIsRefusedAsChanged) {
    struct Case {
        const char* name;
        void (*change)(FileIdentity&);
    };
    const Case cases[] = {
        {"size", [](FileIdentity& s) { s.size += 1; }},
        {"modified", [](FileIdentity& s) { s.modifiedSeconds += 1; }},
        {"changed", [](FileIdentity& s) { s.changedNanoseconds += 1; }},
        {"another file", [](FileIdentity& s) { s.inode += 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileIdentity seen = Seen();
        c.change(seen);
        FileHandle handle;
        const Outcome opened = OpenGuarded(NameOf(kName), seen, &handle);
        EXPECT_EQ(opened.kind, OutcomeKind::Refused);
        EXPECT_EQ(opened.refusal(), Refusal::Changed);
    }
}

TEST(ChangeGuard, ANameThatLeadsElsewhereIsRefusedAsChanged) {
    const FileIdentity seen = Seen();
    FileHandle handle;
    ASSERT_TRUE(OpenGuarded(NameOf(kName), seen, &handle).ok());
    const Outcome moved = NameStillLeadsTo(NameOf("ANDERER.PUF"), handle);
    EXPECT_EQ(moved.kind, OutcomeKind::Refused);
    EXPECT_EQ(moved.refusal(), Refusal::Changed);
}

TEST(ChangeGuard, AFailedOpenIsHandedBackWithItsPlace) {
    const FileIdentity seen = Seen();
    FileHandle handle;
    const Outcome opened = OpenGuarded(NameOf("FEHLT.PUF"), seen, &handle);
    ExpectFailedIn(opened, "guard/change_guard.cpp");
    EXPECT_EQ(opened.refusal(), Refusal::None);
}

}  // namespace
}  // namespace puftest
