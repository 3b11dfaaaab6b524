// Full-map rebuild on the worker pool, per mesher, with the chunk snapshot (the chunk and
// the border its meshers read) against the whole-map snapshot (a 2 MB copy per job);
// also one job's snapshot alone, and the remesh after one edit at a chunk corner.
// Each chunk-snapshot figure is reported as a ratio to the whole-map variant of the same
// run ("x_whole" < 1 is faster). Map: run/default.vxl when built, else a generated terrain.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "chunk.h"
#include "chunk/mesh.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "map.h"

namespace {
std::map<std::string, double> baseline_ms;  // by case name, from the whole-map variant

void generate_terrain(map_store* m) {
    map_create(m, 512, 512, 64, nullptr, 0);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            int h = 6 + (int)(5 * sin(x * 0.05) + 5 * cos(y * 0.04) + 3 * sin((x + 2 * y) * 0.11));
            uint32_t color = 0x306020 + (uint32_t)((x / 8 + y / 8) % 4) * 0x101010;
            for (int k = h; k >= 1; k--) map_set_block(m, x, y, 63 - k, k == h ? color : 0x806040);
        }
}

void setup_once() {
    static bool done = false;
    if (done) return;
    done = true;
    log_set_level(LOG_WARN);
    config_defaults();
    map_init();
    const char* dir = getenv("CW_RUN_DIR");
    std::string path = std::string(dir ? dir : "run") + "/default.vxl";
    size_t size = 0;
    char* data = file_exists(path.c_str()) ? file_try_load(path.c_str(), &size, 64u << 20) : nullptr;
    map_lock_write();
    map_free(&g_map);
    if (data)
        map_create(&g_map, 512, 512, 64, (const uint8_t*)data, size);
    else
        generate_terrain(&g_map);
    map_unlock_write();
    free(data);
    fprintf(stderr, "map: %s\n", data ? path.c_str() : "generated terrain (no default.vxl)");
    chunk_init();
    chunk_start_workers();
}

// The result of the whole-map variant becomes the baseline of the chunk-snapshot one.
void report(benchmark::State& state, const std::string& name, bool whole, double ms_per_iter) {
    state.counters["ms"] = ms_per_iter;
    if (whole)
        baseline_ms[name] = ms_per_iter;
    else if (baseline_ms.count(name))
        state.counters["x_whole"] = ms_per_iter / baseline_ms[name];
}

// Args: greedy (0/1), whole-map snapshot (0/1).
void BM_FullRebuild(benchmark::State& state) {
    setup_once();
    bool greedy = state.range(0), whole = state.range(1);
    settings.greedy_meshing = greedy;
    settings.ambient_occlusion = 0;
    chunk_set_whole_map_snapshots(whole);
    uint64_t quads = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        chunk_rebuild_all();
        quads = chunk_discard_results(1088);  // 1024 chunks, ring corners twice
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    chunk_set_whole_map_snapshots(false);
    state.counters["quads"] = (double)quads;
    report(state, greedy ? "greedy" : "per_block", whole, ms / state.iterations());
}
BENCHMARK(BM_FullRebuild)
    ->ArgNames({"greedy", "whole_map"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One job's snapshot on one thread, taken under the read lock as a worker does.
void BM_Snapshot(benchmark::State& state) {
    setup_once();
    bool whole = state.range(0);
    chunk_snapshot s;
    int i = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int cx = i % 32, cy = i / 32 % 32;
        i++;
        map_lock_read();
        if (whole) {
            map_snapshot w;
            map_copy_chunk(&g_map, &w, cx * 16, cy * 16);
            benchmark::DoNotOptimize(w.geometry.data());
            chunk_copy_free(&w);
        } else {
            chunk_snapshot_take(&g_map, cx, cy, &s);
            benchmark::DoNotOptimize(s.columns);
        }
        map_unlock_read();
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    report(state, "snapshot", whole, ms / state.iterations());
}
BENCHMARK(BM_Snapshot)->ArgNames({"whole_map"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// An edit at a chunk corner with ambient occlusion: four chunks remeshed on the pool.
void BM_RemeshAfterEdit(benchmark::State& state) {
    setup_once();
    bool whole = state.range(0);
    settings.greedy_meshing = 0;
    settings.ambient_occlusion = 1;
    chunk_set_whole_map_snapshots(whole);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        chunk_block_update(256, 256);
        chunk_queue_dirty();
        chunk_discard_results(4);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    chunk_set_whole_map_snapshots(false);
    settings.ambient_occlusion = 0;
    report(state, "edit", whole, ms / state.iterations());
}
BENCHMARK(BM_RemeshAfterEdit)->ArgNames({"whole_map"})->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
