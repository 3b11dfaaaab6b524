#include "player_model.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "clock.h"
#include "config.h"
#include "font.h"
#include "hitbox.h"
#include "matrix.h"
#include "model.h"
#include "render.h"

// The distance starts at the largest float, so the first hit found is nearer. The slot means
// nothing while the part is HITBOX_NONE.
player_target player_crosshair = {0, HITBOX_NONE, 3.4028235e38f};

namespace {

constexpr float DEG = 3.14159265358979f / 180;
constexpr float BODY_VOXEL = 0.1f;  // body parts
constexpr float TOOL_VOXEL = 0.05f;
// Height of the neck above the eye (the physics body position).
constexpr float TORSO_HEIGHT_REMOTE = 0.85f, TORSO_HEIGHT_REMOTE_CROUCHED = 0.8f;
constexpr float TORSO_HEIGHT_LOCAL = 1.1f, TORSO_HEIGHT_LOCAL_CROUCHED = 1.05f;
// Walk phase length, seconds.
constexpr float STEP_TIME = 0.5f, STEP_TIME_SPRINT = 0.3846154f;
constexpr float TOOL_RAISE_TIME = 0.5f;
// As long as PLAYER_TOOL_DRAW: the new tool appears just when tool_used_at is reached, and the
// raising tilt starts from there.
constexpr float TOOL_SWITCH_HIDE = 0.3f;

// Rounds down, so negative input also lands between 0 and 1: -0.25 gives 0.75.
float frac(float x) { return x - std::floor(x); }
// For w from 0 to 1 this runs from -1 up to 1 at 0.5 and back to -1.
float triangle(float w) { return w < 0.5f ? 4 * w - 1 : 3 - 4 * w; }
bool finite3(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
float length3(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The models' forward axis (file +y, world +z) onto the facing.
void face(float x, float y, float z) {
    matrix_point_at(matrix_model, x, y, z);
    matrix_rotate(matrix_model, 90 * DEG, 0, 1, 0);
}

// Everything the placement of one player's parts depends on, made finite.
struct Pose {
    Vec3 anchor;  // the neck
    Vec3 d;       // unit aim
    float head_scale;
    bool crouch, sprint;
    float walk_phase;       // -1..1
    float forward, sideways;  // speeds relative to the aim, x 4
};

// Prefers the eased aim, then the raw one, then +x, so callers get a usable direction whatever the
// slot holds. Dividing by the length matters because player_smooth_remote_aim does not keep its
// result at unit length.
Vec3 unit_aim(const Player& p) {
    for (const Vec3& v : {p.orientation_smooth, p.orientation}) {
        const float len = length3(v);
        // The length is checked as well, because finite components can still overflow when
        // squared.
        if (finite3(v) && std::isfinite(len) && len > 1e-6f) return {v.x / len, v.y / len, v.z / len};
    }
    return {1, 0, 0};
}

Pose pose_of(const Player& p, float torso_height_standing, float torso_height_crouched, float now) {
    Pose s;
    s.crouch = p.input_keys & INPUT_CROUCH;
    s.sprint = p.input_keys & INPUT_SPRINT;
    s.anchor = {p.eye.x, p.eye.y + (s.crouch ? torso_height_crouched : torso_height_standing), p.eye.z};
    s.d = unit_aim(p);
    const float l = length3(p.orientation);
    // The raw aim's length sizes the head, so a unit aim gives the normal size; a vanishing or
    // non-finite length falls back to 1.
    s.head_scale = std::isfinite(l) && l > 1e-3f ? l : 1;
    const float step = s.sprint ? STEP_TIME_SPRINT : STEP_TIME;
    // Runs from -1 at the start of a step to 1 at its end: 0.125 s into a 0.5 s step gives -0.5.
    float phase = 2 * (now - p.walk_anim_time) / step - 1;
    if (!std::isfinite(phase)) phase = 0;
    // Alternate steps run backwards, so one that ends at 1 is followed by one that starts at 1 and
    // the legs do not jump.
    s.walk_phase = p.walk_anim_phase ? phase : -phase;
    // Speeds along the horizontal aim and across it; nothing to split for a vertical aim.
    s.forward = s.sideways = 0;
    const float ux = p.orientation.x, uz = p.orientation.z, ul = std::sqrt(ux * ux + uz * uz);
    const Vec3 v = finite3(p.velocity) ? p.velocity : Vec3{0, 0, 0};
    if (std::isfinite(ul) && ul > 1e-6f) {
        const float nx = ux / ul, nz = uz / ul;
        // The velocity is projected onto the aim and onto its perpendicular. Facing +x, a velocity
        // of (0.25, 0, 0) gives forward 1 and sideways 0, while (0, 0, 0.25) gives the reverse.
        s.forward = (v.x * nx + v.z * nz) * 4;
        s.sideways = (v.z * nx - v.x * nz) * 4;
    }
    return s;
}

// The block a coordinate lies in; far off the map stays far off without overflowing.
int block_of(float v) { return (int)std::fmax(-1e6f, std::fmin(1e6f, std::floor(v))); }

bool is_local(int slot) { return slot == local_player.id; }

// True for the local player in first person and for the player a spectator or third-person camera
// is following. player_draw then leaves out the body, which would otherwise surround the camera.
bool through_eyes(int slot) {
    if (is_local(slot) && camera_mode == CAMERA_FIRST_PERSON) return true;
    return camera_follow && camera_target == slot && (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON);
}

void draw_part(Kv6Model* m, int team) {
    matrix_upload();
    kv6_draw(m, team);
}

// The legs from the torso's transform, swinging with the walk.
void leg_offset(const Pose& s, int torso_x, int torso_z, int leg_x, float side) {
    // Moves each leg outwards until its side lines up with the torso's: a torso 8 voxels wide with
    // a leg of 3 gives 0.25 blocks to either side.
    const float x = side * (torso_x - leg_x) * BODY_VOXEL * 0.5f;
    if (s.crouch)
        matrix_translate(matrix_model, x, -torso_z * BODY_VOXEL * 0.6f, -torso_z * BODY_VOXEL * 0.75f);
    else
        matrix_translate(matrix_model, x, -torso_z * BODY_VOXEL, 0);
    // The sign differs between the legs, so one goes forward while the other goes back. With
    // walk_phase and forward both at 1 the angle is 45 degrees.
    const float swing = side * 45;
    matrix_rotate(matrix_model, s.walk_phase * swing * s.forward * DEG, 1, 0, 0);
    matrix_rotate(matrix_model, s.walk_phase * swing * s.sideways * DEG, 0, 0, 1);
}

void draw_body(const Player& p, int slot, const Pose& s) {
    const int team = p.team;
    const Vec3 a = s.anchor, d = s.d;

    matrix_push(matrix_model);
    matrix_translate(matrix_model, a.x, a.y, a.z);
    matrix_translate(matrix_model, 0, (s.head_scale * 0.1f - 0.1f) * model_playerhead.shape.zpiv, 0);
    matrix_scale(matrix_model, s.head_scale);
    face(d.x, d.y, d.z);
    draw_part(&model_playerhead, team);
    matrix_pop(matrix_model);

    Kv6Model* torso = s.crouch ? &model_playertorsoc : &model_playertorso;
    matrix_push(matrix_model);
    matrix_translate(matrix_model, a.x, a.y, a.z);
    face(d.x, 0, d.z);
    draw_part(torso, team);
    matrix_pop(matrix_model);

    const CtfState& ctf = gamestate.ctf;
    int carried = -1;
    for (int t = 0; t < 2; t++)
        if ((ctf.intel_flags & (1 << t)) && ctf.intel[t].carrier == slot) carried = t;
    if (gamestate.mode == GAMEMODE_CTF && carried >= 0 && model_intel.shape.scale > 0) {
        const float ts = torso->shape.scale, k = s.crouch ? 0.125f : 0.25f;
        matrix_push(matrix_model);
        matrix_translate(matrix_model, a.x, a.y, a.z);
        matrix_point_at(matrix_model, -d.z, 0, d.x);  // across the facing: on the back
        const Kv6Shape &t = torso->shape, &intel = model_intel.shape;
        matrix_translate(matrix_model, (t.xsiz - intel.xsiz) * 0.5f * ts, (t.ypiv + intel.ypiv) * ts,
                         -((t.zpiv - t.zsiz * 0.5f) + intel.zsiz * k) * ts);
        matrix_scale(matrix_model, ts / model_intel.shape.scale);
        if (s.crouch) matrix_rotate(matrix_model, -45 * DEG, 1, 0, 0);
        draw_part(&model_intel, carried);
        matrix_pop(matrix_model);
    }

    Kv6Model* leg = s.crouch ? &model_playerlegc : &model_playerleg;
    for (float side : {1.0f, -1.0f}) {
        matrix_push(matrix_model);
        matrix_translate(matrix_model, a.x, a.y, a.z);
        face(d.x, 0, d.z);
        leg_offset(s, torso->shape.xsiz, torso->shape.zsiz, leg->shape.xsiz, side);
        draw_part(leg, team);
        matrix_pop(matrix_model);
    }
}

// Recoil, digging and the pulled grenade move the first-person tool, once it is raised.
Vec3 first_person_offset(const Player& p, float now) {
    Vec3 o = {0, 0, 0};
    // Also covers a tool that is still being drawn, since tool_used_at then lies in the future and
    // the difference is negative.
    if (now - p.tool_used_at < TOOL_RAISE_TIME) return o;
    if (p.tool == TOOL_GUN) {
        static const float KICK[WEAPON_COUNT] = {0.3f, 0.125f, 0.75f};
        const float delay = player_weapon_delay(p.weapon);
        const float t = now - local_player.last_shot_time;
        // The weapon is checked before it indexes KICK. The kick is strongest at the shot and
        // fades evenly over the weapon's delay: the rifle goes from -0.3 at once to -0.15 after
        // 0.25 s.
        if (player_weapon_valid(p.weapon) && t >= 0 && t < delay && local_player.ammo_clip > 0)
            o.z = -KICK[p.weapon] * (1 - t / delay);
    } else if (p.tool == TOOL_SPADE && p.spade_anim_kind == SPADE_ANIM_DIG) {
        const float t = now - p.spade_anim_time;
        // The spade is pushed out between 0.4 and 0.7 s and drawn back by 1 s: 0.4 blocks at 0.55
        // s, 0.8 at the furthest. These limits match the stages in spade_swing_angles.
        if (t > 0.4f && t <= 0.7f) o.z = (t - 0.4f) / 0.3f * 0.8f;
        else if (t > 0.7f && t <= 1) o.z = (0.3f - (t - 0.7f)) / 0.3f * 0.8f;
    } else if (p.tool == TOOL_GRENADE && (p.weapon_input & WEAPON_INPUT_PRIMARY)) {
        const float t = now - p.primary_since;
        // Drifts up and to one side for as long as the button is held. After a switch with the
        // button down, primary_since is in the future and nothing moves until it is reached.
        if (t > 0) o.y = 1.3f * t, o.x = -1.3f * t;
    }
    return o;
}

Kv6Model* gun_model(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &model_semi;
    case WEAPON_SMG: return &model_smg;
    case WEAPON_SHOTGUN: return &model_shotgun;
    // Null for a weapon byte outside the table; the caller then draws the arms without a gun.
    default: return nullptr;
    }
}

void draw_arms_and_tool(Player& p, int slot, const Pose& s, bool eyes, float now) {
    const Vec3 a = s.anchor, d = s.d;
    const bool local_fp = is_local(slot) && camera_mode == CAMERA_FIRST_PERSON;
    matrix_push(matrix_model);
    matrix_translate(matrix_model, a.x, a.y, a.z);
    if (eyes) {
        face(d.x, d.y, d.z);
        matrix_translate(matrix_model, 0, -0.2f, -0.2f);
        const Vec3 o = local_fp ? first_person_offset(p, now) : Vec3{0, 0, 0};
        const Vec3 v = finite3(p.velocity) ? p.velocity : Vec3{0, 0, 0};
        const float bob = triangle(frac(now)) * 0.1f * 4 * std::sqrt(v.x * v.x + v.z * v.z);
        matrix_translate(matrix_model, o.x, o.y, o.z + (std::isfinite(bob) ? bob : 0));
    } else {
        matrix_translate(matrix_model, 0, 0.1f * s.crouch - 0.2f, 0);
        face(d.x, d.y, d.z);
    }
    if (s.sprint && !s.crouch) matrix_rotate(matrix_model, 45 * DEG, 1, 0, 0);
    const float since_use = now - p.tool_used_at;
    if (since_use >= 0 && since_use < TOOL_RAISE_TIME) matrix_rotate(matrix_model, (45 - since_use * 90) * DEG, 1, 0, 0);
    float ax, ay;
    spade_swing_angles(p, slot, &ax, &ay);
    if (p.tool == TOOL_SPADE && !local_fp) {
        matrix_rotate(matrix_model, ax * DEG, 1, 0, 0);
        matrix_rotate(matrix_model, ay * DEG, 0, 1, 0);
    }
    if (!eyes || settings.show_player_arms) draw_part(&model_playerarms, p.team);

    matrix_translate(matrix_model, -0.34f, 0, 1);  // the hand
    switch (p.tool) {
    case TOOL_SPADE:
        if (local_fp && since_use > TOOL_RAISE_TIME) {
            const float lift = (model_spade.shape.zpiv - model_spade.shape.zsiz) * TOOL_VOXEL;
            matrix_push(matrix_model);
            matrix_translate(matrix_model, 0, lift, 0);
            matrix_rotate(matrix_model, ax * DEG, 1, 0, 0);
            matrix_rotate(matrix_model, ay * DEG, 0, 1, 0);
            matrix_translate(matrix_model, 0, -lift, 0);
            draw_part(&model_spade, p.team);
            matrix_pop(matrix_model);
        } else {
            draw_part(&model_spade, p.team);
        }
        break;
    case TOOL_BLOCK:
        for (int i = 0; i < 3; i++) model_block.tint[i] = p.block_color[i] / 255.0f;
        draw_part(&model_block, p.team);
        break;
    case TOOL_GUN:
        // Aiming down the sights shows the scope picture instead of the gun.
        if (!(eyes && (p.weapon_input & WEAPON_INPUT_SECONDARY))) {
            if (Kv6Model* gun = gun_model(p.weapon)) draw_part(gun, p.team);
        }
        break;
    case TOOL_GRENADE: draw_part(&model_grenade, p.team); break;
    default: break;
    }
    vec4 muzzle = {0.1f, 0, -0.3f, 1}, behind = {1.1f, 0, -0.3f, 1};
    matrix_vector(matrix_model, muzzle);
    matrix_vector(matrix_model, behind);
    if (muzzle[3] != 0 && behind[3] != 0) {
        const Vec3 m = {muzzle[0] / muzzle[3], muzzle[1] / muzzle[3], muzzle[2] / muzzle[3]};
        const Vec3 b = {behind[0] / behind[3], behind[1] / behind[3], behind[2] / behind[3]};
        if (finite3(m) && finite3(b)) {
            p.gun_muzzle = m;
            p.gun_side = {m.x - b.x, m.y - b.y, m.z - b.z};
        }
    }
    matrix_pop(matrix_model);
}

void draw_name_tag(const Player& p) {
    const uint8_t* rgb = team_color(p.team);
    // Only the two playing teams have a colour, so other players get no tag.
    if (!rgb) return;
    matrix_push(matrix_model);
    const bool crouch = p.input_keys & INPUT_CROUCH;
    matrix_translate(matrix_model, p.pos.x, p.eye.y + (crouch ? 1.05f : 1.1f) + 1.25f, p.pos.z);
    // Turned to face the camera (the degrees are taken with 3.1415 for pi, as always).
    matrix_rotate(matrix_model, (camera_yaw / 3.1415f * 180 + 180) * DEG, 0, 1, 0);
    matrix_rotate(matrix_model, (-camera_tilt / 3.1415f * 180 + 90) * DEG, 1, 0, 0);
    // Text of size 64 comes out at about 0.7 blocks.
    matrix_scale(matrix_model, 0.010869565f);
    matrix_upload();
    glColor3ub(rgb[0], rgb[1], rgb[2]);
    font_select(0);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    // Lets the tag show through walls and bodies; the test is switched on again below because the
    // rest of the drawing relies on it.
    glDisable(GL_DEPTH_TEST);
    font_render(p.name, -font_length(p.name, 64) / 2, 0, 64);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glColor3f(1, 1, 1);
    matrix_pop(matrix_model);
    matrix_upload();
}

// Placed from the body position and the horizontal aim alone. The bobbing in water only lowers the
// corpse, by 0 to 0.2 blocks, since the sine has 1 subtracted before it is scaled by 0.1.
void draw_corpse(const Player& p, const Pose& s, float now) {
    matrix_push(matrix_model);
    matrix_translate(matrix_model, p.pos.x, p.pos.y + 0.25f, p.pos.z);
    face(s.d.x, 0, s.d.z);
    // Floating in the water layer.
    if (p.velocity.y < 0.05f && p.pos.y < 1.5f) matrix_translate(matrix_model, 0, (std::sin(now * 1.5f) - 1) * 0.1f, 0);
    draw_part(&model_playerdead, p.team);
    matrix_pop(matrix_model);
}

// How far each other player is shown from where the game has him: a correction from the
// server (late news, or a burst after a loss) would move the model at once, so the model
// keeps its place and the gap is walked off at a bounded speed on top of the player's own
// movement; without news the model holds. Gone when the player dies or leaves.
Vec3 shown_offset[PLAYERS_MAX];
float shown_time = 0;
// Game clock of the player's last report or spawn; a player never reported since he
// was last shown (a test's, a newcomer's) is not held.
float reported_at[PLAYERS_MAX];
bool reported[PLAYERS_MAX];
// The eyes the last pass showed, for player_model_shown_eye (the network may move a
// player between passes; what counts is what was drawn).
Vec3 shown_eye[PLAYERS_MAX];
bool shown_valid[PLAYERS_MAX];

void ease_corrections() {
    const float now = clock_now();
    const float dt = std::clamp(now - shown_time, 0.0f, 0.25f);
    shown_time = now;
    const float across_step = PLAYER_SHOWN_CATCH_UP * dt, up_step = PLAYER_SHOWN_CATCH_UP_VERTICAL * dt;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Vec3& o = shown_offset[i];
        const Player& p = players[i];
        const bool was_shown = shown_valid[i];
        shown_valid[i] = p.connected && p.alive && !is_local(i);
        if (!shown_valid[i]) {
            o = {0, 0, 0};
            reported[i] = false;
            continue;
        }
        if (was_shown && reported[i] && now - reported_at[i] > PLAYER_SHOWN_HOLD) {
            o = {shown_eye[i].x - p.eye.x, shown_eye[i].y - p.eye.y, shown_eye[i].z - p.eye.z};
            continue;
        }
        const float across = std::hypot(o.x, o.z);
        const float keep = across > across_step ? (across - across_step) / across : 0;
        o.x *= keep, o.z *= keep;
        o.y = o.y > 0 ? std::max(0.0f, o.y - up_step) : std::min(0.0f, o.y + up_step);
        shown_eye[i] = {p.eye.x + o.x, p.eye.y + o.y, p.eye.z + o.z};
    }
}

// Runs `draw` with the player moved to where it is shown (the muzzle it writes back
// goes along: shots leave the gun that is seen).
template <class F>
void at_shown(Player& p, int slot, F&& draw) {
    const Vec3 o = slot >= 0 && slot < PLAYERS_MAX ? shown_offset[slot] : Vec3{0, 0, 0};
    if (o.x == 0 && o.y == 0 && o.z == 0) return draw();
    const Vec3 pos = p.pos, eye = p.eye;
    p.pos = {pos.x + o.x, pos.y + o.y, pos.z + o.z};
    p.eye = {eye.x + o.x, eye.y + o.y, eye.z + o.z};
    draw();
    p.pos = pos;
    p.eye = eye;
}

// The players the last players pass drew, whose name tags go over the finished world.
std::vector<uint8_t> tagged;
// The players the pass draws: squared distance from the camera, slot.
std::vector<std::pair<float, int>> drawn;

// A body the camera stands in would fill the picture with what lies in front of the eye,
// its head, arms and gun seen from within: a teammate walking through the place of the
// followed player, or through the local player's. Such a body is left out of the picture
// (it is still hit-tested for the crosshair). Around the eye: the body's width, from the
// feet to the top of the head.
constexpr float INSIDE_RADIUS = 0.45f, INSIDE_BELOW_EYE = 1.3f, INSIDE_ABOVE_EYE = 1.5f;
bool holds_camera(const Player& p) {
    const float dx = camera_pos[0] - p.eye.x, dy = camera_pos[1] - p.eye.y, dz = camera_pos[2] - p.eye.z;
    return p.alive && dx * dx + dz * dz < INSIDE_RADIUS * INSIDE_RADIUS && dy > -INSIDE_BELOW_EYE &&
           dy < INSIDE_ABOVE_EYE;
}

bool visible(const Player& p) {
    const float dx = camera_pos[0] - p.pos.x, dz = camera_pos[2] - p.pos.z;
    const float reach = settings.render_distance + 2;
    // Distance is measured horizontally, with 2 blocks to spare beyond the render distance so
    // players at the edge do not vanish early. A NaN x or z fails the comparison, which leaves the
    // player out.
    return dx * dx + dz * dz <= reach * reach && frustum_test_box(p.pos.x, p.pos.y, p.pos.z, 1, 2) != 0;
}

}  // namespace

// Both angles are in degrees and stay 0 when no swing is running, so callers can apply them
// without asking first.
void spade_swing_angles(const Player& p, int slot, float* angle_x, float* angle_y) {
    *angle_x = *angle_y = 0;
    const float t = clock_now() - p.spade_anim_time;
    const float length = p.spade_anim_kind == SPADE_ANIM_HIT ? 0.2f : p.spade_anim_kind == SPADE_ANIM_DIG ? 1.0f : 0;
    if (!(t >= 0 && t <= length)) return;
    if (!(is_local(slot) && camera_mode == CAMERA_FIRST_PERSON)) {
        const float rate = (p.weapon_input & WEAPON_INPUT_PRIMARY) ? 2.5f : (p.weapon_input & WEAPON_INPUT_SECONDARY) ? 0.5f : 0;
        // With primary held a cycle takes 0.4 s, with secondary 2 s. A hit of 0.2 s and a dig of 1
        // s therefore each cover half a cycle, rising from 0 to 60 degrees.
        if (rate > 0) *angle_x = (triangle(frac(t * rate)) + 1) * 0.5f * 60;
        return;
    }
    // A hit starts at 90 degrees and falls evenly, 45 at 0.1 s. A dig instead swings to 60 degrees
    // by 0.4 s while turning sideways, holds there until 0.7 s, then swings back.
    if (p.spade_anim_kind == SPADE_ANIM_HIT) {
        *angle_x = (1 - frac(5 * t)) * 90;
    } else if (t <= 0.4f) {
        *angle_x = 60 - (1 - frac(2.5f * t)) * 60;
        *angle_y = -t / 0.4f * 22.5f;
    } else if (t <= 0.7f) {
        *angle_x = 60, *angle_y = -22.5f;
    } else {
        *angle_x = (1 - frac((t - 0.7f) / 0.3f)) * 60;
        *angle_y = (t - 0.7f) / 0.4f * 22.5f - 22.5f;
    }
}

void player_draw(Player& p, int slot) {
    if (!finite3(p.pos) || !finite3(p.eye)) return;
    const float now = clock_now();
    model_light_at(block_of(p.pos.x), block_of(p.pos.y), block_of(p.pos.z));
    const bool local = is_local(slot);
    if (!p.alive) {
        if (local && camera_mode == CAMERA_DEATH) return;
        draw_corpse(p, pose_of(p, 0, 0, now), now);
        return;
    }
    const bool eyes = through_eyes(slot);
    // Seen through the eyes, the hands hang from where the camera is (the local player's
    // height), whoever they belong to.
    const Pose s = local || eyes ? pose_of(p, TORSO_HEIGHT_LOCAL, TORSO_HEIGHT_LOCAL_CROUCHED, now)
                                 : pose_of(p, TORSO_HEIGHT_REMOTE, TORSO_HEIGHT_REMOTE_CROUCHED, now);
    if (!eyes) draw_body(p, slot, s);
    draw_arms_and_tool(p, slot, s, eyes, now);
}

void player_model_reported(uint8_t id, Vec3 from, Vec3 to) {
    reported_at[id] = clock_now();
    reported[id] = true;
    Vec3& o = shown_offset[id];
    o = {o.x + from.x - to.x, o.y + from.y - to.y, o.z + from.z - to.z};
    if (std::hypot(o.x, o.z) > PLAYER_SHOWN_SNAP || std::fabs(o.y) > PLAYER_SHOWN_SNAP) o = {0, 0, 0};
}

void player_model_spawned(uint8_t id, uint8_t, uint8_t, Vec3) {
    shown_offset[id] = {0, 0, 0};
    reported_at[id] = clock_now();
    reported[id] = true;
}

bool player_model_shown_eye(int slot, Vec3* eye) {
    if (slot < 0 || slot >= PLAYERS_MAX || !shown_valid[slot]) return false;
    *eye = shown_eye[slot];
    return true;
}

void player_model_draw_players() {
    ease_corrections();
    player_crosshair = {0, HITBOX_NONE, 3.4028235e38f};
    vec3 look;
    camera_direction(look);
    const Vec3 eye = {camera_pos[0], camera_pos[1], camera_pos[2]}, ray = {look[0], look[1], look[2]};
    tagged.clear();
    const bool tags = camera_mode == CAMERA_SPECTATOR && !camera_follow;
    drawn.clear();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player& p = players[i];
        if (!p.connected || !player_team_playing(p.team)) continue;
        // The local body shows only to the orbit; its first-person view is drawn apart, and
        // so is the view through a followed player's eyes (a ray from within its own boxes
        // would name it under the crosshair).
        if (is_local(i) && camera_mode != CAMERA_THIRD_PERSON) continue;
        if (!is_local(i) && p.alive && through_eyes(i)) continue;
        if (!visible(p)) continue;
        const float dx = p.pos.x - eye.x, dy = p.pos.y - eye.y, dz = p.pos.z - eye.z;
        if (!holds_camera(p)) drawn.push_back({dx * dx + dy * dy + dz * dz, i});
        if (tags && finite3(p.pos) && finite3(p.eye)) tagged.push_back((uint8_t)i);
        if (p.alive && !is_local(i)) {
            float distance;
            const int part = hitbox_test(p, eye, ray, &distance);
            if (part != HITBOX_NONE && distance < player_crosshair.distance) player_crosshair = {i, part, distance};
        }
    }
    // Nearest first: where players stand behind each other, the farther ones' pixels then
    // fail the depth test instead of being shaded and covered.
    std::stable_sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Faces meeting at one depth (a tool against the arm holding it) show the part drawn
    // first, batched or one model at a time: under the frame's less-or-equal test the
    // batch's own order would pick the other one.
    glDepthFunc(GL_LESS);
    model_batch_begin();
    for (const auto& nearest : drawn) {
        const int i = nearest.second;
        matrix_identity(matrix_model);
        at_shown(players[i], i, [i] { player_draw(players[i], i); });
    }
    model_batch_end();
    glDepthFunc(GL_LEQUAL);
    matrix_identity(matrix_model);
    matrix_upload();
}

void player_model_draw_name_tags() {
    for (uint8_t i : tagged) at_shown(players[i], i, [i] { draw_name_tag(players[i]); });
    tagged.clear();
    matrix_identity(matrix_model);
    matrix_upload();
}

void player_model_draw_local(float eye_y) {
    int slot = -1;
    if (camera_mode == CAMERA_FIRST_PERSON)
        slot = local_player.id;
    else if (camera_target >= 0 && camera_target < PLAYERS_MAX && through_eyes(camera_target))
        slot = camera_target;
    if (slot < 0) return;
    Player& p = players[slot];
    if (!p.connected || !player_team_playing(p.team) || !p.alive) return;
    if (clock_now() - p.tool_switched_at < TOOL_SWITCH_HIDE) return;
    const float y = p.eye.y;
    if (is_local(slot) && std::isfinite(eye_y)) p.eye.y = eye_y;
    player_draw(p, slot);
    p.eye.y = y;
    matrix_identity(matrix_model);
    matrix_upload();
}
