// Render chunks: the world drawn as 32 x 32 meshes of 16 x 16 map columns, built by a pool
// of worker threads from small private snapshots of the map (the chunk plus the border its
// meshers read), so edits and map loads never stall the frame. The main thread marks chunks
// dirty, queues them, applies finished results (GL) and draws; workers only read the map
// under its read lock while taking a snapshot. Everything but the meshers and
// chunk_block_update (which the collapse detector calls too) is main-thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "tesselator.h"

constexpr int CHUNK_SIZE = 16;       // columns per chunk side
constexpr int CHUNKS_PER_SIDE = 32;  // chunks per map side
constexpr int CHUNK_COUNT = CHUNKS_PER_SIDE * CHUNKS_PER_SIDE;

struct chunk {
    mesh_buffer mesh;  // no normals, colours
    int height;        // top of the mesh for culling (world y)
    uint8_t created;   // the mesh buffer exists
    int x, y;          // chunk coordinates, 0..31 (y runs along map y = world z)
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
// Once per frame, at the end of the network update: hands the dirty chunks to the workers.
void chunk_queue_dirty();
// After a whole-map change: drops queued jobs and queues every chunk in rings from the centre.
void chunk_rebuild_all();

// --- Per frame (main thread, GL context current) ---
// Receives each applied overview tile: 16 x 16 RGBA pixels, row by row in map y, for the
// map region (tile_x * 16, tile_y * 16). The renderer passes texture_map_overview_tile.
typedef void (*chunk_tile_fn)(int tile_x, int tile_y, const void* rgba);
// Uploads the results finished so far, without ever blocking on a worker, and frees them
// all. Per chunk the most recently queued job wins, whatever order the workers finished
// in; a result older than the mesh already shown is skipped. Returns the chunks updated.
int chunk_apply_results(chunk_tile_fn overview_tile);
// The overview as applied so far: 512 x 512 RGBA, row by row in map y (zero until meshed).
const uint8_t* chunk_overview_pixels();

// One chunk position to draw: the chunk and its wrapped-copy offsets (-1, 0, +1 maps).
struct chunk_visible {
    chunk* c;
    int wrap_x, wrap_z;
    float distance2;  // horizontal squared distance from the camera to the drawn position
};
// Same contract as frustum_test_box: box [x-r, x+r] x [y-r, y+h] x [z-r, z+r], 0 = outside.
typedef int (*chunk_frustum_fn)(float x, float y, float z, float r, float h);
// The positions within render_distance (and passing the frustum test, when given) of the
// map and its wrapped copies, nearest first; at most 2048.
void chunk_collect_visible(float camera_x, float camera_z, float render_distance,
                           chunk_frustum_fn frustum, std::vector<chunk_visible>* out);
// Draws the collected created chunks. GL_MODELVIEW must hold view x model (matrix_upload);
// each wrapped copy is drawn with a glTranslatef of 512 x wrap inside push/pop.
void chunk_draw_visible(float camera_x, float camera_z, float render_distance, chunk_frustum_fn frustum);
