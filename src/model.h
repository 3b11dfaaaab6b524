// KV6 voxel models: the fixed table of every model the world shows (player parts, tools,
// intel, command post, tracers, casings), the guarded KV6 reader, the two mesh styles
// (polygon faces, optionally merged, or one point per voxel) and drawing with the frame's
// lighting, fog and a team colour. A bad file never stops the program: it gives an empty
// model and one ERROR line. Parsing and mesh building run anywhere; everything that
// touches GL (draw, release, init) is main-thread only with the context current.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh_buffer.h"
#include "tesselator.h"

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

// A model's per-normal faces joined for one light (see model_batch_begin).
struct kv6_joined_faces {
    std::vector<uint16_t> classes;  // by the model's shades
    int max_side;                   // kv6_alike's
    uint64_t hash;                  // of classes
    uint32_t used;                  // the batch in which it was last drawn
    bool fewer;                     // fewer quads than the faces as built (else those are drawn)
    tesselator main, team;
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

struct Kv6Model {
    uint16_t xsiz, ysiz, zsiz;
    float xpiv, ypiv;
    float zpiv;        // pivot height above the bottom
    uint8_t built;     // the GPU meshes exist
    uint8_t colorize;  // drawn in `tint` instead of its voxel colours
    uint8_t points;    // the meshes are point sprites (the style they were built in)
    mesh_buffer mesh_main;  // every voxel that is not black
    mesh_buffer mesh_team;  // the black voxels, drawn in the team colour
    // The polygon meshes' quads in client memory too, for batched drawing (empty for
    // point sprites), and a coarser form for far away.
    tesselator faces_main, faces_team;
    tesselator faces_far_main, faces_far_team;
    kv6_points points_main, points_team;  // the point sprites in client memory too
    // With faces_main built one per normal: the distinct shades of its faces (kv6_alike)
    // and the joined faces of the lights drawn lately.
    std::vector<uint64_t> shades;
    std::vector<kv6_joined_faces> joined;
    kv6_sheets sheets;  // cut by shades; empty when there are none
    // Per shade, for lighting the sheets: the face's colour (0..1) and the voxel's unit
    // normal (model axes), 6 floats.
    std::vector<float> shade_looks;
    Kv6Voxel* voxels;       // voxel_count records, ordered by x, then y, then height downwards
    int32_t voxel_count;
    float scale;    // world units per voxel
    float tint[3];  // 0..1, set by the caller before drawing a colorized model
};

// 256 unit vectors in file axes; entry 255 is (0, 0, 1).
extern const float (&kv6_normals)[256][3];

// The model table, loaded by model_init from kv6/ in this order.
extern Kv6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc;
extern Kv6Model model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp;
extern Kv6Model model_semi, model_smg, model_shotgun, model_spade, model_block, model_grenade;
extern Kv6Model model_semitracer, model_smgtracer, model_shotguntracer;
extern Kv6Model model_semicasing, model_smgcasing, model_shotguncasing;

struct model_table_entry {
    Kv6Model* model;
    const char* path;  // relative to the run directory
    float scale;
    float size_limit;  // largest side in world units; 0 = none
};
extern const model_table_entry model_table[];
extern const int model_table_count;

// Loads every model of the table (a missing file ends the program, a bad one is empty),
// applies the size limits and installs the settings' discard hook. GL need not exist yet.
void model_init();
// kv6_release for every built model (the settings changed the mesh style).
void model_release_all();

// Reads KV6 bytes into the model: sizes and pivots, voxels in file order with their
// columns. Every count is checked against `size` first; a file that does not hold what it
// claims (wrong magic, truncated, columns not summing to numvoxs, z outside zsiz, a side
// over 32767, a pivot that is no number) logs one ERROR line naming `name` and leaves an
// empty model. built and colorize become 0, tint white.
bool kv6_parse(Kv6Model* m, const void* data, size_t size, float scale, const char* name = "kv6 model");
// kv6_parse of the file at path (a missing file ends the program).
void kv6_load(Kv6Model* m, const char* path, float scale);
// Empties the model ("Model dimensions too large") when its largest side x scale > limit.
void kv6_check_size(Kv6Model* m, float limit);
// Frees the voxels; the record is empty afterwards (tests and the fuzzer).
void kv6_free(Kv6Model* m);

// KV6 bytes for voxels given in model axes (any order; z = height from the bottom).
// Visible faces are those whose neighbour cell holds no voxel. Normals point away from the
// voxel's neighbours. The tools write the shipped models with it.
std::vector<uint8_t> kv6_encode(uint16_t xsiz, uint16_t ysiz, uint16_t zsiz, float xpiv, float ypiv,
                                float zpiv_from_top, const std::vector<Kv6Voxel>& voxels);

// --- Mesh building (no GL) ---
// Polygon faces in voxel units, int16 positions, with normals: the team voxels into
// `team`, the others into `main` (both created by the caller). With `greedy`, neighbouring
// faces of one colour merge into rectangles, each with its first voxel's normal.
enum kv6_merge {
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
void kv6_build_polygons(const Kv6Model* m, bool greedy, tesselator* main, tesselator* team, kv6_merge merge = KV6_MERGE_COLOUR,
                        const kv6_alike* alike = nullptr);
void kv6_build_points(const Kv6Model* m, kv6_points* main, kv6_points* team);
// (face bit << 32 | voxel colour) of every visible face, ascending, once each: the shades
// the light is worked out for.
std::vector<uint64_t> kv6_face_shades(const Kv6Model* m);
// The visible faces as sheets no longer than max_side (1..KV6_SHEET_SIDE_MAX) either way;
// a face whose (face bit << 32 | colour) is not in `shades` (ascending, at most 65535)
// leaves the sheets empty.
constexpr int KV6_SHEET_SIDE_MAX = 64;
void kv6_build_sheets(const Kv6Model* m, const uint64_t* shades, size_t shade_count, int max_side, kv6_sheets* out);

// --- Drawing (main thread, GL) ---
// Draws with matrix_view x matrix_model (uploaded by the caller) in the style of
// settings.voxlap_models. team 0 or 1: that team's colour on the black voxels; -1 counts
// as 2; 2 or more: black. GL_LIGHT0 is set by the caller (model_light_at). A model built
// as polygons shows from its second draw. A null or empty model draws nothing.
void kv6_draw(Kv6Model* m, int team);
// Deletes the meshes; the next draw rebuilds them in the current style.
void kv6_release(Kv6Model* m);
// Batched drawing. A software GL pays tens of microseconds per draw call (about 40 on
// llvmpipe), and a player is about a dozen of them, so the players pass and the
// objectives collect instead: between model_batch_begin and model_batch_end a
// polygon-style kv6_draw moves the model's quads by the uploaded model matrix into
// per-frame arrays, keyed by the GL_LIGHT0 colours and the team colour or tint of that
// moment, and model_batch_end draws each key's arrays in one call with the view alone,
// lit and fogged as the single draws would be. Where the light is worked out here, the
// faces of a model built one per normal are joined further for the light of the moment:
// faces it leaves looking the same (normals it does not reach, or colours it saturates)
// become one rectangle, no wider than keeps the fog of its corner within 2 of 255 of its
// parts'; those meshes are kept per model for the next draws under the same light. Point
// sprites are collected likewise, by their size on screen, and drawn through the same
// program or fixed-function points. Batches do not nest; the matrix stack is left as found.
void model_batch_begin();
void model_batch_end();
// Off: model_batch_begin collects nothing and every model goes out on its own
// (benchmarks and tests compare both).
extern bool model_batching;
// Off: batched models are drawn from their faces as built, never joined where the light
// makes them look alike (tests and benchmarks compare both).
extern bool model_join_alike;
// Off: batched models are never drawn as sheets (tests and benchmarks compare both).
// Sheets are drawn where the batch works out the light of a model built one face per
// normal: each sheet is one quad, textured with its faces' lit and fogged colours from a
// texture filled for the frame; beyond what that texture holds, models go out as faces.
extern bool model_sheets;
// Sheets in the last batch drawn (tests and benchmarks).
extern size_t model_sheets_drawn;
// Whether the point-sprite program compiled and linked (false before it was tried).
bool model_point_shader_ready();
// Tests: forget the program; the next point-sprite build makes it from these sources
// (null: the game's own).
void model_point_shader_retry(const char* vertex, const char* fragment);

// The objectives pass: CTF intels and bases, TC territories, at their wire positions one
// block above the converted point. Called with matrix_model = identity.
void model_draw_objectives();
