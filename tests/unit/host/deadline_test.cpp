// SPDX-License-Identifier: GPL-3.0-or-later
// The time left until a deadline, as the system's waits take it.
#include "host/deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace zeph {
namespace {

// Any negative limit means no limit and is reported as exactly -1: -5000 comes back as -1, not as
// -5000.
TEST(Deadline, WithoutALimitNeverPasses) {
    const Deadline none = Deadline::in(-1);
    EXPECT_EQ(none.remainingMs(), -1);
    EXPECT_FALSE(none.passed());
    EXPECT_EQ(Deadline::in(-5000).remainingMs(), -1);
}

TEST(Deadline, PassedDeadlinesLeaveNoTime) {
    EXPECT_EQ(Deadline::in(0).remainingMs(), 0);
    EXPECT_TRUE(Deadline::in(0).passed());
    // Three seconds ago would be -3000 ms as a plain difference; it has to come out as 0.
    const Deadline past = Deadline::at(Deadline::Clock::now() - std::chrono::seconds(3));
    EXPECT_EQ(past.remainingMs(), 0) << "never negative, which would mean no limit";
    EXPECT_TRUE(past.passed());
}

TEST(Deadline, FutureDeadlineCountsDownInWholeMilliseconds) {
    const Deadline soon = Deadline::in(60000);
    EXPECT_FALSE(soon.passed());
    EXPECT_LE(soon.remainingMs(), 60000);
    // The ten seconds of slack keep a slow machine from failing the test, and the upper bound
    // allows 60000 itself because less than a millisecond may have gone by.
    EXPECT_GT(soon.remainingMs(), 50000);
    const Deadline far = Deadline::at(Deadline::Clock::now() + std::chrono::hours(24 * 365));
    EXPECT_GT(far.remainingMs(), 0) << "a far deadline is clamped, not wrapped";
}

}  // namespace
}  // namespace zeph
