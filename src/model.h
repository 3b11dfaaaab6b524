// Voxel models on screen: the fixed table of every model the world shows (player parts,
// tools, intel, command post, tracers, casings), loaded at start-up, their meshes
// uploaded in one of the two styles (polygon faces, optionally merged, or one point per
// voxel) and drawn with the frame's lighting, fog and a team colour. A bad file never
// stops the program: it gives an empty model and one ERROR line. Everything that touches
// GL (draw, release, batches) is main-thread only with the context current.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kv6.h"
#include "kv6_mesh.h"
#include "mesh_buffer.h"
#include "tesselator.h"

// A model's per-normal faces joined for one light (see model_batch_begin).
struct kv6_joined_faces {
    std::vector<uint16_t> classes;  // by the model's shades
    int max_side;                   // kv6_alike's
    uint64_t hash;                  // of classes
    uint32_t used;                  // the batch in which it was last drawn
    bool fewer;                     // fewer quads than the faces as built (else those are drawn)
    tesselator main, team;
};

struct Kv6Model {
    Kv6Shape shape;
    uint8_t built = 0;     // the GPU meshes exist
    uint8_t colorize = 0;  // drawn in `tint` instead of its voxel colours
    uint8_t points = 0;    // the meshes are point sprites (the style they were built in)
    mesh_buffer mesh_main{};  // every voxel that is not black
    mesh_buffer mesh_team{};  // the black voxels, drawn in the team colour
    // The meshes in client memory too, for batched drawing, and the joined faces of the
    // lights drawn lately.
    kv6_meshes meshes;
    std::vector<kv6_joined_faces> joined;
    float tint[3] = {1, 1, 1};  // 0..1, set by the caller before drawing a colorized model
};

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
// Sheets are drawn where the batch works out the light of a model built one face per
// normal: each sheet is one quad, textured with its faces' lit and fogged colours from a
// texture filled for the frame; beyond what that texture holds, models go out as faces.
// The three switches below are on in the game. Each, turned off, makes the batch take a
// way the game takes anyway (one model at a time, as the HUD and the effects draw; the
// faces as built, where the light joins none; faces instead of sheets, under the lighting
// fog or past the sheets' texture), so that the tests compare the pictures and the model
// benchmark the frames of both.
// Off: model_batch_begin collects nothing and every model goes out on its own.
extern bool model_batching;
// Off: batched models are drawn from their faces as built, never joined where the light
// makes them look alike.
extern bool model_join_alike;
// Off: batched models are never drawn as sheets.
extern bool model_sheets;
// Sheets in the last batch drawn (tests and benchmarks).
extern size_t model_sheets_drawn;
// Whether the point-sprite program compiled and linked (false before it was tried).
bool model_point_shader_ready();
// Tests: forget the program; the next point-sprite build makes it from these sources
// (null: the game's own).
void model_point_shader_retry(const char* vertex, const char* fragment);
