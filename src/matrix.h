// Matrices, the matrix stack and the camera. Three global column-major matrices feed
// GL (GL_MODELVIEW always gets matrix_view x matrix_model); an 8-slot stack saves and
// restores them; the camera state builds matrix_view; the frustum planes cull boxes.
// Main thread only; nothing here allocates.
#pragma once
#include <cglm/cglm.h>

extern mat4 matrix_projection;
extern mat4 matrix_view;
extern mat4 matrix_model;

// All operations post-multiply (m = m x T), angles in radians.
void matrix_identity(mat4 m);
void matrix_push(mat4 m);  // at depth 8 logs "Matrix stack overflow!" and does nothing
void matrix_pop(mat4 m);   // when empty logs "Matrix stack underflow!", m unchanged
int matrix_stack_depth();
void matrix_translate(mat4 m, float x, float y, float z);
void matrix_rotate(mat4 m, float angle, float x, float y, float z);
void matrix_scale3(mat4 m, float sx, float sy, float sz);
void matrix_scale(mat4 m, float s);
// Turns m so that its +x axis points along (x, y, z); a zero or broken vector turns nothing.
void matrix_point_at(mat4 m, float x, float y, float z);
void matrix_vector(mat4 m, vec4 v);  // v = m x v; callers divide by the resulting w
void matrix_upload();    // GL_MODELVIEW = matrix_view x matrix_model
void matrix_upload_p();  // GL_PROJECTION = matrix_projection

// Projections into matrix_projection (they do not upload).
constexpr float ZOOM_FOV = 0.8228485f;
// World: vertical fov camera_fov degrees (ZOOM_FOV while aiming down the sights),
// near 0.1, far render_distance + 64. A zero window height counts as one pixel.
void matrix_projection_world(float camera_fov, int xres, int yres, float render_distance,
                             bool aiming_down_sights);
// 2D overlay: pixels, origin bottom left; also sets matrix_view and matrix_model to identity.
void matrix_projection_overlay(int xres, int yres);
// In-game 3D overlay (tool icons): 70 degrees, near 0.1, far 128; also matrix_view = identity.
void matrix_projection_hud3d(int xres, int yres);

enum CameraMode {
    CAMERA_OVERVIEW = 0,
    CAMERA_FIRST_PERSON = 1,
    CAMERA_SPECTATOR = 2,
    CAMERA_THIRD_PERSON = 3,
    CAMERA_DEATH = 4,
};

extern vec3 camera_pos;        // eye, world coordinates (y up); starts (256, 60, 256)
extern float camera_yaw;       // radians; starts 2.04
extern float camera_tilt;      // radians from +y: 0 up, pi/2 level, pi down; starts 1.79
extern int camera_mode;        // CameraMode; starts CAMERA_SPECTATOR
extern int camera_target;      // player slot followed by spectator / third person
extern int camera_follow;      // non-zero: look through camera_target's eyes
extern float camera_distance;  // third-person distance behind the target
extern float camera_frustum[6][4];  // right, left, bottom, top, far, near; (a,b,c) unit

// (sin yaw sin tilt, cos tilt, cos yaw sin tilt)
void camera_direction(vec3 out);

// What the view needs to know about a player. The game layer installs the lookup;
// without one (or when it returns false) the modes that follow a player behave as
// if no player were there.
struct CameraSubject {
    bool alive;
    vec3 pos;
    vec3 orientation;
    vec3 orientation_smooth;
};
constexpr int CAMERA_LOCAL_PLAYER = -1;  // slot argument naming the local player
extern bool (*camera_subject)(int slot, CameraSubject* out);

// Builds matrix_view for camera_mode (the caller sets it to identity first). A look
// direction of zero length falls back to camera_direction, so the view never turns NaN.
void camera_apply();
// Planes from matrix_projection x matrix_view x matrix_model.
void frustum_update();
// Box [x-r, x+r] x [y-r, y+h] x [z-r, z+r]: 0 = entirely outside, 2 = inside, 1 = partly.
int frustum_test_box(float x, float y, float z, float r, float h);
