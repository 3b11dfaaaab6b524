// The tools and guns as the game plays them: switching with its draw timers, the reload and
// its progress per gun, the block colour (palette steps and the colour pick), the block ray
// pick; and the per-frame rules of every player: firing with spread and recoil, the hit test
// against blocks and player boxes, the block-damage table and destroy requests, placing
// blocks and block lines, grenade cooking and throwing, the spade's hits and digs, and the
// shots of other players as the server relays their buttons. Requests to the server go out
// through game_send; sounds are raised as player_sound, shots and grenades as player_shot
// and player_grenade_thrown, bullets, hits, chips and the "RELOAD" notice as the events
// below; times
// are the game clock. Main thread only; ray walks take the map's read lock. Conditions that
// belong to the screen (camera mode, open menus) reach the frame rules as WeaponView.
#pragma once
#include <cstdint>

#include "events.h"
#include "player.h"

constexpr int WEAPON_PALETTE_SIZE = 8;  // shade columns and hue rows
constexpr float WEAPON_RAY_RANGE = 128;  // blocks the block and colour picks reach
constexpr float WEAPON_GUN_RANGE = 128;
constexpr float WEAPON_SPADE_RANGE = 4;
constexpr float WEAPON_BUILD_REACH2 = 25;  // squared distance from the camera a block may go
constexpr int WEAPON_LOWEST_BUILD_HEIGHT = 2;  // world height; lower layers are never edited
constexpr float WEAPON_GRENADE_FUSE = 3;    // seconds

// What a gun does; magazine, reserve and shot interval are the player module's table.
struct WeaponStats {
    int pellets;
    float spread;
    int block_damage;  // per pellet, of 100
    float recoil_h, recoil_k;
    const char* reload_sound;
};
// Null for a weapon id outside the table.
const WeaponStats* weapon_stats(uint8_t weapon);

// --- Events of the weapon rules (main thread; positions world) ---
// Each shot is raised once as player_shot (the sound hears it); each of its bullets (the
// shotgun's eight pellets) as weapon_bullet: shooter, eye, direction with its spread (not
// normalised); a tracer flies at 8 x direction + the shooter's velocity.
extern event<uint8_t, Vec3, Vec3> weapon_bullet;
// A player was hit: shooter, victim, body part (hitbox_part), where the blood flies.
extern event<uint8_t, uint8_t, int8_t, Vec3> weapon_player_hit;
// Chips of a block fly at the point in the block's colour (the map's 0xRRGGBB): a hit that
// did not break it, or (destroyed) a block the server destroyed, which bursts into more.
extern event<Vec3, uint32_t, bool> weapon_debris;
// A notice for the middle of the screen ("RELOAD"): text, colour 0xBBGGRR, seconds.
extern event<const char*, int, float> weapon_notice;

struct WeaponLocal {
    // Clock of the last switch by wheel or key; the wheel's quick turns count from it.
    float tool_switch_time = -1000;
    // A block line being drawn with the secondary button: its first block (map).
    bool line_active = false;
    Vec3i line_start{};
};
extern WeaponLocal weapon_local;

// The wheel's next tool from `tool` by what the local player carries (down: y < 0).
uint8_t weapon_scroll_target(uint8_t tool, bool down);
// One turn of the wheel. Quick turns keep the tool held before the first of them as the
// previous tool. False when the turn leads to the tool already held.
bool weapon_scroll_tool(bool down, bool primary_held, bool secondary_held);
// A tool key: `tool` if not already held, remembering the previous tool.
bool weapon_switch_tool(uint8_t tool, bool primary_held, bool secondary_held);
// The last-tool key: swaps the held and the previous tool.
bool weapon_last_tool(bool primary_held, bool secondary_held);

// The primary button in first person: the time it went down; the grenade's pin and, on
// release, its throw; with the gun a shotgun reload is cut short and an empty magazine
// clicks and says "RELOAD".
void weapon_primary_button(bool down);
// The secondary button in first person: with the gun it toggles the sights unless the
// sights follow the button (`hold_down_sights`), a reload runs or the player sprints. With
// the block tool a press starts a block line at the targeted cell within reach and the
// release builds it to the cell targeted then, when the player has the blocks. `camera`
// and `direction` are the view's (world).
void weapon_secondary_button(bool down, bool hold_down_sights, Vec3 camera, Vec3 direction);

// Starts a reload: gun in hand, not reloading, a known weapon, rounds in reserve and room in
// the magazine. Plays the gun's reload sound and sends the magazine and reserve. False
// (nothing happens) otherwise.
bool weapon_reload();
// Per frame in first person: finishes a rifle or SMG reload 2.5 s after it began, adds one
// shotgun shell every 0.5 s up to a full magazine (then the cock sound); while reloading
// with the gun in hand the gun is kept being drawn, so it fires only 0.5 s after the end.
void weapon_reload_update();

// Block colour of shade column 0-7 (dark to light) and hue row 0-7, as 0x00BBGGRR.
// Columns and rows outside 0-7 are clamped.
uint32_t weapon_palette_color(int column, int row);
// Block tool in hand: the block colour moves by the given palette steps (stopping at the
// edges) and is sent; a colour outside the palette becomes the default grey first.
bool weapon_step_color(int columns, int rows);
// Block tool in hand: the block colour of a player the ray (world origin and direction)
// meets before any block, else the colour of the first solid block on it within
// WEAPON_RAY_RANGE, or the fog colour when there is none, is taken and sent.
bool weapon_pick_color(const float origin[3], const float direction[3]);

// The first solid cell on the ray within `range` blocks, in map coordinates; false when
// the ray leaves the map sideways or below, reaches its end, or is not finite.
bool weapon_block_hit(const float origin[3], const float direction[3], float range, Vec3i* map_cell);
// Where a block would go: the empty cell before the first solid cell that has an empty cell
// before it, within WEAPON_RAY_RANGE, in world coordinates; false as for weapon_block_hit.
bool weapon_block_target(const float origin[3], const float direction[3], Vec3i* world_cell);
// weapon_block_target from the camera (world), in map coordinates, when its corner lies
// within the build reach (WEAPON_BUILD_REACH2) of the camera: where a block or the end of a
// block line would go.
bool weapon_build_target(Vec3 camera, Vec3 direction, Vec3i* map_cell);

// --- The hit test ---
enum weapon_hit_kind : uint8_t { WEAPON_HIT_NOTHING = 0, WEAPON_HIT_BLOCK = 1, WEAPON_HIT_PLAYER = 2 };
struct WeaponHit {
    uint8_t kind;
    Vec3 point;      // world, where the ray meets the block or the body part
    float distance;  // blocks along the ray
    Vec3i block;     // map cell hit (block)
    Vec3i before;    // map cell the ray crossed just before it (block): in front of the face
    uint8_t player;  // slot (player)
    int8_t part;     // hitbox_part (player)
};
// The ray (world origin, direction of any non-zero length) against the map (the first solid
// cell within the 128-cell walk whose corner lies within `range`) and against the boxes of
// every connected, alive, playing player other than `shooter` (-1: none) that stands
// horizontally within `range`; the nearer wins.
WeaponHit weapon_hit_test(Vec3 origin, Vec3 direction, float range, int shooter);

// --- Block damage (the local player's shots and spade hits) ---
struct BlockDamage {
    int32_t damage;  // 0..100
    float hit_time;
    float request_time;  // last destroy request; a new entry has never asked
};
// The table's key of a world block: bits 0-7 height, 8-19 x, 20-31 world z.
uint32_t weapon_damage_key(Vec3i world_block);
Vec3i weapon_damage_block(uint32_t key);
// The entry of a world block, null when it has none.
const BlockDamage* weapon_block_damage(Vec3i world_block);
// Walks every entry; those for which `expired` says true are removed (the overlay drops
// blocks gone or not hit for 10 s).
void weapon_block_damage_each(bool (*expired)(uint32_t key, const BlockDamage& entry));
int weapon_block_damage_count();
void weapon_block_damage_clear();
// An entry is dropped 10 s after its last hit or once its block is gone.
bool weapon_block_damage_stale(uint32_t key, const BlockDamage& entry, float now);

// --- Spread ---
// Seeds the spread's random source (uniform integers 0..32767).
void weapon_random_seed(uint32_t seed);
// The aim plus the spread of `weapon` for the given fire and key bits (not normalised).
Vec3 weapon_spread(Vec3 orientation, uint8_t weapon, uint8_t weapon_input, uint8_t input_keys);

// --- Grenades ---
// Puts a grenade of `thrower` in the air (player_grenade_thrown): a fuse that is not finite
// or outside 0..3 s is clamped, so every grenade ends. Positions world.
void weapon_grenade_add(uint8_t thrower, float fuse, Vec3 pos, Vec3 velocity);

// --- The per-frame rules ---
struct WeaponView {
    Vec3 camera_pos;        // world
    Vec3 camera_direction;  // world, unit
    bool first_person;      // the local player looks through his eyes
    bool choice_open;       // the team or weapon choice is open
};
// How the local player's shots this frame turn the camera (radians, to add; the caller
// clamps the tilt to 0.005..3.14 and wraps the yaw).
struct WeaponRecoil {
    float yaw, tilt;
};
// Once per frame while the world is shown: the draw timers, the reload, firing, block
// placing and grenade cooking of the local player (first person, alive), the spade of every
// player and the shots of the other players.
WeaponRecoil weapons_frame(const WeaponView& view);
// The parts of weapons_frame, for tests.
WeaponRecoil weapon_local_frame(const WeaponView& view);
void weapon_spade_frame(const WeaponView& view);
void weapon_remote_shots();
// One shot of the local player's gun (every pellet), its recoil returned.
WeaponRecoil weapon_gun_shoot();
