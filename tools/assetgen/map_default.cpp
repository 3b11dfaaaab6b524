// Writes the bundled default map, RUN_DIR/default.vxl: rolling green hills that wrap
// seamlessly around the map edges, lakes on the floor layer, caves and cliff overhangs,
// trees and a few structures (towers, bridges, crate stacks). Deterministic: the same bytes
// on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "map.h"

namespace {

constexpr int W = MAP_WIDTH, H = MAP_HEIGHT, D = MAP_DEPTH;

// Each input is multiplied by its own odd constant before the xor, then shifts and multiplies
// spread the bits. Unsigned arithmetic wraps, so negative coordinates are fine and the result is
// the same everywhere.
uint32_t hash(int x, int y, int z, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u ^ (uint32_t)x * 0x85EBCA77u ^ (uint32_t)y * 0xC2B2AE3Du ^ (uint32_t)z * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Only x and y wrap, so the noise repeats across the map but not with height. The double modulo
// handles negatives: with period 4, -1 becomes 3.
float lattice(int x, int y, int z, int period, uint32_t seed) {
    x = ((x % period) + period) % period;
    y = ((y % period) + period) % period;
    return (float)(hash(x, y, z, seed) & 0xFFFFFF) / (float)0x7FFFFF - 1.0f;  // -1..1
}

float smooth(float t) { return t * t * (3 - 2 * t); }

// Value noise in -1..1 with `cell` voxels per lattice step, periodic over the map in x, y.
float noise3(float x, float y, float z, int cell, uint32_t seed) {
    // cell must divide W for the edges to meet; on a map 512 wide, cell 128 gives period 4. The
    // same period serves y, so H has to be a multiple of W.
    const int period = W / cell;
    float fx = x / cell, fy = y / cell, fz = z / cell;
    // floor rounds down for negatives too, which keeps the fractions below in 0..1.
    int ix = (int)std::floor(fx), iy = (int)std::floor(fy), iz = (int)std::floor(fz);
    float tx = smooth(fx - ix), ty = smooth(fy - iy), tz = smooth(fz - iz);
    float v[2];
    // Blends four corners in each of two z layers; the layers are then mixed by tz.
    for (int k = 0; k < 2; k++) {
        float a = lattice(ix, iy, iz + k, period, seed) * (1 - tx) + lattice(ix + 1, iy, iz + k, period, seed) * tx;
        float b = lattice(ix, iy + 1, iz + k, period, seed) * (1 - tx) +
                  lattice(ix + 1, iy + 1, iz + k, period, seed) * tx;
        v[k] = a * (1 - ty) + b * ty;
    }
    return v[0] * (1 - tz) + v[1] * tz;
}

// Sums octaves, each with half the cell and half the strength of the last, and divides by the
// total weight to stay in -1..1. Needs at least one octave and cell >= 2, or it divides by zero.
float fbm2(float x, float y, int cell, int octaves, uint32_t seed) {
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves && cell >= 2; o++) {
        sum += amp * noise3(x, y, 0, cell, seed + o);
        norm += amp;
        amp *= 0.5f;
        cell /= 2;
    }
    return sum / norm;
}

// Shared by all the steps below. ground is set by terrain alone and keeps the natural height where
// voxels are later hollowed out or built on, so placement and colouring can rely on it.
struct world {
    std::vector<uint8_t> solid;      // z + D * (x + W * y)
    std::vector<int8_t> ground;      // game height of the natural surface per column
    std::unordered_map<uint32_t, uint32_t> built;  // structure voxels: index -> colour
};

// x and y wrap, which lets structures cross the map edge. z does not, so callers must keep it in
// 0..D-1.
size_t vidx(int x, int y, int z) {
    x = ((x % W) + W) % W;
    y = ((y % H) + H) % H;
    return (size_t)z + D * ((size_t)x + (size_t)W * y);
}
// z counts down from the top, so height 0 is z = D - 1. The function is its own inverse and
// color_of uses it to turn z back into a height.
int zof(int height) { return D - 1 - height; }

uint32_t rgb(int r, int g, int b) {
    auto c = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

void terrain(world* w) {
    w->solid.assign((size_t)W * H * D, 0);
    w->ground.assign((size_t)W * H, 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            float e = fbm2((float)x, (float)y, 128, 6, 11) * 0.5f + 0.5f;
            // Highest where the noise crosses zero, which draws narrow crests.
            float ridge = 1 - std::fabs(fbm2((float)x, (float)y, 64, 4, 23));
            // Ground with e below 0.36 mostly sinks under 0 and becomes lake. With e = 0.6 and
            // ridge = 0.8 the height is 14.9 + 3.5, cut to 18.
            float height = (e - 0.36f) * 62 + ridge * ridge * 9 * e;
            int hgt = height < 0 ? 0 : height > 48 ? 48 : (int)height;
            w->ground[(size_t)y * W + x] = (int8_t)hgt;
            // Includes height 0, so every column starts with a solid floor voxel.
            for (int h = 0; h <= hgt; h++) w->solid[vidx(x, y, zof(h))] = 1;
        }
    // Overhangs: on steep slopes, hollow out recesses under the lip of the higher column.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int top = w->ground[(size_t)y * W + x];
            if (top < 10) continue;
            int low = top;
            // Compares with the ground two voxels away on four sides, wrapping at the edges. This
            // needs the heights of the whole map, hence the separate pass.
            for (auto [dx, dy] : {std::pair{2, 0}, {-2, 0}, {0, 2}, {0, -2}})
                low = std::min(low, (int)w->ground[(size_t)((y + dy + H) % H) * W + (x + dx + W) % W]);
            if (top - low < 5) continue;
            // Leaves the top two voxels as a roof: with top 20 and low 12, heights 13 to 18 may be
            // hollowed. Tripling h in the noise makes the recesses flat.
            for (int h = low + 1; h < top - 1; h++)
                if (noise3((float)x, (float)y, (float)h * 3, 8, 31) > 0.05f) w->solid[vidx(x, y, zof(h))] = 0;
        }
    // Caves: tunnels where two 3D noise fields both pass near zero, kept above the floor.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int top = w->ground[(size_t)y * W + x];
            // Keeps heights 0 to 2 and the top two voxels, so a column needs a top of at least 5
            // to hold a cave.
            for (int h = 3; h < top - 1; h++) {
                float a = noise3((float)x, (float)y, (float)h * 2.5f, 32, 41);
                if (std::fabs(a) > 0.09f) continue;
                float b = noise3((float)x, (float)y, (float)h * 2.5f, 32, 53);
                if (std::fabs(b) < 0.12f) w->solid[vidx(x, y, zof(h))] = 0;
            }
        }
}

// Heights outside the map are dropped silently and the topmost layer stays empty. The colour
// recorded here takes precedence over the terrain's in color_of.
void put(world* w, int x, int y, int h, uint32_t color) {
    if (h < 0 || h >= D - 1) return;
    size_t i = vidx(x, y, zof(h));
    w->solid[i] = 1;
    w->built[(uint32_t)i] = color;
}

// Refuses height 0, so carving cannot break through the floor.
void clear(world* w, int x, int y, int h) {
    if (h <= 0 || h >= D - 1) return;
    size_t i = vidx(x, y, zof(h));
    w->solid[i] = 0;
    w->built.erase((uint32_t)i);
}

int ground_at(const world* w, int x, int y) {
    x = ((x % W) + W) % W;
    y = ((y % H) + H) % H;
    return w->ground[(size_t)y * W + x];
}

// A square tower of stone with a doorway, windows and battlements, on a solid footing.
void tower(world* w, int cx, int cy, int size, int tall) {
    // The highest ground under the footprint. Columns on lower ground are filled up to it, so a
    // tower on a slope has no gap beneath.
    int base = 0;
    for (int dy = -size; dy <= size; dy++)
        for (int dx = -size; dx <= size; dx++) base = std::max(base, ground_at(w, cx + dx, cy + dy));
    for (int dy = -size; dy <= size; dy++)
        for (int dx = -size; dx <= size; dx++) {
            bool wall = std::abs(dx) == size || std::abs(dy) == size;
            // Hashed without the height, so a whole column shares one shade.
            int shade = (int)(hash(cx + dx, cy + dy, 0, 7) % 24);
            for (int h = ground_at(w, cx + dx, cy + dy); h <= base; h++)
                put(w, cx + dx, cy + dy, h, rgb(110 + shade, 104 + shade, 96 + shade));
            for (int h = base + 1; h <= base + tall; h++) {
                if (wall)
                    put(w, cx + dx, cy + dy, h, rgb(150 + shade, 146 + shade, 138 + shade));
                else
                    clear(w, cx + dx, cy + dy, h);
            }
            // The middle floor goes in after the loop above, which would otherwise clear it.
            if (!wall && (base + tall / 2) < D - 2) put(w, cx + dx, cy + dy, base + tall / 2, rgb(120, 84, 50));
            // Every other wall voxel gets a merlon. Corners have an even sum of 2 * size, so they
            // get one too.
            if (wall && (std::abs(dx) + std::abs(dy)) % 2 == 0) put(w, cx + dx, cy + dy, base + tall + 1, rgb(160, 156, 148));
        }
    for (int h = base + 1; h <= base + 3; h++) clear(w, cx, cy - size, h);  // doorway
    for (int k = -1; k <= 1; k += 2)
        for (int h : {base + tall / 2 + 2, base + tall / 2 + 3}) {
            // With tall = 16 the floor is at base + 8 and the windows at base + 10 and 11, leaving
            // a sill.
            clear(w, cx + k * size, cy, h);  // windows
            clear(w, cx, cy + size, h);
        }
}

// A stone bridge arching over the ground between two points at a fixed deck height.
void bridge(world* w, int x0, int x1, int y, int deck) {
    // x1 must be greater than x0, as the span is a divisor. x may run past W, because put and
    // clear wrap it.
    for (int x = x0; x <= x1; x++) {
        float t = (float)(x - x0) / (float)(x1 - x0);
        // Rises by up to 4 in whole steps: a fifth of the way along, 4 * 0.588 is cut to 2.
        int arch = (int)(4 * std::sin(t * 3.14159f));
        for (int dy = -1; dy <= 1; dy++) {
            put(w, x, y + dy, deck + arch, rgb(120, 80, 44));
            put(w, x, y + dy, deck + arch - 1, rgb(100, 100, 104));
            // Four voxels of headroom, which also cuts a passage where the bridge meets a hill.
            for (int h = deck + arch + 1; h < deck + arch + 5; h++) clear(w, x, y + dy, h);
        }
        put(w, x, y - 2, deck + arch + 1, rgb(90, 60, 30));  // railings
        put(w, x, y + 2, deck + arch + 1, rgb(90, 60, 30));
    }
}

// Stacks of 3 x 3 x 3 wooden crates.
void crates(world* w, int cx, int cy, int count) {
    for (int i = 0; i < count; i++) {
        // Six crates make a layer, three by two. Crate 7 gets column 1, row 0, layer 1 and so
        // stands on crate 1.
        int ox = cx + (i % 3) * 3, oy = cy + (i / 3 % 2) * 3, layer = i / 6;
        int base = ground_at(w, ox + 1, oy + 1) + 1 + layer * 3;
        for (int dx = 0; dx < 3; dx++)
            for (int dy = 0; dy < 3; dy++)
                for (int dh = 0; dh < 3; dh++) {
                    // Dark where at least two coordinates are on the outside, which means edges
                    // and corners; the middle of a face has one.
                    bool edge = (dx != 1) + (dy != 1) + (dh != 1) >= 2;
                    put(w, ox + dx, oy + dy, base + dh, edge ? rgb(112, 72, 36) : rgb(168, 120, 64));
                }
    }
}

// Trees on grassy ground: a trunk and a round crown of leaves hanging over it.
void trees(world* w, int count) {
    // Up to eight tries per tree, so fewer than count may be placed when many spots are refused.
    for (int i = 0, placed = 0; i < count * 8 && placed < count; i++) {
        int x = (int)(hash(i, 0, 0, 71) % W), y = (int)(hash(i, 1, 0, 71) % H);
        int g = ground_at(w, x, y);
        // Skips shores, high ground and spots already built on, including earlier trunks.
        if (g < 4 || g > 34 || w->built.count((uint32_t)vidx(x, y, zof(g + 1)))) continue;
        placed++;
        int trunk = 3 + (int)(hash(i, 2, 0, 71) % 3), r = 2 + (int)(hash(i, 3, 0, 71) % 2);
        int cz = g + trunk + 1;
        for (int h = g + 1; h <= cz; h++) put(w, x, y, h, rgb(92, 62, 34));
        // The + 1 fattens the ball: with r = 2 an offset of (2, 1, 0) sums to 5 and still gets a
        // leaf. The centre and the voxel below it are left out to keep the trunk's colour.
        for (int dx = -r; dx <= r; dx++)
            for (int dy = -r; dy <= r; dy++)
                for (int dh = -r; dh <= r; dh++)
                    if (dx * dx + dy * dy + dh * dh <= r * r + 1 && (dx || dy || dh > 0 || dh < -1)) {
                        int shade = (int)(hash(x + dx, y + dy, cz + dh, 5) % 30);
                        put(w, x + dx, y + dy, cz + dh, rgb(40 + shade / 2, 96 + shade, 36));
                    }
    }
}

// Called back by map_fill with the world as ctx. Structures are looked up first, then the colour
// follows from the depth below the natural surface.
uint32_t color_of(int x, int y, int z, void* ctx) {
    const world* w = (const world*)ctx;
    auto it = w->built.find((uint32_t)vidx(x, y, z));
    if (it != w->built.end()) return it->second;
    int h = zof(z);
    int top = w->ground[(size_t)y * W + x];
    int jitter = (int)(hash(x, y, z, 3) % 16) - 8;
    if (h == 0 && top == 0) return rgb(36 + jitter / 2, 84 + jitter, 150 + jitter);  // water
    int below = top - h;
    if (below == 0) {
        if (top <= 2) return rgb(196 + jitter, 180 + jitter, 120 + jitter);  // beach
        if (top >= 40) return rgb(132 + jitter, 132 + jitter, 126 + jitter);  // bare peaks
        float tint = noise3((float)x, (float)y, 0, 32, 61);
        // Grass gets brighter with height, and the slow noise adds broad patches on top of the
        // per-voxel jitter of -8..7.
        return rgb(70 + (int)(20 * tint) + jitter, 128 + top + (int)(24 * tint) + jitter, 40 + jitter);
    }
    if (below <= 3) return rgb(112 + jitter, 78 + jitter, 46 + jitter);  // dirt
    return rgb(98 + jitter, 96 + jitter, 92 + jitter);                   // stone
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s RUN_DIR\n", argv[0]);
        return 1;
    }
    world w;
    // Terrain comes first because everything else reads its heights. Trees follow towers and
    // bridges so that they can avoid them.
    terrain(&w);
    tower(&w, 256, 240, 4, 16);
    tower(&w, 300, 200, 3, 12);
    tower(&w, 60, 420, 5, 20);
    tower(&w, 508, 100, 3, 14);  // straddles the map edge
    tower(&w, 420, 380, 4, 10);
    bridge(&w, 200, 250, 300, 22);
    bridge(&w, 470, 540, 20, 26);  // wraps around the edge
    trees(&w, 160);
    crates(&w, 262, 262, 9);
    crates(&w, 120, 140, 6);
    crates(&w, 380, 60, 12);
    // A sinkhole: one lake column open to the bottom of the map.
    for (size_t c = (size_t)W * H / 3; c < (size_t)W * H; c++)
        if (w.ground[c] == 0) {
            // Written directly, since clear leaves height 0 alone.
            w.solid[vidx((int)(c % W), (int)(c / W), D - 1)] = 0;
            break;
        }
    map_store m{};
    map_create(&m, W, H, D, nullptr, 0);
    // The array must have the layout of vidx, with z running fastest.
    map_fill(&m, w.solid.data(), color_of, &w);
    std::string path = std::string(argv[1]) + "/default.vxl";
    size_t n = map_write(&m, path.c_str());
    map_free(&m);
    // Tested after map_free, so the map is released on failure too; a size of 0 means nothing was
    // written.
    if (!n) return 1;
    log_info("wrote %s (%zu bytes)", path.c_str(), n);
    return 0;
}
