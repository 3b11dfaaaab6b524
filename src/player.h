// Game state: the 256 player slots indexed by the wire player id, the two teams, the
// game-mode record, the local player's own counters, the conversions between wire
// coordinates (x, y horizontal, z down) and world coordinates (x, z horizontal, y up), and
// the local player's verbs that ask the server (through game_send) to join, change team or
// weapon, or say something. Main-thread data without locks. Every lookup by team, weapon or
// tool value is safe for any byte: values outside a table give the documented fallback,
// never an out-of-bounds read.
#pragma once
#include <cstdint>

#include "events.h"

struct Vec3 {
    float x, y, z;
};
struct Vec3i {
    int32_t x, y, z;
};

constexpr int PLAYERS_MAX = 256;
constexpr int PLAYER_NAME_MAX = 16;  // characters; the name buffer has one more for the 0
constexpr int TEAM_NAME_MAX = 10;
constexpr int TERRITORIES_MAX = 16;

// What the local player carries at spawn and after a restock, and the block grey every
// slot starts with.
constexpr uint8_t PLAYER_START_HEALTH = 100;
constexpr uint8_t PLAYER_START_BLOCKS = 50;
constexpr uint8_t PLAYER_START_GRENADES = 3;
constexpr uint8_t PLAYER_DEFAULT_BLOCK_GREY = 111;

// Tool timing, seconds: a drawn tool is ready after PLAYER_TOOL_DRAW, a used one may be used
// again after PLAYER_TOOL_COOLDOWN, and a held fire button counts from PLAYER_FIRE_PUSH
// after a switch, so a held trigger does not fire the moment the new tool comes up.
constexpr float PLAYER_TOOL_DRAW = 0.3f;
constexpr float PLAYER_TOOL_COOLDOWN = 0.5f;
constexpr float PLAYER_FIRE_PUSH = 0.8f;

enum team_id : uint8_t { TEAM_1 = 0, TEAM_2 = 1, TEAM_SPECTATOR = 255 };
enum weapon_id : uint8_t { WEAPON_RIFLE = 0, WEAPON_SMG = 1, WEAPON_SHOTGUN = 2 };
constexpr int WEAPON_COUNT = 3;
enum tool_id : uint8_t { TOOL_SPADE = 0, TOOL_BLOCK = 1, TOOL_GUN = 2, TOOL_GRENADE = 3 };
constexpr int TOOL_COUNT = 4;
enum gamemode_id : uint8_t { GAMEMODE_CTF = 0, GAMEMODE_TC = 1 };

// `input_keys` bits
enum : uint8_t {
    INPUT_FORWARD = 1 << 0,
    INPUT_BACKWARD = 1 << 1,
    INPUT_LEFT = 1 << 2,
    INPUT_RIGHT = 1 << 3,
    INPUT_JUMP = 1 << 4,
    INPUT_CROUCH = 1 << 5,
    INPUT_SNEAK = 1 << 6,
    INPUT_SPRINT = 1 << 7,
};
// `weapon_input` bits; the upper six bits are kept when these two are replaced.
enum : uint8_t { WEAPON_INPUT_PRIMARY = 1 << 0, WEAPON_INPUT_SECONDARY = 1 << 1 };

enum spade_anim : uint8_t { SPADE_ANIM_NONE = 0, SPADE_ANIM_HIT = 1, SPADE_ANIM_DIG = 2 };

struct Player {
    char name[PLAYER_NAME_MAX + 1];  // always terminated
    Vec3 pos;                 // world
    Vec3 orientation;         // world, unit
    Vec3 orientation_smooth;  // eased aim; what the renderer draws for remote players
    Vec3 gun_muzzle;          // written by the player-model renderer
    Vec3 gun_side;
    float last_shot_time;
    int32_t ammo_clip;
    int32_t ammo_reserve;
    float spade_anim_time;
    uint8_t spade_hit_pending;
    uint8_t spade_anim_kind;  // spade_anim
    uint32_t score;
    uint8_t team;    // 0, 1, 255; any other value counts as spectator
    uint8_t weapon;  // may be outside the weapon table: check with player_weapon_valid
    uint8_t tool;
    uint8_t alive;
    uint8_t connected;
    float tool_used_at;
    float tool_switched_at;
    float tool_anim_start;
    uint8_t tool_anim_active;
    uint8_t block_color[3];  // R, G, B
    uint8_t input_keys;
    uint8_t weapon_input;
    float primary_since;
    float secondary_since;
    uint8_t jump_requested;
    uint8_t airborne;
    uint8_t wading;
    float last_climb_time;
    Vec3 velocity;  // world; one tick moves by velocity * 32/60 blocks
    Vec3 eye;       // world
    float footstep_time;
    float walk_anim_time;
    uint8_t walk_anim_phase;
};

struct Team {
    char name[TEAM_NAME_MAX + 1];  // always terminated
    uint8_t color[3];              // R, G, B
};

// Intel and base positions stay in wire coordinates, as received.
struct CtfIntel {
    uint8_t carrier;  // meaningful while the intel's carried bit is set
    Vec3 pos;         // meaningful otherwise; 0 while carried
};
struct CtfState {
    uint8_t score[2];
    uint8_t score_limit;
    uint8_t intel_flags;  // bit 0: team 0's intel is carried; bit 1: team 1's
    CtfIntel intel[2];    // [t] is the intel that belongs to team t
    Vec3 base[2];
};
struct Territory {
    Vec3 pos;       // wire
    uint8_t owner;  // team 0 or 1; any other value: held by neither
};
struct TcState {
    uint8_t territory_count;  // never above TERRITORIES_MAX
    Territory territory[TERRITORIES_MAX];
};
// Both variants are kept so that an unknown mode can leave the previous data in place.
struct GameState {
    uint8_t mode;  // gamemode_id
    CtfState ctf;
    TcState tc;
};

struct ProgressBar {
    uint8_t territory;
    uint8_t team;
    float progress;  // 0..1 at start_time
    float rate;      // signed, per second, as received
    float start_time;
};

struct LocalPlayer {
    uint8_t id;
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t ammo_clip;
    uint8_t ammo_reserve;
    bool reloading;
    float reload_started;
    float last_shot_time;
    float damage_time;
    float damage_source[2];  // wire x, y
    uint8_t respawn_time;
    float death_time;
    bool in_game;
    float fog_color[3];  // R, G, B in 0..1
};

extern Player players[PLAYERS_MAX];
extern Team teams[2];
extern GameState gamestate;
extern ProgressBar progressbar;
extern LocalPlayer local_player;

// --- Events of the game (main thread) ---
// Raised by the network as the server reports each happening, after the records above
// took it in; ids are wire player ids, positions world coordinates.
extern event<> player_state_received;  // StateData: teams, mode, fog, local id applied
extern event<uint8_t, uint8_t> player_joined;  // id, team: a free slot was taken
extern event<uint8_t> player_left;             // id; the slot is already free
// id, position before, after: the server reported where another player is (after: the
// report, or where the physics had him when that was within a tenth of a block)
extern event<uint8_t, Vec3, Vec3> player_reported;
extern event<uint8_t, uint8_t, uint8_t, Vec3> player_spawned;  // id, team, weapon, position
extern event<uint8_t, uint8_t, uint8_t> player_killed;         // victim, killer, kill type
extern event<uint8_t, uint8_t> player_team_changed;    // id, team: a known player came back on another
extern event<uint8_t, uint8_t> player_weapon_changed;  // id, weapon: the same for the gun
// id, tool: a player took another tool (the server's word, or the local player's draw)
extern event<uint8_t, uint8_t> player_tool_changed;
// The server created the local player on `team` (255 = spectator) at the position.
extern event<uint8_t, Vec3> player_local_spawned;
// The local player was killed by a player at the position (unused for a self-kill).
extern event<Vec3, bool> player_local_killed;
// For the weapon rules, which raise them once they exist: a shot from eye along the unit
// direction, and a grenade thrown from a position with a velocity and seconds of fuse left.
extern event<uint8_t, Vec3, Vec3> player_shot;
extern event<uint8_t, Vec3, Vec3, float> player_grenade_thrown;
// A sound the game makes (movement, hurt, tools, chat beeps): the file, where, and whether it
// is the local player's own, which belongs at the listener while the camera is first person
// (the view knows the mode; the game does not).
extern event<const char*, Vec3, bool> player_sound;
// A player's steps, jumps and landings: the file and the player, whom the sound follows
// (the local player's own belong at the listener while the camera is first person).
extern event<const char*, uint8_t> player_movement_sound;

// --- Coordinates ---
// Wire positions are map coordinates as floats (x, y horizontal, z down): wire (x, y, z)
// is world (x, map_height_of(z), y); a direction (x, y, z) is (x, -z, y).
Vec3 player_wire_to_world_pos(Vec3 wire);
Vec3 player_wire_to_world_dir(Vec3 wire);
Vec3 player_world_to_wire_pos(Vec3 world);
Vec3 player_world_to_wire_dir(Vec3 world);
// World block (x, y, z) is map block (x, z, map_z_of(y)), and back.
Vec3i player_world_block_to_map(Vec3i world);
Vec3i player_map_block_to_world(Vec3i map);

// --- Tables ---
bool player_team_valid(uint8_t team);     // 0, 1 or 255
bool player_team_playing(uint8_t team);   // 0 or 1: has a Team record
bool player_weapon_valid(uint8_t weapon); // 0..2
bool player_tool_valid(uint8_t tool);     // 0..3
int player_weapon_magazine(uint8_t weapon);  // 10, 30, 6; 0 outside the table
int player_weapon_reserve(uint8_t weapon);   // 50, 120, 48; 0 outside the table
float player_weapon_delay(uint8_t weapon);   // seconds between shots; rifle's outside the table
const char* player_weapon_name(uint8_t weapon);  // "Rifle", "SMG", "Shotgun"; "Gun" otherwise
const char* team_name(uint8_t team);             // the record's name, or "Spectator"
const uint8_t* team_color(uint8_t team);         // R, G, B of teams 0 and 1; null otherwise
// A territory index the TC handlers may use: below the current territory_count.
bool gamestate_territory_valid(uint8_t index);

// --- Resets ---
// Start-up: every slot free with defaults, teams and game state zeroed, local defaults
// (fog colour (0.5, 0.9098, 1.0), the start counters and the local slot's gun loaded).
void player_init();
// Map start: frees and resets every slot (connected, alive, score, velocity, input and
// jump state cleared, tool = gun, block colour (111, 111, 111)).
void player_reset_all();
// The component resets: a new map (player_reset_all, and the local player is out of the
// game until the server creates it again), and the end of a connection (out of the game).
void player_new_map();
void player_connection_ended();
// The CreatePlayer rule; `pos` in world coordinates, `name` read up to 16 characters.
void player_reset_on_create(uint8_t id, uint8_t team, uint8_t weapon, Vec3 pos, const char* name);
void player_free(uint8_t id);
// The start counters, reserve from the local slot's weapon, not reloading.
void local_restock();
// local_restock and a full magazine.
void local_spawn_reset();
// Copies at most 16 characters and terminates.
void player_set_name(uint8_t id, const char* name);
void player_set_default_block_color(uint8_t id);
// Puts `tool` in the hand of slot `id` at time `now`: the draw animation starts, the tool is
// ready PLAYER_TOOL_DRAW later, and a held button's timer is pushed PLAYER_FIRE_PUSH ahead;
// raises player_tool_changed.
void player_draw_tool(uint8_t id, uint8_t tool, float now, bool primary_held, bool secondary_held);

// --- The local player's verbs that tell the server (through game_send) ---
// Asks to join `team` (255: spectator, then always weapon 0) with `weapon`, the held tool
// (the gun when the slot holds none the wire knows), the block colour and `name` (cut to 16).
void player_join(uint8_t team, uint8_t weapon, const char* name);
// Once in the game: a new team or weapon for the next life.
void player_change_team(uint8_t team);
void player_change_weapon(uint8_t weapon);
// A chat line: chat_type 0 to everybody, 1 to the team. An empty line sends nothing.
void player_say(uint8_t chat_type, const char* text);

// Eases `orientation_smooth` towards `orientation` for every connected player except the
// local one; one call per effect sub-step of `dt` seconds (at most 1/60).
void player_smooth_remote_aim(float dt);
