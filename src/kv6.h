// The KV6 voxel model format: the guarded reader, the writer the asset tools use, and a
// model's voxels as read (sides, pivot, scale, the surface voxels in file order). Plain
// data without GL, so that anything judging or drawing a model can read one. A file that
// does not hold what it claims gives an empty shape and one ERROR line, never a stop. The
// functions touch only the records they are given: any thread may call them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// One voxel in model axes: x and y as in the file, z = height from the bottom
// (zsiz - 1 - file z). color bytes in memory: blue, green, red, normal index.
struct Kv6Voxel {
    uint16_t x, y, z;
    uint8_t visfaces;  // KV6_FACE_* bits
    uint32_t color;
};

// Visible-face bits as stored in the file: file axes, file z pointing down.
enum : uint8_t {
    KV6_FACE_NEG_X = 1,
    KV6_FACE_POS_X = 2,
    KV6_FACE_NEG_Y = 4,  // world -z
    KV6_FACE_POS_Y = 8,  // world +z
    KV6_FACE_TOP = 16,
    KV6_FACE_BOTTOM = 32,
};

// A model's voxels as read from its file.
struct Kv6Shape {
    uint16_t xsiz, ysiz, zsiz;
    float xpiv, ypiv;
    float zpiv;          // pivot height above the bottom
    Kv6Voxel* voxels;    // voxel_count records, ordered by x, then y, then height downwards
    int32_t voxel_count;
    float scale;         // world units per voxel
};

// The parts of a voxel's colour. A team voxel (red, green and blue all 0) is drawn in
// its team's colour.
inline uint8_t kv6_blue(uint32_t color) { return color & 0xFF; }
inline uint8_t kv6_green(uint32_t color) { return color >> 8 & 0xFF; }
inline uint8_t kv6_red(uint32_t color) { return color >> 16 & 0xFF; }
inline uint8_t kv6_normal_index(uint32_t color) { return color >> 24 & 0xFF; }
inline bool kv6_is_team_voxel(uint32_t color) { return (color & 0xFFFFFF) == 0; }

// 256 unit vectors in file axes; entry 255 is (0, 0, 1).
extern const float (&kv6_normals)[256][3];

// Reads KV6 bytes into the shape: sizes and pivots, voxels in file order with their
// columns. Every count is checked against `size` first; a file that does not hold what it
// claims (wrong magic, truncated, columns not summing to numvoxs, z outside zsiz, a side
// over 32767, a pivot that is no number) logs one ERROR line naming `name` and leaves an
// empty shape.
bool kv6_parse(Kv6Shape* s, const void* data, size_t size, float scale, const char* name = "kv6 model");
// kv6_parse of the file at path (a missing file ends the program).
void kv6_load(Kv6Shape* s, const char* path, float scale);
// Empties the shape ("Model dimensions too large") when its largest side x scale > limit.
void kv6_check_size(Kv6Shape* s, float limit);
// Frees the voxels; the record is empty afterwards.
void kv6_free(Kv6Shape* s);
// Index of the voxel at (x, y, height) by bisection, or -1.
int32_t kv6_find_voxel(const Kv6Shape* s, int x, int y, int z);

// KV6 bytes for voxels given in model axes (any order; z = height from the bottom).
// Visible faces are those whose neighbour cell holds no voxel. Normals point away from the
// voxel's neighbours. The tools write the shipped models with it.
std::vector<uint8_t> kv6_encode(uint16_t xsiz, uint16_t ysiz, uint16_t zsiz, float xpiv, float ypiv,
                                float zpiv_from_top, const std::vector<Kv6Voxel>& voxels);
