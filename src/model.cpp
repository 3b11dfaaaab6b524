/*
 * Loads the kv6 models in a table at start-up, turns each into drawable form on its first draw and
 * draws it lit and coloured for a team. kv6_draw is the entry: it builds when needed, then sends
 * the model down one of four paths, point sprites or polygons, each drawn at once or handed to a
 * batch. The built flag ties this together: build sets it, kv6_release clears it, and the loaded
 * shape outlives both, so a released model is rebuilt by its next draw. The lighting and combiner
 * helpers change global GL state and must be used in on/off pairs.
 */
#include "model.h"

#include <GL/glew.h>

#include <cmath>

#include "config.h"
#include "file.h"
#include "matrix.h"
#include "model/model_internal.h"
#include "player.h"

namespace {

// One 1 x 1 texture shared by all models, created by the first build and kept when models are
// released.
GLuint white_texture = 0;

// Reads the settings once: points and the choice of meshing stay as they are here until
// kv6_release clears built, so a changed setting reaches a model only through a release and a new
// draw.
void build(Kv6Model* m) {
    m->points = settings.voxlap_models ? 1 : 0;
    m->built = 1;
    if (!white_texture) {
        // Only its presence matters: the combiner takes the constant and the lit colour.
        const uint8_t white[4] = {255, 255, 255, 255};
        glGenTextures(1, &white_texture);
        glBindTexture(GL_TEXTURE_2D, white_texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (m->points) {
        model_points_build(m);
        return;
    }
    mesh_buffer_create(&m->mesh_main, 1, 1);
    mesh_buffer_create(&m->mesh_team, 1, 1);
    // Filled whether or not greedy meshing is on, and kept in the model until kv6_release frees
    // it.
    kv6_meshes_build_polygons(&m->shape, m->colorize, settings.greedy_meshing != 0, &m->meshes);
    if (settings.greedy_meshing) {
        mesh_buffer_upload_tesselator(&m->mesh_main, &m->meshes.faces_main);
        mesh_buffer_upload_tesselator(&m->mesh_team, &m->meshes.faces_team);
        return;
    }
    // Without greedy meshing the drawn faces are built separately and unmerged. The mesh buffers
    // keep their own copy, so both tesselators can be freed right after the upload.
    tesselator main_faces, team_faces;
    tesselator_create(&main_faces, 1);
    tesselator_create(&team_faces, 1);
    kv6_build_polygons(&m->shape, m->colorize, KV6_MERGE_NONE, &main_faces, &team_faces);
    mesh_buffer_upload_tesselator(&m->mesh_main, &main_faces);
    mesh_buffer_upload_tesselator(&m->mesh_team, &team_faces);
    tesselator_free(&main_faces);
    tesselator_free(&team_faces);
}

void draw_polygons(Kv6Model* m, int team) {
    model_lighting_on();
    model_combiner_on();
    // The combiner acts only while texturing is enabled. Main faces of a model without colorize
    // therefore keep their plain lit vertex colours, while a colorize model has them multiplied by
    // its tint.
    if (m->colorize) {
        glEnable(GL_TEXTURE_2D);
        model_combiner_constant(m->tint);
    }
    matrix_push(matrix_model);
    // Operations post-multiply, so a vertex is first moved by the pivot and then scaled. The pivot
    // is thus in unscaled voxel units, and the shape's z pivot belongs to the vertical y axis
    // here.
    matrix_scale(matrix_model, m->shape.scale);
    matrix_translate(matrix_model, -m->shape.xpiv, -m->shape.zpiv, -m->shape.ypiv);
    matrix_upload();
    // A mesh without quads is not drawn: every draw call costs, also an empty one.
    if (m->mesh_main.count) mesh_buffer_draw(&m->mesh_main, MESH_INT16_QUADS);
    if (m->mesh_team.count) {
        if (!m->colorize) glEnable(GL_TEXTURE_2D);
        float c[3];
        model_team_rgb(team, c);
        model_combiner_constant(c);
        mesh_buffer_draw(&m->mesh_team, MESH_INT16_QUADS);
    }
    // Restores matrix_model only. GL_MODELVIEW keeps this model's matrix until the next
    // matrix_upload.
    matrix_pop(matrix_model);
    model_combiner_off();
    model_lighting_off();
}

}  // namespace

// Scales team colour bytes to 0..0.75, for example 255 gives 0.75 and 128 about 0.376. A team
// other than 0 or 1 gives black.
void model_team_rgb(int team, float out[3]) {
    const uint8_t* c = (team == 0 || team == 1) ? team_color((uint8_t)team) : nullptr;
    for (int i = 0; i < 3; i++) out[i] = c ? c[i] * 0.75f / 255.0f : 0;
}

// Makes the vertex colour act as ambient and diffuse material. GL_NORMALIZE is needed because the
// model matrix carries a scale, which would otherwise change the normals' length and so the
// brightness.
void model_lighting_on() {
    glPushAttrib(GL_LIGHTING_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
}
// GL_NORMALIZE is not part of GL_LIGHTING_BIT, so the pop would leave it on; it is switched off by
// hand. The pop undoes the rest and needs its matching model_lighting_on.
void model_lighting_off() {
    glDisable(GL_NORMALIZE);
    glPopAttrib();
}

// Sets the output to constant x incoming lit colour: a constant of 0.5 and a lit 0.8 give 0.4.
// Does not enable GL_TEXTURE_2D; the caller does that for the faces that should be tinted.
void model_combiner_on() {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, white_texture);
}
// Alpha is 1, so the modulation leaves the vertex alpha unchanged.
void model_combiner_constant(const float rgb[3]) {
    const GLfloat c[4] = {rgb[0], rgb[1], rgb[2], 1};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, c);
}
// Returns to the plain GL_MODULATE mode and disables texturing whether or not the caller had
// enabled it.
void model_combiner_off() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}

// Layout shared with model_light0_set: ambient RGBA in light[0..3], diffuse RGBA in light[4..7].
// The light's position is not included.
void model_light0_get(GLfloat light[8]) {
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, light + 4);
}
void model_light0_set(const GLfloat light[8]) {
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light + 4);
}

// The scale a matrix applies along axis c, w left out: a column (0, 3, 4) gives 5.
float model_column_length(const mat4 a, int c) { return std::sqrt(a[c][0] * a[c][0] + a[c][1] * a[c][1] + a[c][2] * a[c][2]); }

Kv6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc;
Kv6Model model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp;
Kv6Model model_semi, model_smg, model_shotgun, model_spade, model_block, model_grenade;
Kv6Model model_semitracer, model_smgtracer, model_shotguntracer;
Kv6Model model_semicasing, model_smgcasing, model_shotguncasing;

// Each row holds the model, its file, its scale and its size limit; a limit of 0 means the size is
// not checked.
const model_table_entry model_table[] = {
    {&model_playerdead, "kv6/playerdead.kv6", 0.1f, 0},
    {&model_playerhead, "kv6/playerhead.kv6", 0.1f, 1.2f},
    {&model_playertorso, "kv6/playertorso.kv6", 0.1f, 1.8f},
    {&model_playertorsoc, "kv6/playertorsoc.kv6", 0.1f, 1.6f},
    {&model_playerarms, "kv6/playerarms.kv6", 0.1f, 2.0f},
    {&model_playerleg, "kv6/playerleg.kv6", 0.1f, 2.0f},
    {&model_playerlegc, "kv6/playerlegc.kv6", 0.1f, 1.6f},
    {&model_intel, "kv6/intel.kv6", 0.2f, 0},
    {&model_cp, "kv6/cp.kv6", 0.278f, 0},
    {&model_semi, "kv6/semi.kv6", 0.05f, 2.25f},
    {&model_smg, "kv6/smg.kv6", 0.05f, 2.25f},
    {&model_shotgun, "kv6/shotgun.kv6", 0.05f, 2.25f},
    {&model_spade, "kv6/spade.kv6", 0.05f, 2.25f},
    {&model_block, "kv6/block.kv6", 0.05f, 2.25f},
    {&model_grenade, "kv6/grenade.kv6", 0.05f, 2.25f},
    {&model_semitracer, "kv6/semitracer.kv6", 0.05f, 0},
    {&model_smgtracer, "kv6/smgtracer.kv6", 0.05f, 0},
    {&model_shotguntracer, "kv6/shotguntracer.kv6", 0.05f, 0},
    {&model_semicasing, "kv6/semicasing.kv6", 0.0125f, 0},
    {&model_smgcasing, "kv6/smgcasing.kv6", 0.0125f, 0},
    {&model_shotguncasing, "kv6/shotguncasing.kv6", 0.0125f, 0},
};
const int model_table_count = sizeof model_table / sizeof model_table[0];

void model_init() {
    for (const model_table_entry& e : model_table) {
        kv6_load(&e.model->shape, file_asset(e.path).c_str(), e.scale);
        // Must be set before the first draw, because build passes colorize on to the face
        // builders.
        if (e.model == &model_block) model_block.colorize = 1;
    }
    // Table order is the order the limits are applied in: body parts, then the tools.
    for (const model_table_entry& e : model_table)
        if (e.size_limit > 0) kv6_check_size(&e.model->shape, e.size_limit);
    // Lets the config code drop all built models, so that their next draw builds them with the
    // current settings.
    config_model_discard_hook = model_release_all;
}

void model_release_all() {
    for (const model_table_entry& e : model_table)
        if (e.model->built) kv6_release(e.model);
}

// A null model or one without voxels draws nothing. Team -1 becomes 2, which model_team_rgb turns
// into black.
void kv6_draw(Kv6Model* m, int team) {
    if (!m || m->shape.voxel_count <= 0) return;
    if (team == -1) team = 2;
    if (!m->built) {
        build(m);
        // A polygon model shows from its next draw; point sprites show at once.
        if (!m->points) return;
    }
    if (m->points && model_batch_collecting())
        model_points_batch(m, team);
    else if (m->points)
        model_points_draw(m, team);
    else if (model_batch_collecting())
        model_batch_polygons(m, team);
    else
        draw_polygons(m, team);
}

// Does nothing on a model that is not built, so a second call is harmless. The shape stays loaded
// for a later rebuild.
void kv6_release(Kv6Model* m) {
    if (!m->built) return;
    mesh_buffer_delete(&m->mesh_main);
    mesh_buffer_delete(&m->mesh_team);
    kv6_meshes_free(&m->meshes);
    for (kv6_joined_faces& j : m->joined) {
        tesselator_free(&j.main);
        tesselator_free(&j.team);
    }
    m->joined.clear();
    m->built = 0;
}

