// The voxel map store: solidity bits, colours of surface voxels, block edits, VXL
// reading and writing, and snapshots for mesh workers. Invariant: a voxel has a colour
// entry exactly when it is solid and touches air (horizontal neighbours wrap around the
// map edges). The functions take no lock; callers hold `map_lock` (main thread writes,
// any thread reads). VXL input is untrusted: the reader never writes outside the map.
#pragma once
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "events.h"

// The game's map. Map coordinates: x, y horizontal, z downward (0 = top layer,
// depth - 1 = the indestructible floor). Game height = map_height_of(z).
constexpr int MAP_WIDTH = 512;
constexpr int MAP_HEIGHT = 512;
constexpr int MAP_DEPTH = 64;

// World (and game) coordinates have x, z horizontal and y up, y = 0 the floor: world block
// (x, y, z) is map block (x, z, map_z_of(y)) of a map `depth` deep. The one flip is its own
// inverse; the two names say which way a caller reads it.
constexpr int map_z_of(int height, int depth = MAP_DEPTH) { return depth - 1 - height; }
constexpr int map_height_of(int z, int depth = MAP_DEPTH) { return depth - 1 - z; }
constexpr float map_z_of(float height) { return (float)(MAP_DEPTH - 1) - height; }
constexpr float map_height_of(float z) { return (float)(MAP_DEPTH - 1) - z; }
// Largest sizes a map may have: the entry key has 12 bits for x and y, 8 for z.
constexpr int MAP_MAX_SIDE = 4096;
constexpr int MAP_MAX_DEPTH = 255;

// Colours: blue bits 0-7, green 8-15, red 16-23; bits 24-31 keep a file's fourth byte
// (0 for colours set by the program). Mask with 0xFFFFFF for the colour alone.
constexpr uint32_t MAP_DEFAULT_COLOR = 0x674028;
// The colour value `map_edit_block` takes to mean "remove the block".
constexpr uint32_t MAP_EDIT_REMOVE = 0xFFFFFFFFu;

// A colour entry; key = y << 20 | x << 8 | z, so sorting by key orders a chunk row by
// row, column by column, top to bottom.
struct map_entry {
    uint32_t key;
    uint32_t color;
};
inline uint32_t map_key(int x, int y, int z) {
    return (uint32_t)y << 20 | (uint32_t)x << 8 | (uint32_t)z;
}
inline int map_key_x(uint32_t key) { return (key >> 8) & 0xFFF; }
inline int map_key_y(uint32_t key) { return key >> 20; }
inline int map_key_z(uint32_t key) { return key & 0xFF; }

// The entries of one 16 x 16-column chunk, sorted by key.
struct map_chunk {
    map_entry* entries;
    uint32_t capacity;
    uint32_t count;
};

struct map_store {
    uint32_t width, height, depth;
    uint32_t chunks_x, chunks_y;  // (width + 15) / 16, (height + 15) / 16
    map_chunk* chunks;            // chunks_x * chunks_y, row by row in y
    // One bit per voxel, 1 = solid; bit index z + depth * (x + width * y).
    uint32_t* geometry;
    size_t geometry_words;
};

// The one map of the program, created empty with a floor by `map_init`.
extern map_store g_map;
// Guards g_map. Edits and replacement write; every query reads.
extern std::shared_mutex map_lock;
void map_lock_read();
void map_unlock_read();
void map_lock_write();
void map_unlock_write();

// The chunk module's notice of an edit (the map must not depend on it); null = none.
// Called after an edit by `map_edit_block`, outside the lock, with the map voxel edited;
// from the main thread and from the collapse detector thread.
extern void (*map_on_block_changed)(int x, int y, int z);

// --- Events of the world (main thread) ---
// The whole map changed (map_replace, map_swap), raised outside the lock.
extern event<> map_replaced;
// A game event set the map block (x, y, z) to a colour (0xRRGGBB), or removed it. Raised by
// whoever applies a game edit (the network's block handlers), after the edit, never by
// the collapse detector's own removals.
extern event<int, int, int, uint32_t> map_block_set;
extern event<int, int, int> map_block_removed;

// --- Store (caller holds the lock as appropriate) ---
// Without data: all air, then a floor at z = depth - 1 in MAP_DEFAULT_COLOR. With data:
// reads VXL (columns y-major then x, no header) into entry arrays allocated once at the size
// of their chunk's colours, so a load touches only the memory the map keeps. Returns false when the sizes are out of
// range (map left empty: width 0) or the data is cut or corrupt: columns read so far stay,
// later columns stay solid and uncoloured, and a warning is logged.
bool map_create(map_store* m, int width, int height, int depth, const uint8_t* data, size_t length);
void map_free(map_store* m);
// A whole copy of src into *dst (freed first), for a thread that writes the map out while
// the live one goes on changing. The caller holds the read lock on src.
void map_copy(const map_store* src, map_store* dst);

// x, y wrap around the edges (-1 is the last column); z < 0 is air, z >= depth solid;
// no map (width 0) is solid everywhere.
bool map_is_solid(const map_store* m, int x, int y, int z);
// 0 outside the map (no wrapping) or for air; else the entry colour or MAP_DEFAULT_COLOR.
uint32_t map_get_color(const map_store* m, int x, int y, int z);
// Both ignore off-map cells; remove also ignores the floor layer (z >= depth - 1).
void map_set_block(map_store* m, int x, int y, int z, uint32_t color);
void map_remove_block(map_store* m, int x, int y, int z);

// Replaces m's whole content (sizes kept): solid[z + depth * (x + width * y)] != 0 marks a
// solid voxel, and every surface voxel gets color(x, y, z, ctx). For generators.
void map_fill(map_store* m, const uint8_t* solid, uint32_t (*color)(int x, int y, int z, void* ctx),
              void* ctx);

// --- Block lines ---
struct map_cell {
    int32_t x, y, z;
};
constexpr int MAP_LINE_MAX = 64;
// The cells of the block line from a to b (map coordinates of the 512 x 512 x 64 map),
// start included, at most MAP_LINE_MAX, stopping at the map's border; returns the count
// (1..64). Both ends are clamped into the map first, so ends straight from the wire give a
// short walk without overflow.
int cube_line(map_cell a, map_cell b, map_cell out[MAP_LINE_MAX]);

// --- VXL writer ---
// Appends the map as VXL to *out (fourth colour byte 0x7F). Always succeeds.
void map_write_buffer(const map_store* m, std::vector<uint8_t>* out);
// Writes the map to path (atomically); returns the bytes written, 0 on failure (logged,
// errno telling why).
size_t map_write(const map_store* m, const char* path);

// --- Operations on g_map that take the lock themselves ---
// Empty map with floor; main thread, once at start-up before other threads use the map.
void map_init();
// Main thread: replaces g_map by the VXL data (512 x 512 x 64) under the write lock, then raises
// map_replaced. Returns the reader's result (the map is usable either way).
bool map_replace(const uint8_t* data, size_t length);
// Main thread: swaps a map built elsewhere into g_map under the write lock (*fresh is left
// empty), frees the old map and raises map_replaced.
void map_swap(map_store* fresh);
// Writes g_map to path under the read lock; false (logged, errno telling why) when it could not.
bool map_save_file(const char* path);
// The map-save verb (F9): writes g_map to "vxl/<seconds since 1970>.vxl" ("-2", "-3" ...
// before ".vxl" for more saves within the same second, so none replaces another) and puts
// that path into path (size bytes, truncated if need be). False (logged, errno telling
// why) when it could not.
bool map_save_timestamped(char* path, size_t size);
// A game-coordinate edit: height = map_height_of(z), z here is the map's y. color a text
// colour (0xBBGGRR), or MAP_EDIT_REMOVE. Off-map cells are ignored.
// Takes the write lock, then calls map_on_block_changed(x, z, map_z_of(height)).
void map_edit_block(int x, int height, int z, uint32_t color);
// Solidity for moving objects in game x/z and map depth d (read lock taken): d < 0 air,
// d > 63 solid, d == 63 answers for 62; x, z outside 0..511 shifted by 512 once.
bool map_is_solid_clipped(int x, int z, int d);

// --- Snapshots for mesh workers (take them under the read lock) ---
// Words per column in map_copy_solid_region output: (depth + 31) / 32.
inline int map_column_words(const map_store* m) { return (int)((m->depth + 31) / 32); }
// Copies the solidity of columns x0..x0+w-1, y0..y0+h-1 (x0, y0 may be negative or past
// the edge: columns wrap exactly like map_is_solid) into out, w * h * map_column_words
// words, column (i, j) at (j * w + i) * words, bit z of the column = voxel z.
void map_copy_solid_region(const map_store* m, int x0, int y0, int w, int h, uint32_t* out);
// Replaces *out with the entries of chunk (cx, cy), sorted by key.
void map_copy_chunk_entries(const map_store* m, int cx, int cy, std::vector<map_entry>* out);

// The whole-map snapshot: all solidity plus one chunk's entries.
struct map_snapshot {
    uint32_t width, height, depth;
    std::vector<uint32_t> geometry;
    std::vector<map_entry> entries;
};
// Fills s for the chunk holding column (x, y).
void map_copy_chunk(const map_store* m, map_snapshot* s, int x, int y);
// 1 outside the snapshot's map (no wrapping), else the geometry bit.
bool chunk_copy_is_solid(const map_snapshot* s, int x, int y, int z);
// The entry colour masked to 24 bits, or 0 when the snapshot's chunk has no such entry.
uint32_t chunk_copy_get_color(const map_snapshot* s, int x, int y, int z);
void chunk_copy_free(map_snapshot* s);
