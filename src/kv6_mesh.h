// Meshes of a KV6 model in client memory, built from its voxels: polygon faces (one per
// voxel face or merged into rectangles in several ways), one point per voxel, the shades
// its faces show and the sheets cut from them. Plain CPU work without GL; the drawing side
// uploads and draws what is built here. The functions touch only the records they are
// given: any thread may call them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kv6.h"
#include "tesselator.h"

// One point per voxel with pivot and scale applied.
struct kv6_points {
    std::vector<float> positions;    // 3 per point
    std::vector<uint32_t> colors;    // tesselator_rgba
    std::vector<int8_t> normals;     // 3 per point
    std::vector<uint8_t> faces;      // the voxel's KV6_FACE_* bits
};

// Which voxel faces look alike under one light, for joining them into fewer rectangles:
// shades[i] = face bit << 32 | voxel colour (normal index in its top byte), ascending,
// and faces whose shades have one class look the same.
struct kv6_alike {
    const uint64_t* shades;
    const uint16_t* classes;
    size_t count;
    int max_side;  // voxels a joined rectangle may span on either side; 0 = any
};

// A model's visible faces of one direction and plane, cut into rectangles whatever their
// colours, to be drawn as one textured quad each with a texel per face: a handful of large
// quads instead of a small one per face, which a software GL rasterises far faster.
struct kv6_sheet {
    int16_t corners[12];       // world axes, voxel units, counter-clockwise seen from outside
    uint16_t corner_uv[4][2];  // each corner's place on the texels: 0 or w, 0 or h
    uint16_t w, h;             // texels, one per face; w >= h
    uint32_t first;            // the first texel in kv6_sheets::texels, w per row
};
struct kv6_sheets {
    std::vector<kv6_sheet> sheets;  // tallest first
    std::vector<uint16_t> texels;   // per face: its shade's index in the list it was cut by
    uint32_t height_sum = 0;        // of the sheets' h
};

// Polygon faces in voxel units, int16 positions, with normals: the team voxels into
// `team`, the others into `main` (both created by the caller). A face's colour is its
// voxel's times the face's shade; with `colorize` (a model drawn in one tint) and on team
// voxels it is white, for the drawing to colour.
enum kv6_merge {
    // One quad per face.
    KV6_MERGE_NONE,
    // Neighbouring faces of one colour merge into rectangles, each with its first voxel's
    // normal.
    KV6_MERGE_COLOUR,
    // Only faces that also share the voxel normal: they look exactly like unmerged faces.
    KV6_MERGE_NORMAL,
    // Faces of one colour, each rectangle carrying its face's own direction as normal: lit
    // as flat faces, in the fewest corners.
    KV6_MERGE_FLAT,
    // Faces of any colour (the shapes sheets are cut from); each quad has its first face's
    // colour and normal.
    KV6_MERGE_SHAPE,
};
// alike (or null), with KV6_MERGE_NORMAL: faces join when their shades are of one class,
// instead of sharing colour and normal.
void kv6_build_polygons(const Kv6Shape* s, bool colorize, kv6_merge merge, tesselator* main, tesselator* team,
                        const kv6_alike* alike = nullptr);
void kv6_build_points(const Kv6Shape* s, kv6_points* main, kv6_points* team);
// (face bit << 32 | voxel colour) of every visible face, ascending, once each: the shades
// the light is worked out for.
std::vector<uint64_t> kv6_face_shades(const Kv6Shape* s);
// The visible faces as sheets no longer than max_side (1..KV6_SHEET_SIDE_MAX) either way;
// a face whose (face bit << 32 | colour) is not in `shades` (ascending, at most 65535)
// leaves the sheets empty.
constexpr int KV6_SHEET_SIDE_MAX = 64;
void kv6_build_sheets(const Kv6Shape* s, const uint64_t* shades, size_t shade_count, int max_side, kv6_sheets* out);

// What a model drawn as polygons is drawn from in batches, or as point sprites.
struct kv6_meshes {
    // Merged by colour with greedy meshing (the very faces drawn one model at a time),
    // else by colour and normal (which look like the faces drawn one at a time).
    tesselator faces_main, faces_team;
    // Far away, where a voxel is about a pixel: whole faces of one colour, lit as flat faces.
    tesselator faces_far_main, faces_far_team;
    // Without greedy meshing: the distinct shades of the faces (kv6_face_shades; none when
    // there are more than the classes of kv6_alike count), the sheets cut by them, and per
    // shade its face's colour (0..1) and its voxel's unit normal (model axes), 6 floats.
    std::vector<uint64_t> shades;
    kv6_sheets sheets;
    std::vector<float> shade_looks;
    kv6_points points_main, points_team;  // point sprites
};
// The polygon meshes of a model (faces, far faces, and without greedy its shades, sheets
// and looks). Frees nothing: out starts empty.
void kv6_meshes_build_polygons(const Kv6Shape* s, bool colorize, bool greedy, kv6_meshes* out);
// Frees every mesh; the record is empty afterwards.
void kv6_meshes_free(kv6_meshes* m);
