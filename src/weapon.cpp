#include "weapon.h"

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "colour.h"
#include "game.h"
#include "map.h"
#include "physics.h"

WeaponLocal weapon_local;

namespace {

constexpr float MAGAZINE_RELOAD = 2.5f;  // rifle and SMG: the whole magazine at once
constexpr float SHELL_RELOAD = 0.5f;     // shotgun: per shell
constexpr float HUGE_COORDINATE = 1e6f;  // a ray from further out is no ray into the map

const char* const RELOAD_SOUNDS[WEAPON_COUNT] = {"wav/semireload.wav", "wav/smgreload.wav", "wav/shotgunreload.wav"};

Player& me() { return players[local_player.id]; }

void play_local(const char* file) { event_raise(player_sound, file, me().pos, true); }

void switch_to(uint8_t tool, bool remember_previous, bool primary_held, bool secondary_held) {
    const float t = clock_now();
    if (remember_previous) physics_previous_tool = me().tool;
    player_draw_tool(local_player.id, tool, t, primary_held, secondary_held);
    play_local("wav/switch.wav");
    weapon_local.tool_switch_time = t;
}

void set_block_color(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* c = me().block_color;
    c[0] = r;
    c[1] = g;
    c[2] = b;
    if (game_send.color) game_send.color(local_player.id, c);
}

bool world_cell_solid(const int cell[3]) {
    if (cell[1] >= MAP_DEPTH) return false;  // above the map is open sky
    const Vec3i m = player_world_block_to_map({cell[0], cell[1], cell[2]});
    return map_is_solid(&g_map, m.x, m.y, m.z);
}

// Walks the ray cell by cell (world cells, stepping across the nearest cell boundary)
// until `stop(cell, solid)` says so: true then, false when the walk leaves the map sideways
// or below, passes `range`, or cannot start. Holds the map's read lock throughout.
template <class Stop>
bool walk_ray(const float origin[3], const float direction[3], float range, Stop&& stop) {
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(origin[i]) || std::fabs(origin[i]) > HUGE_COORDINATE || !std::isfinite(direction[i]))
            return false;
    int cell[3], step[3];
    float next[3], delta[3];
    for (int i = 0; i < 3; i++) {
        cell[i] = (int)std::floor(origin[i]);
        step[i] = direction[i] > 0 ? 1 : -1;
        delta[i] = direction[i] != 0 ? std::fabs(1.0f / direction[i]) : INFINITY;
        const float edge = direction[i] > 0 ? cell[i] + 1 - origin[i] : origin[i] - cell[i];
        next[i] = direction[i] != 0 ? edge * delta[i] : INFINITY;
    }
    bool stopped = false;
    map_lock_read();
    while (true) {
        if (cell[0] < 0 || cell[0] > 511 || cell[2] < 0 || cell[2] > 511 || cell[1] < 0) break;
        if (stop(cell, world_cell_solid(cell))) {
            stopped = true;
            break;
        }
        const int a = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        if (next[a] > range) break;
        cell[a] += step[a];
        next[a] += delta[a];
    }
    map_unlock_read();
    return stopped;
}

}  // namespace

// --- Tools ---

uint8_t weapon_scroll_target(uint8_t tool, bool down) {
    const LocalPlayer& lp = local_player;
    const bool blocks = lp.blocks > 0, grenades = lp.grenades > 0;
    const bool ammo = lp.ammo_clip + lp.ammo_reserve > 0;
    switch (tool) {
        case TOOL_SPADE:
            if (down) return blocks ? TOOL_BLOCK : ammo ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
            return grenades ? TOOL_GRENADE : TOOL_GUN;
        case TOOL_BLOCK:
            if (down) return ammo ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
            return TOOL_SPADE;
        case TOOL_GUN:
            if (down) return grenades ? TOOL_GRENADE : TOOL_SPADE;
            return blocks ? TOOL_BLOCK : TOOL_SPADE;
        case TOOL_GRENADE:
            if (down) return TOOL_SPADE;
            return ammo ? TOOL_GUN : TOOL_BLOCK;
        default: return tool;
    }
}

bool weapon_scroll_tool(bool down, bool primary_held, bool secondary_held) {
    const uint8_t next = weapon_scroll_target(me().tool, down);
    if (next == me().tool) return false;
    switch_to(next, clock_now() - weapon_local.tool_switch_time >= PLAYER_TOOL_DRAW, primary_held, secondary_held);
    return true;
}

bool weapon_switch_tool(uint8_t tool, bool primary_held, bool secondary_held) {
    if (!player_tool_valid(tool) || me().tool == tool) return false;
    switch_to(tool, true, primary_held, secondary_held);
    return true;
}

bool weapon_last_tool(bool primary_held, bool secondary_held) {
    return weapon_switch_tool(physics_previous_tool, primary_held, secondary_held);
}

void weapon_primary_button(bool down) {
    Player& p = me();
    const float t = clock_now();
    if (down) {
        p.primary_since = t;
        if (p.tool == TOOL_GRENADE && local_player.grenades > 0 && t - p.tool_used_at >= PLAYER_TOOL_COOLDOWN)
            play_local("wav/pin.wav");
    } else if (p.tool == TOOL_GRENADE && local_player.grenades > 0 && t - p.tool_switched_at >= PLAYER_TOOL_COOLDOWN) {
        // TODO(grenade_throw): one grenade is used and PacketGrenade goes out with the fuse
        // left since the pin was pulled, the throw position and velocity; needs the weapon rules.
    }
}

void weapon_secondary_button(bool down, bool hold_down_sights) {
    Player& p = me();
    if (!down) {
        // TODO(block_line): with the block tool still held and the target within 5 blocks,
        // count the line's blocks, send PacketBlockLine when there are enough and deduct
        // them; the line is cleared either way. Needs the line of the weapon rules.
        return;
    }
    if (p.tool == TOOL_GUN) {
        if (!hold_down_sights && !local_player.reloading && !(p.input_keys & INPUT_SPRINT))
            p.weapon_input ^= WEAPON_INPUT_SECONDARY;
    } else if (p.tool == TOOL_BLOCK && clock_now() - p.tool_switched_at >= PLAYER_TOOL_COOLDOWN) {
        // TODO(block_line): start a line at weapon_block_target when it is within 5 blocks
        // (squared distance < 25).
    }
}

// --- Reloading ---

bool weapon_reload() {
    const Player& p = me();
    LocalPlayer& lp = local_player;
    if (p.tool != TOOL_GUN || lp.reloading || !player_weapon_valid(p.weapon)) return false;
    if (lp.ammo_reserve == 0 || lp.ammo_clip >= player_weapon_magazine(p.weapon)) return false;
    lp.reloading = true;
    lp.reload_started = clock_now();
    play_local(RELOAD_SOUNDS[p.weapon]);
    if (game_send.weapon_reload) game_send.weapon_reload(lp.id, lp.ammo_clip, lp.ammo_reserve);
    return true;
}

void weapon_reload_update() {
    LocalPlayer& lp = local_player;
    if (!lp.reloading) return;
    Player& p = me();
    const float t = clock_now();
    if (p.tool == TOOL_GUN) {
        p.tool_switched_at = p.tool_anim_start = t;
        p.tool_anim_active = 1;
    }
    const int magazine = player_weapon_magazine(p.weapon);
    if (p.weapon == WEAPON_SHOTGUN) {
        if (t - lp.reload_started < SHELL_RELOAD) return;
        if (lp.ammo_reserve > 0 && lp.ammo_clip < magazine) {
            lp.ammo_clip++;
            lp.ammo_reserve--;
        }
        if (lp.ammo_clip < magazine && lp.ammo_reserve > 0) {
            lp.reload_started = t;
            play_local(RELOAD_SOUNDS[WEAPON_SHOTGUN]);
        } else {
            lp.reloading = false;
            play_local("wav/cock.wav");
        }
        return;
    }
    if (t - lp.reload_started < MAGAZINE_RELOAD) return;
    const int n = std::max(0, std::min({magazine, (int)lp.ammo_reserve, magazine - lp.ammo_clip}));
    lp.ammo_clip = (uint8_t)(lp.ammo_clip + n);
    lp.ammo_reserve = (uint8_t)(lp.ammo_reserve - n);
    lp.reloading = false;
}

// --- Block colour ---

uint32_t weapon_palette_color(int column, int row) {
    static const int BASE[WEAPON_PALETTE_SIZE][3] = {{15, 15, 15}, {31, 0, 0}, {31, 15, 0}, {31, 31, 0},
                                                     {0, 31, 0},   {0, 31, 31}, {0, 0, 31},  {31, 0, 31}};
    column = std::clamp(column, 0, WEAPON_PALETTE_SIZE - 1);
    row = std::clamp(row, 0, WEAPON_PALETTE_SIZE - 1);
    uint8_t rgb[3];
    for (int c = 0; c < 3; c++) {
        int v = BASE[row][c];
        int a = column;
        int shaded = v > 0 ? v + 2 * a * (v + 1) : (a <= 3 ? 0 : 64 * a - 225);
        rgb[c] = (uint8_t)std::min(shaded, 255);
    }
    return colour_text(colour_rgb_of(rgb));
}

bool weapon_step_color(int columns, int rows) {
    if (me().tool != TOOL_BLOCK) return false;
    const uint8_t* c = me().block_color;
    for (int row = 0; row < WEAPON_PALETTE_SIZE; row++) {
        for (int column = 0; column < WEAPON_PALETTE_SIZE; column++) {
            const colour_rgb v = colour_from_text(weapon_palette_color(column, row));
            if (v.r != c[0] || v.g != c[1] || v.b != c[2]) continue;
            const colour_rgb next = colour_from_text(weapon_palette_color(column + columns, row + rows));
            set_block_color(next.r, next.g, next.b);
            return true;
        }
    }
    set_block_color(PLAYER_DEFAULT_BLOCK_GREY, PLAYER_DEFAULT_BLOCK_GREY, PLAYER_DEFAULT_BLOCK_GREY);
    return true;
}

bool weapon_pick_color(const float origin[3], const float direction[3]) {
    if (me().tool != TOOL_BLOCK) return false;
    Vec3i m;
    if (weapon_block_hit(origin, direction, WEAPON_RAY_RANGE, &m)) {
        map_lock_read();
        const colour_rgb c = colour_from_map(map_get_color(&g_map, m.x, m.y, m.z));
        map_unlock_read();
        // No block damage is recorded yet, and an undamaged block gives its colour unchanged.
        set_block_color(c.r, c.g, c.b);
        return true;
    }
    const float* fog = local_player.fog_color;
    auto byte = [](float v) { return (uint8_t)std::clamp(v * 255.0f, 0.0f, 255.0f); };
    set_block_color(byte(fog[0]), byte(fog[1]), byte(fog[2]));
    return true;
}

// --- Ray picks ---

bool weapon_block_hit(const float origin[3], const float direction[3], float range, Vec3i* map_cell) {
    int hit[3] = {};
    const bool found = walk_ray(origin, direction, range, [&](const int cell[3], bool solid) {
        if (solid) std::copy(cell, cell + 3, hit);
        return solid;
    });
    if (found) *map_cell = player_world_block_to_map({hit[0], hit[1], hit[2]});
    return found;
}

bool weapon_block_target(const float origin[3], const float direction[3], Vec3i* world_cell) {
    int before[3] = {};
    bool have_empty = false;
    const bool found = walk_ray(origin, direction, WEAPON_RAY_RANGE, [&](const int cell[3], bool solid) {
        if (solid) return have_empty;
        std::copy(cell, cell + 3, before);
        have_empty = true;
        return false;
    });
    if (found) *world_cell = {before[0], before[1], before[2]};
    return found;
}
