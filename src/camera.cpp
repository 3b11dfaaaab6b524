/*
 * Moves the camera one step at a time: camera_update first replaces non-finite state, then runs
 * the one update function that camera_mode selects, which leaves its result in camera_pos and
 * camera_velocity. The camera_enter functions switch the mode and prepare what that update reads;
 * camera_enter_death, for instance, sets the death_velocity that update_death integrates until its
 * bounces fade and it hands over to the third-person orbit. The spectator, orbit and death cameras
 * collide with the map through box_hits_map, which takes the map's read lock for each query.
 * Watched players are found through camera_valid_target, which also rewrites camera_target.
 */
#include "camera.h"

#include <cmath>

#include "config.h"
#include "map.h"
#include "matrix.h"
#include "physics.h"
#include "player.h"
#include "window.h"

vec3 camera_velocity = {0, 0, 0};
vec3 spectator_velocity = {0, 0, 0};
vec3 death_velocity = {0, 0, 0};
float view_eye_y = 0;
camera_buttons camera_mouse = {false, false};

namespace {
void set3(vec3 v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}
bool held(input_action action) { return action_state[action] != 0; }
bool typing() { return window_hooks.chat_open && window_hooks.chat_open(); }

bool finite3(const vec3 v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

void box_around(const vec3 c, float half, vec3 lo, vec3 hi) {
    for (int i = 0; i < 3; i++) {
        lo[i] = c[i] - half;
        hi[i] = c[i] + half;
    }
}

// half is half an edge, so 0.4 tests a cube 0.8 blocks wide.
bool cube_hits(const vec3 centre, float half) {
    vec3 lo, hi;
    box_around(centre, half, lo, hi);
    return box_hits_map(lo, hi);
}

void eye_of(const Player& p, vec3 out) {
    out[0] = p.eye.x;
    out[1] = p.eye.y + ((p.input_keys & INPUT_CROUCH) ? 1.05f : 1.1f);
    out[2] = p.eye.z;
}

void copy_velocity(const Player& p) {
    camera_velocity[0] = p.velocity.x;
    camera_velocity[1] = p.velocity.y;
    camera_velocity[2] = p.velocity.z;
}

// A non-finite angle (never produced by the game, but cheap to refuse) resets the view.
void keep_angles_finite() {
    if (!std::isfinite(camera_yaw)) camera_yaw = 0;
    if (!std::isfinite(camera_tilt)) camera_tilt = 1.57075f;
    // One bad component resets the whole position, not just that axis.
    if (!finite3(camera_pos)) set3(camera_pos, 256, 60, 256);
}

void update_overview() {
    // A height of 79 is above the 64 blocks that box_hits_map searches.
    set3(camera_pos, 256, 79, 256);
    glm_vec3_zero(camera_velocity);
}

// Packs the held keys, mouse buttons and view angles into one input record, lets
// local_player_update do the movement, then shifts its result back towards the previous tick's
// eye.
void update_first_person(float dt) {
    PhysicsLocalInput in{};
    in.forward = held(ACTION_MOVE_FORWARD);
    in.backward = held(ACTION_MOVE_BACKWARD);
    in.left = held(ACTION_MOVE_LEFT);
    in.right = held(ACTION_MOVE_RIGHT);
    in.jump = held(ACTION_JUMP);
    in.crouch = held(ACTION_CROUCH);
    in.sneak = held(ACTION_SNEAK);
    in.sprint = held(ACTION_SPRINT);
    in.primary = camera_mouse.primary;
    in.secondary = camera_mouse.secondary;
    in.chat_open = typing();
    in.hold_down_sights = settings.hold_down_sights;
    in.yaw = camera_yaw;
    in.tilt = camera_tilt;
    PhysicsLocalOutput out = local_player_update(dt, in);
    // Physics moves the eye once per tick; between ticks the camera blends from the
    // previous tick's eye so that high frame rates see smooth motion instead of steps.
    const Player& me = players[local_player.id];
    Vec3 lag = {physics_local_prev_eye.x - me.eye.x, physics_local_prev_eye.y - me.eye.y,
                physics_local_prev_eye.z - me.eye.z};
    // The share of the last tick's movement still to be shown. A quarter of the way into a tick it
    // is 0.75, so the camera sits three quarters of the way back towards the previous eye.
    float behind = 1.0f - (float)glm_clamp(window_frame.physics_acc / WINDOW_TICK, 0.0, 1.0);
    // The limit is a squared distance, so a jump of more than 2 blocks in one tick is not blended.
    if (lag.x * lag.x + lag.y * lag.y + lag.z * lag.z > 4.0f) behind = 0;  // teleported: snap
    camera_pos[0] = out.camera_pos.x + lag.x * behind;
    camera_pos[1] = out.camera_pos.y + lag.y * behind;
    camera_pos[2] = out.camera_pos.z + lag.z * behind;
    view_eye_y = out.view_eye_y + lag.y * behind;  // the held tool moves with the view
    camera_velocity[0] = out.velocity.x;
    camera_velocity[1] = out.velocity.y;
    camera_velocity[2] = out.velocity.z;
}

void update_spectator(float dt) {
    // While chat is open the keys are ignored, but the velocity below still decays and moves the
    // camera.
    if (!typing()) {
        vec3 wish = {0, 0, 0}, dir;
        camera_direction(dir);
        if (held(ACTION_MOVE_FORWARD))
            glm_vec3_add(wish, dir, wish);
        else if (held(ACTION_MOVE_BACKWARD))
            glm_vec3_sub(wish, dir, wish);
        // 1.57 is about a quarter turn, giving a sideways vector of length one. Left wins when
        // both keys are held.
        if (held(ACTION_MOVE_LEFT)) {
            wish[0] += std::sin(camera_yaw + 1.57f);
            wish[2] += std::cos(camera_yaw + 1.57f);
        } else if (held(ACTION_MOVE_RIGHT)) {
            wish[0] += std::sin(camera_yaw - 1.57f);
            wish[2] += std::cos(camera_yaw - 1.57f);
        }
        if (held(ACTION_JUMP))
            wish[1] += 1;
        else if (held(ACTION_CROUCH))
            wish[1] -= 1;
        // Dividing by the length keeps diagonal flight at 32 blocks per second, about 0.53 blocks
        // in a step of 1/60 s. With no direction held, the old velocity stays and fades out.
        float len = glm_vec3_norm(wish);
        if (len > 0) glm_vec3_scale(wish, 32.0f * dt / len, spectator_velocity);
    }
    // Raising the factor to dt makes the decay independent of the step rate: 0.25 percent remains
    // after one second, and a 1/60 s step keeps about 90 percent.
    for (int i = 0; i < 3; i++)
        if (std::fabs(spectator_velocity[i]) < 1.0f) spectator_velocity[i] *= std::pow(0.0025f, dt);

    // One axis at a time, so the camera slides along walls.
    vec3 box;
    glm_vec3_copy(camera_pos, box);
    for (int axis = 0; axis < 3; axis++) {
        vec3 moved;
        glm_vec3_copy(box, moved);
        moved[axis] += spectator_velocity[axis];
        bool blocked;
        // The vertical axis has a floor but no ceiling, so the camera may rise above the map. The
        // other two axes are held between 0 and 512.
        if (axis == 1)
            blocked = moved[1] < 0 || cube_hits(moved, 0.4f);
        else
            blocked = moved[axis] < 0 || moved[axis] > 512 || cube_hits(moved, 0.4f);
        if (blocked)
            spectator_velocity[axis] = 0;
        else
            glm_vec3_copy(moved, box);
    }

    // A living target overrides the free flight computed above. With a dead one the camera keeps
    // flying on its own velocity.
    if (camera_follow) {
        const Player& t = players[camera_valid_target()];
        if (t.alive) {
            eye_of(t, camera_pos);
            copy_velocity(t);
            return;
        }
    }
    glm_vec3_add(camera_pos, spectator_velocity, camera_pos);
    glm_vec3_copy(spectator_velocity, camera_velocity);
}

// Probes from the target in steps of 0.05 blocks, up to 4.95: backwards for the first blocked spot
// and forwards for the first free one. The camera distance then follows from the two results.
void update_orbit(float dt) {
    const Player& t = players[camera_valid_target()];
    vec3 p = {t.pos.x, t.pos.y + (t.alive ? 0.0f : 1.0f), t.pos.z};
    if (!finite3(p)) return;
    vec3 d;
    camera_direction(d);
    // -1 means not found yet; found distances are clamped to zero or more, so the sign is enough
    // to tell.
    float blocked = -1, free_front = -1;
    for (int k = 0; k < 100 && (blocked < 0 || free_front < 0); k++) {
        float dist = 0.05f * k;
        vec3 c;
        if (blocked < 0) {
            glm_vec3_copy(p, c);
            glm_vec3_muladds(d, -dist, c);
            // Stops 0.1 short of the obstacle: a first hit at 2.0 gives 1.9. A hit right at the
            // target gives 0, which selects the view from in front below.
            if (cube_hits(c, 0.2f)) blocked = std::fmax(dist - 0.1f, 0.0f);
        }
        if (free_front < 0) {
            glm_vec3_copy(p, c);
            glm_vec3_muladds(d, dist, c);
            if (!cube_hits(c, 0.2f)) free_front = std::fmax(dist - 0.1f, 0.0f);
        }
    }
    float want;
    if (blocked < 0)
        want = 5;
    else if (blocked == 0)
        want = -(free_front >= 0 ? free_front : 5.0f);  // in front of a target backed against a wall
    else
        want = blocked;
    if (!std::isfinite(camera_distance)) camera_distance = 0;
    // A shorter distance applies at once so the camera does not stay inside a wall, while a longer
    // one is approached at 8 blocks per second, so going from 0 to 5 takes about 0.6 s.
    camera_distance = want < camera_distance ? want : std::fmin(camera_distance + 8.0f * dt, want);

    glm_vec3_copy(p, camera_pos);
    glm_vec3_muladds(d, -camera_distance, camera_pos);
    copy_velocity(t);
    if (camera_follow && t.alive) eye_of(t, camera_pos);
}

void update_death(float dt) {
    vec3 v;
    glm_vec3_copy(death_velocity, v);
    // The trial position already includes this step's gravity, so the free branch below lands on
    // the same point that was tested.
    vec3 q = {camera_pos[0] + v[0] * dt, camera_pos[1] + (v[1] - 32.0f * dt) * dt, camera_pos[2] + v[2] * dt};
    if (!cube_hits(q, 0.4f)) {
        death_velocity[1] -= 32.0f * dt;
        glm_vec3_muladds(death_velocity, dt, camera_pos);
    } else {
        // On a hit the position stays put, and the velocity is halved with its vertical part
        // reversed: (2, -4, 0) becomes (1, 2, 0).
        death_velocity[0] = 0.5f * v[0];
        death_velocity[1] = -0.5f * v[1];
        death_velocity[2] = 0.5f * v[2];
        if (glm_vec3_norm(death_velocity) < 0.05f) camera_mode = CAMERA_THIRD_PERSON;
    }
    glm_vec3_copy(death_velocity, camera_velocity);
}

}  // namespace

namespace {
// What the view module needs of a player slot (the local player for CAMERA_LOCAL_PLAYER).
bool subject_of(int slot, CameraSubject* out) {
    // The marker must be turned into a real slot before the range check.
    if (slot == CAMERA_LOCAL_PLAYER) slot = local_player.id;
    if (slot < 0 || slot >= PLAYERS_MAX || !players[slot].connected) return false;
    const Player& p = players[slot];
    out->alive = p.alive != 0;
    set3(out->pos, p.pos.x, p.pos.y, p.pos.z);
    set3(out->orientation, p.orientation.x, p.orientation.y, p.orientation.z);
    set3(out->orientation_smooth, p.orientation_smooth.x, p.orientation_smooth.y, p.orientation_smooth.z);
    return true;
}
}  // namespace

void camera_init() { camera_subject = subject_of; }

void camera_on_local_spawned(uint8_t team, Vec3 world_pos) {
    const vec3 p = {world_pos.x, world_pos.y, world_pos.z};
    camera_enter_spawn(team, p);
}

void camera_on_local_killed(Vec3 killer_pos, bool self_kill) {
    const vec3 k = {killer_pos.x, killer_pos.y, killer_pos.z};
    camera_enter_death(self_kill ? nullptr : k);
}

bool box_hits_map(const vec3 min, const vec3 max) {
    if (!finite3(min) || !finite3(max)) return false;
    // Clamps while still a float, because converting an out-of-range float to int is undefined.
    auto clampi = [](float v, int lo, int hi) { return (int)std::fmax(lo, std::fmin(hi, v)); };
    // The range is one block wider than needed and the loops skip what does not overlap. A box
    // from 10.6 to 11.4 scans 9 to 13 but tests only 10 and 11.
    int x0 = clampi(std::floor(min[0]) - 1, 0, 512), x1 = clampi(std::ceil(max[0]) + 1, 0, 512);
    int y0 = clampi(std::floor(min[1]) - 1, 0, 64), y1 = clampi(std::ceil(max[1]) + 1, 0, 64);
    int z0 = clampi(std::floor(min[2]) - 1, 0, 512), z1 = clampi(std::ceil(max[2]) + 1, 0, 512);
    bool hit = false;
    // The loops end through the hit flag instead of returning, so the unlock below is always
    // reached.
    map_lock_read();
    for (int x = x0; x <= x1 && !hit; x++) {
        if (x + 1 < min[0] || x > max[0]) continue;
        for (int y = y0; y <= y1 && !hit; y++) {
            if (y + 1 < min[1] || y > max[1]) continue;
            for (int z = z0; z <= z1 && !hit; z++) {
                if (z + 1 < min[2] || z > max[2]) continue;
                hit = map_is_solid(&g_map, x, z, map_z_of(y));
            }
        }
    }
    map_unlock_read();
    return hit;
}

bool camera_is_target(int slot) {
    if (slot < 0 || slot >= PLAYERS_MAX || !players[slot].connected) return false;
    const uint8_t mine = players[local_player.id].team, theirs = players[slot].team;
    return (mine == TEAM_SPECTATOR && theirs != TEAM_SPECTATOR) || theirs == mine;
}

int camera_valid_target() {
    // The second modulo brings negative values into range: -1 becomes the last slot. The bounded
    // search then ends even when no slot qualifies.
    int t = ((camera_target % PLAYERS_MAX) + PLAYERS_MAX) % PLAYERS_MAX;
    for (int tries = 0; tries < 512 && !camera_is_target(t); tries++) t = (t + 1) % PLAYERS_MAX;
    camera_target = t;
    return t;
}

void camera_update(float dt) {
    keep_angles_finite();
    switch (camera_mode) {
        case CAMERA_OVERVIEW: update_overview(); break;
        case CAMERA_FIRST_PERSON: update_first_person(dt); break;
        case CAMERA_SPECTATOR: update_spectator(dt); break;
        case CAMERA_THIRD_PERSON: update_orbit(dt); break;
        case CAMERA_DEATH: update_death(dt); break;
        default: break;
    }
}

void camera_enter_overview() { camera_mode = CAMERA_OVERVIEW; }

void camera_enter_local_map() {
    Player& p = players[local_player.id];
    p.pos = p.eye = {256.0f, 63.0f, 256.0f};
    p.velocity = {0, 0, 0};
    p.alive = p.connected = 1;
    camera_mode = CAMERA_FIRST_PERSON;
}

void camera_enter_spawn(int team, const vec3 world_pos) {
    if (team == TEAM_SPECTATOR) {
        // world_pos is read only for a spectator; the first-person camera takes its position from
        // physics.
        glm_vec3_copy((float*)world_pos, camera_pos);
        camera_mode = CAMERA_SPECTATOR;
    } else {
        camera_mode = CAMERA_FIRST_PERSON;
    }
    // Facing the enemy side: team 0 along +x, the others along -x.
    camera_yaw = team == TEAM_1 ? 1.57075f : 4.71225f;
    camera_tilt = 1.57075f;
    physics_previous_tool = TOOL_GUN;
}

void camera_enter_death(const vec3 killer_pos) {
    camera_mode = CAMERA_DEATH;
    camera_target = local_player.id;
    // The orbit that follows the death flight starts at the target and backs out from there.
    camera_distance = 0;
    vec3 d = {0, 0, 0};
    if (killer_pos) glm_vec3_sub(camera_pos, (float*)killer_pos, d);
    float len = glm_vec3_norm(d);
    // Written as a negation so that a NaN length also takes this branch.
    if (!(len > 1e-6f)) {
        // A self-kill (or a killer at the camera) flies along the camera position itself.
        glm_vec3_copy(camera_pos, d);
        len = glm_vec3_norm(d);
    }
    // Gives a speed of 3 blocks per second away from the killer: an offset of (0, 0, -4) becomes
    // (0, 0, -3).
    if (len > 1e-6f && std::isfinite(len))
        glm_vec3_scale(d, 3.0f / len, death_velocity);
    else
        glm_vec3_zero(death_velocity);
}
