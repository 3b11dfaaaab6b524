// The local player's tools as the game plays them: switching with its draw timers, the
// reload and its progress per gun, the block colour (palette steps and the colour pick) and
// the block ray pick. Verbs that tell the server go out through game_send; sounds are raised
// as player_sound, times are the game clock. Main thread only; ray walks take the map's read
// lock. Conditions that belong to the screen (camera mode, open menus) are checked there.
#pragma once
#include <cstdint>

#include "player.h"

constexpr int WEAPON_PALETTE_SIZE = 8;  // shade columns and hue rows
constexpr float WEAPON_RAY_RANGE = 128;  // blocks the block and colour picks reach

struct WeaponLocal {
    // Clock of the last switch by wheel or key; the wheel's quick turns count from it.
    float tool_switch_time = -1000;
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

// The primary button in first person: the time it went down, and the grenade's pin.
void weapon_primary_button(bool down);
// The secondary button in first person: with the gun it toggles the sights unless the
// sights follow the button (`hold_down_sights`), a reload runs or the player sprints.
void weapon_secondary_button(bool down, bool hold_down_sights);

// Starts a reload: gun in hand, not reloading, a known weapon, rounds in reserve and room in
// the magazine. Plays the gun's reload sound and sends the magazine and reserve. False
// (nothing happens) otherwise.
bool weapon_reload();
// Per frame in first person: finishes a rifle or SMG reload 2.5 s after it began, adds one
// shotgun shell every 0.5 s up to a full magazine (then the cock sound); while reloading
// with the gun in hand the gun is kept being drawn, so it fires only 0.5 s after the end.
void weapon_reload_update();

// Block colour of shade column 0-7 (dark to light) and hue row 0-7, a text colour (0xBBGGRR).
// Columns and rows outside 0-7 are clamped.
uint32_t weapon_palette_color(int column, int row);
// Block tool in hand: the block colour moves by the given palette steps (stopping at the
// edges) and is sent; a colour outside the palette becomes the default grey first.
bool weapon_step_color(int columns, int rows);
// Block tool in hand: the colour of the first solid block on the ray (world origin and
// direction) within WEAPON_RAY_RANGE, or the fog colour when there is none, is taken
// and sent.
bool weapon_pick_color(const float origin[3], const float direction[3]);

// The first solid cell on the ray within `range` blocks, in map coordinates; false when
// the ray leaves the map sideways or below, reaches its end, or is not finite.
bool weapon_block_hit(const float origin[3], const float direction[3], float range, Vec3i* map_cell);
// Where a block would go: the empty cell before the first solid cell that has an empty cell
// before it, within WEAPON_RAY_RANGE, in world coordinates; false as for weapon_block_hit.
bool weapon_block_target(const float origin[3], const float direction[3], Vec3i* world_cell);
