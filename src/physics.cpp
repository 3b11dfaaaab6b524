/*
 * Moves connected players in fixed ticks and turns the local player's input into player state once
 * per frame. local_player_update writes keys, aim and a jump request into the player record;
 * physics_tick reads them, sending living players through physics_player_step and dead ones
 * through physics_body_step. The player step converts to map coordinates, applies acceleration,
 * gravity and drag, lets box_clip_move resolve collisions, then converts back and raises sounds.
 * Frame update and tick share the airborne flag, the crouch bit and the body position, so a crouch
 * change must keep all three consistent.
 */
#include "physics.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "clock.h"
#include "map.h"

uint8_t physics_previous_tool = TOOL_GUN;
Vec3 physics_local_prev_eye = {0, 0, 0};

namespace {
// Slightly under half a block, so a body 0.9 wide fits through a gap one block wide.
constexpr float HALF_WIDTH = 0.45f;
// Negative is up, because map z grows downward. A speed of 1 means 32 blocks a second, so a jump
// starts at about 11.5.
constexpr float JUMP_VELOCITY = -0.36f;
constexpr float LANDING_SPEED = 0.24f;
constexpr float HARD_LANDING_SPEED = 0.58f;
// Compared with the eye's map z. Standing with the feet just above 64 puts the eye near 61.75,
// which wades; feet at 62 put it at 59.75, which does not.
constexpr float WATER_LEVEL = 61.0f;
constexpr float CLIMB_EASE = 0.25f;  // seconds the eye takes to catch up after a climb
// Bodies never sink further than this below the world; keeps stray positions bounded.
constexpr float BODY_FLOOR = -64.0f;

// The block test finds nothing beyond the map's sides, so a body thrown over an edge
// would fall out of the world; the sides bounce it like walls instead.
bool body_off_map(const Vec3& c) { return !(c.x >= 0 && c.x < 512 && c.z >= 0 && c.z < 512) || c.y < BODY_FLOOR; }

bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Steps work in map coordinates, which are the wire's.
Vec3 to_map_pos(Vec3 w) { return player_world_to_wire_pos(w); }
Vec3 to_world_pos(Vec3 m) { return player_wire_to_world_pos(m); }
Vec3 to_map_dir(Vec3 w) { return player_world_to_wire_dir(w); }
Vec3 to_world_dir(Vec3 m) { return player_wire_to_world_dir(m); }

bool solid(int x, int y, int z) {
    // The lock covers a single cell, so a test of several cells is not a snapshot: the map may
    // change between two of them.
    map_lock_read();
    bool s = map_is_solid(&g_map, x, y, z);
    map_unlock_read();
    return s;
}

void play(const char* file, int id) { event_raise(player_movement_sound, file, (uint8_t)id); }

bool is_local(int id) { return id == local_player.id; }

// True when the whole column of heights from `start` down to `limit` (in steps of 0.9)
// is free at both test points: the axis can move.
bool axis_free(float ax, float ay, float bx, float by, float nz, float start, float limit) {
    // Standing, the walk test starts at 1.35 and visits 0.45, -0.45 and -1.35, then passes at
    // -2.25. The limit of -1.36 lies just beyond the last height so that rounding cannot skip it.
    // A solid cell stops the loop with z still at or above the limit, which returns false.
    float z = start;
    while (z >= limit && !clip_box(ax, ay, nz + z) && !clip_box(bx, by, nz + z)) z -= 0.9f;
    return z < limit;
}

// Moves p by the velocity with collision, climbing and landing (map coordinates).
void box_clip_move(Player& pl, Vec3& p, Vec3& v, const Vec3& o, float t) {
    const float f = 32.0f * PHYSICS_TICK;
    const bool crouch = pl.input_keys & INPUT_CROUCH;
    const bool sprint = pl.input_keys & INPUT_SPRINT;
    // Aim z points down in the map, so looking steeply downward prevents climbing, as do crouching
    // and sprinting.
    const bool may_climb = !crouch && o.z < 0.5f && !sprint;
    float nx = p.x + v.x * f;
    float ny = p.y + v.y * f;
    // The offset leads from the eye to the body's middle and m from there to the feet: 0.9 + 1.35
    // = 2.25 standing, 0.45 + 0.9 = 1.35 crouched. The difference of 0.9 is what
    // local_player_update shifts the body by.
    float offset = crouch ? 0.45f : 0.9f;
    float m = crouch ? 0.9f : 1.35f;
    float nz = p.z + offset;
    bool climbing = false;

    // Only the leading face is tested, at its two corners. The second try raises the lowest probe
    // by one block, from 1.35 to 0.35, and the highest likewise, so it passes where a single block
    // is in the way.
    float e = v.x < 0 ? -HALF_WIDTH : HALF_WIDTH;
    if (axis_free(nx + e, p.y - HALF_WIDTH, nx + e, p.y + HALF_WIDTH, nz, m, -1.36f)) {
        p.x = nx;
    } else if (may_climb && axis_free(nx + e, p.y - HALF_WIDTH, nx + e, p.y + HALF_WIDTH, nz, 0.35f, -2.36f)) {
        p.x = nx;
        climbing = true;
    } else {
        v.x = 0;
    }

    // This axis starts from the x just settled above, so a body blocked on one axis slides along
    // the wall on the other.
    e = v.y < 0 ? -HALF_WIDTH : HALF_WIDTH;
    if (axis_free(p.x - HALF_WIDTH, ny + e, p.x + HALF_WIDTH, ny + e, nz, m, -1.36f)) {
        p.y = ny;
    } else if (climbing) {
        // a climb on x keeps the y speed even though y is blocked
    } else if (may_climb && axis_free(p.x - HALF_WIDTH, ny + e, p.x + HALF_WIDTH, ny + e, nz, 0.35f, -2.36f)) {
        p.y = ny;
        climbing = true;
    } else {
        v.y = 0;
    }

    if (climbing) {
        v.x *= 0.5f;
        v.y *= 0.5f;
        pl.last_climb_time = t;
        // The body rises by one block, so the vertical test below checks the head at its new
        // height instead of the feet. The move is applied only if that is free.
        nz -= 1.0f;
        m = -1.35f;
    } else {
        // When rising, the face to test is the head, so the distance is mirrored.
        if (v.z < 0) m = -m;
        nz += v.z * f;
    }

    // Assumed in the air until the test finds ground, which happens again each tick: gravity
    // pushes a resting body slightly down and the hit clears the flag. A head bump while rising
    // leaves it set.
    pl.airborne = 1;
    if (clip_box(p.x - HALF_WIDTH, p.y - HALF_WIDTH, nz + m) || clip_box(p.x - HALF_WIDTH, p.y + HALF_WIDTH, nz + m) ||
        clip_box(p.x + HALF_WIDTH, p.y - HALF_WIDTH, nz + m) || clip_box(p.x + HALF_WIDTH, p.y + HALF_WIDTH, nz + m)) {
        if (v.z >= 0) {
            pl.airborne = 0;
            pl.wading = p.z > WATER_LEVEL;
        }
        v.z = 0;
    } else {
        // Reached only when all four corners are free; after a hit the height stays as it was, so
        // the body may stop a fraction above the ground.
        p.z = nz - offset;
    }
}

void footsteps(Player& pl, int id, float t) {
    if (!(pl.input_keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT))) return;
    // The sprint interval is the walking one divided by 1.3, the same ratio as the accelerations
    // in physics_player_step.
    float interval = (pl.input_keys & INPUT_SPRINT) ? 0.3846154f : 0.5f;
    // World axes, so x and z are the horizontal ones. The threshold below is a speed of 0.125,
    // half of the steady walking speed.
    float speed2 = pl.velocity.x * pl.velocity.x + pl.velocity.z * pl.velocity.z;
    if (t - pl.footstep_time > interval && !(pl.input_keys & (INPUT_CROUCH | INPUT_SNEAK)) && !pl.airborne &&
        speed2 > 1.0f / 64.0f) {
        static const char* const steps[] = {"wav/footstep1.wav", "wav/footstep2.wav", "wav/footstep3.wav",
                                            "wav/footstep4.wav"};
        static const char* const wades[] = {"wav/wade1.wav", "wav/wade2.wav", "wav/wade3.wav", "wav/wade4.wav"};
        int pick = rand() % 4;
        play(pl.wading ? wades[pick] : steps[pick], id);
        pl.footstep_time = t;
    }
    // The animation has its own timer and keeps alternating while a movement key is held, even in
    // the air or crouched, where no step sounds.
    if (t - pl.walk_anim_time > interval) {
        pl.walk_anim_time = t;
        pl.walk_anim_phase = !pl.walk_anim_phase;
    }
}

// A state that cannot be simulated (non-finite numbers from anywhere) is made inert
// rather than spreading NaN into the camera, the renderer and the packets we send.
void sanitise(Player& pl) {
    if (!finite3(pl.pos)) pl.pos = {256.0f, 32.0f, 256.0f};
    if (!finite3(pl.velocity)) pl.velocity = {0, 0, 0};
    if (!finite3(pl.orientation)) pl.orientation = {1, 0, 0};
    if (!finite3(pl.eye)) pl.eye = pl.pos;
}
}  // namespace

bool clip_box(float x, float y, float z) {
    // Tested before the height, so the sides stay solid above the map too and no living player can
    // walk off the edge.
    if (!(x >= 0 && x < 512 && y >= 0 && y < 512)) return true;  // also NaN
    if (z < 0) return false;
    // Written as a negation so that a NaN height counts as solid as well.
    if (!(z < 64)) return true;
    int iz = (int)z;
    if (iz == 63) iz = 62;
    return solid((int)std::floor(x), (int)std::floor(y), iz);
}

bool box_collides(const Vec3& min, const Vec3& max) {
    if (!finite3(min) || !finite3(max)) return false;
    // The range is one cell wider than needed; the comparison in the loop decides. A box from
    // 10.15 to 10.85 scans cells 9 to 11 and only 10 overlaps. Touching counts: a lower side at
    // exactly 10 also includes cell 9.
    auto range = [](float lo, float hi, int limit, int* a, int* b) {
        *a = std::max(0, std::min(limit, (int)std::floor(std::max(lo, -2.0f)) - 1));
        *b = std::max(0, std::min(limit, (int)std::ceil(std::min(hi, 1e4f))));
    };
    int x0, x1, y0, y1, z0, z1;
    range(min.x, max.x, 511, &x0, &x1);
    range(min.y, max.y, 63, &y0, &y1);
    range(min.z, max.z, 511, &z0, &z1);
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++)
                if (x <= max.x && x + 1 >= min.x && y <= max.y && y + 1 >= min.y && z <= max.z && z + 1 >= min.z &&
                    solid(x, z, map_z_of(y)))
                    return true;
    return false;
}

void physics_player_step(int id) {
    Player& pl = players[id];
    sanitise(pl);
    // Must come after the reset, so the camera never blends from a bad value, and before the step
    // overwrites the eye.
    if (is_local(id)) physics_local_prev_eye = pl.eye;
    const float dt = PHYSICS_TICK;
    const float t = clock_now();
    Vec3 p = to_map_pos(pl.pos);
    Vec3 v = to_map_dir(pl.velocity);
    Vec3 o = to_map_dir(pl.orientation);
    const uint8_t k = pl.input_keys;

    if (pl.jump_requested) {
        play(pl.wading ? "wav/waterjump.wav" : "wav/jump.wav", id);
        // Cleared here and not by the frame update, so a press made between two ticks survives
        // until one consumes it.
        pl.jump_requested = 0;
        v.z = JUMP_VELOCITY;
    }

    float a;
    if (pl.airborne)
        a = 0.1f;
    else if (k & INPUT_CROUCH)
        a = 0.3f;
    else if (((pl.weapon_input & WEAPON_INPUT_SECONDARY) && pl.tool == TOOL_GUN) || (k & INPUT_SNEAK))
        a = 0.5f;
    else if (k & INPUT_SPRINT)
        a = 1.3f;
    else
        a = 1.0f;
    a *= dt;
    // Two directions at once would otherwise push about 1.41 times as hard.
    if ((k & (INPUT_FORWARD | INPUT_BACKWARD)) && (k & (INPUT_LEFT | INPUT_RIGHT))) a *= std::sqrt(0.5f);

    if (k & INPUT_FORWARD) {
        // The push follows the horizontal part of the aim, so looking 60 degrees up or down halves
        // it. Strafing below divides by that length and keeps full strength.
        v.x += o.x * a;
        v.y += o.y * a;
    } else if (k & INPUT_BACKWARD) {
        v.x -= o.x * a;
        v.y -= o.y * a;
    }
    // Straight up or down (or a fresh slot's zero aim) has no sideways direction.
    float flat = std::sqrt(o.x * o.x + o.y * o.y);
    if (flat > 0) {
        float sx = -o.y / flat, sy = o.x / flat;
        if (k & INPUT_LEFT) {
            v.x -= sx * a;
            v.y -= sy * a;
        } else if (k & INPUT_RIGHT) {
            v.x += sx * a;
            v.y += sy * a;
        }
    }

    // Gravity with drag built in: the fall speed approaches 1, which is 32 blocks a second.
    v.z = (v.z + dt) / (1.0f + dt);
    // On the ground, speed settles at acceleration divided by 4: walking gives 0.25, or 8 blocks a
    // second, and sprinting 0.325, or 10.4.
    float drag = pl.wading ? 1.0f + 6.0f * dt : pl.airborne ? 1.0f + dt : 1.0f + 4.0f * dt;
    v.x /= drag;
    v.y /= drag;

    // box_clip_move zeroes the vertical speed on contact, so the impact speed has to be kept for
    // the landing test.
    float w = v.z;
    box_clip_move(pl, p, v, o, t);

    Vec3 eye = p;
    // At the moment of a climb this lowers the eye by a full block, back to its old height; 0.125
    // s later by half a block, and after 0.25 s not at all.
    if (t - pl.last_climb_time < CLIMB_EASE && !(k & INPUT_CROUCH)) eye.z += (pl.last_climb_time - t + CLIMB_EASE) * 4.0f;

    pl.pos = to_world_pos(p);
    pl.eye = to_world_pos(eye);
    if (v.z == 0 && w > LANDING_SPEED) {
        v.x *= 0.5f;
        v.y *= 0.5f;
        play(w > HARD_LANDING_SPEED ? "wav/fallhurt.wav" : pl.wading ? "wav/waterland.wav" : "wav/land.wav", id);
    }
    pl.velocity = to_world_dir(v);
    // Must follow the velocity store, because it reads the speed from the player record.
    footsteps(pl, id, t);
}

void physics_body_step(int id) {
    Player& pl = players[id];
    sanitise(pl);
    const float f = 32.0f / 60.0f;
    // Bodies have no drag; here world y points up, so gravity subtracts.
    pl.velocity.y -= PHYSICS_TICK;
    Vec3 c = {pl.pos.x + pl.velocity.x * f, pl.pos.y + pl.velocity.y * f, pl.pos.z + pl.velocity.z * f};
    Vec3 lo = {c.x - 0.35f, c.y - 0.075f, c.z - 0.35f};
    Vec3 hi = {c.x + 0.35f, c.y + 0.075f, c.z + 0.35f};
    if (body_off_map(c) || box_collides(lo, hi)) {
        // Any contact keeps the old position and leaves 36% of the speed with only the vertical
        // part reversed: falling at 0.5 turns into rising at 0.18.
        pl.velocity = {0.36f * pl.velocity.x, -0.36f * pl.velocity.y, 0.36f * pl.velocity.z};
    } else {
        pl.pos = c;
    }
}

void physics_tick() {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (!players[i].connected) continue;
        if (players[i].alive)
            physics_player_step(i);
        else
            physics_body_step(i);
    }
}

PhysicsLocalOutput local_player_update(float dt, const PhysicsLocalInput& in) {
    Player& pl = players[local_player.id];
    LocalPlayer& lp = local_player;
    const float t = clock_now();
    sanitise(pl);
    // Marks the slot as living, so call this only while the local player is alive; otherwise the
    // next tick would walk a dead body.
    pl.alive = 1;
    pl.connected = 1;

    // Automatic tool change when the held tool has run out.
    int next = -1;
    if (pl.tool == TOOL_GRENADE && lp.grenades == 0)
        next = TOOL_GUN;
    else if (pl.tool == TOOL_GUN && lp.ammo_clip + lp.ammo_reserve == 0)
        next = lp.blocks > 0 ? TOOL_BLOCK : TOOL_SPADE;
    else if (pl.tool == TOOL_BLOCK && lp.blocks == 0)
        next = TOOL_SPADE;
    if (next >= 0) {
        physics_previous_tool = pl.tool;
        player_draw_tool(local_player.id, (uint8_t)next, t, in.primary, in.secondary);
    }

    PhysicsLocalOutput out{};
    out.view_eye_y = pl.eye.y - pl.velocity.y * 0.4f;
    bool crouched = pl.input_keys & INPUT_CROUCH;
    if (!in.chat_open) {
        // Only the crouch bit is carried over; the other keys are rebuilt from this frame's input.
        uint8_t k = pl.input_keys & INPUT_CROUCH;
        if (in.forward) k |= INPUT_FORWARD;
        if (in.backward) k |= INPUT_BACKWARD;
        if (in.left) k |= INPUT_LEFT;
        if (in.right) k |= INPUT_RIGHT;
        if (!crouched && in.crouch) {
            k |= INPUT_CROUCH;
            if (!pl.airborne) {
                // On the ground the eye drops by 0.9 so the feet stay put, since crouched legs are
                // 0.9 shorter. In the air the position stays and the feet are drawn up instead.
                pl.pos.y -= 0.9f;
                pl.eye.y -= 0.9f;
                out.view_eye_y -= 0.9f;
            }
        } else if (crouched && !in.crouch) {
            // Stand up only where there is room: below the feet while in the air, above
            // the head otherwise.
            Vec3 p = to_map_pos(pl.pos);
            auto corners_free = [&](float z) {
                return !clip_box(p.x - HALF_WIDTH, p.y - HALF_WIDTH, z) && !clip_box(p.x - HALF_WIDTH, p.y + HALF_WIDTH, z) &&
                       !clip_box(p.x + HALF_WIDTH, p.y - HALF_WIDTH, z) && !clip_box(p.x + HALF_WIDTH, p.y + HALF_WIDTH, z);
            };
            if (pl.airborne && corners_free(p.z + 2.25f)) {
                k &= ~INPUT_CROUCH;
            } else if (corners_free(p.z - 1.35f)) {
                // The probe at 1.35 above the eye is the head after rising: 0.9 of lift plus 0.45.
                // Without room, the crouch bit stays and standing is tried again on the next
                // update.
                pl.pos.y += 0.9f;
                pl.eye.y += 0.9f;
                out.view_eye_y += 0.9f;
                k &= ~INPUT_CROUCH;
            }
        }
        if (in.sneak) k |= INPUT_SNEAK;
        if (in.jump) k |= INPUT_JUMP;
        if (in.sprint) k |= INPUT_SPRINT;
        if (in.jump && !pl.airborne) pl.jump_requested = 1;
        pl.input_keys = k;

        // Sprinting keeps moving this stamp to now, so releasing it falls inside the 0.4 s window
        // and starts the animation once; the active flag prevents a restart.
        if (in.sprint) {
            pl.tool_switched_at = t;
        } else if (t - pl.tool_switched_at < 0.4f && !pl.tool_anim_active) {
            pl.tool_anim_start = t;
            pl.tool_anim_active = 1;
        }

        uint8_t fire = pl.weapon_input & ~(WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY);
        if (in.primary) fire |= WEAPON_INPUT_PRIMARY;
        if (pl.tool != TOOL_GUN) {
            if (in.secondary) fire |= WEAPON_INPUT_SECONDARY;
        } else if (in.hold_down_sights) {
            if (in.secondary && !pl.tool_anim_active && !(k & INPUT_SPRINT)) fire |= WEAPON_INPUT_SECONDARY;
        } else {
            fire |= pl.weapon_input & WEAPON_INPUT_SECONDARY;  // toggled by the click handler
        }
        pl.weapon_input = fire;
    } else {
        // No keys while typing, but the crouch bit stays: it describes the body, which was
        // lowered with it. Dropping it without raising the body would leave the feet 0.9 in
        // the ground, and crouching again after the chat would sink the body further.
        pl.input_keys &= INPUT_CROUCH;
        pl.weapon_input = 0;
    }

    bool crouching = pl.input_keys & INPUT_CROUCH;
    out.camera_pos = {pl.eye.x, pl.eye.y + (crouching ? 1.05f : 1.1f), pl.eye.z};

    // Aim eases towards the camera direction at a rate independent of the frame rate.
    float kk = std::pow(0.7f, 60.0f * dt);
    float yaw = std::isfinite(in.yaw) ? in.yaw : 0.0f;
    float tilt = std::isfinite(in.tilt) ? in.tilt : 1.57075f;
    Vec3 target = {std::sin(yaw) * std::sin(tilt), std::cos(tilt), std::cos(yaw) * std::sin(tilt)};
    Vec3& s = pl.orientation_smooth;
    if (!finite3(s)) s = target;
    s = {s.x * kk + target.x * (1 - kk), s.y * kk + target.y * (1 - kk), s.z * kk + target.z * (1 - kk)};
    float len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    // Blending nearly opposite directions can cancel to almost zero length, which cannot be
    // normalised.
    if (len > 1e-6f)
        pl.orientation = {s.x / len, s.y / len, s.z / len};
    else
        pl.orientation = target;
    out.velocity = pl.velocity;
    return out;
}
