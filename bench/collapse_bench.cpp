// One block removal under a tall structure through the collapse detector, against the
// plain map edit of one block measured in the same run (counter x_edit = time / edit time).
// Supported: the tower still stands on a second leg. Falling: the removed block was its
// only leg, so the whole tower is flood-filled, removed from the map and meshed.
#include "quiet_main.h"

#include <chrono>
#include <cstdlib>

#include "collapse.h"
#include "log.h"
#include "map.h"
#include "tower.h"

namespace {

void fresh_map(bool two_legs) {
    map_free(&g_map);
    map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    build_tower(two_legs);
}

template <typename F>
void measure(benchmark::State& state, F&& body) {
    const double base = edit_seconds();
    double total = 0;
    for (auto _ : state) total += body(state);
    state.counters["x_edit"] = total / (double)state.iterations() / base;
    state.counters["edit_us"] = base * 1e6;
}

void BM_RemovalUnderSupportedTower(benchmark::State& state) {
    fresh_map(true);
    measure(state, [](benchmark::State& st) {
        st.PauseTiming();
        block(LEG_A[0], 2, LEG_A[1]);
        st.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        map_edit_block(LEG_A[0], 2, LEG_A[1], MAP_EDIT_REMOVE);
        for (collapse_request r : {collapse_request{LEG_A[0], 3, LEG_A[1]}, {LEG_A[0], 1, LEG_A[1]}})
            if (falling_group* g = collapse_detect(r)) {
                falling_group_free(g);
                free(g);
                st.SkipWithError("the supported tower fell");
            }
        return seconds_since(t0);
    });
}

void BM_RemovalDroppingTower(benchmark::State& state) {
    uint32_t blocks = 0;
    fresh_map(false);
    measure(state, [&blocks](benchmark::State& st) {
        st.PauseTiming();
        build_tower(false);
        st.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        map_edit_block(LEG_A[0], 2, LEG_A[1], MAP_EDIT_REMOVE);
        falling_group* g = collapse_detect({LEG_A[0], 3, LEG_A[1]});
        double t = seconds_since(t0);
        if (!g) {
            st.SkipWithError("the tower did not fall");
            return t;
        }
        blocks = g->block_count;
        falling_group_free(g);
        free(g);
        return t;
    });
    state.counters["blocks"] = blocks;
}

BENCHMARK(BM_RemovalUnderSupportedTower)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemovalDroppingTower)->Unit(benchmark::kMillisecond);

}  // namespace

CW_BENCHMARK_MAIN_QUIET()
