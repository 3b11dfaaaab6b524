#include "clock.h"

#include <chrono>

namespace {
float (*game_source)() = nullptr;
}  // namespace

double clock_seconds() {
    using namespace std::chrono;
    static const steady_clock::time_point origin = steady_clock::now();
    return duration<double>(steady_clock::now() - origin).count();
}

float clock_now() { return game_source ? game_source() : (float)clock_seconds(); }

void clock_set_source(float (*source)()) { game_source = source; }
