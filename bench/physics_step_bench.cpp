// Cost of one player physics step on the default map, against the map's solidity query.
// Run from the build directory (the map is run/default.vxl there) or set CW_MAP.
#include <benchmark/benchmark.h>

#include <cstdio>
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

bool load_default_map() {
    static bool loaded = false;
    if (loaded) return true;
    const char* env = getenv("CW_MAP");
    std::string path = env ? env : "run/default.vxl";
    size_t size = 0;
    char* data = file_try_load(path.c_str(), &size, 64u << 20);
    if (!data) return false;
    map_init();
    loaded = map_replace((const uint8_t*)data, size);
    free(data);
    return loaded;
}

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

void BM_SolidityQuery(benchmark::State& state) {
    if (!load_default_map()) {
        state.SkipWithError("default map not found (run from the build directory or set CW_MAP)");
        return;
    }
    std::mt19937 rng(7);
    int x = 0, y = 0, z = 0;
    for (auto _ : state) {
        x = (x + 37) & 511;
        y = (y + 101) & 511;
        z = (z + 13) & 63;
        map_lock_read();
        benchmark::DoNotOptimize(map_is_solid(&g_map, x, y, z));
        map_unlock_read();
    }
    state.SetItemsProcessed(state.iterations());
}

// 60 s of game time for 256 players per iteration; items = player steps.
void BM_PlayerSteps60s(benchmark::State& state) {
    if (!load_default_map()) {
        state.SkipWithError("default map not found (run from the build directory or set CW_MAP)");
        return;
    }
    physics_clock = bench_clock;
    std::mt19937 rng(42);
    for (auto _ : state) {
        state.PauseTiming();
        spawn_all(rng);
        state.ResumeTiming();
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
    }
    state.SetItemsProcessed(state.iterations() * 60 * 60 * PLAYERS_MAX);
}

BENCHMARK(BM_SolidityQuery);
BENCHMARK(BM_PlayerSteps60s)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints the ratio the two figures are meant to be read as.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            double rate = r.counters.count("items_per_second") ? (double)r.counters.at("items_per_second") : 0;
            if (rate <= 0) continue;
            if (r.benchmark_name().find("SolidityQuery") != std::string::npos) query_ns = 1e9 / rate;
            if (r.benchmark_name().find("PlayerSteps") != std::string::npos) step_ns = 1e9 / rate;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (query_ns > 0 && step_ns > 0)
            printf("player step = %.1f ns = %.1f solidity queries (query %.2f ns)\n", step_ns, step_ns / query_ns,
                   query_ns);
    }

private:
    double query_ns = 0, step_ns = 0;
};
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
