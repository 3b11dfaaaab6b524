// The chunk meshers and the snapshots they read: pure CPU code, callable from any thread
// on its own snapshot and tesselator. A chunk snapshot holds only the chunk's columns and
// the border the meshers look at, and answers exactly like a whole-map snapshot, wrapping
// across the map edge, so both give identical meshes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "chunk.h"
#include "map.h"
#include "tesselator.h"

// Border read around a chunk: one column for faces and ambient occlusion; the diagonal
// shadow looks up to 9 rows toward map y - 1.
constexpr int CHUNK_SHADOW_REACH = 9;
constexpr int CHUNK_SNAPSHOT_COLS = CHUNK_SIZE + 2;                       // x0 - 1 .. x0 + 16
constexpr int CHUNK_SNAPSHOT_ROWS = CHUNK_SIZE + 1 + CHUNK_SHADOW_REACH;  // y0 - 9 .. y0 + 16
constexpr int CHUNK_TILE_BYTES = CHUNK_SIZE * CHUNK_SIZE * 4;

struct chunk_snapshot {
    int cx, cy;
    bool valid;  // false when the map is not 512 x 512 x 64: meshes to nothing
    uint64_t columns[CHUNK_SNAPSHOT_ROWS * CHUNK_SNAPSHOT_COLS];  // bit z = voxel z solid
    std::vector<map_entry> entries;  // the chunk's colour entries, sorted by key
};

// Caller holds the map's read lock. Reuses the entry storage of s.
void chunk_snapshot_take(const map_store* m, int cx, int cy, chunk_snapshot* s);

struct chunk_mesh_options {
    bool greedy;
    bool ambient_occlusion;  // per-block mesher only
};

// Appends the chunk's quads to t (16-bit vertices in world voxel units), writes its
// 16 x 16 overview tile (all 1024 bytes) and returns the chunk height for culling.
int chunk_mesh(const chunk_snapshot* s, chunk_mesh_options o, tesselator* t, uint8_t* tile);
// The same from a whole-map snapshot of chunk (cx, cy): the reference the chunk snapshot
// must match, and the baseline of the rebuild benchmark.
int chunk_mesh_whole(const map_snapshot* s, int cx, int cy, chunk_mesh_options o, tesselator* t,
                     uint8_t* tile);

// The face group of a quad of 16-bit vertices wound counter-clockwise seen from outside.
chunk_face_group chunk_face_group_of(const int16_t quad[12]);
// Makes *to an exact copy of from's quads (tesselator_copy_exact) with the quads grouped
// by chunk_face_group_of, each group in its original order; face_end as in chunk.
void chunk_copy_grouped(const tesselator* from, tesselator* to, uint32_t face_end[CHUNK_FACE_GROUPS]);

// --- Worker-pool hooks for tests and benchmarks (main thread) ---
// Makes the workers take whole-map snapshots, as a baseline to measure against.
void chunk_set_whole_map_snapshots(bool on);
// Called by a worker after meshing a job, before handing the result over (null: none).
void chunk_set_job_done_hook(void (*hook)(int cx, int cy));
// Pops exactly n results (waiting for them), frees them without GL and returns their quads.
uint64_t chunk_discard_results(size_t n);
// Results waiting for chunk_take_results.
size_t chunk_results_pending();
// Results made by the workers and not yet freed (pending or being made): leak checks.
size_t chunk_results_live();
// Pops every queued job without meshing it, appending its chunk coordinates (cx, cy) to out.
void chunk_take_queued(std::vector<std::pair<int, int>>* out);
