// The clock: steady seconds never go back, and the game clock reads the installed source
// until it is taken away again.
#include "clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Clock, SteadySecondsAdvanceAndNeverGoBack) {
    const double a = clock_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double b = clock_seconds();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b - a, 0.004);
    EXPECT_LT(b - a, 1.0);
}

TEST(Clock, GameClockReadsTheInstalledSourceThenTheSteadySecondsAgain) {
    clock_set_source([] { return 1234.5f; });
    EXPECT_EQ(clock_now(), 1234.5f);
    clock_set_source(nullptr);
    const float now = clock_now();
    EXPECT_NEAR(now, (float)clock_seconds(), 0.5f);
}

}  // namespace
