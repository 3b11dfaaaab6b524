// links: chunk
// A block removal that drops a tall tower: the collapse detector's flood fill and removal,
// then the remesh of every chunk the removal dirtied, each against one plain block edit
// measured in the same run (counters x_edit). Meshing runs single-threaded here, so the
// figure is the work the chunk workers get, not the wall time a player sees.
#include "quiet_main.h"

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

#include "chunk.h"
#include "chunk/mesh.h"
#include "collapse.h"
#include "log.h"
#include "map.h"
#include "tower.h"

namespace {
void BM_DropTowerAndRemesh(benchmark::State& state) {
    map_free(&g_map);
    map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    chunk_init();  // installs the map hooks that mark chunks dirty; no workers
    std::vector<std::pair<int, int>> dirty;
    chunk_queue_dirty();
    chunk_take_queued(&dirty);
    const double base = edit_seconds();
    tesselator t;
    tesselator_create(&t, 0);
    chunk_snapshot snap;
    uint8_t tile[CHUNK_TILE_BYTES];
    double collapse_total = 0, mesh_total = 0;
    size_t chunks = 0, quads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        build_tower(false);
        chunk_queue_dirty();
        dirty.clear();
        chunk_take_queued(&dirty);
        state.ResumeTiming();

        auto t0 = std::chrono::steady_clock::now();
        map_edit_block(TX, 2, TZ, MAP_EDIT_REMOVE);
        falling_group* g = collapse_detect({TX, 3, TZ});
        collapse_total += seconds_since(t0);
        if (!g) {
            state.SkipWithError("the tower did not fall");
            break;
        }
        falling_group_free(g);
        free(g);

        auto t1 = std::chrono::steady_clock::now();
        chunk_queue_dirty();
        dirty.clear();
        chunk_take_queued(&dirty);
        quads = 0;
        for (auto [cx, cy] : dirty) {
            map_lock_read();
            chunk_snapshot_take(&g_map, cx, cy, &snap);
            map_unlock_read();
            tesselator_clear(&t);
            chunk_mesh(&snap, chunk_mesh_options{false, false}, &t, tile);
            quads += t.quad_count;
        }
        mesh_total += seconds_since(t1);
        chunks = dirty.size();
    }
    tesselator_free(&t);
    double n = (double)state.iterations();
    state.counters["collapse_x_edit"] = collapse_total / n / base;
    state.counters["remesh_x_edit"] = mesh_total / n / base;
    state.counters["remesh_ms"] = mesh_total / n * 1e3;
    state.counters["chunks"] = (double)chunks;
    state.counters["quads"] = (double)quads;
}
BENCHMARK(BM_DropTowerAndRemesh)->Unit(benchmark::kMillisecond);
}  // namespace

CW_BENCHMARK_MAIN_QUIET()
