// The chunk meshes on the graphics side: each finished chunk mesh is uploaded into its
// mesh buffer (display list or buffer object) and its overview tile handed on; the
// chunks within the render distance are drawn nearest first, with the wrapped copies of
// the map around its edges. Main thread only, GL context current (chunk_collect_visible
// needs no GL).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunk.h"
#include "mesh_buffer.h"

struct chunk_view {
    mesh_buffer mesh;  // no normals, colours
    uint8_t created;   // the mesh buffer exists
};
// Parallel to chunks: chunk_views[i] draws chunks[i].
extern chunk_view chunk_views[CHUNK_COUNT];
inline chunk_view* chunk_view_of(const chunk* c) { return &chunk_views[c - chunks]; }
// Bytes the chunk meshes hold on the graphics side (with a software driver, in this
// process's heap): what the world's meshes cost to keep.
size_t chunk_view_bytes();
// Deletes every mesh buffer; the next results make them again (tests, a new GL context).
void chunk_view_reset();

// Receives each applied overview tile: 16 x 16 RGBA pixels, row by row in map y, for the
// map region (tile_x * 16, tile_y * 16). The renderer passes texture_map_overview_tile.
typedef void (*chunk_tile_fn)(int tile_x, int tile_y, const void* rgba);
// Uploads the results finished so far (chunk_take_results) and passes each tile on
// (null: none). Returns the chunks updated.
int chunk_apply_results(chunk_tile_fn overview_tile);

// One chunk position to draw: the chunk and its wrapped-copy offsets (-1, 0, +1 maps).
struct chunk_visible {
    chunk* c;
    int wrap_x, wrap_z;
    float distance2;  // horizontal squared distance from the camera to the drawn position
};
// Same contract as frustum_test_box: box [x-r, x+r] x [y-r, y+h] x [z-r, z+r], 0 = outside.
typedef int (*chunk_frustum_fn)(float x, float y, float z, float r, float h);
// The positions within render_distance (and passing the frustum test, when given) of the
// map and its wrapped copies, nearest first; at most 2048. A position is kept while its
// centre is within render_distance plus half a chunk diagonal; with fogged_beyond > 0 only
// while some point of its 16 x 16 square is within fogged_beyond of the camera.
void chunk_collect_visible(float camera_x, float camera_z, float render_distance,
                           chunk_frustum_fn frustum, std::vector<chunk_visible>* out,
                           float fogged_beyond = 0);
struct chunk_draw_options {
    // The eye in world coordinates (the view's own, which a third-person camera keeps
    // behind camera_pos): the face groups of a chunk that all face away from it are left
    // out. Null: every face is sent and the driver culls the back faces.
    const float* eye = nullptr;
    // Every flush_quads quads sent (0: never) the queued drawing is handed to the driver
    // (glFlush): a software driver then rasterizes the nearest chunks on its own threads
    // while this one still sends the farther ones, instead of starting only at the swap.
    uint32_t flush_quads = 0;
    // Horizontal distance beyond which the fog paints every fragment the clear colour
    // (0: it does not): chunks lying wholly beyond it would change no pixel and are skipped.
    float fogged_beyond = 0;
};
// Draws the collected created chunks. GL_MODELVIEW must hold view x model (matrix_upload);
// each wrapped copy is drawn with a glTranslatef of 512 x wrap inside push/pop.
void chunk_draw_visible(float camera_x, float camera_z, float render_distance, chunk_frustum_fn frustum,
                        const chunk_draw_options& options = {});
