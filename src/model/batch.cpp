// The batches of polygon models: faces moved into per-frame arrays by light and team colour,
// those turned away dropped, lit and fogged on the CPU where the frame allows (then joined
// where the light leaves them alike, or drawn as sheets from a texture filled per batch),
// and whole flat faces far away; each bucket drawn as indexed triangles.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "config.h"
#include "matrix.h"
#include "model.h"
#include "model/model_internal.h"
#include "player.h"
#include "render.h"

model_batch_view model_batch_eye;

namespace {

bool batch_open = false;

// The quads of every model drawn with one light and one combiner constant. With the
// texture fog the colours are worked out here, once per quad for the light and the team
// colour or tint (all four corners share the voxel's normal and colour, and a directional
// light does not care where they are) and once per corner for the fog, and GL draws them
// as they are, untextured and unlit: everything then goes out in one draw, and a software
// GL runs its cheapest pipeline over the corners and pixels. With the lighting fog, whose
// spot light depends on the corners' places, GL lights them.
struct batch_bucket {
    GLfloat light[8];  // GL_LIGHT0 ambient, then diffuse
    bool constant;     // multiplied by `color` in the texture unit
    float color[3];
    size_t count;      // vertices
    std::vector<float> positions, normals;  // 3 per vertex, world axes; normals only for GL light
    std::vector<uint32_t> colors;           // the voxel colours for GL light, else the final ones
};
std::vector<batch_bucket> batch;

// The sheets of one batch that face the eye: their texels in rows of one texture, filled
// with their faces' colours, and their quads in world axes. Batches take the textures in
// turn, so that filling one never waits for a draw of the frame that still reads another.
constexpr int SHEET_ATLAS_W = 512, SHEET_ATLAS_H_MAX = 2048, SHEET_TEXTURES = 4;
constexpr float SHEET_INSET = 1.0f / 128;  // texels
struct sheet_atlas {
    GLuint textures[SHEET_TEXTURES] = {};
    int texture_h[SHEET_TEXTURES] = {};
    int turn = 0;
    std::vector<uint32_t> texels;  // SHEET_ATLAS_W per row
    int x = 0, y = 0, row = 0;     // where the next sheet goes, and the height of its row
    size_t count = 0;              // vertices
    std::vector<float> positions;  // 3 per vertex
    std::vector<float> uvs;        // 2 per vertex, in texels until drawn
} atlas;


// The frame's texture fog: unit 1 blends towards the fog colour by the horizontal
// distance from the camera, the whole way at the render distance.
bool texture_fog_on() {
    if (!render.world_lighting || !glActiveTexture) return false;
    glActiveTexture(GL_TEXTURE1);
    const bool on = glIsEnabled(GL_TEXTURE_2D) && glIsEnabled(GL_TEXTURE_GEN_S);
    glActiveTexture(GL_TEXTURE0);
    return on;
}
void texture_fog_enable(bool on) {
    glActiveTexture(GL_TEXTURE1);
    for (GLenum cap : {GL_TEXTURE_2D, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T}) on ? glEnable(cap) : glDisable(cap);
    glActiveTexture(GL_TEXTURE0);
}

void batch_look() {
    atlas.x = atlas.y = atlas.row = 0;
    atlas.count = 0;
    GLint mode = 0, front = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &mode);
    glGetIntegerv(GL_FRONT_FACE, &front);
    model_batch_eye.cull = glIsEnabled(GL_CULL_FACE) && mode == GL_BACK && front == GL_CCW;
    // The view only turns and moves: the eye is -R^T t, and R^T turns eye axes back to world.
    const mat4& v = matrix_view;
    for (int r = 0; r < 3; r++) model_batch_eye.eye[r] = -(v[r][0] * v[3][0] + v[r][1] * v[3][1] + v[r][2] * v[3][2]);
    model_batch_eye.focal = settings.yres * matrix_projection[1][1] / 2;
    GLint shade = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    model_batch_eye.flat = shade == GL_FLAT;
    model_batch_eye.light_here = !glIsEnabled(GL_LIGHT1);
    model_batch_eye.fog_here = false;
    if (!model_batch_eye.light_here) return;
    GLfloat ambient[4], position[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);  // eye axes
    float len = 0;
    for (int r = 0; r < 3; r++) {
        model_batch_eye.scene_ambient[r] = ambient[r];
        model_batch_eye.light_dir[r] = v[r][0] * position[0] + v[r][1] * position[1] + v[r][2] * position[2];
        len += model_batch_eye.light_dir[r] * model_batch_eye.light_dir[r];
    }
    len = std::sqrt(len);
    for (float& c : model_batch_eye.light_dir) c = len > 0 ? c / len : 0;
    model_batch_eye.fog_here = texture_fog_on() && settings.render_distance > 0;
    if (!model_batch_eye.fog_here) return;
    memcpy(model_batch_eye.fog_color, local_player.fog_color, sizeof model_batch_eye.fog_color);
    model_batch_eye.fog_per_block = 1 / settings.render_distance;
}

batch_bucket& bucket_for(const GLfloat light[8], const float* constant) {
    // Colours worked out here no longer depend on the light nor the constant.
    if (model_batch_eye.light_here) constant = nullptr;
    batch_bucket* unused = nullptr;
    for (batch_bucket& b : batch) {
        if (!b.count) {
            if (!unused) unused = &b;
            continue;
        }
        if ((model_batch_eye.light_here || memcmp(b.light, light, sizeof b.light) == 0) && b.constant == (constant != nullptr) &&
            (!constant || memcmp(b.color, constant, sizeof b.color) == 0))
            return b;
    }
    if (!unused) unused = &batch.emplace_back();
    memcpy(unused->light, light, sizeof unused->light);
    unused->constant = constant != nullptr;
    for (int i = 0; i < 3; i++) unused->color[i] = constant ? constant[i] : 0;
    return *unused;
}

// The model matrix only turns, moves and scales evenly, so it turns normals as it turns
// positions; their length does not matter (GL_NORMALIZE, or light_facing).
void turn_normal(const mat4 m, const int8_t* tn, float n[3]) {
    for (int r = 0; r < 3; r++) n[r] = m[0][r] * tn[0] + m[1][r] * tn[1] + m[2][r] * tn[2];
}

// max(0, n.l) for the unit normal along n.
float light_facing(const float n[3]) {
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const float* l = model_batch_eye.light_dir;
    return len > 0 ? std::max(0.0f, (n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / len) : 0;
}

// GL's lighting of one colour by the scene ambient and GL_LIGHT0 (directional, no
// specular), with the colour as ambient and diffuse material: clamp(c x (scene +
// ambient + diffuse x max(0, n.l))), then times the texture unit's constant.
void light_color(uint32_t rgba, const float n[3], const GLfloat light[8], const float* constant, float out[3]) {
    const float d = light_facing(n);
    for (int c = 0; c < 3; c++) {
        const float k = model_batch_eye.scene_ambient[c] + light[c] + light[4 + c] * d;
        out[c] = std::clamp((rgba >> (8 * c) & 0xFF) / 255.0f * k, 0.0f, 1.0f) * (constant ? constant[c] : 1);
    }
}

// How far the fog has come at world point x, z: 0 (none) to 1.
float fog_at(float x, float z) {
    const float dx = x - model_batch_eye.eye[0], dz = z - model_batch_eye.eye[2];
    return std::min(1.0f, std::sqrt(dx * dx + dz * dz) * model_batch_eye.fog_per_block);
}

// The lit colour faded by f towards the fog, as bytes.
uint32_t faded(const float lit[3], uint32_t alpha, float f) {
    uint32_t out = alpha << 24;
    for (int c = 0; c < 3; c++) {
        const float v = lit[c] + (model_batch_eye.fog_color[c] - lit[c]) * f;
        out |= (uint32_t)(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f) << (8 * c);
    }
    return out;
}

// The lit colour faded towards the fog by the corner's distance, as bytes.
uint32_t fogged(const float lit[3], uint32_t alpha, const float* p) {
    return faded(lit, alpha, model_batch_eye.fog_here ? fog_at(p[0], p[2]) : 0);
}

// Whether the axis-aligned quad q (model units) turns its front to `eye` (the same
// units): counter-clockwise seen from the eye is front, the eye on the outer side of the
// quad's plane. Quads seen (nearly) edge-on stay, for GL to decide.
bool faces_eye(const int16_t* q, const float eye[3]) {
    for (int a = 0; a < 3; a++) {
        if (q[a] != q[6 + a] || q[a] != q[3 + a]) continue;  // the axis the quad lies across
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        const int cross = (q[3 + b] - q[b]) * (q[6 + c] - q[c]) - (q[3 + c] - q[c]) * (q[6 + b] - q[b]);
        const float side = (eye[a] - q[a]) * (float)cross;
        return !(side < -1e-3f * std::fabs((float)cross));
    }
    return true;
}

// Appends the quads moved by m (column-major) to the bucket; with `eye` (in the quads'
// units) only those that face it.
void batch_add(const tesselator& t, const mat4 m, const float* eye, const GLfloat light[8], const float* constant) {
    if (!t.quad_count) return;
    batch_bucket& b = bucket_for(light, constant);
    const bool here = model_batch_eye.light_here;
    size_t at = b.count;
    const size_t room = at + size_t(t.quad_count) * 4;
    b.positions.resize(room * 3);
    b.colors.resize(room);
    if (!here) b.normals.resize(room * 3);
    const int16_t* v = (const int16_t*)t.vertices;
    for (size_t quad = 0; quad < t.quad_count; quad++) {
        const int16_t* q = v + quad * 12;
        if (eye && !faces_eye(q, eye)) continue;
        float* p = &b.positions[at * 3];
        for (size_t i = 0; i < 12; i += 3) {
            const float x = q[i], y = q[i + 1], z = q[i + 2];
            for (int r = 0; r < 3; r++) p[i + r] = m[0][r] * x + m[1][r] * y + m[2][r] * z + m[3][r];
        }
        float n[3];
        turn_normal(m, &t.normals[quad * 12], n);
        if (here) {
            float lit[3];
            light_color(t.colors[quad * 4], n, light, constant, lit);
            const uint32_t alpha = t.colors[quad * 4] >> 24;
            if (model_batch_eye.flat) {
                const uint32_t last = fogged(lit, alpha, p + 9);
                for (int c = 0; c < 4; c++) b.colors[at + c] = last;
            } else {
                for (int c = 0; c < 4; c++) b.colors[at + c] = fogged(lit, alpha, p + 3 * c);
            }
        } else {
            for (int c = 0; c < 4; c++) memcpy(&b.normals[(at + c) * 3], n, sizeof n);
            memcpy(&b.colors[at], t.colors + quad * 4, 4 * sizeof(uint32_t));
        }
        at += 4;
    }
    b.count = at;
}

// How a model placed by m shows each of its shades under the light: the colours of its
// quads as batch_add works them out (light_color), before the fog, 3 per shade into out.
// The light's direction is turned into the model's axes once, instead of every normal
// out of them.
void shades_lit(const Kv6Model* m, const mat4 place, const GLfloat light[8], const float team_color[3], float* out) {
    const float scale = model_column_length(place, 0);
    const float per_scale = scale > 0 ? 1 / scale : 0;  // a model squashed to a point faces no light
    const float* d = model_batch_eye.light_dir;
    float l[3];
    for (int r = 0; r < 3; r++) l[r] = (place[r][0] * d[0] + place[r][1] * d[1] + place[r][2] * d[2]) * per_scale;
    const float* look = m->meshes.shade_looks.data();
    for (size_t i = 0; i < m->meshes.shades.size(); i++, look += 6, out += 3) {
        const uint32_t color = (uint32_t)m->meshes.shades[i];
        const float* constant = kv6_is_team_voxel(color) ? team_color : m->colorize ? m->tint : nullptr;
        const float facing = std::max(0.0f, look[3] * l[0] + look[4] * l[1] + look[5] * l[2]);
        for (int c = 0; c < 3; c++) {
            const float k = model_batch_eye.scene_ambient[c] + light[c] + light[4 + c] * facing;
            out[c] = std::clamp(look[c] * k, 0.0f, 1.0f) * (constant ? constant[c] : 1);
        }
    }
}

// Joined faces kept per model: a few per body part for players facing many ways.
constexpr size_t JOINED_FACES_KEPT = 48;
uint32_t batch_number;  // counts model_batch_begin, for the joined faces' ages

// The model's faces as the light placed by m shows them: rectangles of one face direction
// whose voxels light to the very same colour (the light does not reach their normals, or
// all of it saturates them) are joined, across normals and colours. Kept for the next draws
// under a light with the same classes. Null when nothing joins beyond the faces as built.
const kv6_joined_faces* joined_faces_for(Kv6Model* m, const mat4 place, const GLfloat light[8], const float team_color[3]) {
    if (!model_batch_eye.light_here || !model_join_alike || m->meshes.shades.empty()) return nullptr;
    static std::vector<uint16_t> classes;
    struct look {
        uint8_t face;
        bool team;
        float lit[3];
        uint16_t shade;
    };
    static std::vector<look> looks;
    static std::vector<float> lit;
    classes.resize(m->meshes.shades.size());
    lit.resize(m->meshes.shades.size() * 3);
    shades_lit(m, place, light, team_color, lit.data());
    looks.clear();
    for (size_t i = 0; i < m->meshes.shades.size(); i++) {
        const uint64_t shade = m->meshes.shades[i];
        look l = {(uint8_t)(shade >> 32), kv6_is_team_voxel((uint32_t)shade), {lit[i * 3], lit[i * 3 + 1], lit[i * 3 + 2]}, (uint16_t)i};
        size_t k = 0;
        while (k < looks.size() &&
               !(looks[k].face == l.face && looks[k].team == l.team && memcmp(looks[k].lit, l.lit, sizeof l.lit) == 0))
            k++;
        if (k == looks.size()) looks.push_back(l);
        classes[i] = looks[k].shade;
    }
    if (looks.size() == m->meshes.shades.size()) return nullptr;  // every shade apart: the faces as built
    // A joined rectangle takes the fog of one corner, where its parts each had their own:
    // it stays small enough for that to move its colour by under 2 of 255 (rounded, at
    // most 2), also between black and a white fog.
    int max_side = 0;
    if (model_batch_eye.fog_here) {
        const float voxel = model_column_length(place, 0);
        const float reach = 1.9f / 255 / model_batch_eye.fog_per_block / std::sqrt(2.0f);  // world units along a side
        max_side = voxel > 0 ? std::max(1, (int)(reach / voxel)) : 1;
        if (max_side >= std::max({m->shape.xsiz, m->shape.ysiz, m->shape.zsiz})) max_side = 0;
    }
    uint64_t hash = 14695981039346656037ull;
    for (uint16_t c : classes) hash = (hash ^ c) * 1099511628211ull;
    kv6_joined_faces* oldest = nullptr;
    for (kv6_joined_faces& j : m->joined) {
        if (j.hash == hash && j.max_side == max_side && j.classes == classes) {
            j.used = batch_number;
            return j.fewer ? &j : nullptr;
        }
        if (!oldest || batch_number - j.used > batch_number - oldest->used) oldest = &j;
    }
    kv6_joined_faces* j = oldest;
    if (m->joined.size() < JOINED_FACES_KEPT) {
        j = &m->joined.emplace_back();
    } else {
        tesselator_free(&j->main);
        tesselator_free(&j->team);
    }
    j->classes = classes;
    j->max_side = max_side;
    j->hash = hash;
    j->used = batch_number;
    tesselator_create(&j->main, 1);
    tesselator_create(&j->team, 1);
    const kv6_alike alike = {m->meshes.shades.data(), j->classes.data(), j->classes.size(), max_side};
    kv6_build_polygons(&m->shape, m->colorize, KV6_MERGE_NORMAL, &j->main, &j->team, &alike);
    j->fewer = j->main.quad_count + j->team.quad_count < m->meshes.faces_main.quad_count + m->meshes.faces_team.quad_count;
    return j->fewer ? j : nullptr;
}

// Corner indices of `quads` quads as two triangles each, (0, 1, 3) and (1, 2, 3): the
// triangles GL makes of a quad, with the same last corner colouring both under flat
// shading. Drawn so, a software GL skips turning quads into triangles on every draw.
const uint32_t* quad_triangles(size_t quads) {
    static std::vector<uint32_t> indices;
    for (uint32_t q = (uint32_t)(indices.size() / 6); q < quads; q++) {
        const uint32_t v = q * 4, corners[6] = {v, v + 1, v + 3, v + 1, v + 2, v + 3};
        indices.insert(indices.end(), corners, corners + 6);
    }
    return indices.data();
}

// Draws the model's sheets into the batch; false (nothing added) when there are none or
// the texture might not hold them.
bool batch_sheets(Kv6Model* m, const mat4 place, const float* eye, const GLfloat light[8], const float team_color[3]) {
    const kv6_sheets& sh = m->meshes.sheets;
    if (!model_sheets || !model_batch_eye.light_here || sh.sheets.empty()) return false;
    // However they fall into rows, the sheets need no more rows than their heights.
    if (atlas.y + atlas.row + sh.height_sum > SHEET_ATLAS_H_MAX) return false;
    static std::vector<float> lit;
    lit.resize(m->meshes.shades.size() * 3);
    shades_lit(m, place, light, team_color, lit.data());
    for (const kv6_sheet& s : sh.sheets) {
        if (eye && !faces_eye(s.corners, eye)) continue;
        if (atlas.x + s.w > SHEET_ATLAS_W) atlas.x = 0, atlas.y += atlas.row, atlas.row = 0;
        const int tx = atlas.x, ty = atlas.y;
        atlas.x += s.w;
        atlas.row = std::max(atlas.row, (int)s.h);
        if (atlas.texels.size() < size_t(ty + s.h) * SHEET_ATLAS_W) atlas.texels.resize(size_t(ty + s.h) * SHEET_ATLAS_W);
        const size_t at = atlas.count;
        atlas.count += 4;
        atlas.positions.resize(atlas.count * 3);
        atlas.uvs.resize(atlas.count * 2);
        float* p = &atlas.positions[at * 3];
        const float* origin = p;
        const float *end_u = p, *end_v = p;  // the corners at (w, 0) and (0, h)
        for (int c = 0; c < 4; c++) {
            const int16_t* q = &s.corners[c * 3];
            for (int r = 0; r < 3; r++) p[c * 3 + r] = place[0][r] * q[0] + place[1][r] * q[1] + place[2][r] * q[2] + place[3][r];
            // A hair inside the sheet's texels: a sample on its edge never reaches the
            // sheet beside it.
            const uint16_t u = s.corner_uv[c][0], v = s.corner_uv[c][1];
            atlas.uvs[(at + c) * 2] = tx + (u ? u - SHEET_INSET : SHEET_INSET);
            atlas.uvs[(at + c) * 2 + 1] = ty + (v ? v - SHEET_INSET : SHEET_INSET);
            if (u == 0 && v == 0) origin = p + c * 3;
            if (u != 0 && v == 0) end_u = p + c * 3;
            if (u == 0 && v != 0) end_v = p + c * 3;
        }
        // Each texel takes the fog at its face's centre.
        float du[3], dv[3];
        for (int r = 0; r < 3; r++) du[r] = (end_u[r] - origin[r]) / s.w, dv[r] = (end_v[r] - origin[r]) / s.h;
        uint32_t* out = &atlas.texels[size_t(ty) * SHEET_ATLAS_W + tx];
        const uint16_t* shade = &sh.texels[s.first];
        float fog[KV6_SHEET_SIDE_MAX] = {};  // along a row of texels, worked out first where the compiler can pair them
        for (int j = 0; j < s.h; j++) {
            const float x = origin[0] + du[0] * 0.5f + dv[0] * (j + 0.5f), z = origin[2] + du[2] * 0.5f + dv[2] * (j + 0.5f);
            if (model_batch_eye.fog_here)
                for (int i = 0; i < s.w; i++) fog[i] = fog_at(x + du[0] * i, z + du[2] * i);
            for (int i = 0; i < s.w; i++) out[j * SHEET_ATLAS_W + i] = faded(&lit[shade[j * s.w + i] * 3], 255, fog[i]);
        }
        model_sheets_drawn++;
    }
    return true;
}

void sheets_draw() {
    if (!atlas.count) return;
    const int slot = atlas.turn;
    atlas.turn = (atlas.turn + 1) % SHEET_TEXTURES;
    GLint bound = 0, env = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    GLuint& texture = atlas.textures[slot];
    if (!texture) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    const int rows = atlas.y + atlas.row;
    int& height = atlas.texture_h[slot];
    if (height < rows) {
        height = 64;
        while (height < rows) height *= 2;
        atlas.texels.resize(size_t(height) * SHEET_ATLAS_W);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SHEET_ATLAS_W, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.texels.data());
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, SHEET_ATLAS_W, rows, GL_RGBA, GL_UNSIGNED_BYTE, atlas.texels.data());
    }
    for (size_t i = 0; i < atlas.count; i++) atlas.uvs[i * 2] /= SHEET_ATLAS_W, atlas.uvs[i * 2 + 1] /= height;
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    if (glClientActiveTexture) glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, atlas.uvs.data());
    glVertexPointer(3, GL_FLOAT, 0, atlas.positions.data());
    glDrawElements(GL_TRIANGLES, (GLsizei)(atlas.count / 4 * 6), GL_UNSIGNED_INT, quad_triangles(atlas.count / 4));
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, env);
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    glDisable(GL_TEXTURE_2D);
    atlas.count = 0;
}

// Below this many pixels per voxel a model is drawn from its far faces: their flat light
// differs from the voxel normals' only along one-voxel edges, thinner than a pixel or so.
constexpr float FAR_VOXEL_PIXELS = 1.25f;

void batch_draw() {
    bool any = atlas.count > 0;
    for (const batch_bucket& b : batch) any = any || b.count;
    if (!any) return;
    const bool here = model_batch_eye.light_here;
    GLfloat light[8];
    model_light0_get(light);
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_upload();
    if (here) {
        glDisable(GL_TEXTURE_2D);
        if (model_batch_eye.fog_here) texture_fog_enable(false);
    } else {
        model_lighting_on();
        model_combiner_on();
    }
    if (glBindBuffer) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    if (!here) glEnableClientState(GL_NORMAL_ARRAY);
    for (batch_bucket& b : batch) {
        if (!b.count) continue;
        if (!here) {
            model_light0_set(b.light);
            if (b.constant) {
                glEnable(GL_TEXTURE_2D);
                model_combiner_constant(b.color);
            } else {
                glDisable(GL_TEXTURE_2D);
            }
            glNormalPointer(GL_FLOAT, 0, b.normals.data());
        }
        glVertexPointer(3, GL_FLOAT, 0, b.positions.data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, b.colors.data());
        glDrawElements(GL_TRIANGLES, (GLsizei)(b.count / 4 * 6), GL_UNSIGNED_INT, quad_triangles(b.count / 4));
        b.count = 0;
    }
    sheets_draw();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    if (!here) glDisableClientState(GL_NORMAL_ARRAY);
    if (batch.size() > MODEL_BATCH_BUCKETS_KEPT) batch.resize(MODEL_BATCH_BUCKETS_KEPT);
    if (here) {
        if (model_batch_eye.fog_here) texture_fog_enable(true);
    } else {
        model_light0_set(light);
        model_combiner_off();
        model_lighting_off();
    }
    glColor3f(1, 1, 1);
    matrix_pop(matrix_model);
    matrix_upload();
}

}  // namespace

void model_batch_polygons(Kv6Model* m, int team) {
    GLfloat light[8];
    model_light0_get(light);
    mat4 place;
    memcpy(place, matrix_model, sizeof place);
    matrix_scale(place, m->shape.scale);
    matrix_translate(place, -m->shape.xpiv, -m->shape.zpiv, -m->shape.ypiv);
    // The eye in the model's voxel units, for the faces turned away to be left out before
    // their corners are moved.
    float eye_model[3];
    const float* eye = nullptr;
    if (model_batch_eye.cull) {
        mat4 inverse;
        glm_mat4_inv(place, inverse);
        for (int r = 0; r < 3; r++)
            eye_model[r] = inverse[0][r] * model_batch_eye.eye[0] + inverse[1][r] * model_batch_eye.eye[1] +
                           inverse[2][r] * model_batch_eye.eye[2] + inverse[3][r];
        if (std::isfinite(eye_model[0]) && std::isfinite(eye_model[1]) && std::isfinite(eye_model[2])) eye = eye_model;
    }
    // A voxel's size on screen: the focal length in pixels over the distance in voxels.
    const float* at = model_batch_eye.eye;
    const float dx = place[3][0] - at[0], dy = place[3][1] - at[1], dz = place[3][2] - at[2];
    const float voxel = model_column_length(place, 0);
    const bool far = model_batch_eye.focal * voxel < FAR_VOXEL_PIXELS * std::sqrt(dx * dx + dy * dy + dz * dz) &&
                     m->meshes.faces_far_main.vertices;
    float c[3];
    model_team_rgb(team, c);
    const tesselator* main = &m->meshes.faces_main;
    const tesselator* team_faces = &m->meshes.faces_team;
    if (far) {
        main = &m->meshes.faces_far_main, team_faces = &m->meshes.faces_far_team;
    } else if (batch_sheets(m, place, eye, light, c)) {
        return;
    } else if (const kv6_joined_faces* joined = joined_faces_for(m, place, light, c)) {
        main = &joined->main, team_faces = &joined->team;
    }
    batch_add(*main, place, eye, light, m->colorize ? m->tint : nullptr);
    batch_add(*team_faces, place, eye, light, c);
}

bool model_batch_collecting() { return batch_open; }

bool model_batching = true;
bool model_join_alike = true;
bool model_sheets = true;
size_t model_sheets_drawn = 0;

void model_batch_begin() {
    batch_number++;
    batch_open = model_batching;
    if (batch_open) batch_look();
}

void model_batch_end() {
    batch_open = false;
    batch_draw();
    model_points_batch_draw();
}

