/*
 * Holds the game's records (player slots, teams, mode state, local counters) as plain globals and
 * gives the functions that reset, look up, convert and change them. Start-up zeroes everything and
 * then lays defaults on top; after that a slot is filled on creation, freed on leaving, and reset
 * with all the others on a new map. The local player's ammunition is kept apart from the slot's,
 * but its size is read from the weapon in that player's slot, so the slot must be set before a
 * restock. Requests to the server go through the game_send hooks and leave the records here
 * untouched.
 */
#include "player.h"

#include <cmath>
#include <cstring>

#include "game.h"
#include "map.h"

Player players[PLAYERS_MAX];
Team teams[2];
GameState gamestate;
ProgressBar progressbar;
LocalPlayer local_player;

event<> player_state_received;
event<uint8_t, uint8_t> player_joined;
event<uint8_t> player_left;
event<uint8_t, Vec3, Vec3> player_reported;
event<uint8_t, uint8_t, uint8_t, Vec3> player_spawned;
event<uint8_t, uint8_t, uint8_t> player_killed;
event<uint8_t, uint8_t> player_team_changed;
event<uint8_t, uint8_t> player_weapon_changed;
event<uint8_t, uint8_t> player_tool_changed;
event<uint8_t, Vec3> player_local_spawned;
event<Vec3, bool> player_local_killed;
event<uint8_t, Vec3, Vec3> player_shot;
event<uint8_t, Vec3, Vec3, float> player_grenade_thrown;
event<const char*, Vec3, bool> player_sound;
event<const char*, uint8_t> player_movement_sound;

namespace {
struct WeaponRow {
    int magazine;
    int reserve;
    float delay;
    const char* name;
};
// Indexed by weapon_id, so the rows must stay in the enum's order. Raising WEAPON_COUNT without
// adding a row would leave a zeroed one with a null name.
constexpr WeaponRow weapon_table[WEAPON_COUNT] = {
    {10, 50, 0.5f, "Rifle"},
    {30, 120, 0.1f, "SMG"},
    {6, 48, 1.0f, "Shotgun"},
};

// One memset is enough because a grey has the same byte in all three channels.
void set_default_block_color(Player* p) { memset(p->block_color, PLAYER_DEFAULT_BLOCK_GREY, sizeof p->block_color); }

void set_start_counters() {
    local_player.health = PLAYER_START_HEALTH;
    local_player.blocks = PLAYER_START_BLOCKS;
    local_player.grenades = PLAYER_START_GRENADES;
}

// The movement and input state a slot loses whenever it is (re)created or reset.
void clear_motion(Player* p) {
    p->velocity = {0, 0, 0};
    p->jump_requested = p->airborne = p->wading = 0;
    p->input_keys = p->weapon_input = 0;
}
}  // namespace

Vec3 player_wire_to_world_pos(Vec3 w) { return {w.x, map_height_of(w.z), w.y}; }
// A direction has no origin, so only the sign of the vertical part flips: wire (0, 0, 1), straight
// down, becomes world (0, -1, 0). Positions need the map's height conversion instead.
Vec3 player_wire_to_world_dir(Vec3 w) { return {w.x, -w.z, w.y}; }
Vec3 player_world_to_wire_pos(Vec3 v) { return {v.x, v.z, map_z_of(v.y)}; }
Vec3 player_world_to_wire_dir(Vec3 v) { return {v.x, v.z, -v.y}; }
Vec3i player_world_block_to_map(Vec3i b) { return {b.x, b.z, map_z_of(b.y)}; }
Vec3i player_map_block_to_world(Vec3i m) { return {m.x, map_height_of(m.z), m.y}; }

bool player_team_valid(uint8_t team) { return team == TEAM_1 || team == TEAM_2 || team == TEAM_SPECTATOR; }
bool player_team_playing(uint8_t team) { return team == TEAM_1 || team == TEAM_2; }
bool player_weapon_valid(uint8_t weapon) { return weapon < WEAPON_COUNT; }
bool player_tool_valid(uint8_t tool) { return tool < TOOL_COUNT; }

int player_weapon_magazine(uint8_t weapon) {
    return player_weapon_valid(weapon) ? weapon_table[weapon].magazine : 0;
}
int player_weapon_reserve(uint8_t weapon) {
    return player_weapon_valid(weapon) ? weapon_table[weapon].reserve : 0;
}
// Falls back to the rifle's row, not to 0 as the magazine and reserve do, so an unknown weapon
// still has a wait between shots.
float player_weapon_delay(uint8_t weapon) {
    return weapon_table[player_weapon_valid(weapon) ? weapon : (uint8_t)WEAPON_RIFLE].delay;
}
const char* player_weapon_name(uint8_t weapon) {
    return player_weapon_valid(weapon) ? weapon_table[weapon].name : "Gun";
}
const char* team_name(uint8_t team) { return player_team_playing(team) ? teams[team].name : "Spectator"; }
// Points into the live team record, so callers must test for null before reading a spectator's
// colour.
const uint8_t* team_color(uint8_t team) { return player_team_playing(team) ? teams[team].color : nullptr; }

bool gamestate_territory_valid(uint8_t index) {
    // The second test keeps the index inside the array whatever the count holds: with a count of
    // 20, index 16 is still refused.
    return index < gamestate.tc.territory_count && index < TERRITORIES_MAX;
}

void player_set_name(uint8_t id, const char* name) {
    Player* p = &players[id];
    size_t n = name ? strnlen(name, PLAYER_NAME_MAX) : 0;
    if (n) memcpy(p->name, name, n);
    // Clears the rest of the buffer, which both ends the name and wipes a longer earlier one. With
    // at most 16 of 17 bytes copied, at least one zero is left; a 4-letter name is followed by 13.
    memset(p->name + n, 0, sizeof p->name - n);
}

void player_set_default_block_color(uint8_t id) { set_default_block_color(&players[id]); }

void player_draw_tool(uint8_t id, uint8_t tool, float now, bool primary_held, bool secondary_held) {
    Player& p = players[id];
    p.tool = tool;
    // Stamps in the future delay the tool: drawn at 10.0 with the button held, the press counts
    // from 10.8 and the tool from 10.3. A button that is not held keeps its old stamp.
    if (primary_held) p.primary_since = now + PLAYER_FIRE_PUSH;
    if (secondary_held) p.secondary_since = now + PLAYER_FIRE_PUSH;
    p.tool_switched_at = p.tool_anim_start = now;
    p.tool_anim_active = 1;
    p.tool_used_at = now + PLAYER_TOOL_DRAW;
    // Raised last, so handlers find the slot already updated.
    event_raise(player_tool_changed, id, tool);
}

void player_init() {
    memset(players, 0, sizeof players);
    memset(teams, 0, sizeof teams);
    memset(&gamestate, 0, sizeof gamestate);
    memset(&progressbar, 0, sizeof progressbar);
    memset(&local_player, 0, sizeof local_player);
    // Must follow the zeroing, which would otherwise wipe the gun and the block grey set here.
    player_reset_all();
    // The gun in hand at start is loaded (a local map is played from here on), and has
    // never fired: no recoil shows and the first shot waits for nothing.
    local_spawn_reset();
    local_player.last_shot_time = -1000;
    local_player.fog_color[0] = 0.5f;
    local_player.fog_color[1] = 0.9098f;
    local_player.fog_color[2] = 1.0f;
}

// Name, team, weapon, position and ammunition stay as they were in each slot.
void player_reset_all() {
    for (Player& p : players) {
        p.connected = 0;
        p.alive = 0;
        p.tool = TOOL_GUN;
        p.score = 0;
        set_default_block_color(&p);
        clear_motion(&p);
    }
}

void player_new_map() {
    player_reset_all();
    local_player.in_game = false;
}

void player_connection_ended() { local_player.in_game = false; }

void player_reset_on_create(uint8_t id, uint8_t team, uint8_t weapon, Vec3 pos, const char* name) {
    Player* p = &players[id];
    player_set_name(id, name);
    p->team = team;
    p->weapon = weapon;
    p->pos = pos;
    Vec3 facing = {team == TEAM_1 ? 1.0f : -1.0f, 0, 0};
    // Both aims are set together, so the eased one does not swing round from the slot's previous
    // direction.
    p->orientation = p->orientation_smooth = facing;
    p->tool = TOOL_GUN;
    p->alive = 1;
    p->connected = 1;
    set_default_block_color(p);
    clear_motion(p);
    p->ammo_clip = player_weapon_magazine(weapon);
    p->ammo_reserve = player_weapon_reserve(weapon);
}

void player_free(uint8_t id) {
    players[id].alive = 0;
    players[id].connected = 0;
    players[id].score = 0;
}

// The loaded magazine is left alone; only local_spawn_reset fills it.
void local_restock() {
    set_start_counters();
    // The counter is one byte; the largest reserve in the table, 120, fits, but a value above 255
    // would wrap.
    local_player.ammo_reserve = (uint8_t)player_weapon_reserve(players[local_player.id].weapon);
    local_player.reloading = false;
}

void local_spawn_reset() {
    local_restock();
    local_player.ammo_clip = (uint8_t)player_weapon_magazine(players[local_player.id].weapon);
}

void player_smooth_remote_aim(float dt) {
    // For steps shorter than 1/60 s the weights sum to more than one; the renderer normalises.
    float n = 60.0f * dt;
    // Raising the weights to the number of 1/60 s steps ties the easing to time: a full step has n
    // = 1 and mixes 0.9 of the old aim with 0.1 of the new.
    float keep = powf(0.9f, n);
    float take = powf(0.1f, n);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if (!p->connected || i == local_player.id) continue;
        p->orientation_smooth.x = p->orientation_smooth.x * keep + p->orientation.x * take;
        p->orientation_smooth.y = p->orientation_smooth.y * keep + p->orientation.y * take;
        p->orientation_smooth.z = p->orientation_smooth.z * keep + p->orientation.z * take;
    }
}

void player_join(uint8_t team, uint8_t weapon, const char* name) {
    if (!game_send.join) return;
    const Player& p = players[local_player.id];
    // Zeroed and one byte longer than the copy can be, so the name sent is terminated even when
    // the given one is cut.
    char cut[PLAYER_NAME_MAX + 1] = {};
    if (name) memcpy(cut, name, strnlen(name, PLAYER_NAME_MAX));
    game_send.join(local_player.id, team, team == TEAM_SPECTATOR ? (uint8_t)WEAPON_RIFLE : weapon,
                   player_tool_valid(p.tool) ? p.tool : (uint8_t)TOOL_GUN, p.block_color, cut);
}

void player_change_team(uint8_t team) {
    if (game_send.change_team) game_send.change_team(local_player.id, team);
}

void player_change_weapon(uint8_t weapon) {
    if (game_send.change_weapon) game_send.change_weapon(local_player.id, weapon);
}

void player_say(uint8_t chat_type, const char* text) {
    if (text && text[0] && game_send.chat) game_send.chat(local_player.id, chat_type, text);
}
