#include "chunk/mesh.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int DEPTH = MAP_DEPTH;

// Solidity seen from inside chunk (x0, y0), in chunk-local column coordinates: above layer 0
// is air, below the lowest layer solid, horizontal neighbours wrap around the map.
struct local_reader {
    const chunk_snapshot* s;
    bool solid(int lx, int ly, int z) const {
        if (z < 0) return false;
        if (z >= DEPTH) return true;
        return (column(lx, ly) >> z) & 1;
    }
    uint64_t column(int lx, int ly) const { return s->columns[(ly + CHUNK_SHADOW_REACH) * CHUNK_SNAPSHOT_COLS + lx + 1]; }
};

// The whole-map snapshot read directly (bit z + depth * (x + width * y), as the store
// lays it out), so that the baseline pays for its copy and not for extra calls.
struct whole_reader {
    const map_snapshot* s;
    int x0, y0;
    uint64_t column(int lx, int ly) const {
        int x = (x0 + lx) & (MAP_WIDTH - 1), y = (y0 + ly) & (MAP_HEIGHT - 1);
        const uint32_t* w = s->geometry.data() + (size_t)(x + MAP_WIDTH * y) * 2;
        return (uint64_t)w[0] | (uint64_t)w[1] << 32;
    }
    bool solid(int lx, int ly, int z) const {
        if (z < 0) return false;
        if (z >= DEPTH) return true;
        return (column(lx, ly) >> z) & 1;
    }
};

colour_rgb split(uint32_t color) { return colour_from_map(color); }

uint32_t shaded(colour_rgb c, float shade) {
    return tesselator_rgba((uint32_t)(c.r * shade), (uint32_t)(c.g * shade), (uint32_t)(c.b * shade), 255);
}

// The six faces of a block: map-space neighbour offset, shade, and the four vertices as
// 0/1 offsets in world space (x, height, map y), counter-clockwise from outside.
struct face_def {
    int dx, dy, dz;
    float shade;
    uint8_t v[4][3];
};
const face_def FACES[6] = {
    {0, -1, 0, 0.875f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {0, 1, 0, 0.625f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {-1, 0, 0, 0.75f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {1, 0, 0, 0.75f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    {0, 0, -1, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {0, 0, 1, 0.5f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
};
enum { FACE_YN, FACE_YP, FACE_XN, FACE_XP, FACE_TOP, FACE_BOTTOM };

// Vertices of a face stretched to a rectangle: size (sx, sh, sz) in world voxels.
void face_vertices(const face_def& f, int x, int h, int zz, int sx, int sh, int sz, int16_t out[12]) {
    for (int i = 0; i < 4; i++) {
        out[i * 3 + 0] = (int16_t)(x + f.v[i][0] * sx);
        out[i * 3 + 1] = (int16_t)(h + f.v[i][1] * sh);
        out[i * 3 + 2] = (int16_t)(zz + f.v[i][2] * sz);
    }
}

// The diagonal shadow: solid blocks up the slope toward map y - 1 darken a block.
template <class R>
float shadow_factor(const R& rd, int lx, int ly, int z) {
    static const int weight[10] = {0, 18, 16, 14, 12, 10, 8, 6, 4, 2};
    if (z < 1) return 1.0f;
    int s = 127;
    for (int k = 1; k <= CHUNK_SHADOW_REACH && z - k >= 0; k++)
        if (rd.solid(lx, ly - k, z - k)) s -= weight[k];
    return s / 127.0f;
}

// Ambient occlusion of one vertex: the blocks of the layer outside the face that touch it.
template <class R>
float vertex_occlusion(const R& rd, const face_def& f, int lx, int ly, int z, const uint8_t v[3]) {
    // Map-space direction of the vertex from the face centre; world height 1 is map z - 1.
    const int step[3] = {v[0] ? 1 : -1, v[2] ? 1 : -1, v[1] ? -1 : 1};  // map x, y, z
    const int normal[3] = {f.dx, f.dy, f.dz};
    const int n[3] = {lx + f.dx, ly + f.dy, z + f.dz};  // the face's outer neighbour
    // The two edge blocks lie along the axes the face normal does not use.
    int e[2][3] = {}, k = 0;
    for (int axis = 0; axis < 3; axis++)
        if (!normal[axis]) e[k++][axis] = step[axis];
    bool a = rd.solid(n[0] + e[0][0], n[1] + e[0][1], n[2] + e[0][2]);
    bool b = rd.solid(n[0] + e[1][0], n[1] + e[1][1], n[2] + e[1][2]);
    bool d = rd.solid(n[0] + e[0][0] + e[1][0], n[1] + e[0][1] + e[1][1], n[2] + e[0][2] + e[1][2]);
    if (a && b) return 0.25f;
    return 1.0f - 0.25f * (a + b + d);
}

bool entry_in_chunk(const map_entry& e, int x0, int y0) {
    int x = map_key_x(e.key) - x0, y = map_key_y(e.key) - y0, z = map_key_z(e.key);
    return x >= 0 && x < CHUNK_SIZE && y >= 0 && y < CHUNK_SIZE && z < DEPTH;
}

// One quad per visible face of every surface block, with the diagonal shadow and
// optionally per-vertex ambient occlusion.
template <class R>
int mesh_per_block(const R& rd, const std::vector<map_entry>& entries, int x0, int y0, bool ao,
                   tesselator* t) {
    int top = 0;
    for (const map_entry& e : entries) {
        if (!entry_in_chunk(e, x0, y0)) continue;
        int lx = map_key_x(e.key) - x0, ly = map_key_y(e.key) - y0, z = map_key_z(e.key);
        colour_rgb c = split(e.color);
        float s = shadow_factor(rd, lx, ly, z);
        c = {(uint8_t)(c.r * s), (uint8_t)(c.g * s), (uint8_t)(c.b * s)};
        int h = map_height_of(z);
        top = std::max(top, h);
        for (const face_def& f : FACES) {
            if (rd.solid(lx + f.dx, ly + f.dy, z + f.dz)) continue;
            int16_t v[12];
            face_vertices(f, x0 + lx, h, y0 + ly, 1, 1, 1, v);
            if (!ao) {
                t->color = shaded(c, f.shade);
                tesselator_add_quad(t, v);
                continue;
            }
            uint32_t colors[4];
            for (int i = 0; i < 4; i++) {
                float k = vertex_occlusion(rd, f, lx, ly, z, f.v[i]);
                colors[i] = tesselator_rgba((uint32_t)(k * (c.r * f.shade)), (uint32_t)(k * (c.g * f.shade)),
                                            (uint32_t)(k * (c.b * f.shade)), 255);
            }
            tesselator_add_quad_colors(t, v, colors);
        }
    }
    return top + 1;
}

// The colour each chunk voxel has in the snapshot (24 bits; 0 without an entry).
struct color_grid {
    uint32_t c[CHUNK_SIZE][CHUNK_SIZE][DEPTH];  // [x][y][z]
    void fill(const std::vector<map_entry>& entries, int x0, int y0) {
        memset(c, 0, sizeof c);
        for (const map_entry& e : entries)
            if (entry_in_chunk(e, x0, y0))
                c[map_key_x(e.key) - x0][map_key_y(e.key) - y0][map_key_z(e.key)] = e.color & 0xFFFFFF;
    }
};

// Merges equal-coloured visible faces of one direction into rectangles. Visibility is
// precomputed per column as bit masks (bit z set: the face of voxel z shows), so a cell
// test is a shift, a mask and a colour compare.
struct greedy_mesher {
    color_grid colors;
    int x0, y0;
    tesselator* t;
    uint64_t visible[6][CHUNK_SIZE][CHUNK_SIZE];
    uint64_t covered[6][CHUNK_SIZE][CHUNK_SIZE];  // faces already in a rectangle
    uint64_t flat_layers;  // layers with any top or bottom face
    int top;

    template <class R>
    void prepare(const R& rd, const std::vector<map_entry>& entries) {
        colors.fill(entries, x0, y0);
        memset(covered, 0, sizeof covered);
        flat_layers = 0;
        top = 0;
        for (int lx = 0; lx < CHUNK_SIZE; lx++)
            for (int ly = 0; ly < CHUNK_SIZE; ly++) {
                uint64_t s = rd.column(lx, ly);
                visible[FACE_YN][lx][ly] = s & ~rd.column(lx, ly - 1);
                visible[FACE_YP][lx][ly] = s & ~rd.column(lx, ly + 1);
                visible[FACE_XN][lx][ly] = s & ~rd.column(lx - 1, ly);
                visible[FACE_XP][lx][ly] = s & ~rd.column(lx + 1, ly);
                visible[FACE_TOP][lx][ly] = s & ~(s << 1);  // above layer 0 is air
                visible[FACE_BOTTOM][lx][ly] = s & ~(s >> 1 | 1ull << (DEPTH - 1));  // below the floor: solid
                flat_layers |= visible[FACE_TOP][lx][ly] | visible[FACE_BOTTOM][lx][ly];
                if (s) top = std::max(top, map_height_of(__builtin_ctzll(s)));
            }
    }
    bool qualifies(int f, int lx, int ly, int z, uint32_t color) const {
        uint64_t bit = 1ull << z;
        return (visible[f][lx][ly] & ~covered[f][lx][ly] & bit) && colors.c[lx][ly][z] == color;
    }
    void emit(int f, int lx, int ly, int z, int sx, int sh, int sz) {
        int16_t v[12];
        face_vertices(FACES[f], x0 + lx, map_height_of(z), y0 + ly, sx, sh, sz, v);
        t->color = shaded(split(colors.c[lx][ly][z]), FACES[f].shade);
        tesselator_add_quad(t, v);
    }

    // Side faces of one slice (a map y row for the map y faces, an x column for the x
    // faces), positions p along it; rectangles grow upward first, then toward larger p.
    void side_slice(int slice, bool along_x, int first_face) {
        auto cell = [&](int p) { return along_x ? std::pair{p, slice} : std::pair{slice, p}; };
        for (int p = 0; p < CHUNK_SIZE; p++) {
            auto [lx, ly] = cell(p);
            uint64_t any = visible[first_face][lx][ly] | visible[first_face + 1][lx][ly];
            while (any) {  // increasing height = decreasing z
                int z = 63 - __builtin_clzll(any);
                any &= ~(1ull << z);
                for (int f = first_face; f <= first_face + 1; f++) {
                    uint32_t color = colors.c[lx][ly][z];
                    if (!qualifies(f, lx, ly, z, color)) continue;
                    int h = 1;
                    while (z - h >= 0 && qualifies(f, lx, ly, z - h, color)) h++;
                    int w = 1;
                    for (; p + w < CHUNK_SIZE; w++) {
                        auto [nx, ny] = cell(p + w);
                        bool all = true;
                        for (int i = 0; i < h && all; i++) all = qualifies(f, nx, ny, z - i, color);
                        if (!all) break;
                    }
                    uint64_t run = (h == 64 ? ~0ull : ((1ull << h) - 1)) << (z - h + 1);
                    for (int i = 0; i < w; i++) {
                        auto [nx, ny] = cell(p + i);
                        covered[f][nx][ny] |= run;
                    }
                    if (along_x)
                        emit(f, lx, ly, z, w, h, 1);
                    else
                        emit(f, lx, ly, z, 1, h, w);
                }
            }
        }
    }

    // Top and bottom faces of one layer: rectangles grow toward larger x, then map y.
    void layer(int z) {
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            for (int ly = 0; ly < CHUNK_SIZE; ly++) {
                for (int f = FACE_TOP; f <= FACE_BOTTOM; f++) {
                    uint32_t color = colors.c[lx][ly][z];
                    if (!qualifies(f, lx, ly, z, color)) continue;
                    int w = 1;
                    while (lx + w < CHUNK_SIZE && qualifies(f, lx + w, ly, z, color)) w++;
                    int d = 1;
                    for (; ly + d < CHUNK_SIZE; d++) {
                        bool all = true;
                        for (int i = 0; i < w && all; i++) all = qualifies(f, lx + i, ly + d, z, color);
                        if (!all) break;
                    }
                    for (int i = 0; i < w; i++)
                        for (int j = 0; j < d; j++) covered[f][lx + i][ly + j] |= 1ull << z;
                    emit(f, lx, ly, z, w, 1, d);
                }
            }
        }
    }

    template <class R>
    int run(const R& rd, const std::vector<map_entry>& entries, int cx, int cy, tesselator* out) {
        x0 = cx * CHUNK_SIZE;
        y0 = cy * CHUNK_SIZE;
        t = out;
        prepare(rd, entries);
        for (int ly = 0; ly < CHUNK_SIZE; ly++) side_slice(ly, true, FACE_YN);
        for (int lx = 0; lx < CHUNK_SIZE; lx++) side_slice(lx, false, FACE_XN);
        for (int z = DEPTH - 1; z >= 0; z--)
            if (flat_layers >> z & 1) layer(z);
        return top + 1;
    }
};

// The overview tile: the colour of each column's highest surface block, white grid lines
// every 64 columns. Columns without any entry stay zero.
void fill_tile(const std::vector<map_entry>& entries, int x0, int y0, uint8_t* tile) {
    memset(tile, 0, CHUNK_TILE_BYTES);
    for (size_t i = entries.size(); i-- > 0;) {
        const map_entry& e = entries[i];
        if (!entry_in_chunk(e, x0, y0)) continue;
        int x = map_key_x(e.key), y = map_key_y(e.key);
        uint8_t* px = tile + ((y - y0) * CHUNK_SIZE + (x - x0)) * 4;
        bool grid = x % 64 == 0 || y % 64 == 0;
        colour_rgb_store(grid ? colour_rgb{255, 255, 255} : colour_from_map(e.color), px);
        px[3] = 255;
    }
}

template <class R>
int mesh_with(const R& rd, const std::vector<map_entry>& entries, int cx, int cy, chunk_mesh_options o,
              tesselator* t, uint8_t* tile) {
    int x0 = cx * CHUNK_SIZE, y0 = cy * CHUNK_SIZE;
    fill_tile(entries, x0, y0, tile);
    if (!o.greedy) return mesh_per_block(rd, entries, x0, y0, o.ambient_occlusion, t);
    // About 90 KB of grids: too large for a worker's stack frame, so one per thread.
    thread_local greedy_mesher g;
    return g.run(rd, entries, cx, cy, t);
}
}  // namespace

void chunk_snapshot_take(const map_store* m, int cx, int cy, chunk_snapshot* s) {
    s->cx = cx;
    s->cy = cy;
    s->valid = m->width == MAP_WIDTH && m->height == MAP_HEIGHT && m->depth == MAP_DEPTH && m->geometry &&
               cx >= 0 && cx < CHUNKS_PER_SIDE && cy >= 0 && cy < CHUNKS_PER_SIDE;
    s->entries.clear();
    if (!s->valid) return;
    static_assert(MAP_DEPTH == 64, "a snapshot column is one 64-bit word");
    uint32_t words[CHUNK_SNAPSHOT_ROWS * CHUNK_SNAPSHOT_COLS * 2];
    map_copy_solid_region(m, cx * CHUNK_SIZE - 1, cy * CHUNK_SIZE - CHUNK_SHADOW_REACH, CHUNK_SNAPSHOT_COLS,
                          CHUNK_SNAPSHOT_ROWS, words);
    for (int i = 0; i < CHUNK_SNAPSHOT_ROWS * CHUNK_SNAPSHOT_COLS; i++)
        s->columns[i] = (uint64_t)words[i * 2] | (uint64_t)words[i * 2 + 1] << 32;
    map_copy_chunk_entries(m, cx, cy, &s->entries);
}

int chunk_mesh(const chunk_snapshot* s, chunk_mesh_options o, tesselator* t, uint8_t* tile) {
    if (!s->valid) {
        memset(tile, 0, CHUNK_TILE_BYTES);
        return 1;
    }
    return mesh_with(local_reader{s}, s->entries, s->cx, s->cy, o, t, tile);
}

int chunk_mesh_whole(const map_snapshot* s, int cx, int cy, chunk_mesh_options o, tesselator* t, uint8_t* tile) {
    if (s->width != MAP_WIDTH || s->height != MAP_HEIGHT || s->depth != MAP_DEPTH ||
        s->geometry.size() < (size_t)MAP_WIDTH * MAP_HEIGHT * 2) {
        memset(tile, 0, CHUNK_TILE_BYTES);
        return 1;
    }
    return mesh_with(whole_reader{s, cx * CHUNK_SIZE, cy * CHUNK_SIZE}, s->entries, cx, cy, o, t, tile);
}

chunk_face_group chunk_face_group_of(const int16_t q[12]) {
    // The outward normal of a counter-clockwise quad: (v1 - v0) x (v2 - v0), or from the
    // other half when that one is degenerate.
    int n[3] = {0, 0, 0};
    for (int half = 0; half < 2 && !n[0] && !n[1] && !n[2]; half++) {
        const int16_t *a = q + 6 * half, *b = q + 3 + 6 * half, *c = q + (6 + 6 * half) % 12;
        const int u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const int v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        n[0] = u[1] * v[2] - u[2] * v[1];
        n[1] = u[2] * v[0] - u[0] * v[2];
        n[2] = u[0] * v[1] - u[1] * v[0];
    }
    const int ax = std::abs(n[0]), ay = std::abs(n[1]), az = std::abs(n[2]);
    if (ax > ay && ax > az) return n[0] < 0 ? CHUNK_FACES_WEST : CHUNK_FACES_EAST;
    if (az > ay && az > ax) return n[2] < 0 ? CHUNK_FACES_NORTH : CHUNK_FACES_SOUTH;
    return n[1] < 0 ? CHUNK_FACES_BOTTOM : CHUNK_FACES_TOP;
}

void chunk_copy_grouped(const tesselator* from, tesselator* to, uint32_t face_end[CHUNK_FACE_GROUPS]) {
    tesselator_copy_exact(from, to);
    const uint32_t n = from->quad_count;
    const int16_t* v = (const int16_t*)from->vertices;
    std::vector<uint8_t> group(n);
    uint32_t start[CHUNK_FACE_GROUPS + 1] = {};
    for (uint32_t i = 0; i < n; i++) {
        group[i] = (uint8_t)chunk_face_group_of(v + 12 * i);
        start[group[i] + 1]++;
    }
    for (int g = 0; g < CHUNK_FACE_GROUPS; g++) start[g + 1] += start[g];
    for (int g = 0; g < CHUNK_FACE_GROUPS; g++) face_end[g] = start[g + 1];
    int16_t* to_v = (int16_t*)to->vertices;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t at = start[group[i]]++;
        memcpy(to_v + 12 * at, v + 12 * i, 12 * sizeof(int16_t));
        memcpy(to->colors + 4 * at, from->colors + 4 * i, 4 * sizeof(uint32_t));
    }
}
