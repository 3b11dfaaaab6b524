// What the files of the model module call across each other: the GL state a lit model is
// drawn in, the view a batch is collected for, and the point sprites' building, drawing
// and batching. Main thread only, GL context current. Not for other modules.
#pragma once
#include <GL/glew.h>

#include <cstddef>
#include <cstdint>

#include "matrix.h"
#include "model.h"

// GL lights a model with the colours tracked into its material; model_lighting_off gives
// back the lighting state as model_lighting_on found it (the lighting fog keeps lighting
// on for the whole world pass, tracking colours into the diffuse alone, for what is drawn
// next).
void model_lighting_on();
void model_lighting_off();
// The texture unit multiplies the lit colour by a constant (the tint, or the team
// colour) whenever GL_TEXTURE_2D is on; the bound 1 x 1 texture is never sampled.
void model_combiner_on();
void model_combiner_constant(const float rgb[3]);
void model_combiner_off();
// Three quarters of team 0's or 1's colour, 0..1; black for any other team.
void model_team_rgb(int team, float out[3]);
// GL_LIGHT0's ambient, then diffuse colour: what model_light_at set for a model.
void model_light0_get(GLfloat light[8]);
void model_light0_set(const GLfloat light[8]);
// The length of column c of a: how much the matrix scales along that axis.
float model_column_length(const mat4 a, int c);

// What the batch being collected needs of the view: where the eye is (world axes) and
// whether back faces are culled, for then the quads that face away are left out here,
// which GL would only drop after lighting their corners (on a software GL that work is
// most of a model's cost); whether the light is worked out here, with the scene ambient
// and GL_LIGHT0's direction in world axes; whether the texture fog is on, which then is
// worked out here too.
struct model_batch_view {
    bool cull;
    float eye[3];
    bool light_here;
    float scene_ambient[3];
    float light_dir[3];
    bool fog_here;
    bool flat;  // flat shading: a quad shows its last corner's colour
    float fog_color[3];
    float fog_per_block;  // fog fraction per block of horizontal distance from the eye
    float focal;          // pixels per unit at unit distance
};
extern model_batch_view model_batch_eye;
// A batch's buckets are kept from frame to frame for their storage; beyond this many keys
// the rest is dropped.
constexpr size_t MODEL_BATCH_BUCKETS_KEPT = 16;
// Whether a batch is open and collecting (model_batch_begin with model_batching on).
bool model_batch_collecting();
// Moves a polygon model's faces placed by matrix_model into the open batch.
void model_batch_polygons(Kv6Model* m, int team);

// Creates and uploads a model's point-sprite meshes, and the point program the first time.
void model_points_build(Kv6Model* m);
// One model's points with matrix_view x matrix_model.
void model_points_draw(Kv6Model* m, int team);
// A model's points placed by matrix_model into the open batch, and the batch's points drawn.
void model_points_batch(Kv6Model* m, int team);
void model_points_batch_draw();
