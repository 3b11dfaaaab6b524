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

constexpr uint32_t KV6_MAGIC = 0x6C78764B;  // "Kvxl"
constexpr size_t KV6_HEADER = 32;
// Quad corners are int16 voxel positions, so no side may reach 32768.
constexpr uint32_t KV6_SIDE_MAX = 32767;
// A kv6 file of any size read from disk: far beyond every shipped model.
constexpr size_t KV6_FILE_MAX = size_t(64) << 20;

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

uint32_t read_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t read_u16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
float read_f32(const uint8_t* p) {
    const uint32_t u = read_u32(p);
    float f;
    memcpy(&f, &u, 4);
    return f;
}

uint8_t blue_of(uint32_t c) { return c & 0xFF; }
uint8_t green_of(uint32_t c) { return c >> 8 & 0xFF; }
uint8_t red_of(uint32_t c) { return c >> 16 & 0xFF; }
uint8_t normal_index_of(uint32_t c) { return c >> 24 & 0xFF; }
bool is_team_voxel(uint32_t c) { return (c & 0xFFFFFF) == 0; }

void make_empty(Kv6Model* m) {
    free(m->voxels);
    m->voxels = nullptr;
    m->voxel_count = 0;
    m->xsiz = m->ysiz = m->zsiz = 0;
}

bool reject(Kv6Model* m, const char* name, const char* why) {
    log_error("%s: %s; the model stays empty", name, why);
    make_empty(m);
    return false;
}

// File order: ascending x, then y, then descending height.
bool voxel_before(const Kv6Voxel& a, const Kv6Voxel& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z > b.z;
}

// Index of the voxel at (x, y, z) by bisection, or -1.
int32_t find_voxel(const Kv6Model* m, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= m->xsiz || y >= m->ysiz || z >= m->zsiz) return -1;
    const Kv6Voxel key = {(uint16_t)x, (uint16_t)y, (uint16_t)z, 0, 0};
    const Kv6Voxel* begin = m->voxels;
    const Kv6Voxel* end = begin + m->voxel_count;
    const Kv6Voxel* it = std::lower_bound(begin, end, key, voxel_before);
    if (it == end || it->x != x || it->y != y || it->z != z) return -1;
    return (int32_t)(it - begin);
}

void gl_normal_of(uint32_t color, int8_t out[3]) {
    const float* n = kv6_normals[normal_index_of(color)];
    const float gl[3] = {n[0], -n[2], n[1]};
    for (int i = 0; i < 3; i++) out[i] = (int8_t)std::clamp((int)std::lround(gl[i] * 128), -128, 127);
}

// Per face bit, in model axes (x, file y, height): the direction a row runs, the direction
// rows step, the shade, and which cube face of the tesselator (-x, +x, -y, +y, -z, +z in
// world axes) it is.
struct face_rule {
    uint8_t bit;
    int row[3], step[3];
    float shade;
    int cube_face;
    int8_t normal[3];  // GL normal of the face itself, world axes
};
constexpr face_rule FACES[6] = {
    {KV6_FACE_TOP, {0, 1, 0}, {1, 0, 0}, 1.0f, 3, {0, 127, 0}},
    {KV6_FACE_BOTTOM, {0, 1, 0}, {1, 0, 0}, 0.6f, 2, {0, -127, 0}},
    {KV6_FACE_NEG_Y, {0, 0, -1}, {1, 0, 0}, 0.95f, 4, {0, 0, -127}},
    {KV6_FACE_POS_Y, {0, 0, -1}, {1, 0, 0}, 0.9f, 5, {0, 0, 127}},
    {KV6_FACE_NEG_X, {0, 1, 0}, {0, 0, -1}, 0.85f, 0, {-127, 0, 0}},
    {KV6_FACE_POS_X, {0, 1, 0}, {0, 0, -1}, 0.8f, 1, {127, 0, 0}},
};

// A face's colour in the mesh: the voxel's own (white for team voxels and colorized
// models, which the texture unit colours) times the face's shade.
uint32_t face_rgba(const Kv6Model* m, uint32_t color, const face_rule& f) {
    const bool white = is_team_voxel(color) || m->colorize;
    const int base[3] = {white ? 255 : red_of(color), white ? 255 : green_of(color), white ? 255 : blue_of(color)};
    return tesselator_rgba((uint32_t)(base[0] * f.shade), (uint32_t)(base[1] * f.shade), (uint32_t)(base[2] * f.shade), 255);
}

int side_along(const Kv6Model* m, const int dir[3]) { return dir[0] ? m->xsiz : dir[1] ? m->ysiz : m->zsiz; }

// Where a face's shade stands in an ascending list of shades; -1 when it is not listed.
long shade_index(const uint64_t* shades, size_t count, uint8_t face_bit, uint32_t color) {
    const uint64_t key = uint64_t(face_bit) << 32 | color;
    const uint64_t* end = shades + count;
    const uint64_t* it = std::lower_bound(shades, end, key);
    return it != end && *it == key ? it - shades : -1;
}

// The class of a face's shade in alike (kv6_alike); -1 when it is not listed.
int shade_class(const kv6_alike& alike, uint8_t face_bit, uint32_t color) {
    const long i = shade_index(alike.shades, alike.count, face_bit, color);
    return i < 0 ? -1 : alike.classes[i];
}

// Whether faces of voxel colours a and b may share a rectangle: one colour, and under
// KV6_MERGE_NORMAL one normal too, or with alike instead their shades' classes match;
// under KV6_MERGE_SHAPE any two.
bool joins(uint8_t face_bit, uint32_t a, uint32_t b, kv6_merge merge, const kv6_alike* alike) {
    if (merge == KV6_MERGE_SHAPE) return true;
    if (alike && alike->shades) return shade_class(*alike, face_bit, a) == shade_class(*alike, face_bit, b);
    return !((a ^ b) & (merge == KV6_MERGE_NORMAL ? 0xFFFFFFFF : 0xFFFFFF));  // the normal index is the top byte
}

// Grows the face of voxel v into R rows of N faces that join it (joins) and are not yet
// consumed, marking them; N = 0 when the face itself was consumed already.
void merge_face(const Kv6Model* m, int32_t v, uint8_t* consumed, const face_rule& f, bool greedy, kv6_merge merge,
                const kv6_alike* alike, int* rows, int* per_row) {
    const Kv6Voxel& s = m->voxels[v];
    if (consumed[v] & f.bit) {
        *rows = *per_row = 0;
        return;
    }
    if (!greedy) {
        consumed[v] |= f.bit;
        *rows = *per_row = 1;
        return;
    }
    int n_max = side_along(m, f.row), r_max = side_along(m, f.step);
    if (alike && alike->max_side > 0) n_max = std::min(n_max, alike->max_side), r_max = std::min(r_max, alike->max_side);
    int n = 0, r = 0;
    for (; r < r_max; r++) {
        const int limit = r == 0 ? n_max : n;
        int i = 0;
        for (; i < limit; i++) {
            const int32_t w = find_voxel(m, s.x + f.row[0] * i + f.step[0] * r, s.y + f.row[1] * i + f.step[1] * r,
                                         s.z + f.row[2] * i + f.step[2] * r);
            if (w < 0 || !(m->voxels[w].visfaces & f.bit) || !joins(f.bit, s.color, m->voxels[w].color, merge, alike) ||
                (consumed[w] & f.bit))
                break;
            consumed[w] |= f.bit;
        }
        if (r == 0) {
            n = i;
        } else if (i < n) {
            for (int k = 0; k < i; k++) {
                const int32_t w = find_voxel(m, s.x + f.row[0] * k + f.step[0] * r, s.y + f.row[1] * k + f.step[1] * r,
                                             s.z + f.row[2] * k + f.step[2] * r);
                consumed[w] &= (uint8_t)~f.bit;
            }
            break;
        }
    }
    *rows = r;
    *per_row = n;
}

// The quad of a merged rectangle in world axes (x, height, file y), wound counter-clockwise
// seen from outside.
void face_quad_corners(const Kv6Voxel& s, const face_rule& f, int rows, int per_row, int16_t q[12]) {
    // Box corners: the voxel's cell, grown along the row and step directions.
    int lo[3] = {s.x, s.y, s.z}, hi[3] = {s.x + 1, s.y + 1, s.z + 1};
    for (int a = 0; a < 3; a++) {
        const int grow = f.row[a] * (per_row - 1) + f.step[a] * (rows - 1);
        if (grow > 0) hi[a] += grow;
        if (grow < 0) lo[a] += grow;
    }
    static const uint8_t corners[6][4][3] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
    };
    // World axis w takes model axis: x <- x, y <- height, z <- file y.
    const int world_lo[3] = {lo[0], lo[2], lo[1]}, world_hi[3] = {hi[0], hi[2], hi[1]};
    for (int c = 0; c < 4; c++)
        for (int a = 0; a < 3; a++)
            q[c * 3 + a] = (int16_t)(corners[f.cube_face][c][a] ? world_hi[a] : world_lo[a]);
}
void add_face_quad(tesselator* t, const Kv6Voxel& s, const face_rule& f, int rows, int per_row) {
    int16_t q[12];
    face_quad_corners(s, f, rows, per_row, q);
    tesselator_add_quad(t, q);
}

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

// Far away, where a voxel is about a pixel, whole faces of one colour, lit as flat faces.
void build_far_faces(Kv6Model* m) {
    tesselator_create(&m->faces_far_main, 1);
    tesselator_create(&m->faces_far_team, 1);
    kv6_build_polygons(m, true, &m->faces_far_main, &m->faces_far_team, KV6_MERGE_FLAT);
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
        kv6_build_points(m, &m->points_main, &m->points_team);
        upload_points(&m->mesh_main, m->points_main);
        upload_points(&m->mesh_team, m->points_team);
        if (voxel_shader == -1) create_voxel_shader();
        return;
    }
    mesh_buffer_create(&m->mesh_main, 1, 1);
    mesh_buffer_create(&m->mesh_team, 1, 1);
    tesselator main_faces, team_faces;
    tesselator_create(&main_faces, 1);
    tesselator_create(&team_faces, 1);
    kv6_build_polygons(m, settings.greedy_meshing != 0, &main_faces, &team_faces);
    mesh_buffer_upload_tesselator(&m->mesh_main, &main_faces);
    mesh_buffer_upload_tesselator(&m->mesh_team, &team_faces);
    if (settings.greedy_meshing) {
        m->faces_main = main_faces;
        m->faces_team = team_faces;
        build_far_faces(m);
        return;
    }
    // Faces of one colour and one normal light alike: joined they draw the same picture
    // as one quad per face, in fewer corners.
    tesselator_free(&main_faces);
    tesselator_free(&team_faces);
    tesselator_create(&m->faces_main, 1);
    tesselator_create(&m->faces_team, 1);
    kv6_build_polygons(m, true, &m->faces_main, &m->faces_team, KV6_MERGE_NORMAL);
    build_far_faces(m);
    m->shades = kv6_face_shades(m);
    if (m->shades.size() > UINT16_MAX) m->shades.clear();  // beyond what the classes count: never joined
    kv6_build_sheets(m, m->shades.data(), m->shades.size(), KV6_SHEET_SIDE_MAX, &m->sheets);
    for (uint64_t shade : m->shades) {
        const face_rule* f = FACES;
        while (f->bit != (uint8_t)(shade >> 32)) f++;
        const uint32_t rgba = face_rgba(m, (uint32_t)shade, *f);
        int8_t n[3];
        gl_normal_of((uint32_t)shade, n);
        const float len = std::sqrt(float(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
        for (int c = 0; c < 3; c++) m->shade_looks.push_back((rgba >> (8 * c) & 0xFF) / 255.0f);
        for (int a = 0; a < 3; a++) m->shade_looks.push_back(len > 0 ? n[a] / len : 0);
    }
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
    matrix_scale(matrix_model, m->scale);
    matrix_translate(matrix_model, -m->xpiv, -m->zpiv, -m->ypiv);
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
    const float* look = m->shade_looks.data();
    for (size_t i = 0; i < m->shades.size(); i++, look += 6, out += 3) {
        const uint32_t color = (uint32_t)m->shades[i];
        const float* constant = is_team_voxel(color) ? team_color : m->colorize ? m->tint : nullptr;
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
    if (!batch_eye.light_here || !model_join_alike || m->shades.empty()) return nullptr;
    static std::vector<uint16_t> classes;
    struct look {
        uint8_t face;
        bool team;
        float lit[3];
        uint16_t shade;
    };
    static std::vector<look> looks;
    static std::vector<float> lit;
    classes.resize(m->shades.size());
    lit.resize(m->shades.size() * 3);
    shades_lit(m, place, light, team_color, lit.data());
    looks.clear();
    for (size_t i = 0; i < m->shades.size(); i++) {
        look l = {(uint8_t)(m->shades[i] >> 32), is_team_voxel((uint32_t)m->shades[i]), {lit[i * 3], lit[i * 3 + 1], lit[i * 3 + 2]},
                  (uint16_t)i};
        size_t k = 0;
        while (k < looks.size() && !(looks[k].face == l.face && looks[k].team == l.team && memcmp(looks[k].lit, l.lit, sizeof l.lit) == 0))
            k++;
        if (k == looks.size()) looks.push_back(l);
        classes[i] = looks[k].shade;
    }
    if (looks.size() == m->shades.size()) return nullptr;  // every shade apart: the faces as built
    // A joined rectangle takes the fog of one corner, where its parts each had their own:
    // it stays small enough for that to move its colour by under 2 of 255 (rounded, at
    // most 2), also between black and a white fog.
    int max_side = 0;
    if (batch_eye.fog_here) {
        const float voxel = column_length(place, 0);
        const float reach = 1.9f / 255 / batch_eye.fog_per_block / std::sqrt(2.0f);  // world units along a side
        max_side = voxel > 0 ? std::max(1, (int)(reach / voxel)) : 1;
        if (max_side >= std::max({m->xsiz, m->ysiz, m->zsiz})) max_side = 0;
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
    const kv6_alike alike = {m->shades.data(), j->classes.data(), j->classes.size(), max_side};
    kv6_build_polygons(m, true, &j->main, &j->team, KV6_MERGE_NORMAL, &alike);
    j->fewer = j->main.quad_count + j->team.quad_count < m->faces_main.quad_count + m->faces_team.quad_count;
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
    const kv6_sheets& sh = m->sheets;
    if (!model_sheets || !batch_eye.light_here || sh.sheets.empty()) return false;
    // However they fall into rows, the sheets need no more rows than their heights.
    if (atlas.y + atlas.row + sh.height_sum > SHEET_ATLAS_H_MAX) return false;
    static std::vector<float> lit;
    lit.resize(m->shades.size() * 3);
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
    matrix_scale(place, m->scale);
    matrix_translate(place, -m->xpiv, -m->zpiv, -m->ypiv);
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
                     m->faces_far_main.vertices;
    float c[3];
    team_rgb(team, c);
    const tesselator* main = &m->faces_main;
    const tesselator* team_faces = &m->faces_team;
    if (far) {
        main = &m->faces_far_main, team_faces = &m->faces_far_team;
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
    return focal * 1.414f * m->scale * stretch;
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
    const float half = m->scale * 0.5f;
    uint32_t tint = 0;
    if (m->colorize)
        tint = tesselator_rgba((uint32_t)(m->tint[0] * 255), (uint32_t)(m->tint[1] * 255), (uint32_t)(m->tint[2] * 255), 255);
    point_batch_add(b, m->points_main, matrix_model, eye, half, m->colorize ? &tint : nullptr);
    const uint32_t team_color = team_rgba(team);
    point_batch_add(b, m->points_team, matrix_model, eye, half, &team_color);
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

const float (&kv6_normals)[256][3] = normals_storage.v;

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
        kv6_load(e.model, file_asset(e.path).c_str(), e.scale);
        if (e.model == &model_block) model_block.colorize = 1;
    }
    // Table order is the order the limits are applied in: body parts, then the tools.
    for (const model_table_entry& e : model_table)
        if (e.size_limit > 0) kv6_check_size(e.model, e.size_limit);
    config_model_discard_hook = model_release_all;
}

void model_release_all() {
    for (const model_table_entry& e : model_table)
        if (e.model->built) kv6_release(e.model);
}

bool kv6_parse(Kv6Model* m, const void* data, size_t size, float scale, const char* name) {
    *m = Kv6Model{};
    m->scale = scale;
    m->tint[0] = m->tint[1] = m->tint[2] = 1;
    const uint8_t* b = (const uint8_t*)data;
    if (size < 4 || read_u32(b) != KV6_MAGIC) return reject(m, name, "Data not in kv6 format");
    if (size < KV6_HEADER) return reject(m, name, "kv6 header cut short");
    const uint32_t xsiz = read_u32(b + 4) & 0xFFFF, ysiz = read_u32(b + 8) & 0xFFFF, zsiz = read_u32(b + 12) & 0xFFFF;
    const float xpiv = read_f32(b + 16), ypiv = read_f32(b + 20), zpiv = read_f32(b + 24);
    const uint64_t numvoxs = read_u32(b + 28);
    if (xsiz > KV6_SIDE_MAX || ysiz > KV6_SIDE_MAX || zsiz > KV6_SIDE_MAX)
        return reject(m, name, "kv6 model larger than 32767 voxels on a side");
    if (!std::isfinite(xpiv) || !std::isfinite(ypiv) || !std::isfinite(zpiv))
        return reject(m, name, "kv6 pivot is not a number");
    // Every length in 64 bits, against what the file holds, before anything is read.
    const uint64_t voxel_bytes = numvoxs * 8;
    const uint64_t column_bytes = uint64_t(xsiz) * 4 + uint64_t(xsiz) * ysiz * 2;
    if (KV6_HEADER + voxel_bytes + column_bytes > size) return reject(m, name, "kv6 file shorter than its counts");
    const uint8_t* columns = b + KV6_HEADER + voxel_bytes + uint64_t(xsiz) * 4;
    uint64_t sum = 0;
    for (uint64_t c = 0; c < uint64_t(xsiz) * ysiz; c++) sum += read_u16(columns + c * 2);
    if (sum != numvoxs) return reject(m, name, "kv6 column counts do not add up to its voxels");

    Kv6Voxel* voxels = nullptr;
    if (numvoxs) {
        voxels = (Kv6Voxel*)malloc(numvoxs * sizeof(Kv6Voxel));
        if (!voxels) log_alloc_failed("kv6_load", __LINE__);
    }
    const uint8_t* v = b + KV6_HEADER;
    for (uint64_t i = 0; i < numvoxs; i++, v += 8) {
        const uint16_t z = read_u16(v + 4);
        if (z >= zsiz) {
            free(voxels);
            return reject(m, name, "kv6 voxel below the model's height");
        }
        voxels[i] = {0, 0, (uint16_t)(zsiz - 1 - z), v[6], v[0] | v[1] << 8 | v[2] << 16 | (uint32_t)v[7] << 24};
    }
    uint64_t next = 0;
    for (uint32_t x = 0; x < xsiz; x++)
        for (uint32_t y = 0; y < ysiz; y++)
            for (uint16_t n = read_u16(columns + (uint64_t(x) * ysiz + y) * 2); n > 0; n--, next++) {
                voxels[next].x = (uint16_t)x;
                voxels[next].y = (uint16_t)y;
            }
    // Lookups bisect in file order; a column written in another order is put right.
    if (!std::is_sorted(voxels, voxels + numvoxs, voxel_before)) std::stable_sort(voxels, voxels + numvoxs, voxel_before);
    m->xsiz = (uint16_t)xsiz, m->ysiz = (uint16_t)ysiz, m->zsiz = (uint16_t)zsiz;
    m->xpiv = xpiv, m->ypiv = ypiv, m->zpiv = (float)zsiz - zpiv;
    m->voxels = voxels;
    m->voxel_count = (int32_t)numvoxs;
    return true;
}

void kv6_load(Kv6Model* m, const char* path, float scale) {
    size_t size = 0;
    char* data = file_try_load(path, &size, KV6_FILE_MAX);
    if (!data) {
        // The asset rule: the program does not run without its models.
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    kv6_parse(m, data, size, scale, path);
    free(data);
}

void kv6_check_size(Kv6Model* m, float limit) {
    const int side = std::max({m->xsiz, m->ysiz, m->zsiz});
    if (side * m->scale > limit) {
        log_error("Model dimensions too large");
        m->voxel_count = 0;
    }
}

void kv6_free(Kv6Model* m) { make_empty(m); }

std::vector<uint8_t> kv6_encode(uint16_t xsiz, uint16_t ysiz, uint16_t zsiz, float xpiv, float ypiv,
                                float zpiv_from_top, const std::vector<Kv6Voxel>& voxels) {
    std::vector<Kv6Voxel> sorted(voxels);
    std::sort(sorted.begin(), sorted.end(), voxel_before);
    Kv6Model grid{};
    grid.xsiz = xsiz, grid.ysiz = ysiz, grid.zsiz = zsiz;
    grid.voxels = sorted.data();
    grid.voxel_count = (int32_t)sorted.size();
    auto filled = [&](int x, int y, int z) { return find_voxel(&grid, x, y, z) >= 0; };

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
        int best = 255;
        float best_dot = -2;
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (len > 0) {
            for (int i = 0; i < 256; i++) {
                const float d = (kv6_normals[i][0] * n[0] + kv6_normals[i][1] * n[1] + kv6_normals[i][2] * n[2]) / len;
                if (d > best_dot) best_dot = d, best = i;
            }
        }
        out.push_back(blue_of(v.color));
        out.push_back(green_of(v.color));
        out.push_back(red_of(v.color));
        out.push_back(0);
        u16((uint16_t)(zsiz - 1 - v.z));
        out.push_back(mask);
        out.push_back((uint8_t)best);
    }
    std::vector<uint32_t> per_x(xsiz, 0);
    std::vector<uint16_t> per_column(size_t(xsiz) * ysiz, 0);
    for (const Kv6Voxel& v : sorted) {
        per_x[v.x]++;
        per_column[size_t(v.x) * ysiz + v.y]++;
    }
    for (uint32_t c : per_x) u32(c);
    for (uint16_t c : per_column) u16(c);
    return out;
}

void kv6_build_polygons(const Kv6Model* m, bool greedy, tesselator* main, tesselator* team, kv6_merge merge,
                        const kv6_alike* alike) {
    if (m->voxel_count <= 0) return;
    uint8_t* consumed = (uint8_t*)calloc((size_t)m->voxel_count, 1);
    CHECK_ALLOCATION_ERROR(consumed);
    for (int32_t i = 0; i < m->voxel_count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        tesselator* t = is_team_voxel(v.color) ? team : main;
        int8_t n[3];
        gl_normal_of(v.color, n);
        tesselator_set_normal(t, n[0], n[1], n[2]);
        for (const face_rule& f : FACES) {
            if (!(v.visfaces & f.bit)) continue;
            int rows, per_row;
            merge_face(m, i, consumed, f, greedy, merge, merge == KV6_MERGE_NORMAL ? alike : nullptr, &rows, &per_row);
            if (rows == 0 || per_row == 0) continue;  // taken by an earlier rectangle
            if (merge == KV6_MERGE_FLAT) tesselator_set_normal(t, f.normal[0], f.normal[1], f.normal[2]);
            tesselator_set_color(t, face_rgba(m, v.color, f));
            add_face_quad(t, v, f, rows, per_row);
        }
    }
    free(consumed);
}

void kv6_build_points(const Kv6Model* m, kv6_points* main, kv6_points* team) {
    for (int32_t i = 0; i < m->voxel_count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        kv6_points* p = is_team_voxel(v.color) ? team : main;
        p->positions.push_back((v.x - m->xpiv + 0.5f) * m->scale);
        p->positions.push_back((v.z - m->zpiv + 0.5f) * m->scale);
        p->positions.push_back((v.y - m->ypiv + 0.5f) * m->scale);
        p->colors.push_back(tesselator_rgba(red_of(v.color), green_of(v.color), blue_of(v.color), 255));
        int8_t n[3];
        gl_normal_of(v.color, n);
        p->normals.insert(p->normals.end(), n, n + 3);
        p->faces.push_back(v.visfaces);
    }
}

std::vector<uint64_t> kv6_face_shades(const Kv6Model* m) {
    std::vector<uint64_t> shades;
    for (int32_t i = 0; i < m->voxel_count; i++)
        for (const face_rule& f : FACES)
            if (m->voxels[i].visfaces & f.bit) shades.push_back(uint64_t(f.bit) << 32 | m->voxels[i].color);
    std::sort(shades.begin(), shades.end());
    shades.erase(std::unique(shades.begin(), shades.end()), shades.end());
    return shades;
}

void kv6_build_sheets(const Kv6Model* m, const uint64_t* shades, size_t shade_count, int max_side, kv6_sheets* out) {
    *out = kv6_sheets{};
    if (m->voxel_count <= 0 || shade_count > UINT16_MAX) return;
    const kv6_alike cap = {nullptr, nullptr, 0, std::clamp(max_side, 1, KV6_SHEET_SIDE_MAX)};
    std::vector<uint8_t> consumed((size_t)m->voxel_count, 0);
    for (int32_t i = 0; i < m->voxel_count; i++) {
        const Kv6Voxel& v = m->voxels[i];
        for (const face_rule& f : FACES) {
            if (!(v.visfaces & f.bit)) continue;
            int rows, per_row;
            merge_face(m, i, consumed.data(), f, true, KV6_MERGE_SHAPE, &cap, &rows, &per_row);
            if (rows == 0 || per_row == 0) continue;
            kv6_sheet sheet = {};
            face_quad_corners(v, f, rows, per_row, sheet.corners);
            sheet.w = (uint16_t)per_row, sheet.h = (uint16_t)rows;
            sheet.first = (uint32_t)out->texels.size();
            // A corner's place along the row and step, from the first face's edge; model
            // axes x, file y, height sit at world axes 0, 2, 1.
            const int world_axis[3] = {0, 2, 1};
            const int at[3] = {v.x, v.y, v.z};
            auto along = [&](const int dir[3], const int16_t* corner) {
                for (int a = 0; a < 3; a++)
                    if (dir[a]) return dir[a] > 0 ? corner[world_axis[a]] - at[a] : at[a] + 1 - corner[world_axis[a]];
                return 0;
            };
            for (int c = 0; c < 4; c++) {
                sheet.corner_uv[c][0] = (uint16_t)along(f.row, &sheet.corners[c * 3]);
                sheet.corner_uv[c][1] = (uint16_t)along(f.step, &sheet.corners[c * 3]);
            }
            for (int r = 0; r < rows; r++)
                for (int n = 0; n < per_row; n++) {
                    const int32_t w = find_voxel(m, v.x + f.row[0] * n + f.step[0] * r, v.y + f.row[1] * n + f.step[1] * r,
                                                 v.z + f.row[2] * n + f.step[2] * r);
                    const long shade = shade_index(shades, shade_count, f.bit, m->voxels[w].color);
                    if (shade < 0) {
                        *out = kv6_sheets{};
                        return;
                    }
                    out->texels.push_back((uint16_t)shade);
                }
            out->sheets.push_back(sheet);
        }
    }
    // Lying down (no higher than wide) and tallest first, the sheets fill the rows of a
    // frame's texture with little room left between them.
    for (kv6_sheet& sheet : out->sheets) {
        if (sheet.h <= sheet.w) continue;
        std::vector<uint16_t> turned(size_t(sheet.w) * sheet.h);
        for (int j = 0; j < sheet.h; j++)
            for (int i = 0; i < sheet.w; i++) turned[size_t(i) * sheet.h + j] = out->texels[sheet.first + size_t(j) * sheet.w + i];
        std::copy(turned.begin(), turned.end(), out->texels.begin() + sheet.first);
        std::swap(sheet.w, sheet.h);
        for (auto& uv : sheet.corner_uv) std::swap(uv[0], uv[1]);
    }
    std::stable_sort(out->sheets.begin(), out->sheets.end(), [](const kv6_sheet& a, const kv6_sheet& b) { return a.h > b.h; });
    for (const kv6_sheet& sheet : out->sheets) out->height_sum += sheet.h;
}

void kv6_draw(Kv6Model* m, int team) {
    if (!m || m->voxel_count <= 0) return;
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
    for (tesselator* t : {&m->faces_main, &m->faces_team, &m->faces_far_main, &m->faces_far_team}) {
        tesselator_free(t);
        *t = tesselator{};
    }
    m->points_main = m->points_team = kv6_points{};
    for (kv6_joined_faces& j : m->joined) {
        tesselator_free(&j.main);
        tesselator_free(&j.team);
    }
    m->joined.clear();
    m->shades.clear();
    m->sheets = kv6_sheets{};
    m->shade_looks.clear();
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
