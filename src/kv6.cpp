/*
 * Turns kv6 data into a sorted voxel array and back. kv6_load reads a file for kv6_parse, which
 * checks the counts against the data before allocating and then places the voxels column by
 * column. kv6_encode writes the same layout and works out the faces and normals itself. Both flip
 * z, because the file counts down from the top and the shape counts up from the bottom. The order
 * in voxel_before ties the parts together: lookups bisect by it and the column counts follow it.
 */
#include "kv6.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "log.h"

namespace {

constexpr uint32_t KV6_MAGIC = 0x6C78764B;  // "Kvxl"
constexpr size_t KV6_HEADER = 32;
// Quad corners are int16 voxel positions, so no side may reach 32768.
constexpr uint32_t KV6_SIDE_MAX = 32767;
// A kv6 file of any size read from disk: far beyond every shipped model.
constexpr size_t KV6_FILE_MAX = size_t(64) << 20;

// Entries 0 to 254 climb in even steps of z from -254/255 to 254/255, with entry 127 at z = 0.
// Entry 255 stands apart and points straight along z.
struct normal_table {
    float v[256][3];
    normal_table() {
        // Points spread over the sphere by the golden angle, rounded as the format stores them.
        const double golden = 3.14159265358979323846 * (3 - std::sqrt(5.0));
        auto round5 = [](double x) { return (float)(std::round(x * 100000.0) / 100000.0); };
        for (int i = 0; i < 255; i++) {
            const double z = (2.0 * i + 1) / 255.0 - 1;
            const double r = std::sqrt(1 - z * z);
            v[i][0] = round5(r * std::cos(i * golden));
            v[i][1] = round5(r * std::sin(i * golden));
            v[i][2] = round5(z);
        }
        v[255][0] = 0, v[255][1] = 0, v[255][2] = 1;
    }
};
const normal_table normals_storage;

// Built byte by byte, so neither the alignment of p nor the machine's byte order matters. The top
// byte is cast first because shifting 128 or more as an int would run into the sign bit.
uint32_t read_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t read_u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
float read_f32(const uint8_t* p) {
    const uint32_t u = read_u32(p);
    float f;
    memcpy(&f, &u, 4);
    return f;
}

void make_empty(Kv6Shape* s) {
    free(s->voxels);
    s->voxels = nullptr;
    s->voxel_count = 0;
    // With the sides at zero, kv6_find_voxel returns -1 before it looks at the array.
    s->xsiz = s->ysiz = s->zsiz = 0;
}

bool reject(Kv6Shape* s, const char* name, const char* why) {
    log_error("%s: %s; the model stays empty", name, why);
    make_empty(s);
    return false;
}

// File order: ascending x, then y, then descending height.
bool voxel_before(const Kv6Voxel& a, const Kv6Voxel& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    // File z grows downward, so ascending file z is descending height.
    return a.z > b.z;
}

}  // namespace

const float (&kv6_normals)[256][3] = normals_storage.v;

int32_t kv6_find_voxel(const Kv6Shape* s, int x, int y, int z) {
    // Has to come before the casts below, where -1 would wrap to 65535.
    if (x < 0 || y < 0 || z < 0 || x >= s->xsiz || y >= s->ysiz || z >= s->zsiz) return -1;
    const Kv6Voxel key = {(uint16_t)x, (uint16_t)y, (uint16_t)z, 0, 0};
    const Kv6Voxel* begin = s->voxels;
    const Kv6Voxel* end = begin + s->voxel_count;
    const Kv6Voxel* it = std::lower_bound(begin, end, key, voxel_before);
    // lower_bound gives the first voxel not before the key, which for an empty cell is some other
    // voxel or the end.
    if (it == end || it->x != x || it->y != y || it->z != z) return -1;
    return (int32_t)(it - begin);
}

// On success s owns a malloc'd array that kv6_free releases. The old contents of s are overwritten
// without being freed.
bool kv6_parse(Kv6Shape* s, const void* data, size_t size, float scale, const char* name) {
    *s = Kv6Shape{};
    s->scale = scale;
    const uint8_t* b = (const uint8_t*)data;
    if (size < 4 || read_u32(b) != KV6_MAGIC) return reject(s, name, "Data not in kv6 format");
    if (size < KV6_HEADER) return reject(s, name, "kv6 header cut short");
    const uint32_t xsiz = read_u32(b + 4) & 0xFFFF, ysiz = read_u32(b + 8) & 0xFFFF, zsiz = read_u32(b + 12) & 0xFFFF;
    const float xpiv = read_f32(b + 16), ypiv = read_f32(b + 20), zpiv = read_f32(b + 24);
    const uint64_t numvoxs = read_u32(b + 28);
    if (xsiz > KV6_SIDE_MAX || ysiz > KV6_SIDE_MAX || zsiz > KV6_SIDE_MAX)
        return reject(s, name, "kv6 model larger than 32767 voxels on a side");
    if (!std::isfinite(xpiv) || !std::isfinite(ypiv) || !std::isfinite(zpiv))
        return reject(s, name, "kv6 pivot is not a number");
    // Every length in 64 bits, against what the file holds, before anything is read.
    const uint64_t voxel_bytes = numvoxs * 8;
    // For 10 x 20 columns this is 10 totals of four bytes and 200 counts of two, 440 bytes in all.
    const uint64_t column_bytes = uint64_t(xsiz) * 4 + uint64_t(xsiz) * ysiz * 2;
    if (KV6_HEADER + voxel_bytes + column_bytes > size) return reject(s, name, "kv6 file shorter than its counts");
    const uint8_t* columns = b + KV6_HEADER + voxel_bytes + uint64_t(xsiz) * 4;
    uint64_t sum = 0;
    for (uint64_t c = 0; c < uint64_t(xsiz) * ysiz; c++) sum += read_u16(columns + c * 2);
    // The fill loop further down relies on this: it advances once per counted voxel, so equal sums
    // keep it inside the array.
    if (sum != numvoxs) return reject(s, name, "kv6 column counts do not add up to its voxels");

    Kv6Voxel* voxels = nullptr;
    if (numvoxs) {
        voxels = (Kv6Voxel*)malloc(numvoxs * sizeof(Kv6Voxel));
        if (!voxels) log_alloc_failed("kv6_load", __LINE__);
    }
    const uint8_t* v = b + KV6_HEADER;
    for (uint64_t i = 0; i < numvoxs; i++, v += 8) {
        const uint16_t z = read_u16(v + 4);
        // Without this check the flip below would go under zero and wrap to a huge height.
        if (z >= zsiz) {
            free(voxels);
            return reject(s, name, "kv6 voxel below the model's height");
        }
        // The height is flipped, so with zsiz 10 a file z of 0 becomes 9. The normal's index
        // travels in the top byte of the colour; x and y follow from the columns.
        voxels[i] = {0, 0, (uint16_t)(zsiz - 1 - z), v[6], v[0] | v[1] << 8 | v[2] << 16 | (uint32_t)v[7] << 24};
    }
    // Voxels carry no x or y in the file, only their order. Counts of 2, 0 and 1 for the first
    // three columns give voxels 0 and 1 to y = 0 and voxel 2 to y = 2.
    uint64_t next = 0;
    for (uint32_t x = 0; x < xsiz; x++)
        for (uint32_t y = 0; y < ysiz; y++)
            for (uint16_t n = read_u16(columns + (uint64_t(x) * ysiz + y) * 2); n > 0; n--, next++) {
                voxels[next].x = (uint16_t)x;
                voxels[next].y = (uint16_t)y;
            }
    // Lookups bisect in file order; a column written in another order is put right.
    if (!std::is_sorted(voxels, voxels + numvoxs, voxel_before)) std::stable_sort(voxels, voxels + numvoxs, voxel_before);
    s->xsiz = (uint16_t)xsiz, s->ysiz = (uint16_t)ysiz, s->zsiz = (uint16_t)zsiz;
    // The pivot is a distance and not a cell index, so its flip has no - 1: 4 from the top of 10
    // is 6 from the bottom.
    s->xpiv = xpiv, s->ypiv = ypiv, s->zpiv = (float)zsiz - zpiv;
    s->voxels = voxels;
    s->voxel_count = (int32_t)numvoxs;
    return true;
}

void kv6_load(Kv6Shape* s, const char* path, float scale) {
    size_t size = 0;
    char* data = file_try_load(path, &size, KV6_FILE_MAX);
    if (!data) {
        // The asset rule: the program does not run without its models.
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    // Unlike a file that cannot be opened, bad contents do not end the program: the model is left
    // empty.
    kv6_parse(s, data, size, scale, path);
    free(data);
}

void kv6_check_size(Kv6Shape* s, float limit) {
    const int side = std::max({s->xsiz, s->ysiz, s->zsiz});
    if (side * s->scale > limit) {
        log_error("Model dimensions too large");
        // Only the count is cleared; the array stays for kv6_free to release.
        s->voxel_count = 0;
    }
}

void kv6_free(Kv6Shape* s) { make_empty(s); }

// Each voxel must lie inside the given sides, because x and y index the count tables and z is
// flipped against zsiz.
std::vector<uint8_t> kv6_encode(uint16_t xsiz, uint16_t ysiz, uint16_t zsiz, float xpiv, float ypiv,
                                float zpiv_from_top, const std::vector<Kv6Voxel>& voxels) {
    std::vector<Kv6Voxel> sorted(voxels);
    std::sort(sorted.begin(), sorted.end(), voxel_before);
    // Borrows the sorted vector's memory so that kv6_find_voxel can look up neighbours; it must
    // not go to kv6_free.
    Kv6Shape grid{};
    grid.xsiz = xsiz, grid.ysiz = ysiz, grid.zsiz = zsiz;
    grid.voxels = sorted.data();
    grid.voxel_count = (int32_t)sorted.size();
    auto filled = [&](int x, int y, int z) { return kv6_find_voxel(&grid, x, y, z) >= 0; };

    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) out.push_back(v >> (8 * i) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(v & 0xFF);
        out.push_back(v >> 8);
    };
    auto f32 = [&](float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        u32(u);
    };
    u32(KV6_MAGIC);
    u32(xsiz), u32(ysiz), u32(zsiz);
    f32(xpiv), f32(ypiv), f32(zpiv_from_top);
    u32((uint32_t)sorted.size());
    for (const Kv6Voxel& v : sorted) {
        // Faces open to empty cells; the normal leans away from the filled neighbours.
        uint8_t mask = 0;
        float n[3] = {0, 0, 0};  // file axes, z down
        const struct {
            int dx, dy, dz;
            uint8_t bit;
        } sides[6] = {{-1, 0, 0, KV6_FACE_NEG_X}, {1, 0, 0, KV6_FACE_POS_X}, {0, -1, 0, KV6_FACE_NEG_Y},
                      {0, 1, 0, KV6_FACE_POS_Y},  {0, 0, 1, KV6_FACE_TOP},   {0, 0, -1, KV6_FACE_BOTTOM}};
        for (const auto& s : sides) {
            if (filled(v.x + s.dx, v.y + s.dy, v.z + s.dz)) continue;
            mask |= s.bit;
            n[0] += s.dx, n[1] += s.dy, n[2] -= s.dz;  // height up is file z down
        }
        // Kept when no face is open or the open ones cancel out, as with just left and right. With
        // only the top open, n is (0, 0, -1) and entry 0 wins.
        int best = 255;
        float best_dot = -2;
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0) {
            for (int i = 0; i < 256; i++) {
                const float d = (kv6_normals[i][0] * n[0] + kv6_normals[i][1] * n[1] + kv6_normals[i][2] * n[2]) / len;
                if (d > best_dot) best_dot = d, best = i;
            }
        }
        out.push_back(kv6_blue(v.color));
        out.push_back(kv6_green(v.color));
        out.push_back(kv6_red(v.color));
        out.push_back(0);
        u16((uint16_t)(zsiz - 1 - v.z));
        out.push_back(mask);
        out.push_back((uint8_t)best);
    }
    std::vector<uint32_t> per_x(xsiz, 0);
    // Filled x first and then y, the order of the sorted voxels, which lets kv6_parse match
    // columns to voxels again.
    std::vector<uint16_t> per_column(size_t(xsiz) * ysiz, 0);
    for (const Kv6Voxel& v : sorted) {
        per_x[v.x]++;
        per_column[size_t(v.x) * ysiz + v.y]++;
    }
    for (uint32_t c : per_x) u32(c);
    for (uint16_t c : per_column) u16(c);
    return out;
}

