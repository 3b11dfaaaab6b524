// Events reach every listener once, in subscription order, with the raiser's values; the
// component table runs each phase in table order and skips what an entry leaves out.
#include "events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Listeners here are plain functions that cannot carry state, so they append to a global log which
// the tests compare with the expected calls in order. The fixture empties both that log and the
// shared event before each test. The component test works the same way with a string to which the
// table's steps append.
std::vector<std::string> heard;
event<int, const char*> happened;

void first(int n, const char* what) { heard.push_back("first " + std::to_string(n) + " " + what); }
void second(int n, const char* what) { heard.push_back("second " + std::to_string(n) + " " + what); }
// Subscribes `second` while the event is being raised.
void late_subscriber(int, const char*) {
    heard.push_back("late");
    // Runs at every raise, but from the second one on the listener is already there and is not
    // added again.
    event_subscribe(happened, second);
}

struct Events : ::testing::Test {
    void SetUp() override {
        heard.clear();
        // The event outlives a test, so listeners left by one would otherwise hear the next.
        happened.listeners.clear();
    }
};

TEST_F(Events, EveryListenerHearsOnceInSubscriptionOrder) {
    event_subscribe(happened, second);
    event_subscribe(happened, first);
    // The repeat must not move the listener to the end either, or "first" would be heard before
    // it.
    event_subscribe(happened, second);  // again: still once
    event_raise(happened, 7, "shot");
    EXPECT_EQ(heard, (std::vector<std::string>{"second 7 shot", "first 7 shot"}));
}

TEST_F(Events, UnsubscribedListenersAndEmptyEventsHearNothing) {
    event_raise(happened, 1, "nobody");
    event_subscribe(happened, first);
    event_subscribe(happened, second);
    event_unsubscribe(happened, first);
    event_unsubscribe(happened, first);  // not there any more: nothing happens
    event_raise(happened, 2, "left");
    EXPECT_EQ(heard, (std::vector<std::string>{"second 2 left"}));
}

TEST_F(Events, AListenerSubscribedDuringARaiseHearsTheNextOne) {
    event_subscribe(happened, late_subscriber);
    event_raise(happened, 1, "a");
    event_raise(happened, 2, "b");
    // Raise 1 logs only "late", as the listener added meanwhile has to wait; raise 2 logs "late"
    // and then "second 2 b".
    EXPECT_EQ(heard, (std::vector<std::string>{"late", "late", "second 2 b"}));
}

TEST_F(Events, CapturelessLambdasAreListeners) {
    // Static, so the lambda can use it without a capture; a lambda with captures does not convert
    // to a function pointer.
    static int total = 0;
    event<int> counted;
    event_subscribe(counted, [](int n) { total += n; });
    event_raise(counted, 5);
    event_raise(counted, 6);
    EXPECT_EQ(total, 11);
}

std::string ran;
// Entry a lacks the new-map step and b has nothing else, so each phase meets a null step at least
// once, except that c fills all three.
const component table[] = {
    {"a", [] { ran += "init a "; }, [] { ran += "reset a "; }, nullptr},
    {"b", nullptr, nullptr, [] { ran += "map b "; }},
    {"c", [] { ran += "init c "; }, [] { ran += "reset c "; }, [] { ran += "map c "; }},
};

TEST(Components, EachPhaseRunsInTableOrderAndSkipsMissingSteps) {
    const struct {
        void (*phase)(const component*, size_t);
        const char* expected;
    } cases[] = {
        {components_init, "init a init c "},
        {components_reset, "reset a reset c "},
        {components_new_map, "map b map c "},
    };
    for (const auto& c : cases) {
        ran.clear();
        c.phase(table, sizeof table / sizeof table[0]);
        EXPECT_EQ(ran, c.expected);
    }
}

}  // namespace
