// What received packets do to the players and the blocks they edit: the player
// lifecycle (join, spawn, death, leave), movement and aim, held tool and colour,
// the local player's counters and block edits. Every payload went through its packet
// reader first, so lengths, floats and table values are already checked; player ids are
// bytes and always address a slot.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "clock.h"
#include "colour.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "network/packets.h"
#include "player.h"
#include "weapon.h"

namespace {

// Squared distance a relayed position must move before it replaces the local guess, so
// that the physics between updates is not undone by every world update.
constexpr float WORLD_UPDATE_MIN_MOVE2 = 0.01f;
// How long a chat-list or kill-feed line is shown.
constexpr float LINE_SECONDS = 10.0f;

bool is_local(uint8_t id) { return id == local_player.id; }

// --- Blocks (wire coordinates: x, y horizontal, z down) ---

bool block_inside(int64_t x, int64_t y, int64_t z) {
    return x >= 0 && x < MAP_WIDTH && y >= 0 && y < MAP_HEIGHT && z >= 0 && z < MAP_DEPTH;
}

bool block_solid(int x, int y, int z) {
    map_lock_read();
    const bool solid = map_is_solid(&g_map, x, y, z);
    map_unlock_read();
    return solid;
}

void set_block(int x, int y, int z, const uint8_t rgb[3]) {
    const colour_rgb c = colour_rgb_of(rgb);
    map_edit_block(x, map_height_of(z), y, colour_text(c));
    event_raise(map_block_set, x, y, z, colour_map(c));
}

// A block appears with the build sound at the centre of map (x, y, z).
void play_build(float x, float y, float z) {
    event_raise(player_sound, "wav/build.wav", Vec3{x + 0.5f, map_height_of(z) + 0.5f, y + 0.5f}, false);
}


// Removes the block (whatever it held up may fall); `burst` also throws its chips.
void remove_block(int x, int y, int z, bool burst = false) {
    uint32_t colour = 0;
    if (burst) {
        map_lock_read();
        colour = map_get_color(&g_map, x, y, z);
        map_unlock_read();
    }
    map_edit_block(x, map_height_of(z), y, MAP_EDIT_REMOVE);
    event_raise(map_block_removed, x, y, z);
    if (burst) event_raise(weapon_debris, Vec3{x + 0.5f, map_height_of(z) + 0.5f, y + 0.5f}, colour, true);
}

// The lowest layers stay: nothing above map z 61 (world height 2) is ever removed.
constexpr int LOWEST_REMOVABLE_Z = 61;

}  // namespace

namespace {

// A line fits one chat packet's text; every line is logged too.
struct Line {
    char text[PACKET_CHAT_MAX + 1];
};
Line format_line(const char* fmt, va_list args) {
    Line line;
    vsnprintf(line.text, sizeof line.text, fmt, args);
    log_info("%s", line.text);
    return line;
}

}  // namespace

void events_line(int colour, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const Line line = format_line(fmt, args);
    va_end(args);
    event_raise(network_message, (const char*)line.text, colour, LINE_SECONDS);
}

void events_kill_line(int colour, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const Line line = format_line(fmt, args);
    va_end(args);
    event_raise(network_kill_line, (const char*)line.text, colour);
}

void events_sound(const char* file) { event_raise(player_sound, file, players[local_player.id].pos, true); }

void events_sound_at(const char* file, Vec3 world_pos) { event_raise(player_sound, file, world_pos, false); }

bool events_weapon_usable(uint8_t weapon, const char* what) {
    if (player_weapon_valid(weapon)) return true;
    log_warn("%s with weapon %d: the weapon is ignored", what, weapon);
    return false;
}

// --- Spawn and join (CreatePlayer lives with the map-start handlers) ---

void events_joined_line(const char* name, uint8_t team) {
    events_line(NETWORK_RED, "%s joined the %s team", name, team_name(team));
}

void events_player_arrived(uint8_t id, const Player& before) {
    const Player& now = players[id];
    if (!before.connected) {
        event_raise(player_joined, id, now.team);
        return;
    }
    if (before.team != now.team) event_raise(player_team_changed, id, now.team);
    if (before.weapon != now.weapon) event_raise(player_weapon_changed, id, now.weapon);
}

void read_PacketExistingPlayer(const uint8_t* payload, size_t length) {
    PacketExistingPlayer p;
    if (!events_read("ExistingPlayer", payload, length, &p)) return;
    Player& s = players[p.player_id];
    const Player before = s;
    if (!s.connected) events_joined_line(p.name, p.team);
    s.velocity = {0, 0, 0};
    s.jump_requested = s.airborne = s.wading = 0;
    s.input_keys = s.weapon_input = 0;
    s.alive = 1;
    s.connected = 1;
    s.team = p.team;
    if (events_weapon_usable(p.weapon, "ExistingPlayer")) s.weapon = p.weapon;
    s.tool = p.tool;
    s.score = p.kills;
    for (int i = 0; i < 3; i++) s.block_color[i] = p.color[i];
    s.ammo_clip = player_weapon_magazine(s.weapon);
    s.ammo_reserve = player_weapon_reserve(s.weapon);
    player_set_name(p.player_id, p.name);
    events_player_arrived(p.player_id, before);
}

void read_PacketPlayerLeft(const uint8_t* payload, size_t length) {
    PacketPlayerLeft p;
    if (!events_read("PlayerLeft", payload, length, &p)) return;
    player_free(p.player_id);
    events_line(NETWORK_RED, "%s disconnected", players[p.player_id].name);
    event_raise(player_left, p.player_id);
}

void read_PacketKillAction(const uint8_t* payload, size_t length) {
    PacketKillAction p;
    if (!events_read("KillAction", payload, length, &p)) return;
    Player& victim = players[p.victim];
    Player& killer = players[p.killer];
    const bool self_kill = p.killer == p.victim;
    if (is_local(p.victim)) {
        local_player.death_time = clock_now();
        local_player.respawn_time = p.respawn_time;
        // A self-kill has no killer position: the camera flies along its own position.
        Vec3 from = {0, 0, 0};
        if (!self_kill) {
            from = killer.pos;
            local_player.damage_time = local_player.death_time;
            local_player.damage_source[0] = killer.pos.x;
            local_player.damage_source[1] = killer.pos.z;
        }
        event_raise(player_local_killed, from, self_kill);
    }
    victim.alive = 0;
    victim.input_keys = 0;
    victim.weapon_input = 0;
    if (!self_kill) killer.score++;
    event_raise(player_killed, p.victim, p.killer, p.kill_type);

    int colour = NETWORK_RED;
    if (!is_local(p.killer) && !is_local(p.victim)) {
        const uint8_t* team = team_color(killer.team);
        if (!team) return;
        colour = (int)colour_text(colour_rgb_of(team));
    }
    switch (p.kill_type) {
    case KILL_WEAPON:
        events_kill_line(colour, "%s killed %s (%s)", killer.name, victim.name, player_weapon_name(killer.weapon));
        break;
    case KILL_HEADSHOT: events_kill_line(colour, "%s killed %s (Headshot)", killer.name, victim.name); break;
    case KILL_SPADE: events_kill_line(colour, "%s killed %s (Spade)", killer.name, victim.name); break;
    case KILL_GRENADE: events_kill_line(colour, "%s killed %s (Grenade)", killer.name, victim.name); break;
    case KILL_FALL: events_kill_line(colour, "%s fell too far", victim.name); break;
    case KILL_TEAM_CHANGE: events_kill_line(colour, "%s changed teams", victim.name); break;
    default: events_kill_line(colour, "%s changed weapons", victim.name); break;
    }
}

// --- Movement, aim, input ---

void read_PacketPositionData(const uint8_t* payload, size_t length) {
    PacketPositionData p;
    if (events_read("PositionData", payload, length, &p)) players[local_player.id].pos = player_wire_to_world_pos(p.pos);
}

void read_PacketOrientationData(const uint8_t* payload, size_t length) {
    PacketOrientationData p;
    if (events_read("OrientationData", payload, length, &p))
        players[local_player.id].orientation = player_wire_to_world_dir(p.dir);
}

void read_PacketWorldUpdate(const uint8_t* payload, size_t length) {
    static PacketWorldUpdate p;  // 7 KB: kept off the stack
    if (!packet_read({payload, length}, &p)) return;  // lengths of neither form are ignored
    for (int i = 0; i < p.count; i++) {
        const PacketWorldUpdate::Entry& e = p.entries[i];
        Player& s = players[e.player_id];
        if (!s.connected || !s.alive || is_local(e.player_id)) continue;
        const Vec3 pos = player_wire_to_world_pos(e.pos);
        const float dx = pos.x - s.pos.x, dy = pos.y - s.pos.y, dz = pos.z - s.pos.z;
        const Vec3 from = s.pos;
        if (dx * dx + dy * dy + dz * dz > WORLD_UPDATE_MIN_MOVE2) s.pos = pos;
        s.orientation = player_wire_to_world_dir(e.dir);
        event_raise(player_reported, e.player_id, from, s.pos);
    }
}

void read_PacketInputData(const uint8_t* payload, size_t length) {
    PacketInputData p;
    if (!events_read("InputData", payload, length, &p)) return;
    Player& s = players[p.player_id];
    if (!is_local(p.player_id)) s.input_keys = p.keys;
    s.jump_requested = (p.keys & INPUT_JUMP) ? 1 : 0;
}

void read_PacketWeaponInput(const uint8_t* payload, size_t length) {
    PacketWeaponInput p;
    if (!events_read("WeaponInput", payload, length, &p) || is_local(p.player_id)) return;
    Player& s = players[p.player_id];
    constexpr uint8_t FIRE = WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY;
    s.weapon_input = (uint8_t)((s.weapon_input & ~FIRE) | (p.fire & FIRE));
    if (p.fire & WEAPON_INPUT_PRIMARY) s.primary_since = clock_now();
    if (p.fire & WEAPON_INPUT_SECONDARY) s.secondary_since = clock_now();
}

void read_PacketSetTool(const uint8_t* payload, size_t length) {
    PacketSetTool p;
    if (!events_read("SetTool", payload, length, &p)) return;
    Player& s = players[p.player_id];
    if (s.tool == p.tool) return;
    s.tool = p.tool;
    event_raise(player_tool_changed, p.player_id, p.tool);
}

void read_PacketSetColor(const uint8_t* payload, size_t length) {
    PacketSetColor p;
    if (!events_read("SetColor", payload, length, &p)) return;
    for (int i = 0; i < 3; i++) players[p.player_id].block_color[i] = p.color[i];
}

// --- The local player's counters ---

void read_PacketSetHP(const uint8_t* payload, size_t length) {
    PacketSetHP p;
    if (!events_read("SetHP", payload, length, &p)) return;
    // The HUD draws health as a 0..100 quantity.
    local_player.health = p.health > 100 ? 100 : p.health;
    local_player.damage_source[0] = p.source.x;
    local_player.damage_source[1] = p.source.y;
    if (p.damage_type == 1) {
        local_player.damage_time = clock_now();
        events_sound("wav/hitplayer.wav");
    }
}

void read_PacketRestock(const uint8_t* payload, size_t length) {
    PacketRestock p;
    if (!events_read("Restock", payload, length, &p)) return;
    local_restock();
    events_sound("wav/switch.wav");
}

void read_PacketFogColor(const uint8_t* payload, size_t length) {
    PacketFogColor p;
    if (!events_read("FogColor", payload, length, &p)) return;
    for (int i = 0; i < 3; i++) local_player.fog_color[i] = p.color[i] / 255.0f;
}

// --- Block edits ---

void read_PacketBlockAction(const uint8_t* payload, size_t length) {
    PacketBlockAction p;
    if (!events_read("BlockAction", payload, length, &p)) return;
    network_finish_map_build();  // an edit made on the map still being built would be lost with the old one
    const int x = p.pos.x, y = p.pos.y, z = p.pos.z;
    switch (p.action) {
    case BLOCK_ACTION_BUILD:
        if (!block_inside(x, y, z)) break;
        // Colouring a block that is there already makes no sound.
        if (!block_solid(x, y, z)) play_build((float)x, (float)y, (float)z);
        set_block(x, y, z, players[p.player_id].block_color);
        break;
    case BLOCK_ACTION_DESTROY:
        if (z <= MAP_DEPTH - 2 && block_inside(x, y, z)) remove_block(x, y, z, true);
        break;
    case BLOCK_ACTION_SPADE:
        for (int64_t zz = (int64_t)z + 1; zz >= (int64_t)z - 1; zz--)
            if (zz <= LOWEST_REMOVABLE_Z && block_inside(x, y, zz)) remove_block(x, y, (int)zz, zz == z);
        break;
    default:  // grenade: the 3 x 3 x 3 cube around the block
        for (int64_t i = -1; i <= 1; i++)
            for (int64_t j = -1; j <= 1; j++)
                for (int64_t k = -1; k <= 1; k++) {
                    const int64_t bx = x + i, by = y + j, bz = z + k;
                    if (bz <= LOWEST_REMOVABLE_Z && block_inside(bx, by, bz)) remove_block((int)bx, (int)by, (int)bz);
                }
        break;
    }
}

void read_PacketBlockLine(const uint8_t* payload, size_t length) {
    PacketBlockLine p;
    if (!events_read("BlockLine", payload, length, &p)) return;
    network_finish_map_build();
    const uint8_t* colour = players[p.player_id].block_color;
    const Vec3i a = p.start, b = p.end;
    if (a.x == b.x && a.y == b.y && a.z == b.z) {
        if (block_inside(a.x, a.y, a.z)) set_block(a.x, a.y, a.z, colour);
    } else {
        // The line clamps far ends into the map before it does any arithmetic with them.
        map_cell line[MAP_LINE_MAX];
        for (int i = cube_line({a.x, a.y, a.z}, {b.x, b.y, b.z}, line) - 1; i >= 0; i--) {
            const map_cell c = line[i];
            if (block_inside(c.x, c.y, c.z) && !block_solid(c.x, c.y, c.z)) set_block(c.x, c.y, c.z, colour);
        }
    }
    // One sound for the whole line, at its middle.
    auto middle = [](int u, int v) { return (float)(((int64_t)u + v) / 2.0); };
    play_build(middle(a.x, b.x), middle(a.y, b.y), middle(a.z, b.z));
}
