#include "chunk.h"

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "channel.h"
#include "chunk/mesh.h"
#include "config.h"
#include "log.h"
#include "map.h"

chunk chunks[CHUNK_COUNT];

namespace {
// A job: which chunk, and the mesher settings read on the main thread when it was queued
// (so workers never read the settings record while the main thread may change it).
struct chunk_work_item {
    int x, y;
    chunk* c;  // null: the worker ends
    uint8_t greedy, ambient_occlusion;
    uint64_t job;  // queue number: a later job saw the map after every earlier edit
};

struct chunk_result {
    chunk* c;
    uint64_t job;
    int height;
    tesselator t;
    uint32_t face_end[CHUNK_FACE_GROUPS];
    uint8_t* tile;  // CHUNK_TILE_BYTES
};

channel work_channel;
channel result_channel;
bool channels_created = false;

// The dirty set: a mark per chunk plus the order the chunks were marked in. Edits also
// come from the collapse detector thread, which must not read the settings: whether a
// diagonal chunk needs its mesh again (only its ambient occlusion can change) is decided
// when the main thread queues the set.
enum dirty_mark : uint8_t { CLEAN, DIRTY_IF_AO, DIRTY };
std::mutex dirty_mutex;
dirty_mark dirty_flag[CHUNK_COUNT];
int dirty_order[CHUNK_COUNT];
int dirty_count = 0;

// Never destroyed: the game's workers run until the process ends.
std::vector<std::thread>* workers = new std::vector<std::thread>();
std::atomic<bool> whole_map_snapshots{false};
std::atomic<void (*)(int cx, int cy)> job_done_hook{nullptr};
uint64_t jobs_queued = 0;  // main thread
std::atomic<int> jobs_running{0};  // popped by a worker, result not pushed yet
// Set by a whole-map rebuild, cleared once its last result is taken (main thread).
bool rebuild_in_progress = false;
std::atomic<size_t> results_live{0};

uint8_t overview[512 * 512 * 4];

void push_chunk(int cx, int cy) {
    chunk_work_item item{cx, cy, &chunks[cy * CHUNKS_PER_SIDE + cx], (uint8_t)(settings.greedy_meshing != 0),
                         (uint8_t)(settings.ambient_occlusion != 0), ++jobs_queued};
    channel_push(&work_channel, &item);
}

void mark_dirty(int cx, int cy, dirty_mark mark = DIRTY) {
    int i = cy * CHUNKS_PER_SIDE + cx;
    if (dirty_flag[i] == CLEAN) dirty_order[dirty_count++] = i;
    dirty_flag[i] = std::max(dirty_flag[i], mark);
}

// A worker's own tesselator, grown once to the largest chunk it has meshed and kept
// between jobs; freed when the worker ends.
struct worker_quads {
    tesselator t;
    worker_quads() { tesselator_create(&t, 0); }
    ~worker_quads() { tesselator_free(&t); }
};

// Meshes one job into a result the main thread will upload and free. The result gets
// copies of exactly the quads made: it may wait in the queue behind hundreds of others
// after a map load, and room to grow would only be carried along unused.
void run_job(const chunk_work_item& item, chunk_result* r) {
    thread_local worker_quads quads;
    tesselator* t = &quads.t;
    tesselator_clear(t);
    r->c = item.c;
    r->job = item.job;
    results_live++;
    r->tile = (uint8_t*)malloc(CHUNK_TILE_BYTES);
    if (!r->tile) log_alloc_failed("tesselator_create", __LINE__);
    chunk_mesh_options o{item.greedy != 0, item.ambient_occlusion != 0};
    if (whole_map_snapshots.load(std::memory_order_relaxed)) {
        map_snapshot s;
        map_lock_read();
        map_copy_chunk(&g_map, &s, item.x * CHUNK_SIZE, item.y * CHUNK_SIZE);
        map_unlock_read();
        r->height = chunk_mesh_whole(&s, item.x, item.y, o, t, r->tile);
        chunk_copy_free(&s);
    } else {
        // The entry storage is kept between jobs of the same worker.
        thread_local chunk_snapshot s;
        map_lock_read();
        chunk_snapshot_take(&g_map, item.x, item.y, &s);
        map_unlock_read();
        r->height = chunk_mesh(&s, o, t, r->tile);
    }
    chunk_copy_grouped(t, &r->t, r->face_end);
}

void worker_main() {
    for (;;) {
        chunk_work_item item;
        channel_pop(&work_channel, &item);
        if (!item.c) return;
        jobs_running.fetch_add(1);
        chunk_result r;
        run_job(item, &r);
        if (auto hook = job_done_hook.load()) hook(item.x, item.y);
        channel_push(&result_channel, &r);
        jobs_running.fetch_sub(1);
    }
}

void free_result(chunk_result* r) {
    tesselator_free(&r->t);
    free(r->tile);
    results_live--;
}

void on_block_changed(int x, int y, int) { chunk_block_update(x, y); }
}  // namespace

void chunk_init() {
    for (int cy = 0; cy < CHUNKS_PER_SIDE; cy++)
        for (int cx = 0; cx < CHUNKS_PER_SIDE; cx++) {
            chunk* c = &chunks[cy * CHUNKS_PER_SIDE + cx];
            memset(c, 0, sizeof *c);
            c->height = 1;
            c->x = cx;
            c->y = cy;
        }
    if (!channels_created) {
        channel_create(&work_channel, sizeof(chunk_work_item), 1024);
        channel_create(&result_channel, sizeof(chunk_result), 1024);
        channels_created = true;
    }
    {
        std::lock_guard<std::mutex> lock(dirty_mutex);
        memset(dirty_flag, 0, sizeof dirty_flag);
        dirty_count = 0;
    }
    memset(overview, 0, sizeof overview);
    map_on_block_changed = on_block_changed;
}

int chunk_worker_count(int n) {
    if (n <= 3) return 1;
    if (n < 32) return n / 2;
    return 16;
}

int chunk_usable_cpus() {
    // A process pinned to a few cores (taskset, cgroups) would otherwise start workers for
    // cores it may not run on, and they would fight the main thread for its own core.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return (int)std::thread::hardware_concurrency();
}

int chunk_start_workers() {
    int count = chunk_worker_count(chunk_usable_cpus());
    log_info("%i cores enabled for chunk generation", count);
    chunk_start_worker_threads(count);
    return count;
}

void chunk_start_worker_threads(int n) {
    for (int i = 0; i < n; i++) workers->emplace_back(worker_main);
}

void chunk_stop_workers() {
    chunk_work_item end{0, 0, nullptr, 0, 0, 0};
    for (size_t i = 0; i < workers->size(); i++) channel_push(&work_channel, &end);
    for (std::thread& w : *workers) w.join();
    workers->clear();
}

void chunk_block_update(int x, int y) {
    constexpr int LAST = CHUNKS_PER_SIDE * CHUNK_SIZE - 1;
    if (x < 0 || x > LAST || y < 0 || y > LAST) return;
    int cx = x / CHUNK_SIZE, cy = y / CHUNK_SIZE;
    int side_x = 0, side_y = 0;  // -1 / +1: the column touches the chunk to that side
    if (x % CHUNK_SIZE == 0 && x > 0) side_x = -1;
    if (x % CHUNK_SIZE == CHUNK_SIZE - 1 && x < LAST) side_x = 1;
    if (y % CHUNK_SIZE == 0 && y > 0) side_y = -1;
    if (y % CHUNK_SIZE == CHUNK_SIZE - 1 && y < LAST) side_y = 1;
    std::lock_guard<std::mutex> lock(dirty_mutex);
    mark_dirty(cx, cy);
    if (side_x) mark_dirty(cx + side_x, cy);
    if (side_y) mark_dirty(cx, cy + side_y);
    if (side_x && side_y) mark_dirty(cx + side_x, cy + side_y, DIRTY_IF_AO);
    if (x == 0) mark_dirty(CHUNKS_PER_SIDE - 1, cy);
    if (x == LAST) mark_dirty(0, cy);
    if (y == 0) mark_dirty(cx, CHUNKS_PER_SIDE - 1);
    if (y == LAST) mark_dirty(cx, 0);
}

void chunk_queue_dirty() {
    std::lock_guard<std::mutex> lock(dirty_mutex);
    for (int i = 0; i < dirty_count; i++) {
        int c = dirty_order[i];
        if (dirty_flag[c] == DIRTY || settings.ambient_occlusion) push_chunk(c % CHUNKS_PER_SIDE, c / CHUNKS_PER_SIDE);
        dirty_flag[c] = CLEAN;
    }
    dirty_count = 0;
}

void chunk_rebuild_all() {
    channel_clear(&work_channel);
    rebuild_in_progress = true;
    constexpr int HALF = CHUNKS_PER_SIDE / 2;
    for (int k = 1; k <= HALF; k++)
        for (int t = HALF - k; t <= HALF - 1 + k; t++) {
            push_chunk(t, HALF - k);
            push_chunk(t, HALF - 1 + k);
            push_chunk(HALF - k, t);
            push_chunk(HALF - 1 + k, t);
        }
}

int chunk_take_results(chunk_result_fn apply, void* context) {
    size_t n = channel_count(&result_channel);
    if (!n) return 0;
    std::vector<chunk_result> results(n);
    for (size_t i = 0; i < n; i++) channel_pop(&result_channel, &results[i]);
    // Newest job first, so each chunk takes only its newest result of this pass.
    std::sort(results.begin(), results.end(), [](const chunk_result& a, const chunk_result& b) { return a.job > b.job; });
    int updated = 0;
    for (chunk_result& r : results) {
        chunk* c = r.c;
        if (r.job <= c->shown_job) continue;
        c->shown_job = r.job;
        c->height = r.height;
        memcpy(c->face_end, r.face_end, sizeof c->face_end);
        for (int row = 0; row < CHUNK_SIZE; row++) {
            size_t at = ((size_t)(c->y * CHUNK_SIZE + row) * 512 + c->x * CHUNK_SIZE) * 4;
            memcpy(overview + at, r.tile + row * CHUNK_SIZE * 4, CHUNK_SIZE * 4);
        }
        apply(c, &r.t, r.tile, context);
        updated++;
    }
    for (chunk_result& r : results) free_result(&r);
    // A rebuild passes the whole world's meshes through the workers' allocator pools once;
    // when it is over, the pages they freed go back to the system instead of staying
    // reserved for a burst that will not come again until the next map.
    if (rebuild_in_progress && jobs_running.load() == 0 && channel_count(&work_channel) == 0 &&
        channel_count(&result_channel) == 0) {
        rebuild_in_progress = false;
        malloc_trim(0);
    }
    return updated;
}

const uint8_t* chunk_overview_pixels() { return overview; }

// --- test and benchmark hooks ---

void chunk_set_whole_map_snapshots(bool on) { whole_map_snapshots.store(on); }

void chunk_set_job_done_hook(void (*hook)(int cx, int cy)) { job_done_hook.store(hook); }

uint64_t chunk_discard_results(size_t n) {
    uint64_t quads = 0;
    for (size_t i = 0; i < n; i++) {
        chunk_result r;
        channel_pop(&result_channel, &r);
        quads += r.t.quad_count;
        free_result(&r);
    }
    return quads;
}

size_t chunk_results_pending() { return channel_count(&result_channel); }

size_t chunk_results_live() { return results_live.load(); }

void chunk_take_queued(std::vector<std::pair<int, int>>* out) {
    for (size_t n = channel_count(&work_channel); n > 0; n--) {
        chunk_work_item item;
        channel_pop(&work_channel, &item);
        out->push_back({item.x, item.y});
    }
}
