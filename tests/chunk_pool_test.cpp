// links: chunk_view window
// Scheduling (dirty set, ring rebuild), the worker pool, applying results and drawing the
// visible chunks with the map's wrapped copies, in a real (hidden) window.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "chunk.h"
#include "chunk/mesh.h"
#include "chunk_view.h"
#include "config.h"
#include "map.h"
#include "tesselator_gl_window.h"

namespace {
using cell = std::pair<int, int>;

std::vector<cell> queued_after(const std::vector<cell>& columns) {
    for (auto [x, y] : columns) chunk_block_update(x, y);
    chunk_queue_dirty();
    std::vector<cell> out;
    chunk_take_queued(&out);
    return out;
}

class ChunkSchedule : public testing::Test {
protected:
    void SetUp() override {
        chunk_init();
        settings.ambient_occlusion = 0;
    }
    void TearDown() override { settings.ambient_occlusion = 0; }
};
}  // namespace

TEST(ChunkWorkers, CountFollowsTheProcessorCount) {
    const int cases[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {15, 7}, {31, 15}, {32, 16}, {64, 16}};
    for (auto [n, workers] : cases) EXPECT_EQ(chunk_worker_count(n), workers) << n << " processors";
}

TEST(ChunkWorkers, ProcessorsAreThoseTheProcessMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(chunk_usable_cpus(), CPU_COUNT(&all));
    // Pinned to one core (as taskset does), the machine's other cores do not count.
    int first = 0;
    while (!CPU_ISSET(first, &all)) first++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(chunk_usable_cpus(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

TEST_F(ChunkSchedule, BlockUpdatesMarkTheChunksThatCanShowThem) {
    const struct {
        int x, y, ao;
        std::set<cell> chunks;
    } cases[] = {
        {0, 100, 0, {{0, 6}, {31, 6}}},
        {16, 16, 0, {{1, 1}, {0, 1}, {1, 0}}},
        {16, 16, 1, {{1, 1}, {0, 1}, {1, 0}, {0, 0}}},
        {15, 31, 1, {{0, 1}, {1, 1}, {0, 2}, {1, 2}}},
        {511, 511, 1, {{31, 31}, {0, 31}, {31, 0}}},
        {0, 0, 1, {{0, 0}, {31, 0}, {0, 31}}},
        {100, 100, 1, {{6, 6}}},
        {-1, 5, 1, {}},
        {5, 512, 1, {}},
    };
    for (const auto& c : cases) {
        settings.ambient_occlusion = c.ao;
        std::vector<cell> q = queued_after({{c.x, c.y}});
        std::set<cell> got(q.begin(), q.end());
        EXPECT_EQ(got, c.chunks) << "column " << c.x << "," << c.y << " ao " << c.ao;
        EXPECT_EQ(q.size(), got.size()) << "a chunk queued twice";
    }
    // Ambient occlusion is looked at when the set is queued, not when the edit marked it.
    settings.ambient_occlusion = 0;
    chunk_block_update(16, 16);
    settings.ambient_occlusion = 1;
    std::vector<cell> q = queued_after({});
    EXPECT_EQ(std::set<cell>(q.begin(), q.end()), (std::set<cell>{{1, 1}, {0, 1}, {1, 0}, {0, 0}}));
}

TEST_F(ChunkSchedule, DirtyChunksAreQueuedOnceAndTheSetEmpties) {
    std::vector<cell> q = queued_after({{100, 100}, {101, 102}, {100, 100}, {200, 3}});
    EXPECT_EQ(q, (std::vector<cell>{{6, 6}, {12, 0}}));
    EXPECT_TRUE(queued_after({}).empty());
}

TEST_F(ChunkSchedule, RebuildAllQueuesRingsFromTheCentreAndDropsOlderJobs) {
    chunk_block_update(0, 0);
    chunk_queue_dirty();
    chunk_rebuild_all();
    std::vector<cell> q;
    chunk_take_queued(&q);
    ASSERT_EQ(q.size(), 1088u);
    std::set<cell> first(q.begin(), q.begin() + 8);
    EXPECT_EQ(first, (std::set<cell>{{15, 15}, {15, 16}, {16, 15}, {16, 16}}));
    std::map<cell, int> times;
    for (const cell& c : q) times[c]++;
    ASSERT_EQ(times.size(), 1024u);
    // Ring k spans 16 - k .. 15 + k; its four corners are queued twice, every other chunk once.
    for (auto [c, n] : times) {
        int k = std::max({16 - c.first, c.first - 15, 16 - c.second, c.second - 15});
        bool corner = (c.first == 16 - k || c.first == 15 + k) && (c.second == 16 - k || c.second == 15 + k);
        EXPECT_EQ(n, corner ? 2 : 1) << c.first << "," << c.second;
    }
    // Rings come in order: no chunk of ring k before the last chunk of ring k - 1.
    int ring = 1;
    for (const cell& c : q) {
        int k = std::max({16 - c.first, c.first - 15, 16 - c.second, c.second - 15});
        EXPECT_GE(k, ring);
        ring = k;
    }
}

TEST(ChunkVisible, DistanceCircleWrappedCopiesAndOrder) {
    chunk_init();
    std::vector<chunk_visible> v;
    chunk_collect_visible(256, 256, 128, nullptr, &v);
    ASSERT_FALSE(v.empty());
    for (const chunk_visible& e : v) {
        EXPECT_EQ(e.wrap_x, 0);
        EXPECT_EQ(e.wrap_z, 0);
        EXPECT_LE(e.distance2, 150.624f * 150.624f);
    }
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(),
                               [](const chunk_visible& a, const chunk_visible& b) { return a.distance2 < b.distance2; }));
    // The chunk whose centre is 152 blocks away is left out; 136 is in.
    auto has = [&](int cx, int cy, int wx, int wz) {
        return std::any_of(v.begin(), v.end(), [&](const chunk_visible& e) {
            return e.c->x == cx && e.c->y == cy && e.wrap_x == wx && e.wrap_z == wz;
        });
    };
    EXPECT_FALSE(has(25, 16, 0, 0));  // centre x 408
    EXPECT_TRUE(has(24, 16, 0, 0));   // centre x 392
    // Near the west edge, the east side of the map is drawn again one map to the west.
    chunk_collect_visible(4, 300, 128, nullptr, &v);
    EXPECT_TRUE(has(31, 18, -1, 0));
    EXPECT_TRUE(has(0, 18, 0, 0));
    EXPECT_FALSE(has(31, 18, 0, 0));  // 500 blocks away without the wrap
    // The frustum callback sees the chunk height and can drop everything.
    chunks[18 * 32 + 0].height = 40;
    static float seen_height;
    seen_height = 0;
    chunk_collect_visible(8, 296, 128,
                          [](float x, float, float z, float r, float h) {
                              if (x == 8 && z == 296 && r == 8) seen_height = h;
                              return 0;
                          },
                          &v);
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(seen_height, 40.0f);
}

// --- the pool and the GL side ---

namespace {
class ChunkPool : public testing::Test {
protected:
    gl_window win;
    static constexpr int SIZE = 128;

    void SetUp() override {
        GL_WINDOW_OPEN(win, SIZE, SIZE);
        tesselator_vbo_supported = 1;
        settings.greedy_meshing = 0;
        settings.ambient_occlusion = 0;
        settings.force_displaylist = 0;
        map_init();
        chunk_init();
    }
    void TearDown() override {
        chunk_stop_workers();
        chunk_discard_results(chunk_results_pending());
        chunk_view_reset();
        win.close();
        map_free(&g_map);
        map_on_block_changed = nullptr;
    }
    static void set_block(int x, int y, int z, uint32_t color) {
        map_lock_write();
        map_set_block(&g_map, x, y, z, color);
        map_unlock_write();
    }
    // Bounds the waits for the workers: generous, for a loaded machine under sanitizers.
    static bool before_deadline(std::chrono::steady_clock::time_point start) {
        return std::chrono::steady_clock::now() - start < std::chrono::seconds(60);
    }
    static bool wait_pending(size_t n) {
        for (auto start = std::chrono::steady_clock::now(); chunk_results_pending() < n && before_deadline(start);)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return chunk_results_pending() >= n;
    }
    // Applies results until every chunk has a mesh (or the deadline passes: a hung pool).
    static bool apply_all() {
        for (auto start = std::chrono::steady_clock::now(); before_deadline(start);) {
            chunk_apply_results(nullptr);
            if (std::all_of(std::begin(chunk_views), std::end(chunk_views), [](const chunk_view& v) { return v.created; })) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Looks straight down on the SIZE x SIZE columns from (x0, z0), one pixel each.
    void draw_top_down(float x0, float z0, float camera_x, float camera_z) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(x0, x0 + SIZE, -(z0 + SIZE), -z0, 0, 200);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -100);
        glRotatef(90, 1, 0, 0);  // world y toward the viewer, screen y = -world z
        win.clear();
        chunk_draw_visible(camera_x, camera_z, 128, nullptr);
    }
    // Colour seen at world column (x, map y) after draw_top_down(x0, z0).
    uint32_t seen(float x0, float z0, int x, int y) { return win.pixel(x - (int)x0, (int)z0 + SIZE - 1 - y) & 0xFFFFFF; }
};

uint32_t rgb(int r, int g, int b) { return tesselator_rgba(r, g, b, 0) & 0xFFFFFF; }
const uint32_t FLOOR = rgb(0x67, 0x40, 0x28);
}  // namespace

TEST_F(ChunkPool, RebuildMeshesEveryChunkAndDrawsTheWorldWithWrappedCopies) {
    set_block(260, 250, 62, 0xFF0000);
    set_block(505, 250, 62, 0x0000FF);  // near the east edge: seen west of x = 0 too
    chunk_start_worker_threads(3);
    chunk_rebuild_all();
    ASSERT_TRUE(apply_all());
    EXPECT_EQ(chunks[15 * 32 + 16].height, 2);
    EXPECT_EQ(chunks[0].height, 1);
    // The overview holds the top colours; column 256 is a grid line.
    const uint8_t* ov = chunk_overview_pixels();
    auto overview = [&](int x, int y) {
        const uint8_t* p = ov + ((size_t)y * 512 + x) * 4;
        return rgb(p[0], p[1], p[2]) | (uint32_t)p[3] << 24;
    };
    EXPECT_EQ(overview(260, 250), 0xFF0000FFu);
    EXPECT_EQ(overview(261, 250), FLOOR | 0xFF000000u);
    EXPECT_EQ(overview(256, 250), 0xFFFFFFFFu);

    draw_top_down(200, 200, 256, 256);
    EXPECT_EQ(seen(200, 200, 260, 250), rgb(255, 0, 0));
    EXPECT_EQ(seen(200, 200, 300, 300), FLOOR);
    // One map to the west: world x = 505 - 512 = -7 shows the blue block again.
    draw_top_down(-64, 200, 4, 256);
    EXPECT_EQ(seen(-64, 200, -7, 250), rgb(0, 0, 255));
    EXPECT_EQ(seen(-64, 200, -8, 250), FLOOR);
    EXPECT_EQ(seen(-64, 200, 10, 250), FLOOR);
}

TEST_F(ChunkPool, NewestResultForAChunkWinsAndOldOnesAreFreed) {
    chunk_start_worker_threads(1);
    set_block(100, 100, 62, 0x00FF00);
    chunk_block_update(100, 100);
    chunk_queue_dirty();
    ASSERT_TRUE(wait_pending(1));
    set_block(100, 100, 62, 0xFF0000);
    chunk_block_update(100, 100);
    chunk_queue_dirty();
    ASSERT_TRUE(wait_pending(2));
    static int tiles;
    static uint8_t last_tile[CHUNK_TILE_BYTES];
    tiles = 0;
    int updated = chunk_apply_results([](int tx, int ty, const void* rgba) {
        EXPECT_EQ(tx, 6);
        EXPECT_EQ(ty, 6);
        memcpy(last_tile, rgba, sizeof last_tile);
        tiles++;
    });
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(tiles, 1);
    EXPECT_EQ(chunk_results_pending(), 0u);
    EXPECT_EQ(chunk_results_live(), 0u);  // window tests run without the leak check
    const uint8_t* p = last_tile + ((100 - 96) * 16 + (100 - 96)) * 4;
    EXPECT_EQ(rgb(p[0], p[1], p[2]), rgb(255, 0, 0));
    EXPECT_TRUE(chunk_views[6 * 32 + 6].created);
    draw_top_down(64, 64, 100, 100);
    EXPECT_EQ(seen(64, 64, 100, 100), rgb(255, 0, 0));
    EXPECT_EQ(chunk_apply_results(nullptr), 0);  // nothing left, and no blocking
}

// Holds the next job a worker finishes until released, so a test can make an older job's
// result arrive after a newer one's, as a slow worker does.
struct held_job {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool hold_next = false, holding = false, release = false;
    static void hook(int, int) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!hold_next) return;
        hold_next = false;
        holding = true;
        changed.notify_all();
        changed.wait(lock, [] { return release; });
        holding = false;
        release = false;
    }
    static void arm() {
        std::lock_guard<std::mutex> lock(mutex);
        hold_next = true;
    }
    static bool wait_held() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [] { return holding; });
    }
    static void let_go() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    // Never leaves a worker held when the test stops early (the pool is joined after it).
    ~held_job() {
        chunk_set_job_done_hook(nullptr);
        std::lock_guard<std::mutex> lock(mutex);
        hold_next = false;
        if (holding) release = true;
        changed.notify_all();
    }
};

TEST_F(ChunkPool, ALateResultOfAnOlderJobNeverReplacesANewerMesh) {
    held_job guard;
    chunk_set_job_done_hook(held_job::hook);
    chunk_start_worker_threads(2);
    auto edit = [&](uint32_t color) {
        set_block(100, 100, 62, color);
        chunk_block_update(100, 100);
        chunk_queue_dirty();
    };
    auto overview_at = [] {
        const uint8_t* p = chunk_overview_pixels() + ((size_t)100 * 512 + 100) * 4;
        return rgb(p[0], p[1], p[2]);
    };
    // Both results in one pass: the older job arrives last.
    held_job::arm();
    edit(0x00FF00);
    ASSERT_TRUE(held_job::wait_held());
    edit(0xFF0000);
    ASSERT_TRUE(wait_pending(1));
    held_job::let_go();
    ASSERT_TRUE(wait_pending(2));
    EXPECT_EQ(chunk_apply_results(nullptr), 1);
    EXPECT_EQ(overview_at(), rgb(255, 0, 0));
    // The older result arrives a frame after the newer one was shown.
    held_job::arm();
    edit(0x00FF00);
    ASSERT_TRUE(held_job::wait_held());
    edit(0x0000FF);
    ASSERT_TRUE(wait_pending(1));
    EXPECT_EQ(chunk_apply_results(nullptr), 1);
    held_job::let_go();
    ASSERT_TRUE(wait_pending(1));
    EXPECT_EQ(chunk_apply_results(nullptr), 0);
    EXPECT_EQ(chunk_results_pending(), 0u);
    EXPECT_EQ(overview_at(), rgb(0, 0, 255));
    draw_top_down(64, 64, 100, 100);
    EXPECT_EQ(seen(64, 64, 100, 100), rgb(0, 0, 255));
}

TEST_F(ChunkPool, EditsThroughTheMapHooksReachTheMeshes) {
    chunk_start_worker_threads(2);
    chunk_rebuild_all();  // what a map load does through map_replaced
    ASSERT_TRUE(apply_all());
    settings.greedy_meshing = 1;
    map_edit_block(130, 1, 140, tesselator_rgba(0, 0, 255, 0));  // game order: red in the low byte
    chunk_queue_dirty();
    // Corner chunks of the rebuild were queued twice, so a late rebuild result may arrive
    // before the edit's: keep applying until the edit shows (or the deadline passes).
    for (auto start = std::chrono::steady_clock::now(); before_deadline(start);) {
        chunk_apply_results(nullptr);
        draw_top_down(64, 64, 130, 140);
        if (seen(64, 64, 130, 140) == rgb(0, 0, 255)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen(64, 64, 130, 140), rgb(0, 0, 255));
    EXPECT_EQ(seen(64, 64, 131, 140), FLOOR);
    // Whatever rebuild results were still on their way must not bring the old floor back.
    chunk_stop_workers();
    chunk_apply_results(nullptr);
    draw_top_down(64, 64, 130, 140);
    EXPECT_EQ(seen(64, 64, 130, 140), rgb(0, 0, 255));
}
