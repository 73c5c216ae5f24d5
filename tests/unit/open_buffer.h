// A buffer file opened for reading by the unit tests that read it through
// the system, with the size it has; and the test of a failed read that a
// reader hands back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/outcome.h"
#include "platform/platform.h"

namespace puftest::testing {

struct OpenBuffer {
    FileHandle handle;
    int64_t size = 0;
};

inline OpenBuffer Open(const std::string& path) {
    OpenBuffer open;
    EXPECT_EQ(
        OpenForReading(reinterpret_cast<const uint8_t*>(path.data()), path.size(), &open.handle),
        0);
    FileIdentity identity;
    EXPECT_EQ(QueryFileIdentity(open.handle, &identity), 0);
    open.size = identity.size;
    return open;
}

// A failure handed back, carrying the place of the failing call in `source`
// (a path below src/).
inline void ExpectFailedIn(const Outcome& outcome, const std::string& source) {
    EXPECT_EQ(outcome.kind, OutcomeKind::Failed);
    EXPECT_NE(outcome.error, 0);
    EXPECT_TRUE(std::string(outcome.where.file_name()).ends_with(source))
        << outcome.where.file_name();
}

}  // namespace puftest::testing
