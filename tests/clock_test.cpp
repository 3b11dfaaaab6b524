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

float source_value;
double timeline_value;

// A demo's timeline moves the game clock at its own pace; frames stay on the source, and
// the game clock goes on from where it is whenever it takes up or leaves a timeline.
TEST(Clock, GameClockFollowsATimelineWithoutJumping) {
    source_value = 100;
    clock_set_source([] { return source_value; });
    timeline_value = 0;
    clock_follow([] { return timeline_value; });
    EXPECT_EQ(clock_now(), 100.0f);
    source_value = 101;  // a second of real time at 4x
    timeline_value = 4;
    EXPECT_EQ(clock_now(), 104.0f);
    EXPECT_EQ(clock_source_now(), 101.0f);
    source_value = 102;  // paused
    EXPECT_EQ(clock_now(), 104.0f);
    clock_follow(nullptr);
    EXPECT_EQ(clock_now(), 104.0f);
    source_value = 103;
    EXPECT_EQ(clock_now(), 105.0f);
    EXPECT_EQ(clock_source_now(), 103.0f);
    clock_set_source(nullptr);
}

}  // namespace
