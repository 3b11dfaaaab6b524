// Point sprites: the checked point program (or fixed-function points where it does not
// build), one model's points drawn alone, and the batch's points collected by their size on
// screen, the voxels on a model's far side left out.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "config.h"
#include "log.h"
#include "matrix.h"
#include "model.h"
#include "model/model_internal.h"
#include "player.h"
#include "render.h"

namespace {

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

// Points as wide as a voxel seen from the camera: the focal length in pixels times the
// voxel's size in the model matrix.
float point_size(const Kv6Model* m) {
    const float focal = settings.yres * matrix_projection[1][1] / 2;
    const float stretch =
        (model_column_length(matrix_model, 0) + model_column_length(matrix_model, 1) + model_column_length(matrix_model, 2)) / 3;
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
        model_lighting_on();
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
        model_lighting_off();
    }
    glColor3f(1, 1, 1);
}

uint32_t team_rgba(int team) {
    float c[3];
    model_team_rgb(team, c);
    return tesselator_rgba((uint32_t)(c[0] * 255), (uint32_t)(c[1] * 255), (uint32_t)(c[2] * 255), 255);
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

}  // namespace

void model_points_build(Kv6Model* m) {
    mesh_buffer_create(&m->mesh_main, 1, !m->colorize);
    mesh_buffer_create(&m->mesh_team, 1, 0);
    kv6_build_points(&m->shape, &m->meshes.points_main, &m->meshes.points_team);
    upload_points(&m->mesh_main, m->meshes.points_main);
    upload_points(&m->mesh_team, m->meshes.points_team);
    if (voxel_shader == -1) create_voxel_shader();
}

void model_points_draw(Kv6Model* m, int team) {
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

void model_points_batch(Kv6Model* m, int team) {
    const bool shader = voxel_shader > 0;
    GLfloat light[8] = {};
    if (!shader) model_light0_get(light);
    point_bucket& b = point_bucket_for(point_size(m), light, shader);
    // The eye in the points' units (pivot and scale are in them), to leave out the voxels
    // on the far side.
    mat4 inverse;
    glm_mat4_inv(matrix_model, inverse);
    float eye_model[3];
    const float* at = model_batch_eye.eye;
    for (int r = 0; r < 3; r++) eye_model[r] = inverse[0][r] * at[0] + inverse[1][r] * at[1] + inverse[2][r] * at[2] + inverse[3][r];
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

void model_points_batch_draw() {
    bool any = false;
    for (const point_bucket& b : point_batch) any = any || b.count;
    if (!any) return;
    const bool shader = voxel_shader > 0;
    GLfloat light[8];
    if (!shader) model_light0_get(light);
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
        if (!shader) model_light0_set(b.light);
        glVertexPointer(3, GL_FLOAT, 0, b.positions.data());
        glNormalPointer(GL_FLOAT, 0, b.normals.data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, b.colors.data());
        glDrawArrays(GL_POINTS, 0, (GLsizei)b.count);
        b.count = 0;
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    if (point_batch.size() > MODEL_BATCH_BUCKETS_KEPT) point_batch.resize(MODEL_BATCH_BUCKETS_KEPT);
    if (!shader) model_light0_set(light);
    points_off(shader);
    matrix_pop(matrix_model);
    matrix_upload();
}

bool model_point_shader_ready() { return voxel_shader > 0; }

void model_point_shader_retry(const char* vertex, const char* fragment) {
    if (voxel_shader > 0) glDeleteProgram((GLuint)voxel_shader);
    voxel_shader = -1;
    vertex_source = vertex ? vertex : VERTEX_SHADER;
    fragment_source = fragment ? fragment : FRAGMENT_SHADER;
}

