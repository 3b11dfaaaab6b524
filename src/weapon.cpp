/*
 * Turns the local player's wheel, key and button actions into changes of his player record and of
 * local_player, raising sounds and sending messages through whichever game_send callbacks are set.
 * Tool changes meet in switch_to and block colour changes in set_block_color, so the bookkeeping
 * and sending stay in one place. Grenades and block lines span a press and its release, with the
 * state between them kept in primary_since and weapon_local. A reload is only begun by
 * weapon_reload; weapon_reload_update must then keep running to move the rounds. Block picks share
 * walk_ray and differ in the cell they keep.
 */
#include "weapon.h"

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "colour.h"
#include "game.h"
#include "map.h"
#include "physics.h"
#include "weapon/walk.h"

using weapon_detail::walk_ray;

WeaponLocal weapon_local;

namespace {

constexpr float MAGAZINE_RELOAD = 2.5f;  // rifle and SMG: the whole magazine at once
constexpr float SHELL_RELOAD = 0.5f;     // shotgun: per shell


Player& me() { return players[local_player.id]; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

void play_local(const char* file) { event_raise(player_sound, file, me().pos, true); }

// The previous tool is stored before the draw call, while the player's record still names the old
// one. The switch time is set on each change, so a wheel turn soon after a tool key also counts as
// quick.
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

}  // namespace

// --- Tools ---

uint8_t weapon_scroll_target(uint8_t tool, bool down) {
    // Scrolling down goes spade, block, gun, grenade and back to spade, passing over what has run
    // out: with no blocks, no rounds and two grenades, down from the spade gives the grenade.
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
        // An unknown tool maps to itself, which weapon_scroll_tool reports as no change.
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
    // The previous tool is passed by value, so switch_to can overwrite physics_previous_tool with
    // the held tool without changing the target; that makes repeated calls swap the two.
    return weapon_switch_tool(physics_previous_tool, primary_held, secondary_held);
}

void weapon_primary_button(bool down) {
    Player& p = me();
    LocalPlayer& lp = local_player;
    const float t = clock_now();
    if (down) {
        // Also the moment from which a held grenade's fuse burns.
        p.primary_since = t;
        if (p.tool == TOOL_GRENADE && lp.grenades > 0 && t - p.tool_used_at >= PLAYER_TOOL_COOLDOWN)
            play_local("wav/pin.wav");
        if (p.tool != TOOL_GUN) return;
        // Fire cuts a shotgun's shell-by-shell reload short, ready to shoot at once.
        if (lp.reloading && p.weapon == WEAPON_SHOTGUN) {
            lp.reloading = false;
            // Zeroed times lie far enough in the past for the cooldown tests to pass, including
            // the one for the empty click just below.
            p.tool_used_at = p.tool_switched_at = 0;
            p.tool_anim_active = 0;
        }
        if (lp.ammo_clip == 0 && t - p.tool_used_at >= PLAYER_TOOL_COOLDOWN) {
            play_local("wav/empty.wav");
            event_raise(weapon_notice, "RELOAD", COLOUR_TEXT_RED, 0.4f);
        }
    } else if (p.tool == TOOL_GRENADE && lp.grenades > 0 && t - p.tool_switched_at >= PLAYER_TOOL_COOLDOWN) {
        lp.grenades--;
        // Time spent holding the button comes off the fuse: held for 1.2 s, a 3 s grenade flies
        // with 1.8 s left.
        float fuse = WEAPON_GRENADE_FUSE - (t - p.primary_since);
        Vec3 velocity = add(p.orientation, p.velocity);
        // Held for the whole fuse, the grenade gets no throw at all: it starts at the player's
        // position with no fuse left and no velocity. The negated test also catches a NaN.
        if (!(fuse > 0)) {
            fuse = 0;
            velocity = {0, 0, 0};
        }
        // The message carries wire coordinates, while weapon_grenade_add below takes the same
        // throw in world coordinates; mixing them up would misplace one of the two.
        const Vec3 wire_pos = player_world_to_wire_pos(p.pos), wire_vel = player_world_to_wire_dir(velocity);
        const float pos[3] = {wire_pos.x, wire_pos.y, wire_pos.z}, vel[3] = {wire_vel.x, wire_vel.y, wire_vel.z};
        if (game_send.grenade) game_send.grenade(lp.id, fuse, pos, vel);
        weapon_grenade_add(lp.id, fuse, p.pos, velocity);
        p.tool_used_at = t;
    }
}

bool weapon_build_target(Vec3 camera, Vec3 direction, Vec3i* map_cell) {
    const float o[3] = {camera.x, camera.y, camera.z}, d[3] = {direction.x, direction.y, direction.z};
    Vec3i w;
    if (!weapon_block_target(o, d, &w)) return false;
    const float dx = w.x - camera.x, dy = w.y - camera.y, dz = w.z - camera.z;
    // Compares squared lengths, so no root is needed. The limit itself is out of reach: a cell
    // corner 3 and 4 blocks away on two axes gives 9 + 16 = 25 and is refused. The output cell is
    // written only on success.
    if (dx * dx + dy * dy + dz * dz >= WEAPON_BUILD_REACH2) return false;
    *map_cell = player_world_block_to_map(w);
    return true;
}

void weapon_secondary_button(bool down, bool hold_down_sights, Vec3 camera, Vec3 direction) {
    Player& p = me();
    WeaponLocal& wl = weapon_local;
    const float t = clock_now();
    if (!down) {
        if (!wl.line_active) return;
        // Cleared before any check, so a release with another tool in hand or without a target
        // drops the line instead of leaving it pending.
        wl.line_active = false;
        Vec3i end;
        if (p.tool != TOOL_BLOCK || !weapon_build_target(camera, direction, &end)) return;
        map_cell cells[MAP_LINE_MAX];
        // Only the returned number of cells matters here, as the price of the line; the cell list
        // itself is not used.
        const int cost = cube_line({wl.line_start.x, wl.line_start.y, wl.line_start.z}, {end.x, end.y, end.z}, cells);
        // This test keeps the subtraction from wrapping below zero in the 8-bit count.
        if (local_player.blocks >= cost) {
            local_player.blocks = (uint8_t)(local_player.blocks - cost);
            const int32_t a[3] = {wl.line_start.x, wl.line_start.y, wl.line_start.z}, b[3] = {end.x, end.y, end.z};
            if (game_send.block_line) game_send.block_line(local_player.id, a, b);
        }
        p.tool_used_at = t;
        return;
    }
    if (p.tool == TOOL_GUN) {
        if (!hold_down_sights && !local_player.reloading && !(p.input_keys & INPUT_SPRINT))
            p.weapon_input ^= WEAPON_INPUT_SECONDARY;
    } else if (p.tool == TOOL_BLOCK && t - p.tool_switched_at >= PLAYER_TOOL_COOLDOWN) {
        // A press without a target in reach leaves no line active, so the matching release does
        // nothing.
        wl.line_active = weapon_build_target(camera, direction, &wl.line_start);
    }
}

// --- Reloading ---

bool weapon_reload() {
    const Player& p = me();
    LocalPlayer& lp = local_player;
    // The weapon must be known before its magazine is looked up and before the stats are
    // dereferenced for the sound, since weapon_stats gives null for an unknown one.
    if (p.tool != TOOL_GUN || lp.reloading || !player_weapon_valid(p.weapon)) return false;
    if (lp.ammo_reserve == 0 || lp.ammo_clip >= player_weapon_magazine(p.weapon)) return false;
    lp.reloading = true;
    lp.reload_started = clock_now();
    play_local(weapon_stats(p.weapon)->reload_sound);
    // The counts sent are those before the reload; no round has moved yet.
    if (game_send.weapon_reload) game_send.weapon_reload(lp.id, lp.ammo_clip, lp.ammo_reserve);
    return true;
}

void weapon_reload_update() {
    LocalPlayer& lp = local_player;
    if (!lp.reloading) return;
    Player& p = me();
    const float t = clock_now();
    // Only the draw timer depends on the gun being in hand. The reload itself goes on with another
    // tool held.
    if (p.tool == TOOL_GUN) {
        p.tool_switched_at = p.tool_anim_start = t;
        p.tool_anim_active = 1;
    }
    const int magazine = player_weapon_magazine(p.weapon);
    if (p.weapon == WEAPON_SHOTGUN) {
        if (t - lp.reload_started < SHELL_RELOAD) return;
        // At most one shell moves per call, and the next interval counts from this call, so a long
        // frame delays the remaining shells rather than adding several at once.
        if (lp.ammo_reserve > 0 && lp.ammo_clip < magazine) {
            lp.ammo_clip++;
            lp.ammo_reserve--;
        }
        if (lp.ammo_clip < magazine && lp.ammo_reserve > 0) {
            lp.reload_started = t;
            play_local(weapon_stats(WEAPON_SHOTGUN)->reload_sound);
        } else {
            lp.reloading = false;
            play_local("wav/cock.wav");
        }
        return;
    }
    if (t - lp.reload_started < MAGAZINE_RELOAD) return;
    // Takes what fits and what is left: with a magazine of 30, 12 rounds in it and 10 in reserve,
    // min(30, 10, 18) moves 10. The lower bound of 0 stops a magazine that is already overfull
    // from giving rounds back.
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
        // Lit channels start at their base and climb evenly, dark ones stay 0 through column 3 and
        // then rise towards white. Row 1, column 4 gives red 31 + 8 * 32 = 287, capped to 255, and
        // 64 * 4 - 225 = 31 for green and blue, so (255, 31, 31).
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
            // The current palette position is not stored anywhere; it is found again by comparing
            // the exact colour with every swatch until one matches.
            const colour_rgb v = colour_from_text(weapon_palette_color(column, row));
            if (v.r != c[0] || v.g != c[1] || v.b != c[2]) continue;
            // Steps past an edge need no check here because weapon_palette_color clamps both
            // indices.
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
    // A player in front of the blocks gives the colour he builds with.
    const WeaponHit h = weapon_hit_test({origin[0], origin[1], origin[2]}, {direction[0], direction[1], direction[2]},
                                        WEAPON_RAY_RANGE, local_player.id);
    if (h.kind == WEAPON_HIT_PLAYER) {
        const uint8_t* c = players[h.player].block_color;
        set_block_color(c[0], c[1], c[2]);
        return true;
    }
    Vec3i m;
    if (weapon_block_hit(origin, direction, WEAPON_RAY_RANGE, &m)) {
        // The read lock covers just the colour lookup and is released before the damage table is
        // consulted.
        map_lock_read();
        const colour_rgb c = colour_from_map(map_get_color(&g_map, m.x, m.y, m.z));
        map_unlock_read();
        // A damaged block gives its colour darkened as the overlay shows it.
        const BlockDamage* d = weapon_block_damage(player_map_block_to_world(m));
        // Maps damage 0 to full brightness and 100 to a quarter: at 50 the factor is 0.5 * 0.75 +
        // 0.25 = 0.625, so a channel of 200 becomes 125.
        const float keep = d ? (100 - d->damage) / 100.0f * 0.75f + 0.25f : 1.0f;
        auto shade = [keep](uint8_t v) { return (uint8_t)(v * keep); };
        set_block_color(shade(c.r), shade(c.g), shade(c.b));
        return true;
    }
    const float* fog = local_player.fog_color;
    // Clamping comes before the cast because a float outside the byte range has no defined
    // conversion; fractions are cut off, so 0.5 gives 127.
    auto byte = [](float v) { return (uint8_t)std::clamp(v * 255.0f, 0.0f, 255.0f); };
    set_block_color(byte(fog[0]), byte(fog[1]), byte(fog[2]));
    return true;
}

// --- Ray picks ---

bool weapon_block_hit(const float origin[3], const float direction[3], float range, Vec3i* map_cell) {
    int hit[3] = {};
    // The callback's return value ends the walk, so the first solid cell is the one kept. It is a
    // world cell and is converted to map coordinates only when something was found.
    const bool found = walk_ray(origin, direction, range, [&](const int cell[3], bool solid, float) {
        if (solid) std::copy(cell, cell + 3, hit);
        return solid;
    });
    if (found) *map_cell = player_world_block_to_map({hit[0], hit[1], hit[2]});
    return found;
}

bool weapon_block_target(const float origin[3], const float direction[3], Vec3i* world_cell) {
    int before[3] = {};
    bool have_empty = false;
    const bool found = walk_ray(origin, direction, WEAPON_RAY_RANGE, [&](const int cell[3], bool solid, float) {
        // A solid cell ends the walk only once an empty one has been passed, so a ray starting
        // inside solid blocks first has to come out of them. For solid, empty A, empty B, solid
        // the result is B, as each empty cell replaces the last.
        if (solid) return have_empty;
        std::copy(cell, cell + 3, before);
        have_empty = true;
        return false;
    });
    if (found) *world_cell = {before[0], before[1], before[2]};
    return found;
}
