// Cost of one player physics step on the default map, against the map's solidity query
// measured in the same run (counter x_query).
// Run from the build directory (the map is run/default.vxl there) or set CW_MAP.
#include "clock.h"
#include "default_map.h"
#include "quiet_main.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "file.h"
#include "map.h"
#include "physics.h"
#include "player.h"

namespace {
float g_now = 0;
float bench_clock() { return g_now; }

// 256 players scattered over the map, walking in changing directions with changing keys.
void spawn_all(std::mt19937& rng) {
    player_init();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player& p = players[i];
        p.connected = p.alive = 1;
        p.pos = p.eye = {8.0f + rng() % 496, 62.0f, 8.0f + rng() % 496};
        float a = (rng() % 628) / 100.0f;
        p.orientation = {std::cos(a), 0, std::sin(a)};
        p.input_keys = INPUT_FORWARD | ((rng() % 3 == 0) ? INPUT_SPRINT : 0);
    }
}

// Seconds per solidity query as the physics asks it (under the read lock), the best of
// a few runs of a million queries spread over the map.
double query_seconds() {
    double best = 1e9;
    int x = 0, y = 0, z = 0;
    for (int run = 0; run < 5; run++) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000000; i++) {
            x = (x + 37) & 511;
            y = (y + 101) & 511;
            z = (z + 13) & 63;
            map_lock_read();
            benchmark::DoNotOptimize(map_is_solid(&g_map, x, y, z));
            map_unlock_read();
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 1e6);
    }
    return best;
}

// 60 s of game time for 256 players per iteration; items = player steps.
void BM_PlayerSteps60s(benchmark::State& state) {
    if (!load_default_map()) {
        state.SkipWithError("default map not found (run from the build directory or set CW_MAP)");
        return;
    }
    clock_set_source(bench_clock);
    const double query = query_seconds();
    std::mt19937 rng(42);
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        spawn_all(rng);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        for (int tick = 0; tick < 60 * 60; tick++) {
            g_now += PHYSICS_TICK;
            if (tick % 120 == 0) {
                for (int i = 0; i < PLAYERS_MAX; i++) {
                    float a = (rng() % 628) / 100.0f;
                    players[i].orientation = {std::cos(a), 0, std::sin(a)};
                    players[i].jump_requested = rng() % 4 == 0;
                }
            }
            physics_tick();
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double steps = (double)state.iterations() * 60 * 60 * PLAYERS_MAX;
    state.SetItemsProcessed((int64_t)steps);
    state.counters["step_ns"] = total / steps * 1e9;
    state.counters["query_ns"] = query * 1e9;
    state.counters["x_query"] = total / steps / query;  // one step costs this many queries
}

BENCHMARK(BM_PlayerSteps60s)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

CW_BENCHMARK_MAIN_QUIET()
