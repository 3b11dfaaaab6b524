#include "player_model.h"

#include <GL/glew.h>

#include <cmath>

#include "config.h"
#include "matrix.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float VOXEL = 0.1f;  // model voxels per block
// Height of the body anchor (the neck) above a remote player's position.
constexpr float TORSO_HEIGHT = 0.85f;
constexpr float TORSO_HEIGHT_CROUCHED = 0.8f;
constexpr float CORPSE_LIFT = 0.25f;

// Model space after the facing turn: x to the side, y up, z forward.
struct Box {
    float lo[3], hi[3];
};
// A body part from its pivot and size in model-file voxels (x side, y forward, z up).
constexpr Box part(float px, float py, float pz, float sx, float sy, float sz) {
    return {{-px * VOXEL, -pz * VOXEL, -py * VOXEL}, {(sx - px) * VOXEL, (sz - pz) * VOXEL, (sy - py) * VOXEL}};
}
constexpr Box HEAD = part(2.5f, 2.5f, 0.5f, 6, 6, 6);
constexpr Box TORSO = part(3.5f, 1.5f, 9.5f, 8, 4, 9);
constexpr Box TORSO_CROUCHED = part(3.5f, 6.5f, 6.5f, 8, 8, 7);
constexpr Box LEG = part(1.0f, 1.5f, 12.0f, 3, 5, 12);
constexpr Box LEG_CROUCHED = part(1.0f, 1.5f, 7.0f, 3, 7, 8);
// Torso and leg widths and heights in voxels, for where the legs hang.
constexpr float TORSO_X = 8, LEG_X = 3, TORSO_Z = 9, TORSO_Z_CROUCHED = 7;
// Lying on the ground, head forward: the body, then the head at its end.
constexpr Box CORPSE = {{-0.4f, -0.3f, -1.3f}, {0.4f, 0.05f, 0.7f}};
constexpr Box CORPSE_HEAD = {{-0.3f, -0.3f, 0.7f}, {0.3f, 0.25f, 1.3f}};

// Faces keep their shape without lighting: lit from above, darker below.
constexpr float SHADE_TOP = 1.0f, SHADE_FRONT = 0.9f, SHADE_SIDE = 0.8f, SHADE_BOTTOM = 0.55f;
// Darker downwards, so that the parts of one colour stay apart.
constexpr float TORSO_TONE = 0.85f, LEG_TONE = 0.7f;

void draw_box(const Box& b, const uint8_t rgb[3], float tone) {
    matrix_upload();
    const float* l = b.lo;
    const float* h = b.hi;
    auto face = [&](float nx, float ny, float nz, float shade, const float (&v)[4][3]) {
        const float k = shade * tone / 255.0f;
        glColor3f(rgb[0] * k, rgb[1] * k, rgb[2] * k);
        glNormal3f(nx, ny, nz);
        for (const auto& p : v) glVertex3f(p[0], p[1], p[2]);
    };
    glBegin(GL_QUADS);
    face(0, 1, 0, SHADE_TOP, {{l[0], h[1], l[2]}, {l[0], h[1], h[2]}, {h[0], h[1], h[2]}, {h[0], h[1], l[2]}});
    face(0, -1, 0, SHADE_BOTTOM, {{l[0], l[1], l[2]}, {h[0], l[1], l[2]}, {h[0], l[1], h[2]}, {l[0], l[1], h[2]}});
    face(0, 0, 1, SHADE_FRONT, {{l[0], l[1], h[2]}, {h[0], l[1], h[2]}, {h[0], h[1], h[2]}, {l[0], h[1], h[2]}});
    face(0, 0, -1, SHADE_FRONT, {{l[0], l[1], l[2]}, {l[0], h[1], l[2]}, {h[0], h[1], l[2]}, {h[0], l[1], l[2]}});
    face(1, 0, 0, SHADE_SIDE, {{h[0], l[1], l[2]}, {h[0], h[1], l[2]}, {h[0], h[1], h[2]}, {h[0], l[1], h[2]}});
    face(-1, 0, 0, SHADE_SIDE, {{l[0], l[1], l[2]}, {l[0], l[1], h[2]}, {l[0], h[1], h[2]}, {l[0], h[1], l[2]}});
    glEnd();
}

// Turns matrix_model so that its +z axis points along v (a zero v keeps the turn as is).
void face_along(float x, float y, float z) {
    const float len = std::sqrt(x * x + y * y + z * z);
    if (len > 0) {
        x /= len, y /= len, z /= len;
        matrix_rotate(matrix_model, -std::atan2(z, x), 0, 1, 0);
        if (y != 0) matrix_rotate(matrix_model, std::asin(std::fmax(-1.0f, std::fmin(1.0f, y))), 0, 0, 1);
    }
    matrix_rotate(matrix_model, PI / 2, 0, 1, 0);
}

// The smoothed aim, or the last received one, or along +x.
Vec3 aim_of(const Player& p) {
    for (const Vec3& v : {p.orientation_smooth, p.orientation}) {
        const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        if (std::isfinite(len) && len > 1e-6f) return {v.x / len, v.y / len, v.z / len};
    }
    return {1, 0, 0};
}

void draw_legs(const uint8_t* rgb, bool crouched) {
    const float x = (TORSO_X - LEG_X) * VOXEL * 0.5f;
    const float y = crouched ? -TORSO_Z_CROUCHED * VOXEL * 0.6f : -TORSO_Z * VOXEL;
    const float z = crouched ? -TORSO_Z_CROUCHED * VOXEL * 0.75f : 0;
    for (float side : {1.0f, -1.0f}) {
        matrix_push(matrix_model);
        matrix_translate(matrix_model, side * x, y, z);
        draw_box(crouched ? LEG_CROUCHED : LEG, rgb, LEG_TONE);
        matrix_pop(matrix_model);
    }
}

bool seen_through_eyes(int slot) {
    return camera_follow && camera_target == slot &&
           (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON);
}

bool visible(const Player& p) {
    const float dx = camera_pos[0] - p.pos.x, dz = camera_pos[2] - p.pos.z;
    const float reach = settings.render_distance + 2;
    return dx * dx + dz * dz <= reach * reach && frustum_test_box(p.pos.x, p.pos.y, p.pos.z, 1, 2) != 0;
}

}  // namespace

void player_model_draw(const Player& p) {
    const uint8_t* rgb = team_color(p.team);
    static const uint8_t NO_TEAM[3] = {128, 128, 128};
    if (!rgb) rgb = NO_TEAM;
    const Vec3 d = aim_of(p);

    if (!p.alive) {
        matrix_push(matrix_model);
        matrix_translate(matrix_model, p.pos.x, p.pos.y + CORPSE_LIFT, p.pos.z);
        face_along(d.x, 0, d.z);
        draw_box(CORPSE, rgb, TORSO_TONE);
        draw_box(CORPSE_HEAD, rgb, 1);
        matrix_pop(matrix_model);
        return;
    }
    const bool crouched = p.input_keys & INPUT_CROUCH;
    const float anchor_y = p.pos.y + (crouched ? TORSO_HEIGHT_CROUCHED : TORSO_HEIGHT);

    matrix_push(matrix_model);
    matrix_translate(matrix_model, p.pos.x, anchor_y, p.pos.z);
    face_along(d.x, d.y, d.z);
    draw_box(HEAD, rgb, 1);
    matrix_pop(matrix_model);

    // Torso and legs follow the horizontal part of the aim only.
    matrix_push(matrix_model);
    matrix_translate(matrix_model, p.pos.x, anchor_y, p.pos.z);
    face_along(d.x, 0, d.z);
    draw_box(crouched ? TORSO_CROUCHED : TORSO, rgb, TORSO_TONE);
    draw_legs(rgb, crouched);
    matrix_pop(matrix_model);
}

void player_model_draw_players() {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        // The local player shows only to the orbit that follows its death: as its body.
        const bool local_shown = camera_mode == CAMERA_THIRD_PERSON;
        if (!p.connected || !player_team_playing(p.team) || seen_through_eyes(i)) continue;
        if (i == local_player.id && !local_shown) continue;
        if (visible(p)) player_model_draw(p);
    }
    matrix_upload();
}
