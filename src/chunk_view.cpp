#include "chunk_view.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

chunk_view chunk_views[CHUNK_COUNT];

namespace {
void upload(chunk* c, const tesselator* quads, const uint8_t* tile, void* context) {
    chunk_view* view = chunk_view_of(c);
    if (!view->created) {
        mesh_buffer_create(&view->mesh, 0, 1);
        view->created = 1;
    }
    mesh_buffer_upload_tesselator(&view->mesh, quads);
    if (chunk_tile_fn overview_tile = *(chunk_tile_fn*)context) overview_tile(c->x, c->y, tile);
}
}  // namespace

size_t chunk_view_bytes() {
    size_t bytes = 0;
    // 16-bit positions and RGBA colours per vertex, for the largest upload each buffer took.
    for (const chunk_view& view : chunk_views) bytes += (size_t)view.mesh.max_count * (3 * sizeof(int16_t) + 4);
    return bytes;
}

void chunk_view_reset() {
    for (chunk_view& view : chunk_views) {
        if (view.created) mesh_buffer_delete(&view.mesh);
        view.created = 0;
    }
}

int chunk_apply_results(chunk_tile_fn overview_tile) { return chunk_take_results(upload, &overview_tile); }

void chunk_collect_visible(float camera_x, float camera_z, float render_distance, chunk_frustum_fn frustum,
                           std::vector<chunk_visible>* out, float fogged_beyond) {
    constexpr size_t MAX_VISIBLE = 2048;
    out->clear();
    // Beyond one map copy on each side a position would need a wrap offset of 2.
    int n = (int)((render_distance + CHUNK_SIZE - 1) * 0.0625f + 1);
    n = std::clamp(n, 0, CHUNKS_PER_SIDE);
    float reach = render_distance + 22.624f;  // the circle plus half a chunk diagonal
    for (int j = -n; j < CHUNKS_PER_SIDE + n; j++) {
        for (int i = -n; i < CHUNKS_PER_SIDE + n; i++) {
            float centre_x = (i + 0.5f) * CHUNK_SIZE, centre_z = (j + 0.5f) * CHUNK_SIZE;
            float dx = centre_x - camera_x, dz = centre_z - camera_z;
            float d2 = dx * dx + dz * dz;
            if (d2 > reach * reach) continue;
            if (fogged_beyond > 0) {
                const float nx = std::max(std::fabs(dx) - CHUNK_SIZE / 2, 0.0f);
                const float nz = std::max(std::fabs(dz) - CHUNK_SIZE / 2, 0.0f);
                if (nx * nx + nz * nz > fogged_beyond * fogged_beyond) continue;
            }
            int cx = (i % CHUNKS_PER_SIDE + CHUNKS_PER_SIDE) % CHUNKS_PER_SIDE;
            int cy = (j % CHUNKS_PER_SIDE + CHUNKS_PER_SIDE) % CHUNKS_PER_SIDE;
            chunk* c = &chunks[cy * CHUNKS_PER_SIDE + cx];
            if (frustum && !frustum(centre_x, 0.0f, centre_z, CHUNK_SIZE / 2, (float)c->height)) continue;
            if (out->size() == MAX_VISIBLE) break;
            out->push_back({c, i < 0 ? -1 : i >= CHUNKS_PER_SIDE ? 1 : 0, j < 0 ? -1 : j >= CHUNKS_PER_SIDE ? 1 : 0, d2});
        }
    }
    std::stable_sort(out->begin(), out->end(),
                     [](const chunk_visible& a, const chunk_visible& b) { return a.distance2 < b.distance2; });
}

namespace {
// The vertex ranges of the chunk's face groups that can face an eye at (x, y, z), the chunk
// drawn with its corner at (x0, 0, z0); adjacent groups join into one range. A face lies in
// the plane of its block's side, so a -x face of this chunk is at most at x0 + 15 and can be
// seen only from x below that; and so on. Returns the number of ranges.
int facing_ranges(const chunk* c, const float* eye, float x0, float z0, int first[CHUNK_FACE_GROUPS],
                  int count[CHUNK_FACE_GROUPS]) {
    const float x = eye[0], y = eye[1], z = eye[2];
    const bool seen[CHUNK_FACE_GROUPS] = {
        x < x0 + CHUNK_SIZE, z < z0 + CHUNK_SIZE, true, y < (float)c->height, z > z0, x > x0,
    };
    int ranges = 0;
    uint32_t begin = 0;
    for (int g = 0; g < CHUNK_FACE_GROUPS; g++) {
        const uint32_t end = c->face_end[g];
        if (seen[g] && end > begin) {
            if (ranges && (uint32_t)(first[ranges - 1] + count[ranges - 1]) == 4 * begin) {
                count[ranges - 1] += (int)(4 * (end - begin));
            } else {
                first[ranges] = (int)(4 * begin);
                count[ranges] = (int)(4 * (end - begin));
                ranges++;
            }
        }
        begin = end;
    }
    return ranges;
}
}  // namespace

void chunk_draw_visible(float camera_x, float camera_z, float render_distance, chunk_frustum_fn frustum,
                        const chunk_draw_options& options) {
    static std::vector<chunk_visible> visible;
    chunk_collect_visible(camera_x, camera_z, render_distance, frustum, &visible, options.fogged_beyond);
    glMatrixMode(GL_MODELVIEW);
    uint32_t unflushed = 0;
    for (const chunk_visible& v : visible) {
        const chunk_view* view = chunk_view_of(v.c);
        if (!view->created) continue;
        glPushMatrix();
        glTranslatef(512.0f * v.wrap_x, 0.0f, 512.0f * v.wrap_z);
        // The groups describe the mesh only when it came with them (a chunk's results always do).
        if (options.eye && view->mesh.count == 4 * v.c->face_end[CHUNK_FACE_GROUPS - 1]) {
            int first[CHUNK_FACE_GROUPS], count[CHUNK_FACE_GROUPS];
            const float x0 = (float)((v.c->x + CHUNKS_PER_SIDE * v.wrap_x) * CHUNK_SIZE);
            const float z0 = (float)((v.c->y + CHUNKS_PER_SIDE * v.wrap_z) * CHUNK_SIZE);
            const int ranges = facing_ranges(v.c, options.eye, x0, z0, first, count);
            mesh_buffer_draw_ranges(&view->mesh, MESH_INT16_QUADS, first, count, ranges);
            for (int r = 0; r < ranges; r++) unflushed += (uint32_t)count[r] / 4;
        } else {
            mesh_buffer_draw(&view->mesh, MESH_INT16_QUADS);
            unflushed += view->mesh.count / 4;
        }
        glPopMatrix();
        if (options.flush_quads && unflushed >= options.flush_quads) {
            glFlush();
            unflushed = 0;
        }
    }
}
