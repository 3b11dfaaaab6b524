/*
 * Keeps the projection, view and model matrices as shared globals, builds the view from the camera
 * state, loads the results into OpenGL's fixed-function matrices and culls boxes against the view
 * frustum. A frame sets a projection, then the view through camera_apply, and frustum_update
 * multiplies both with matrix_model into the planes that frustum_test_box reads. Changing any of
 * the three matrices leaves those planes stale until the next update.
 */
#include "matrix.h"

#include <GL/glew.h>

#include <cmath>

#include "log.h"

mat4 matrix_projection;
mat4 matrix_view;
mat4 matrix_model;

vec3 camera_pos = {256.0f, 60.0f, 256.0f};
float camera_yaw = 2.04f;
float camera_tilt = 1.79f;
int camera_mode = CAMERA_SPECTATOR;
int camera_target = 0;
int camera_follow = 0;
float camera_distance = 0.0f;
float camera_frustum[6][4];

// May stay null. When it is null or returns false, camera_apply never reads the subject and falls
// back to camera_yaw and camera_tilt.
bool (*camera_subject)(int slot, CameraSubject* out) = nullptr;

namespace {

// One stack serves every matrix, so pushes and pops must nest in strict last-in, first-out order,
// whichever matrix they name.
constexpr int STACK_SLOTS = 8;
mat4 stack_slot[STACK_SLOTS];
int stack_depth = 0;

// Vectors shorter than this are treated as having no direction.
constexpr float MIN_LENGTH = 1e-6f;

bool subject(int slot, CameraSubject* out) {
    return camera_subject && camera_subject(slot, out);
}

// Unit vector along dir, or camera_direction when dir has no usable length
// (a player record can hold a zero or non-finite orientation).
void direction_or_camera(const vec3 dir, vec3 out) {
    float len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (std::isfinite(len) && len > MIN_LENGTH) {
        for (int i = 0; i < 3; i++) out[i] = dir[i] / len;
    } else {
        camera_direction(out);
    }
}

// glm_lookat with up (0, 1, 0). A view straight up or down has no side vector for
// that up, so the horizontal yaw direction stands in for it instead of collapsing the view.
void look_at(const vec3 eye, const vec3 dir) {
    vec3 e = {eye[0], eye[1], eye[2]};
    vec3 centre = {eye[0] + dir[0], eye[1] + dir[1], eye[2] + dir[2]};
    vec3 up = {0.0f, 1.0f, 0.0f};
    float horizontal = std::sqrt(dir[0] * dir[0] + dir[2] * dir[2]);
    float len = std::sqrt(horizontal * horizontal + dir[1] * dir[1]);
    if (horizontal <= MIN_LENGTH * len) {
        // Looking down, the top of the screen points along the yaw; looking up, against it. Both
        // match the limit of a steep ordinary view, so the picture does not spin at the pole.
        float s = dir[1] < 0.0f ? 1.0f : -1.0f;
        up[0] = s * std::sin(camera_yaw);
        up[1] = 0.0f;
        up[2] = s * std::cos(camera_yaw);
    }
    glm_lookat(e, centre, up, matrix_view);
}

}  // namespace

void matrix_identity(mat4 m) { glm_mat4_identity(m); }

void matrix_push(mat4 m) {
    if (stack_depth >= STACK_SLOTS) {
        log_fatal("Matrix stack overflow!");
        return;
    }
    glm_mat4_copy(m, stack_slot[stack_depth++]);
}

void matrix_pop(mat4 m) {
    if (stack_depth <= 0) {
        log_fatal("Matrix stack underflow!");
        return;
    }
    glm_mat4_copy(stack_slot[--stack_depth], m);
}

int matrix_stack_depth() { return stack_depth; }

// Like the rotate and scale helpers, this multiplies on the right: the transform called last acts
// on vertices first.
void matrix_translate(mat4 m, float x, float y, float z) {
    vec3 v = {x, y, z};
    glm_translate(m, v);
}

void matrix_rotate(mat4 m, float angle, float x, float y, float z) {
    vec3 axis = {x, y, z};
    glm_rotate(m, angle, axis);
}

// Turns the local +x axis towards (x, y, z): the pitch about z acts first, then the heading about
// y. For (0, 1, 0) the heading is 0 and the pitch 90 degrees, taking +x to +y. A zero or
// non-finite vector leaves m unchanged.
void matrix_point_at(mat4 m, float x, float y, float z) {
    const float len = std::sqrt(x * x + y * y + z * z);
    if (!(len > 0) || !std::isfinite(len)) return;
    x /= len, y /= len, z /= len;
    matrix_rotate(m, -std::atan2(z, x), 0, 1, 0);
    // The clamp keeps a rounding excess past 1 from making asin return NaN.
    if (y != 0) matrix_rotate(m, std::asin(std::fmax(-1.0f, std::fmin(1.0f, y))), 0, 0, 1);
}

void matrix_scale3(mat4 m, float sx, float sy, float sz) {
    vec3 v = {sx, sy, sz};
    glm_scale(m, v);
}

void matrix_scale(mat4 m, float s) { glm_scale_uni(m, s); }

void matrix_vector(mat4 m, vec4 v) { glm_mat4_mulv(m, v, v); }

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&matrix_view[0][0]);
    glMultMatrixf(&matrix_model[0][0]);
}

void matrix_upload_p() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(&matrix_projection[0][0]);
}

static float aspect_of(int xres, int yres) {
    return float(xres > 0 ? xres : 1) / float(yres > 0 ? yres : 1);
}

void matrix_projection_world(float fov, int xres, int yres, float render_distance,
                             bool aiming_down_sights) {
    // fov is in degrees, whereas ZOOM_FOV is passed on as radians and replaces fov entirely.
    float fovy = aiming_down_sights ? ZOOM_FOV : fov * GLM_PIf / 180.0f;
    glm_perspective(fovy, aspect_of(xres, yres), 0.1f, render_distance + 64.0f,
                    matrix_projection);
}

void matrix_projection_overlay(int xres, int yres) {
    glm_ortho(0.0f, float(xres), 0.0f, float(yres), -1.0f, 1.0f, matrix_projection);
    glm_mat4_identity(matrix_view);
    glm_mat4_identity(matrix_model);
}

// Unlike the overlay projection, this leaves matrix_model as it was.
void matrix_projection_hud3d(int xres, int yres) {
    glm_perspective(1.2217305f, aspect_of(xres, yres), 0.1f, 128.0f, matrix_projection);
    glm_mat4_identity(matrix_view);
}

// Tilt is measured from straight up: 0 looks up, pi/2 level, pi down. Yaw 0 faces +z and pi/2
// faces +x. The result has unit length.
void camera_direction(vec3 out) {
    out[0] = std::sin(camera_yaw) * std::sin(camera_tilt);
    out[1] = std::cos(camera_tilt);
    out[2] = std::cos(camera_yaw) * std::sin(camera_tilt);
}

void camera_apply() {
    vec3 dir;
    CameraSubject s;
    switch (camera_mode) {
    case CAMERA_OVERVIEW:
        // Looks straight down with -z at the top of the screen. This multiplies onto matrix_view
        // instead of replacing it as look_at does, so the caller must reset it to identity first.
        matrix_rotate(matrix_view, GLM_PI_2f, 1.0f, 0.0f, 0.0f);
        matrix_translate(matrix_view, -camera_pos[0], -camera_pos[1], -camera_pos[2]);
        return;
    case CAMERA_FIRST_PERSON:
        camera_direction(dir);
        look_at(camera_pos, dir);
        return;
    case CAMERA_SPECTATOR:
    case CAMERA_THIRD_PERSON: {
        bool known = subject(camera_target, &s);
        // Only the direction comes from the followed subject; the eye stays at camera_pos.
        if (known && camera_follow && s.alive) {
            direction_or_camera(s.orientation_smooth, dir);
            look_at(camera_pos, dir);
        } else if (known && camera_mode == CAMERA_THIRD_PERSON) {
            camera_direction(dir);
            vec3 centre = {s.pos[0], s.pos[1] + (s.alive ? 0.0f : 1.0f), s.pos[2]};
            vec3 eye;
            // Backs away from the subject along the view: distance 5, direction (0, 0, 1) and
            // centre (10, 20, 30) put the eye at (10, 20, 25).
            for (int i = 0; i < 3; i++) eye[i] = centre[i] - camera_distance * dir[i];
            look_at(eye, dir);
        } else {
            camera_direction(dir);
            look_at(camera_pos, dir);
        }
        return;
    }
    case CAMERA_DEATH:
        if (subject(CAMERA_LOCAL_PLAYER, &s)) {
            direction_or_camera(s.orientation, dir);
        } else {
            camera_direction(dir);
        }
        look_at(camera_pos, dir);
        return;
    default:
        return;
    }
}

void frustum_update() {
    mat4 pv, m;
    glm_mat4_mul(matrix_projection, matrix_view, pv);
    glm_mat4_mul(pv, matrix_model, m);
    // Each plane is the matrix's fourth row plus or minus another row, in the order right, left,
    // bottom, top, far, near, with normals pointing inwards. As matrix_model is included, the
    // planes are in model space.
    static const int row_of[6] = {0, 0, 1, 1, 2, 2};
    static const float sign_of[6] = {-1.0f, 1.0f, 1.0f, -1.0f, -1.0f, 1.0f};
    for (int p = 0; p < 6; p++) {
        float* plane = camera_frustum[p];
        for (int c = 0; c < 4; c++) plane[c] = m[c][3] + sign_of[p] * m[c][row_of[p]];
        float len = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (len > 0.0f) {
            for (int c = 0; c < 4; c++) plane[c] /= len;
        }
    }
}

// The box spans r either side in x and z, but y - r to y + h vertically. Returns 0 when all
// corners lie behind one plane, 2 when all are inside every plane, otherwise 1. A box outside near
// a frustum edge can still give 1, so 1 means possibly visible.
int frustum_test_box(float x, float y, float z, float r, float h) {
    const float xs[2] = {x - r, x + r};
    const float ys[2] = {y - r, y + h};
    const float zs[2] = {z - r, z + r};
    int planes_inside = 0;
    for (const float* p : camera_frustum) {
        int corners = 0;
        for (float cx : xs)
            for (float cy : ys)
                for (float cz : zs)
                    if (p[0] * cx + p[1] * cy + p[2] * cz + p[3] > 0.0f) corners++;
        if (corners == 0) return 0;
        if (corners == 8) planes_inside++;
    }
    return planes_inside == 6 ? 2 : 1;
}
