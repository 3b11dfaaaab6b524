// Render chunks: the world meshed as 32 x 32 chunks of 16 x 16 map columns, built by a pool
// of worker threads from small private snapshots of the map (the chunk plus the border its
// meshers read), so edits and map loads never stall the frame. The main thread marks chunks
// dirty, queues them and takes the finished meshes (which the view uploads, chunk_view);
// workers only read the map under its read lock while taking a snapshot. No GL here.
// Everything but the meshers and chunk_block_update (which the collapse detector calls
// too) is main-thread only.
#pragma once
#include <cstdint>

#include "tesselator.h"

constexpr int CHUNK_SIZE = 16;       // columns per chunk side
constexpr int CHUNKS_PER_SIDE = 32;  // chunks per map side
constexpr int CHUNK_COUNT = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;

// The quads of a chunk mesh come grouped by the way they face (world axes, outward
// normals), so that the view can leave out whole groups that face away from the eye. In
// this order the groups a camera can see are never more than three runs of the mesh.
enum chunk_face_group {
    CHUNK_FACES_WEST,    // -x
    CHUNK_FACES_NORTH,   // -z (toward map y - 1)
    CHUNK_FACES_TOP,     // +y, and any quad without a plain direction
    CHUNK_FACES_BOTTOM,  // -y
    CHUNK_FACES_SOUTH,   // +z
    CHUNK_FACES_EAST,    // +x
    CHUNK_FACE_GROUPS
};

struct chunk {
    int height;  // top of the mesh for culling (world y)
    // Quad index one past the end of each face group of the shown mesh (the groups follow
    // one another from quad 0).
    uint32_t face_end[CHUNK_FACE_GROUPS];
    int x, y;    // chunk coordinates, 0..31 (y runs along map y = world z)
    // Queue number of the job whose mesh is shown. Workers finish in any order, so a job
    // queued before the latest edit or map load can finish after a newer one: results
    // older than the shown mesh are dropped instead of bringing stale terrain back.
    uint64_t shown_job;
};
// Row by row in map y: chunk (cx, cy) is chunks[cy * 32 + cx].
extern chunk chunks[CHUNK_COUNT];

// --- Set-up (main thread, once, after the map and config exist) ---
// Chunk records, channels, dirty set; installs the map's edit and replace hooks.
void chunk_init();
// 1 for n <= 3, n / 2 for 4..31, 16 for n >= 32.
int chunk_worker_count(int cpu_count);
// The processors the calling thread may run on (its affinity mask), else the machine's count.
int chunk_usable_cpus();
// Starts chunk_worker_count(chunk_usable_cpus()) workers and logs
// "%i cores enabled for chunk generation". Returns the number started.
int chunk_start_workers();
// Starts exactly n workers (tests, benchmarks).
void chunk_start_worker_threads(int n);
// Ends every worker and waits for it (tests, benchmarks; the game never stops them).
void chunk_stop_workers();

// --- Scheduling (main thread, but see chunk_block_update) ---
// After a block edit at map column (x, map_y): marks the chunk and the neighbours whose
// meshes can show the change dirty. Off-map columns are ignored. Any thread; it reads no
// settings (the diagonal chunk, needed only with ambient occlusion, is decided when queued).
void chunk_block_update(int x, int map_y);
// Once per frame, right after the network update: hands the dirty chunks to the workers.
void chunk_queue_dirty();
// After a whole-map change: drops queued jobs and queues every chunk in rings from the centre.
void chunk_rebuild_all();

// --- Per frame (main thread) ---
// Receives each applied result: the chunk (height already updated), its quads and its
// 16 x 16 overview tile (RGBA, row by row in map y). Both are freed after the call.
typedef void (*chunk_result_fn)(chunk* c, const tesselator* quads, const uint8_t* tile, void* context);
// Takes the results finished so far, without ever blocking on a worker, and frees them
// all. Per chunk the most recently queued job wins, whatever order the workers finished
// in; a result older than the mesh already shown is skipped. Returns the chunks updated.
int chunk_take_results(chunk_result_fn apply, void* context);
// The overview as applied so far: 512 x 512 RGBA, row by row in map y (zero until meshed).
const uint8_t* chunk_overview_pixels();
