// Maps and face sets for the chunk tests: a crafted terrain that crosses the map edges,
// the default map when the build made it, and the visible faces of a chunk found three
// ways (brute force from the map's bits, or rasterised from either mesher's quads).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "chunk/mesh.h"
#include "file.h"
#include "map.h"

// Face directions, in the order of the per-block mesher.
enum { DIR_YN, DIR_YP, DIR_XN, DIR_XP, DIR_TOP, DIR_BOTTOM };

// Solidity from the definition and the map's bits: x, y wrap, above the top is air,
// below the bottom solid.
inline bool test_solid(const map_store* m, int x, int y, int z) {
    if (z < 0) return false;
    if (z >= 64) return true;
    size_t i = (size_t)z + 64 * ((size_t)(x & 511) + 512 * (size_t)(y & 511));
    return (m->geometry[i / 32] >> (i % 32)) & 1;
}

// Hills, an overhang, a cave and three colours, in the chunks that touch the map edges
// and the centre (the others keep the bare floor). Columns cross x = 0 / 511 and y = 0 / 511.
inline void build_crafted_map(map_store* m) {
    map_create(m, 512, 512, 64, nullptr, 0);
    static const uint32_t palette[3] = {0x3C8C28, 0x808080, 0xC86432};
    auto in_band = [](int v) { return v < 40 || v >= 472 || (v >= 232 && v < 280); };
    for (int y = 0; y < 512; y++) {
        if (!in_band(y)) continue;
        for (int x = 0; x < 512; x++) {
            if (!in_band(x)) continue;
            int height = 4 + (int)(6 + 5 * sin(x * 0.21) + 4 * cos(y * 0.17) + 3 * sin((x + y) * 0.05));
            uint32_t color = palette[((x / 5) + (y / 7)) % 3];
            for (int h = 1; h <= height; h++) {
                int z = 63 - h;
                bool cave = h >= 2 && h <= 4 && (x * 7 + y * 3) % 11 < 4;
                if (!cave) map_set_block(m, x, y, z, h == height ? color : palette[h % 3]);
            }
            // An overhang: a slab floating three blocks above the terrain.
            if ((x % 32) < 6 && (y % 32) < 6) map_set_block(m, x, y, 63 - height - 4, palette[2]);
        }
    }
    // A pillar to layer 0 across the corner of the map.
    for (int z = 0; z < 63; z++)
        for (int x : {510, 511, 0, 1})
            for (int y : {511, 0}) map_set_block(m, x, y, z, palette[z % 3]);
}

// The default map written by the asset generator, when present.
inline bool load_default_map(map_store* m) {
    const char* dir = getenv("CW_RUN_DIR");
    if (!dir) return false;
    std::string path = std::string(dir) + "/default.vxl";
    if (!file_exists(path.c_str())) return false;
    size_t size = 0;
    char* data = file_try_load(path.c_str(), &size, 64u << 20);
    if (!data) return false;
    map_create(m, 512, 512, 64, (const uint8_t*)data, size);
    free(data);
    return true;
}

// A face: its solid block (x, height, map y) and direction, packed.
inline uint64_t face_key(int x, int h, int y, int dir) {
    return ((((uint64_t)y * 512 + (uint64_t)x) * 64 + (uint64_t)h) * 6) + (uint64_t)dir;
}

// Every face of chunk (cx, cy) whose block is solid and whose neighbour is air, sorted.
inline std::vector<uint64_t> brute_force_faces(const map_store* m, int cx, int cy) {
    static const int d[6][3] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
    std::vector<uint64_t> out;
    for (int y = cy * 16; y < cy * 16 + 16; y++)
        for (int x = cx * 16; x < cx * 16 + 16; x++)
            for (int z = 0; z < 64; z++) {
                if (!test_solid(m, x, y, z)) continue;
                for (int f = 0; f < 6; f++)
                    if (!test_solid(m, x + d[f][0], y + d[f][1], z + d[f][2])) out.push_back(face_key(x, 63 - z, y, f));
            }
    std::sort(out.begin(), out.end());
    return out;
}

// One unit face covered by a quad, with the colour of the quad's first vertex.
struct covered_face {
    uint64_t key;
    uint32_t color;
};

// Splits every quad into the unit faces it covers. The outward direction comes from the
// winding (counter-clockwise seen from outside), so a wrongly wound quad shows up too.
inline std::vector<covered_face> rasterise(const tesselator* t) {
    std::vector<covered_face> out;
    const int16_t* v = (const int16_t*)t->vertices;
    for (uint32_t q = 0; q < t->quad_count; q++) {
        const int16_t* p = v + q * 12;
        int a[3], b[3], lo[3], hi[3];
        for (int k = 0; k < 3; k++) {
            a[k] = p[3 + k] - p[k];
            b[k] = p[6 + k] - p[k];
            lo[k] = std::min({p[k], p[3 + k], p[6 + k], p[9 + k]});
            hi[k] = std::max({p[k], p[3 + k], p[6 + k], p[9 + k]});
        }
        int n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        int axis = n[0] ? 0 : n[1] ? 1 : 2;
        bool positive = n[axis] > 0;
        // World axes: 0 = x, 1 = height, 2 = map y.
        static const int dirs[3][2] = {{DIR_XN, DIR_XP}, {DIR_BOTTOM, DIR_TOP}, {DIR_YN, DIR_YP}};
        int dir = dirs[axis][positive];
        int cell[3] = {lo[0], lo[1], lo[2]}, size[3];
        for (int k = 0; k < 3; k++) size[k] = k == axis ? 1 : hi[k] - lo[k];
        cell[axis] = positive ? lo[axis] - 1 : lo[axis];
        for (int i = 0; i < size[0]; i++)
            for (int j = 0; j < size[1]; j++)
                for (int k = 0; k < size[2]; k++)
                    out.push_back({face_key(cell[0] + i, cell[1] + j, cell[2] + k, dir), t->colors[q * 4]});
    }
    return out;
}

inline std::vector<uint64_t> face_keys(const std::vector<covered_face>& faces) {
    std::vector<uint64_t> keys;
    for (const covered_face& f : faces) keys.push_back(f.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Shade of each face direction, as the meshers apply it.
inline float face_shade(int dir) {
    static const float shade[6] = {0.875f, 0.625f, 0.75f, 0.75f, 1.0f, 0.5f};
    return shade[dir];
}
