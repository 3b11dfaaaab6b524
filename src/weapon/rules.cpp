// The per-frame rules of the tools and guns, the hit test, the block-damage table, block
// lines, spread and grenades.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <unordered_map>

#include "clock.h"
#include "game.h"
#include "hitbox.h"
#include "map.h"
#include "physics.h"
#include "weapon.h"
#include "weapon/walk.h"

using weapon_detail::walk_ray;

event<uint8_t, Vec3, Vec3> weapon_bullet;
event<uint8_t, uint8_t, int8_t, Vec3> weapon_player_hit;
event<Vec3, uint32_t, bool> weapon_debris;
event<const char*, int, float> weapon_notice;

namespace {

// Indexed by weapon id, so the rows must stay in the order of the ids. Block damage adds up to
// 100: the first gun needs two hits on a block, the second three (34, 68, then capped), the third
// five pellets.
constexpr WeaponStats STATS[WEAPON_COUNT] = {
    {1, 0.006f, 50, 0.0001f, 0.05f, "wav/semireload.wav"},
    {1, 0.012f, 34, 0.00005f, 0.0125f, "wav/smgreload.wav"},
    {8, 0.024f, 20, 0.0002f, 0.1f, "wav/shotgunreload.wav"},
};

constexpr float DRAW_ANIMATION = 0.5f;
constexpr float GUN_READY = 0.5f;         // after a switch or a reload
constexpr float DESTROY_REPEAT = 5.0f;    // seconds between destroy requests for one block
constexpr float DAMAGE_MEMORY = 10.0f;    // an entry not hit for this long is dropped
constexpr float SPADE_HIT_SWING = 0.2f;   // seconds between spade hits
constexpr float SPADE_DIG_SWING = 1.0f;   // seconds between digs
constexpr int SPADE_DAMAGE = 50;
constexpr float EYE_RAISE = 1.1f, EYE_RAISE_CROUCHED = 1.05f;
// Stands for "never" as a request time: any game time minus this is far more than DESTROY_REPEAT.
constexpr float LOWEST_FLOAT = -3.4028235e38f;
// A sphere around every body box for the hit test's quick rejection: every box corner lies
// within 1.5 blocks of the point 0.1 above the eye, standing or crouched.
constexpr float BODY_MIDDLE = 0.1f, BODY_RADIUS = 1.8f;
constexpr uint8_t HIT_SPADE_TYPE = 4;  // the hit packet's part numbers 0..3 are hitbox_part

float now() { return clock_now(); }
Player& me() { return players[local_player.id]; }
bool is_local(int id) { return id == local_player.id; }

void sound_at(const char* file, Vec3 pos, bool local) { event_raise(player_sound, file, pos, local); }

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Shots and spade swings both start here, a little lower when crouched.
Vec3 eye_of(const Player& p) {
    return {p.eye.x, p.eye.y + ((p.input_keys & INPUT_CROUCH) ? EYE_RAISE_CROUCHED : EYE_RAISE), p.eye.z};
}

Vec3 block_centre(Vec3i map_cell) {
    const Vec3i w = player_map_block_to_world(map_cell);
    return {w.x + 0.5f, w.y + 0.5f, w.z + 0.5f};
}

// Map z counts downwards: z 63 is height 0, the bottom layer, and z 0 is height 63. Tests for a
// height above 1 therefore spare the map layers 62 and 63.
int world_height(Vec3i map_cell) { return 63 - map_cell.z; }

uint32_t block_colour(Vec3i m) {
    map_lock_read();
    const uint32_t c = map_get_color(&g_map, m.x, m.y, m.z);
    map_unlock_read();
    return c;
}

bool block_solid(Vec3i world_block) {
    // Heights outside the map count as not solid and never reach the map lookup.
    if (world_block.y < 0 || world_block.y > 63) return false;
    const Vec3i m = player_world_block_to_map(world_block);
    map_lock_read();
    const bool solid = map_is_solid(&g_map, m.x, m.y, m.z);
    map_unlock_read();
    return solid;
}

// Blood rises to the part that was hit.
Vec3 blood_point(const Player& victim, int part) {
    const float lift = part == HITBOX_HEAD ? 1.0f : part == HITBOX_ARMS ? 0.25f : part == HITBOX_LEGS ? -1.0f : 0;
    return {victim.eye.x, victim.eye.y + lift, victim.eye.z};
}

// --- Block damage ---

std::unordered_map<uint32_t, BlockDamage> damage_table;

// Adds `amount` to the block's damage; true when the block should now be destroyed (the
// damage is full and no request went out in the last 5 s), which also starts the 5 s.
bool damage_block(Vec3i map_cell, int amount) {
    const float t = now();
    // An existing entry is left alone by try_emplace; only a new one starts with no damage and a
    // request time that lets its first full damage through.
    auto [it, fresh] = damage_table.try_emplace(weapon_damage_key(player_map_block_to_world(map_cell)),
                                                BlockDamage{0, t, LOWEST_FLOAT});
    BlockDamage& e = it->second;
    e.damage = std::min(100, e.damage + amount);
    e.hit_time = t;
    // A block filled at 10 s is requested then. A hit at 12 s returns false, and one at 15.1 s
    // asks again if the block still stands.
    if (e.damage < 100 || !(t - e.request_time > DESTROY_REPEAT)) return false;
    e.request_time = t;
    return true;
}

// --- Spread ---

std::minstd_rand spread_random(1);
int random_15() { return (int)(spread_random() % 32768); }

// --- Hits ---

// What a local or remote shot does with one hit: effects for everybody, damage and
// requests only for the local player's own shots.
void apply_hit(uint8_t shooter, const WeaponHit& h, int block_damage, bool local) {
    if (h.kind == WEAPON_HIT_BLOCK) {
        // Testing local first keeps other players' shots out of the damage table.
        if (local && damage_block(h.block, block_damage)) {
            // Blocks in the two lowest layers gather damage like others, but no request is sent
            // for them.
            if (world_height(h.block) > 1 && game_send.block_action)
                game_send.block_action(local_player.id, 1, h.block.x, h.block.y, h.block.z);
            return;
        }
        // The local player's chips start in the cell in front of the face he hit, those of others
        // at the centre of the block.
        event_raise(weapon_debris, local ? block_centre(h.before) : block_centre(h.block), block_colour(h.block), false);
    } else if (h.kind == WEAPON_HIT_PLAYER) {
        const Player& victim = players[h.player];
        sound_at(h.part == HITBOX_HEAD ? "wav/whack.wav" : "wav/hitplayer.wav", victim.pos, false);
        event_raise(weapon_player_hit, shooter, h.player, h.part, blood_point(victim, h.part));
        // No health changes here; the hit is only reported, and only for the local player's own
        // shots.
        if (local && game_send.hit) game_send.hit(h.player, (uint8_t)h.part);
    }
}

// A block at the bottom layer cannot be hit.
WeaponHit hit_test_above_floor(Vec3 origin, Vec3 direction, float range, int shooter) {
    WeaponHit h = weapon_hit_test(origin, direction, range, shooter);
    // Only the kind is cleared, so callers must look at it before the other fields. The floor has
    // still stopped the ray: nobody behind it is hit instead.
    if (h.kind == WEAPON_HIT_BLOCK && world_height(h.block) == 0) h.kind = WEAPON_HIT_NOTHING;
    return h;
}

// One shot of any player: every pellet hit-tested, with tracers, and effects.
void shoot_pellets(uint8_t shooter, bool local) {
    const Player& p = players[shooter];
    const WeaponStats* w = weapon_stats(p.weapon);
    if (!w) return;
    const Vec3 eye = eye_of(p);
    // Raised once per shot, outside the loop, while each pellet below draws its own spread and
    // raises its own bullet, whether or not it hit.
    event_raise(player_shot, shooter, eye, p.orientation);
    for (int i = 0; i < w->pellets; i++) {
        const Vec3 d = weapon_spread(p.orientation, p.weapon, p.weapon_input, p.input_keys);
        const WeaponHit h = hit_test_above_floor(eye, d, WEAPON_GUN_RANGE, shooter);
        apply_hit(shooter, h, w->block_damage, local);
        event_raise(weapon_bullet, shooter, eye, d);
    }
}

// --- The spade ---

void spade_swing(uint8_t id, const Player& p, Vec3 aim, bool dig) {
    const bool local = is_local(id);
    const WeaponHit h = hit_test_above_floor(eye_of(p), aim, WEAPON_SPADE_RANGE, id);
    // A dig affects only blocks above the two lowest layers. A player in the way turns it into a
    // plain woosh, without a hit.
    if (dig) {
        if (h.kind == WEAPON_HIT_BLOCK && world_height(h.block) > 1) {
            sound_at("wav/hitground.wav", block_centre(h.block), false);
            // The action number tells the server what happened: 0 places a block, 1 destroys one
            // whose damage is full, 2 is a dig.
            if (local && game_send.block_action)
                game_send.block_action(local_player.id, 2, h.block.x, h.block.y, h.block.z);
        } else {
            sound_at("wav/woosh.wav", p.pos, local);
        }
        return;
    }
    if (h.kind == WEAPON_HIT_BLOCK) {
        sound_at("wav/hitground.wav", block_centre(h.block), false);
        // At 50 per hit, the second hit on an undamaged block fills it.
        if (local && damage_block(h.block, SPADE_DAMAGE)) {
            if (world_height(h.block) > 1) {
                if (game_send.block_action) game_send.block_action(local_player.id, 1, h.block.x, h.block.y, h.block.z);
                // The block is credited as soon as the request is sent. The sum is made as an int
                // and capped before it goes back into 8 bits.
                local_player.blocks = (uint8_t)std::min(local_player.blocks + 1, (int)PLAYER_START_BLOCKS);
            }
            return;
        }
        event_raise(weapon_debris, block_centre(h.before), block_colour(h.block), false);
    } else if (h.kind == WEAPON_HIT_PLAYER) {
        sound_at("wav/whack.wav", p.pos, local);
        event_raise(weapon_player_hit, id, h.player, h.part, blood_point(players[h.player], h.part));
        // The server gets the spade's own type in place of the body part; the event above still
        // carries the part.
        if (local && game_send.hit) game_send.hit(h.player, HIT_SPADE_TYPE);
    } else {
        sound_at("wav/woosh.wav", p.pos, local);
    }
}

// --- The local player's rules ---

void draw_animation(Player& p, float t) {
    if (p.tool_anim_active && t - p.tool_anim_start >= DRAW_ANIMATION) p.tool_anim_active = 0;
    if (t - p.tool_switched_at < PLAYER_TOOL_DRAW) {
        // Moved along on each frame of the draw, so the cooldown of the block tool and the spade
        // counts from the draw's end.
        p.tool_used_at = t;
        // A button held through the draw counts as pressed only later: if the last draw frame is
        // at 10 s, cooking starts at 10.5 s and the grenade goes off in the hand after 13.5 s.
        if (p.weapon_input & WEAPON_INPUT_PRIMARY) p.primary_since = t + DRAW_ANIMATION;
        if (p.weapon_input & WEAPON_INPUT_SECONDARY) p.secondary_since = t + DRAW_ANIMATION;
    }
}

void place_block(Player& p, const WeaponView& view, float t) {
    Vec3i cell;
    const float origin[3] = {view.camera_pos.x, view.camera_pos.y, view.camera_pos.z};
    const float dir[3] = {view.camera_direction.x, view.camera_direction.y, view.camera_direction.z};
    // The height is read only when a target was found, since the cell is not set otherwise.
    if (!weapon_block_target(origin, dir, &cell) || cell.y < WEAPON_LOWEST_BUILD_HEIGHT) return;
    const float dx = cell.x - view.camera_pos.x, dy = cell.y - view.camera_pos.y, dz = cell.z - view.camera_pos.z;
    if (dx * dx + dy * dy + dz * dz >= WEAPON_BUILD_REACH2) return;
    // Not into the player's own head or body.
    const int cx = (int)std::floor(view.camera_pos.x), cy = (int)std::floor(view.camera_pos.y),
              cz = (int)std::floor(view.camera_pos.z);
    // With the camera at (10.5, 5.2, 7.9) the cells (10, 5, 7) and (10, 4, 7) are refused.
    if (cell.x == cx && cell.z == cz && (cell.y == cy || cell.y == cy - 1)) return;
    p.tool_used_at = t;
    // Cannot drop below zero, because weapon_local_frame calls this only with blocks left. Nothing
    // is built in the map here; the request goes out below.
    local_player.blocks--;
    const Vec3i m = player_world_block_to_map(cell);
    if (game_send.block_action) game_send.block_action(local_player.id, 0, m.x, m.y, m.z);
}

void explode_in_hand(Player& p, float t) {
    if (local_player.grenades > 0) local_player.grenades--;
    const Vec3 wire = player_world_to_wire_pos(p.pos);
    const float pos[3] = {wire.x, wire.y, wire.z}, still[3] = {0, 0, 0};
    if (game_send.grenade) game_send.grenade(local_player.id, 0, pos, still);
    weapon_grenade_add(local_player.id, 0, p.pos, {0, 0, 0});
    // Restarts the cooking time; otherwise a button still held would set off another grenade on
    // the next frame.
    p.primary_since = t;
}

}  // namespace

const WeaponStats* weapon_stats(uint8_t weapon) { return player_weapon_valid(weapon) ? &STATS[weapon] : nullptr; }

// --- The hit test ---

WeaponHit weapon_hit_test(Vec3 origin, Vec3 direction, float range, int shooter) {
    WeaponHit h{};
    h.kind = WEAPON_HIT_NOTHING;
    // Infinity lets the first body that is hit win when the ray met no block.
    h.distance = INFINITY;
    const float len = length(direction);
    // Zero, infinite and NaN lengths leave as a miss, before the division below.
    if (!std::isfinite(len) || !(len > 0)) return h;
    // With a unit direction, distances along the ray are in blocks, and callers may pass the
    // unnormalised result of weapon_spread.
    const Vec3 unit = scale(direction, 1 / len);
    const float o[3] = {origin.x, origin.y, origin.z}, d[3] = {unit.x, unit.y, unit.z};
    int hit[3] = {}, before[3] = {};
    float entry = 0;
    bool have_before = false;
    const bool found = walk_ray(o, d, WEAPON_RAY_RANGE, [&](const int cell[3], bool solid, float t) {
        if (!solid) {
            std::copy(cell, cell + 3, before);
            have_before = true;
            return false;
        }
        std::copy(cell, cell + 3, hit);
        entry = t;
        return true;
    });
    if (found) {
        const float cx = hit[0] - origin.x, cy = hit[1] - origin.y, cz = hit[2] - origin.z;
        // The walk runs its full length for any tool, and the shorter range is applied here to the
        // cell's lowest corner. For the spade from (10.5, 5.5, 10.5), cell (14, 5, 10) gives
        // 12.75, within 16; cell (15, 5, 10) gives 20.75 and is dropped.
        if (cx * cx + cy * cy + cz * cz <= range * range) {
            h.kind = WEAPON_HIT_BLOCK;
            h.distance = entry;
            h.point = add(origin, scale(unit, entry));
            h.block = player_world_block_to_map({hit[0], hit[1], hit[2]});
            // A ray that begins inside a solid cell has crossed no empty one, so the block itself
            // stands in.
            h.before = have_before ? player_world_block_to_map({before[0], before[1], before[2]}) : h.block;
        }
    }
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (i == shooter || !p.connected || !p.alive || !player_team_playing(p.team)) continue;
        const float dx = p.pos.x - origin.x, dz = p.pos.z - origin.z;
        // Written as a negation so that a NaN position is skipped.
        if (!(dx * dx + dz * dz <= range * range)) continue;
        // Every box lies within BODY_RADIUS of the body's middle: rays that pass further
        // away, or meet it only beyond what was already hit, need no box test.
        const Vec3 mid = {p.eye.x - origin.x, p.eye.y + BODY_MIDDLE - origin.y, p.eye.z - origin.z};
        const float along = mid.x * unit.x + mid.y * unit.y + mid.z * unit.z;
        // Squared distance of the body's middle from the ray, by Pythagoras. For a ray along z and
        // a middle at (1, 0, 10) it is 101 - 100 = 1, within 1.8 squared = 3.24; at (2, 0, 10) it
        // is 4, and the body is skipped.
        const float off2 = mid.x * mid.x + mid.y * mid.y + mid.z * mid.z - along * along;
        if (!(off2 <= BODY_RADIUS * BODY_RADIUS) || along < -BODY_RADIUS || along - BODY_RADIUS > h.distance) continue;
        float distance;
        const int part = hitbox_test(p, origin, unit, &distance);
        // Strictly nearer, so a block at the same distance wins, as does the lower slot between
        // two players.
        if (part == HITBOX_NONE || !(distance < h.distance)) continue;
        h.kind = WEAPON_HIT_PLAYER;
        h.distance = distance;
        h.point = add(origin, scale(unit, distance));
        h.player = (uint8_t)i;
        h.part = (int8_t)part;
    }
    return h;
}

// --- Block damage ---

uint32_t weapon_damage_key(Vec3i b) {
    // The masks keep a coordinate from spilling into its neighbour's bits. Block (5, 10, 3) gives
    // 10 + 5 * 256 + 3 * 1048576 = 3147018, and weapon_damage_block takes it apart again.
    return (uint32_t)(b.y & 0xFF) | (uint32_t)(b.x & 0xFFF) << 8 | (uint32_t)(b.z & 0xFFF) << 20;
}
Vec3i weapon_damage_block(uint32_t key) {
    return {(int32_t)((key >> 8) & 0xFFF), (int32_t)(key & 0xFF), (int32_t)(key >> 20)};
}

const BlockDamage* weapon_block_damage(Vec3i world_block) {
    const auto it = damage_table.find(weapon_damage_key(world_block));
    // Points into the table, so it is valid only until that entry is erased; adding other entries
    // does not move it.
    return it == damage_table.end() ? nullptr : &it->second;
}

void weapon_block_damage_each(bool (*expired)(uint32_t key, const BlockDamage& entry)) {
    // Erasing returns the next entry, which keeps the walk valid. The callback itself must not add
    // or remove entries.
    for (auto it = damage_table.begin(); it != damage_table.end();)
        it = expired(it->first, it->second) ? damage_table.erase(it) : std::next(it);
}

int weapon_block_damage_count() { return (int)damage_table.size(); }
void weapon_block_damage_clear() { damage_table.clear(); }

bool weapon_block_damage_stale(uint32_t key, const BlockDamage& entry, float t) {
    // The age is tested first, so the map is locked and read only for entries hit recently.
    return t - entry.hit_time > DAMAGE_MEMORY || !block_solid(weapon_damage_block(key));
}

// --- Spread ---

void weapon_random_seed(uint32_t seed) { spread_random.seed(seed ? seed : 1); }

Vec3 weapon_spread(Vec3 o, uint8_t weapon, uint8_t weapon_input, uint8_t input_keys) {
    const WeaponStats* w = weapon_stats(weapon);
    float s = w ? w->spread : 0;
    // The halvings multiply: a spread of 0.012 with sights and crouching becomes 0.003. The
    // shotgun gains only from the sights.
    if (weapon_input & WEAPON_INPUT_SECONDARY) s *= 0.5f;
    if ((input_keys & INPUT_CROUCH) && weapon != WEAPON_SHOTGUN) s *= 0.5f;
    // The parameter is a copy, so shifting it through these pointers leaves the player's
    // orientation alone.
    float* c[3] = {&o.x, &o.y, &o.z};
    for (float* v : c) {
        // The difference of two draws makes small offsets more likely than large ones and reaches
        // about twice the spread: 0.006 gives at most about 0.012 per axis. Separate variables fix
        // the order of the draws, so a seed repeats its sequence.
        const int r1 = random_15(), r2 = random_15();
        *v += s * (float)(r1 - r2) / 16383.0f;
    }
    return o;
}

// --- Grenades ---

void weapon_grenade_add(uint8_t thrower, float fuse, Vec3 pos, Vec3 velocity) {
    // fmax/fmin pick the number over a NaN: a broken fuse goes off at once.
    fuse = std::fmin(std::fmax(fuse, 0.0f), WEAPON_GRENADE_FUSE);
    if (!std::isfinite(fuse)) fuse = 0;
    event_raise(player_grenade_thrown, thrower, pos, velocity, fuse);
}

// --- The per-frame rules ---

WeaponRecoil weapon_gun_shoot() {
    Player& p = me();
    const WeaponStats* w = weapon_stats(p.weapon);
    if (!w) return {0, 0};
    const Vec3 aim = player_world_to_wire_dir(p.orientation);
    const float wire_aim[3] = {aim.x, aim.y, aim.z};
    // The aim is sent before the pellets are traced, so it goes out ahead of any hit or block
    // request of this shot.
    if (game_send.shot_aim)
        game_send.shot_aim(local_player.id, p.weapon_input & (WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY), wire_aim);
    shoot_pellets(local_player.id, true);

    // The kick sways sideways with the clock: the millisecond count picks side and size.
    const float t = now();
    const int64_t ms = (int64_t)std::floor((double)t * 1000.0);
    // Ranges over -255.5..255.5 and repeats every 512 ms; the next line mirrors every other
    // period. At 1000 ms, 1000 % 512 = 488 gives 232.5 and bit 512 is set, so the sign stays; at
    // 488 ms the same size goes the other way.
    float x = ((float)(ms % 512) - 255.5f) * w->recoil_h;
    if (!(ms & 512)) x = -x;
    float y = w->recoil_k;
    const bool moving = p.input_keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT);
    if (moving && !(p.weapon_input & WEAPON_INPUT_SECONDARY)) x *= 2, y *= 2;
    // Doubles on top of the doubling for moving, so a running jump without sights kicks four times
    // as hard. Crouching helps only on the ground.
    if (p.airborne) x *= 2, y *= 2;
    else if (p.input_keys & INPUT_CROUCH) x *= 0.5f, y *= 0.5f;
    const float oy = p.orientation.y;
    // Full sideways sway for a level aim, none straight up or down. The fmax keeps rounding
    // slightly past 1 from giving the root of a negative number.
    const float sway = std::sqrt(std::fmax(0.0f, 1 - oy * oy * oy * oy));
    return {x * sway, -y};
}

WeaponRecoil weapon_local_frame(const WeaponView& view) {
    WeaponRecoil recoil{0, 0};
    Player& p = me();
    if (!view.first_person || !p.connected || !p.alive) return recoil;
    const float t = now();
    draw_animation(p, t);
    // Must run before the firing test: during a reload it moves tool_switched_at to now, which
    // makes that test fail.
    weapon_reload_update();
    const bool primary = p.weapon_input & WEAPON_INPUT_PRIMARY;
    if (!view.choice_open && primary && p.tool == TOOL_GUN && t - p.tool_switched_at >= GUN_READY &&
        local_player.ammo_clip > 0 && t - local_player.last_shot_time >= player_weapon_delay(p.weapon)) {
        recoil = weapon_gun_shoot();
        local_player.ammo_clip--;
        local_player.last_shot_time = t;
    }
    // The cooldown restarts only when place_block finds a place, so a held button tries again each
    // frame until a cell fits.
    if (primary && p.tool == TOOL_BLOCK && t - p.tool_used_at >= PLAYER_TOOL_COOLDOWN && local_player.blocks > 0)
        place_block(p, view, t);
    if (primary && p.tool == TOOL_GRENADE && t - p.primary_since > WEAPON_GRENADE_FUSE) explode_in_hand(p, t);
    return recoil;
}

void weapon_spade_frame(const WeaponView& view) {
    const float t = now();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player& p = players[i];
        if (!p.connected || !player_team_playing(p.team)) continue;
        const uint8_t fire = p.weapon_input & (WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY);
        if (!fire) {
            p.spade_hit_pending = 0;
            // After a hit the swing time is kept, so quick clicks cannot beat the 0.2 s. After a
            // dig it is set to zero, so the next press starts its swing at once.
            if (p.spade_anim_kind == SPADE_ANIM_HIT) p.spade_anim_kind = SPADE_ANIM_NONE;
            else if (p.spade_anim_kind == SPADE_ANIM_DIG) p.spade_anim_time = 0;
            continue;
        }
        if (!p.alive || p.tool != TOOL_SPADE || t - p.tool_used_at < PLAYER_TOOL_COOLDOWN) continue;
        // The local player swings where the camera looks; others where the server says.
        const bool local = is_local(i);
        if (local && !view.first_person) continue;
        const Vec3 aim = local ? view.camera_direction : p.orientation;
        // With both buttons down the hit wins, since the dig below requires the primary button to
        // be up.
        if ((fire & WEAPON_INPUT_PRIMARY) && t - p.spade_anim_time > SPADE_HIT_SWING) {
            spade_swing((uint8_t)i, p, aim, false);
            p.spade_hit_pending = 1;
            p.spade_anim_kind = SPADE_ANIM_HIT;
            p.spade_anim_time = t;
        } else if ((fire & WEAPON_INPUT_SECONDARY) && !(fire & WEAPON_INPUT_PRIMARY) &&
                   t - p.spade_anim_time > SPADE_DIG_SWING) {
            // The first pass of a press only starts the swing. Pressed at 10 s, the first dig
            // lands just after 11 s and the next just after 12 s; letting go clears the flag and
            // the wait begins anew.
            if (p.spade_hit_pending) spade_swing((uint8_t)i, p, aim, true);
            p.spade_hit_pending = 1;
            p.spade_anim_kind = SPADE_ANIM_DIG;
            p.spade_anim_time = t;
        }
    }
}

void weapon_remote_shots() {
    const float t = now();
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player& p = players[i];
        // The local player's shots were already made in weapon_local_frame.
        if (is_local(i) || !p.connected || !p.alive || p.tool != TOOL_GUN || !(p.weapon_input & WEAPON_INPUT_PRIMARY))
            continue;
        if (!(t - p.last_shot_time > player_weapon_delay(p.weapon)) || p.ammo_clip < 1 || !weapon_stats(p.weapon))
            continue;
        // Counts down the magazine kept in that player's own record, so his shots here stop when
        // it is empty.
        p.ammo_clip--;
        shoot_pellets((uint8_t)i, false);
        p.last_shot_time = t;
    }
}

WeaponRecoil weapons_frame(const WeaponView& view) {
    // Runs first because its draw timers set tool_used_at, which the spade rules test in the same
    // frame.
    const WeaponRecoil recoil = weapon_local_frame(view);
    weapon_spade_frame(view);
    weapon_remote_shots();
    return recoil;
}
