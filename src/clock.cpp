#include "clock.h"

#include <chrono>

namespace {
float (*game_source)() = nullptr;
double (*followed)() = nullptr;
// What the game clock reads above the source (or the followed timeline): it keeps the
// clock going on from its value whenever what it reads changes.
double lead = 0;

double source_seconds() { return game_source ? (double)game_source() : clock_seconds(); }
double game_seconds() { return lead + (followed ? followed() : source_seconds()); }
}  // namespace

double clock_seconds() {
    using namespace std::chrono;
    static const steady_clock::time_point origin = steady_clock::now();
    return duration<double>(steady_clock::now() - origin).count();
}

float clock_now() { return (float)game_seconds(); }

float clock_source_now() { return (float)source_seconds(); }

void clock_set_source(float (*source)()) {
    game_source = source;
    if (!followed) lead = 0;
}

void clock_follow(double (*timeline)()) {
    const double now = game_seconds();
    followed = timeline;
    lead = now - (followed ? followed() : source_seconds());
}
