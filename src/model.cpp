#include "model.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "file.h"
#include "log.h"
#include "matrix.h"
#include "player.h"
#include "render.h"

namespace {

// --- GL state ---

GLuint white_texture = 0;
// -1: not tried yet; 0: failed (fixed-function points); otherwise the program.
long voxel_shader = -1;

const char* const VERTEX_SHADER =
    "uniform float size;\nuniform vec3 fog;\nuniform vec3 camera;\nuniform mat4 model;\nuniform float "
    "dist_factor;\nvoid main(void) {\n\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n\tfloat dist = "
    "length((model*gl_Vertex).xz-camera.xz)*dist_factor;\n\tvec3 N = normalize(model*vec4(gl_Normal,0)).xyz;\n\tvec3 "
    "L = normalize(vec3(0,-1,1));\n\tfloat d = clamp(dot(N,L),0.0,1.0)*0.5+0.5;\n\tgl_FrontColor = "
    "mix(vec4(d,d,d,1.0)*gl_Color,vec4(fog,1.0),min(dist,1.0));\n\tgl_PointSize = size/gl_Position.w;\n}\n";
const char* const FRAGMENT_SHADER = "void main(void) {\n\tgl_FragColor = gl_Color;\n}\n";

bool shaders_available() { return GLEW_VERSION_2_0 && glCreateShader && glCreateProgram; }

const char* vertex_source = VERTEX_SHADER;
const char* fragment_source = FRAGMENT_SHADER;

// Whether the shader compiled or the program linked; logs the driver's reason otherwise.
bool gl_status_ok(GLuint id, bool program) {
    GLint ok = GL_FALSE;
    char info[512] = "";
    if (program) {
        glGetProgramiv(id, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) glGetProgramInfoLog(id, sizeof info, nullptr, info);
    } else {
        glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) glGetShaderInfoLog(id, sizeof info, nullptr, info);
    }
    if (ok == GL_TRUE) return true;
    log_error("Voxel point shader did not %s, models are drawn as plain points: %s", program ? "link" : "compile", info);
    return false;
}

GLuint compile(GLenum type, const char* source) {
    GLuint s = glCreateShader(type);
    if (!s) return 0;
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    if (gl_status_ok(s, false)) return s;
    glDeleteShader(s);
    return 0;
}

// Tried once per run; a failure leaves 0, the fixed-function points.
void create_voxel_shader() {
    voxel_shader = 0;
    if (!shaders_available()) return;
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex_source);
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment_source) : 0;
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        return;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!gl_status_ok(program, true)) {
        glDeleteProgram(program);
        return;
    }
    voxel_shader = program;
}

void upload_points(mesh_buffer* mesh, const kv6_points& p) {
    mesh_buffer_upload(mesh, (uint32_t)(p.positions.size() / 3), MESH_FLOAT_POINTS, p.colors.data(),
                       p.positions.data(), p.normals.data());
}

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
        mesh_buffer_create(&m->mesh_main, 1, !m->colorize);
        mesh_buffer_create(&m->mesh_team, 1, 0);
        kv6_build_points(&m->shape, &m->meshes.points_main, &m->meshes.points_team);
        upload_points(&m->mesh_main, m->meshes.points_main);
        upload_points(&m->mesh_team, m->meshes.points_team);
        if (voxel_shader == -1) create_voxel_shader();
        return;
    }
    mesh_buffer_create(&m->mesh_main, 1, 1);
    mesh_buffer_create(&m->mesh_team, 1, 1);
    kv6_meshes_build_polygons(&m->shape, m->colorize, settings.greedy_meshing != 0, &m->meshes);
    if (settings.greedy_meshing) {
        mesh_buffer_upload_tesselator(&m->mesh_main, &m->meshes.faces_main);
        mesh_buffer_upload_tesselator(&m->mesh_team, &m->meshes.faces_team);
        return;
    }
    tesselator main_faces, team_faces;
    tesselator_create(&main_faces, 1);
    tesselator_create(&team_faces, 1);
    kv6_build_polygons(&m->shape, m->colorize, KV6_MERGE_NONE, &main_faces, &team_faces);
    mesh_buffer_upload_tesselator(&m->mesh_main, &main_faces);
    mesh_buffer_upload_tesselator(&m->mesh_team, &team_faces);
    tesselator_free(&main_faces);
    tesselator_free(&team_faces);
}

void team_rgb(int team, float out[3]) {
    const uint8_t* c = (team == 0 || team == 1) ? team_color((uint8_t)team) : nullptr;
    for (int i = 0; i < 3; i++) out[i] = c ? c[i] * 0.75f / 255.0f : 0;
}

// GL lights a model with the colours tracked into its material; lighting_off gives back
// the lighting state as lighting_on found it (the lighting fog keeps lighting on for the
// whole world pass, tracking colours into the diffuse alone, for what is drawn next).
void lighting_on() {
    glPushAttrib(GL_LIGHTING_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_NORMALIZE);
}
void lighting_off() {
    glDisable(GL_NORMALIZE);
    glPopAttrib();
}

// The texture unit multiplies the lit colour by a constant (the tint, or the team
// colour) whenever GL_TEXTURE_2D is on; the bound 1 x 1 texture is never sampled.
void combiner_on() {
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
void combiner_constant(const float rgb[3]) {
    const GLfloat c[4] = {rgb[0], rgb[1], rgb[2], 1};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, c);
}
void combiner_off() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}

void draw_polygons(Kv6Model* m, int team) {
    lighting_on();
    combiner_on();
    if (m->colorize) {
        glEnable(GL_TEXTURE_2D);
        combiner_constant(m->tint);
    }
    matrix_push(matrix_model);
    matrix_scale(matrix_model, m->shape.scale);
    matrix_translate(matrix_model, -m->shape.xpiv, -m->shape.zpiv, -m->shape.ypiv);
    matrix_upload();
    // A mesh without quads is not drawn: every draw call costs, also an empty one.
    if (m->mesh_main.count) mesh_buffer_draw(&m->mesh_main, MESH_INT16_QUADS);
    if (m->mesh_team.count) {
        if (!m->colorize) glEnable(GL_TEXTURE_2D);
        float c[3];
        team_rgb(team, c);
        combiner_constant(c);
        mesh_buffer_draw(&m->mesh_team, MESH_INT16_QUADS);
    }
    matrix_pop(matrix_model);
    combiner_off();
    lighting_off();
}

// --- Batching ---

// GL_LIGHT0's ambient, then diffuse colour: what model_light_at set for a model.
void light0_get(GLfloat light[8]) {
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, light + 4);
}
void light0_set(const GLfloat light[8]) {
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light + 4);
}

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
bool batch_open = false;
// Kept from frame to frame for their storage; beyond this many keys the rest is dropped.
constexpr size_t BATCH_BUCKETS_KEPT = 16;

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

// What the batch being collected needs of the view: where the eye is (world axes) and
// whether back faces are culled, for then the quads that face away are left out here,
// which GL would only drop after lighting their corners (on a software GL that work is
// most of a model's cost); whether the light is worked out here, with the scene ambient
// and GL_LIGHT0's direction in world axes; whether the texture fog is on, which then is
// worked out here too.
struct batch_view {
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
} batch_eye;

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
    batch_eye.cull = glIsEnabled(GL_CULL_FACE) && mode == GL_BACK && front == GL_CCW;
    // The view only turns and moves: the eye is -R^T t, and R^T turns eye axes back to world.
    const mat4& v = matrix_view;
    for (int r = 0; r < 3; r++) batch_eye.eye[r] = -(v[r][0] * v[3][0] + v[r][1] * v[3][1] + v[r][2] * v[3][2]);
    batch_eye.focal = settings.yres * matrix_projection[1][1] / 2;
    GLint shade = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    batch_eye.flat = shade == GL_FLAT;
    batch_eye.light_here = !glIsEnabled(GL_LIGHT1);
    batch_eye.fog_here = false;
    if (!batch_eye.light_here) return;
    GLfloat ambient[4], position[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glGetLightfv(GL_LIGHT0, GL_POSITION, position);  // eye axes
    float len = 0;
    for (int r = 0; r < 3; r++) {
        batch_eye.scene_ambient[r] = ambient[r];
        batch_eye.light_dir[r] = v[r][0] * position[0] + v[r][1] * position[1] + v[r][2] * position[2];
        len += batch_eye.light_dir[r] * batch_eye.light_dir[r];
    }
    len = std::sqrt(len);
    for (float& c : batch_eye.light_dir) c = len > 0 ? c / len : 0;
    batch_eye.fog_here = texture_fog_on() && settings.render_distance > 0;
    if (!batch_eye.fog_here) return;
    memcpy(batch_eye.fog_color, local_player.fog_color, sizeof batch_eye.fog_color);
    batch_eye.fog_per_block = 1 / settings.render_distance;
}

batch_bucket& bucket_for(const GLfloat light[8], const float* constant) {
    // Colours worked out here no longer depend on the light nor the constant.
    if (batch_eye.light_here) constant = nullptr;
    batch_bucket* unused = nullptr;
    for (batch_bucket& b : batch) {
        if (!b.count) {
            if (!unused) unused = &b;
            continue;
        }
        if ((batch_eye.light_here || memcmp(b.light, light, sizeof b.light) == 0) && b.constant == (constant != nullptr) &&
            (!constant || memcmp(b.color, constant, sizeof b.color) == 0))
            return b;
    }
    if (!unused) unused = &batch.emplace_back();
    memcpy(unused->light, light, sizeof unused->light);
    unused->constant = constant != nullptr;
    for (int i = 0; i < 3; i++) unused->color[i] = constant ? constant[i] : 0;
    return *unused;
}

// The length of column c of a: how much the matrix scales along that axis.
float column_length(const mat4 a, int c) { return std::sqrt(a[c][0] * a[c][0] + a[c][1] * a[c][1] + a[c][2] * a[c][2]); }

// The model matrix only turns, moves and scales evenly, so it turns normals as it turns
// positions; their length does not matter (GL_NORMALIZE, or light_facing).
void turn_normal(const mat4 m, const int8_t* tn, float n[3]) {
    for (int r = 0; r < 3; r++) n[r] = m[0][r] * tn[0] + m[1][r] * tn[1] + m[2][r] * tn[2];
}

// max(0, n.l) for the unit normal along n.
float light_facing(const float n[3]) {
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const float* l = batch_eye.light_dir;
    return len > 0 ? std::max(0.0f, (n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / len) : 0;
}

// GL's lighting of one colour by the scene ambient and GL_LIGHT0 (directional, no
// specular), with the colour as ambient and diffuse material: clamp(c x (scene +
// ambient + diffuse x max(0, n.l))), then times the texture unit's constant.
void light_color(uint32_t rgba, const float n[3], const GLfloat light[8], const float* constant, float out[3]) {
    const float d = light_facing(n);
    for (int c = 0; c < 3; c++) {
        const float k = batch_eye.scene_ambient[c] + light[c] + light[4 + c] * d;
        out[c] = std::clamp((rgba >> (8 * c) & 0xFF) / 255.0f * k, 0.0f, 1.0f) * (constant ? constant[c] : 1);
    }
}

// How far the fog has come at world point x, z: 0 (none) to 1.
float fog_at(float x, float z) {
    const float dx = x - batch_eye.eye[0], dz = z - batch_eye.eye[2];
    return std::min(1.0f, std::sqrt(dx * dx + dz * dz) * batch_eye.fog_per_block);
}

// The lit colour faded by f towards the fog, as bytes.
uint32_t faded(const float lit[3], uint32_t alpha, float f) {
    uint32_t out = alpha << 24;
    for (int c = 0; c < 3; c++) {
        const float v = lit[c] + (batch_eye.fog_color[c] - lit[c]) * f;
        out |= (uint32_t)(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f) << (8 * c);
    }
    return out;
}

// The lit colour faded towards the fog by the corner's distance, as bytes.
uint32_t fogged(const float lit[3], uint32_t alpha, const float* p) {
    return faded(lit, alpha, batch_eye.fog_here ? fog_at(p[0], p[2]) : 0);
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
    const bool here = batch_eye.light_here;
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
            if (batch_eye.flat) {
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
    const float scale = column_length(place, 0);
    const float per_scale = scale > 0 ? 1 / scale : 0;  // a model squashed to a point faces no light
    float l[3];
    for (int r = 0; r < 3; r++)
        l[r] = (place[r][0] * batch_eye.light_dir[0] + place[r][1] * batch_eye.light_dir[1] + place[r][2] * batch_eye.light_dir[2]) *
               per_scale;
    const float* look = m->meshes.shade_looks.data();
    for (size_t i = 0; i < m->meshes.shades.size(); i++, look += 6, out += 3) {
        const uint32_t color = (uint32_t)m->meshes.shades[i];
        const float* constant = kv6_is_team_voxel(color) ? team_color : m->colorize ? m->tint : nullptr;
        const float d = std::max(0.0f, look[3] * l[0] + look[4] * l[1] + look[5] * l[2]);
        for (int c = 0; c < 3; c++) {
            const float k = batch_eye.scene_ambient[c] + light[c] + light[4 + c] * d;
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
    if (!batch_eye.light_here || !model_join_alike || m->meshes.shades.empty()) return nullptr;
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
        look l = {(uint8_t)(m->meshes.shades[i] >> 32), kv6_is_team_voxel((uint32_t)m->meshes.shades[i]), {lit[i * 3], lit[i * 3 + 1], lit[i * 3 + 2]},
                  (uint16_t)i};
        size_t k = 0;
        while (k < looks.size() && !(looks[k].face == l.face && looks[k].team == l.team && memcmp(looks[k].lit, l.lit, sizeof l.lit) == 0))
            k++;
        if (k == looks.size()) looks.push_back(l);
        classes[i] = looks[k].shade;
    }
    if (looks.size() == m->meshes.shades.size()) return nullptr;  // every shade apart: the faces as built
    // A joined rectangle takes the fog of one corner, where its parts each had their own:
    // it stays small enough for that to move its colour by under 2 of 255 (rounded, at
    // most 2), also between black and a white fog.
    int max_side = 0;
    if (batch_eye.fog_here) {
        const float voxel = column_length(place, 0);
        const float reach = 1.9f / 255 / batch_eye.fog_per_block / std::sqrt(2.0f);  // world units along a side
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
    if (!model_sheets || !batch_eye.light_here || sh.sheets.empty()) return false;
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
            if (batch_eye.fog_here)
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

void batch_polygons(Kv6Model* m, int team) {
    GLfloat light[8];
    light0_get(light);
    mat4 place;
    memcpy(place, matrix_model, sizeof place);
    matrix_scale(place, m->shape.scale);
    matrix_translate(place, -m->shape.xpiv, -m->shape.zpiv, -m->shape.ypiv);
    // The eye in the model's voxel units, for the faces turned away to be left out before
    // their corners are moved.
    float eye_model[3];
    const float* eye = nullptr;
    if (batch_eye.cull) {
        mat4 inverse;
        glm_mat4_inv(place, inverse);
        for (int r = 0; r < 3; r++)
            eye_model[r] = inverse[0][r] * batch_eye.eye[0] + inverse[1][r] * batch_eye.eye[1] +
                           inverse[2][r] * batch_eye.eye[2] + inverse[3][r];
        if (std::isfinite(eye_model[0]) && std::isfinite(eye_model[1]) && std::isfinite(eye_model[2])) eye = eye_model;
    }
    // A voxel's size on screen: the focal length in pixels over the distance in voxels.
    const float dx = place[3][0] - batch_eye.eye[0], dy = place[3][1] - batch_eye.eye[1], dz = place[3][2] - batch_eye.eye[2];
    const float voxel = column_length(place, 0);
    const bool far = batch_eye.focal * voxel < FAR_VOXEL_PIXELS * std::sqrt(dx * dx + dy * dy + dz * dz) &&
                     m->meshes.faces_far_main.vertices;
    float c[3];
    team_rgb(team, c);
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

void batch_draw() {
    bool any = atlas.count > 0;
    for (const batch_bucket& b : batch) any = any || b.count;
    if (!any) return;
    const bool here = batch_eye.light_here;
    GLfloat light[8];
    light0_get(light);
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_upload();
    if (here) {
        glDisable(GL_TEXTURE_2D);
        if (batch_eye.fog_here) texture_fog_enable(false);
    } else {
        lighting_on();
        combiner_on();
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
            light0_set(b.light);
            if (b.constant) {
                glEnable(GL_TEXTURE_2D);
                combiner_constant(b.color);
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
    if (batch.size() > BATCH_BUCKETS_KEPT) batch.resize(BATCH_BUCKETS_KEPT);
    if (here) {
        if (batch_eye.fog_here) texture_fog_enable(true);
    } else {
        light0_set(light);
        combiner_off();
        lighting_off();
    }
    glColor3f(1, 1, 1);
    matrix_pop(matrix_model);
    matrix_upload();
}

// Points as wide as a voxel seen from the camera: the focal length in pixels times the
// voxel's size in the model matrix.
float point_size(const Kv6Model* m) {
    const float focal = settings.yres * matrix_projection[1][1] / 2;
    const float stretch = (column_length(matrix_model, 0) + column_length(matrix_model, 1) + column_length(matrix_model, 2)) / 3;
    return focal * 1.414f * m->shape.scale * stretch;
}

// The state points are drawn in: the program (its uniforms but the size) or fixed-function
// points lit by GL_LIGHT0; the size is set by point_size_set. model: matrix_model of the
// points (identity for a batch in world axes).
void points_on(bool shader, const mat4 model) {
    if (shader) {
        const GLuint p = (GLuint)voxel_shader;
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(p);
        glUniform1f(glGetUniformLocation(p, "dist_factor"), render.world_lighting ? 1 / settings.render_distance : 0);
        glUniform3fv(glGetUniformLocation(p, "fog"), 1, local_player.fog_color);
        glUniform3fv(glGetUniformLocation(p, "camera"), 1, camera_pos);
        glUniformMatrix4fv(glGetUniformLocation(p, "model"), 1, GL_FALSE, (const GLfloat*)model);
    } else {
        if (glPointParameterfv) {
            const GLfloat attenuation[3] = {0, 0, 1};
            glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        }
        lighting_on();
    }
    if (settings.multisamples > 0) glDisable(GL_MULTISAMPLE);
}
void point_size_set(bool shader, float size) {
    if (shader)
        glUniform1f(glGetUniformLocation((GLuint)voxel_shader, "size"), size);
    else
        glPointSize(std::max(size, 1.0f));
}
void points_off(bool shader) {
    if (settings.multisamples > 0) glEnable(GL_MULTISAMPLE);
    if (shader) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        lighting_off();
    }
    glColor3f(1, 1, 1);
}

uint32_t team_rgba(int team) {
    float c[3];
    team_rgb(team, c);
    return tesselator_rgba((uint32_t)(c[0] * 255), (uint32_t)(c[1] * 255), (uint32_t)(c[2] * 255), 255);
}

void draw_points(Kv6Model* m, int team) {
    const bool shader = voxel_shader > 0;
    points_on(shader, matrix_model);
    point_size_set(shader, point_size(m));
    if (m->colorize) glColor3f(m->tint[0], m->tint[1], m->tint[2]);
    if (m->mesh_main.count) mesh_buffer_draw(&m->mesh_main, MESH_FLOAT_POINTS);
    if (m->mesh_team.count) {
        const uint32_t c = team_rgba(team);
        glColor3ub(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
        mesh_buffer_draw(&m->mesh_team, MESH_FLOAT_POINTS);
    }
    points_off(shader);
}

// Point sprites collected by their size on screen (and, without the program, by
// GL_LIGHT0), moved into world axes with their colours: the tint, the team colour or
// their own.
struct point_bucket {
    float size;
    GLfloat light[8];
    size_t count;
    std::vector<float> positions, normals;  // 3 per point, world axes
    std::vector<uint32_t> colors;
};
std::vector<point_bucket> point_batch;

point_bucket& point_bucket_for(float size, const GLfloat light[8], bool shader) {
    point_bucket* unused = nullptr;
    for (point_bucket& b : point_batch) {
        if (!b.count) {
            if (!unused) unused = &b;
            continue;
        }
        if (b.size == size && (shader || memcmp(b.light, light, sizeof b.light) == 0)) return b;
    }
    if (!unused) unused = &point_batch.emplace_back();
    unused->size = size;
    memcpy(unused->light, light, sizeof unused->light);
    return *unused;
}

// Whether a voxel at point c (model units) shows a face to the eye: one of its open
// faces lies turned to it. The others are covered by neighbouring voxels, so a voxel
// without such a face is hidden behind the model's near side.
bool point_faces_eye(uint8_t faces, const float* c, const float eye[3], float half) {
    // Face bits in world axes: x, height, file y.
    static const struct {
        uint8_t bit;
        int axis;
        float sign;
    } sides[6] = {{KV6_FACE_NEG_X, 0, -1}, {KV6_FACE_POS_X, 0, 1}, {KV6_FACE_BOTTOM, 1, -1},
                  {KV6_FACE_TOP, 1, 1},    {KV6_FACE_NEG_Y, 2, -1}, {KV6_FACE_POS_Y, 2, 1}};
    for (const auto& s : sides)
        if ((faces & s.bit) && (eye[s.axis] - c[s.axis]) * s.sign > half) return true;
    return false;
}

void point_batch_add(point_bucket& b, const kv6_points& p, const mat4 m, const float* eye, float half, const uint32_t* color) {
    const size_t n = p.faces.size();
    if (!n) return;
    size_t at = b.count;
    b.positions.resize((at + n) * 3);
    b.normals.resize((at + n) * 3);
    b.colors.resize(at + n);
    for (size_t i = 0; i < n; i++) {
        const float* c = &p.positions[i * 3];
        if (eye && !point_faces_eye(p.faces[i], c, eye, half)) continue;
        const int8_t* pn = &p.normals[i * 3];
        for (int r = 0; r < 3; r++) {
            b.positions[at * 3 + r] = m[0][r] * c[0] + m[1][r] * c[1] + m[2][r] * c[2] + m[3][r];
            b.normals[at * 3 + r] = m[0][r] * pn[0] + m[1][r] * pn[1] + m[2][r] * pn[2];
        }
        b.colors[at] = color ? *color : p.colors[i];
        at++;
    }
    b.count = at;
}

void batch_points(Kv6Model* m, int team) {
    const bool shader = voxel_shader > 0;
    GLfloat light[8] = {};
    if (!shader) light0_get(light);
    point_bucket& b = point_bucket_for(point_size(m), light, shader);
    // The eye in the points' units (pivot and scale are in them), to leave out the voxels
    // on the far side.
    mat4 inverse;
    glm_mat4_inv(matrix_model, inverse);
    float eye_model[3];
    for (int r = 0; r < 3; r++)
        eye_model[r] = inverse[0][r] * batch_eye.eye[0] + inverse[1][r] * batch_eye.eye[1] + inverse[2][r] * batch_eye.eye[2] +
                       inverse[3][r];
    const bool finite = std::isfinite(eye_model[0]) && std::isfinite(eye_model[1]) && std::isfinite(eye_model[2]);
    const float* eye = finite ? eye_model : nullptr;
    const float half = m->shape.scale * 0.5f;
    uint32_t tint = 0;
    if (m->colorize)
        tint = tesselator_rgba((uint32_t)(m->tint[0] * 255), (uint32_t)(m->tint[1] * 255), (uint32_t)(m->tint[2] * 255), 255);
    point_batch_add(b, m->meshes.points_main, matrix_model, eye, half, m->colorize ? &tint : nullptr);
    const uint32_t team_color = team_rgba(team);
    point_batch_add(b, m->meshes.points_team, matrix_model, eye, half, &team_color);
}

void point_batch_draw() {
    bool any = false;
    for (const point_bucket& b : point_batch) any = any || b.count;
    if (!any) return;
    const bool shader = voxel_shader > 0;
    GLfloat light[8];
    if (!shader) light0_get(light);
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_upload();
    points_on(shader, matrix_model);
    if (glBindBuffer) glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    for (point_bucket& b : point_batch) {
        if (!b.count) continue;
        point_size_set(shader, b.size);
        if (!shader) light0_set(b.light);
        glVertexPointer(3, GL_FLOAT, 0, b.positions.data());
        glNormalPointer(GL_FLOAT, 0, b.normals.data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, b.colors.data());
        glDrawArrays(GL_POINTS, 0, (GLsizei)b.count);
        b.count = 0;
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    if (point_batch.size() > BATCH_BUCKETS_KEPT) point_batch.resize(BATCH_BUCKETS_KEPT);
    if (!shader) light0_set(light);
    points_off(shader);
    matrix_pop(matrix_model);
    matrix_upload();
}

// A wire position fit to place a model: finite and near the map.
bool placeable(Vec3 wire) {
    constexpr float FAR = 1e6f;
    return std::fabs(wire.x) < FAR && std::fabs(wire.y) < FAR && std::fabs(wire.z) < FAR;
}

void draw_objective(Kv6Model* m, Vec3 wire, int team) {
    if (!placeable(wire)) return;
    Vec3 p = player_wire_to_world_pos(wire);
    p.y += 1;  // objects stand on the block the position names
    matrix_push(matrix_model);
    matrix_translate(matrix_model, p.x, p.y, p.z);
    model_light_at((int)p.x, (int)p.y, (int)p.z);
    matrix_upload();
    kv6_draw(m, team);
    matrix_pop(matrix_model);
}

}  // namespace

Kv6Model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc;
Kv6Model model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp;
Kv6Model model_semi, model_smg, model_shotgun, model_spade, model_block, model_grenade;
Kv6Model model_semitracer, model_smgtracer, model_shotguntracer;
Kv6Model model_semicasing, model_smgcasing, model_shotguncasing;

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
        if (e.model == &model_block) model_block.colorize = 1;
    }
    // Table order is the order the limits are applied in: body parts, then the tools.
    for (const model_table_entry& e : model_table)
        if (e.size_limit > 0) kv6_check_size(&e.model->shape, e.size_limit);
    config_model_discard_hook = model_release_all;
}

void model_release_all() {
    for (const model_table_entry& e : model_table)
        if (e.model->built) kv6_release(e.model);
}

void kv6_draw(Kv6Model* m, int team) {
    if (!m || m->shape.voxel_count <= 0) return;
    if (team == -1) team = 2;
    if (!m->built) {
        build(m);
        // A polygon model shows from its next draw; point sprites show at once.
        if (!m->points) return;
    }
    if (m->points && batch_open)
        batch_points(m, team);
    else if (m->points)
        draw_points(m, team);
    else if (batch_open)
        batch_polygons(m, team);
    else
        draw_polygons(m, team);
}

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
    point_batch_draw();
}

bool model_point_shader_ready() { return voxel_shader > 0; }

void model_point_shader_retry(const char* vertex, const char* fragment) {
    if (voxel_shader > 0) glDeleteProgram((GLuint)voxel_shader);
    voxel_shader = -1;
    vertex_source = vertex ? vertex : VERTEX_SHADER;
    fragment_source = fragment ? fragment : FRAGMENT_SHADER;
}

void model_draw_objectives() {
    model_batch_begin();
    if (gamestate.mode == GAMEMODE_CTF) {
        const CtfState& ctf = gamestate.ctf;
        for (int t = 0; t < 2; t++)
            if (!(ctf.intel_flags & (1 << t))) draw_objective(&model_intel, ctf.intel[t].pos, t);
        for (int t = 0; t < 2; t++)
            if (ctf.base[t].x > 0 || ctf.base[t].y > 0) draw_objective(&model_cp, ctf.base[t], t);
    } else if (gamestate.mode == GAMEMODE_TC) {
        for (int i = 0; i < gamestate.tc.territory_count && i < TERRITORIES_MAX; i++) {
            const Territory& t = gamestate.tc.territory[i];
            draw_objective(&model_cp, t.pos, t.owner > 2 ? 2 : t.owner);
        }
    }
    model_batch_end();
}
