// The in-game screen's layers. The 2D layer: network statistics, the map-loading splash, the
// team and weapon prompts, the scoreboard, spectating and the respawn countdown, crosshair or
// scope, the hit indicator, health and the tool counter, the block palette, the controls help
// before joining, chat and kill feed with the line being typed, the territory capture bar,
// the minimap or the large map, the player under the crosshair, the exit prompt, the centre
// message and the frame time; "Connection interrupted (Ns)" at the top once the connection
// has stood still for a second.
// Layouts are designed for 800 x 600 and scaled; everything goes out in a few batched draws
// (hud/draw). Main thread, GL context current.
#pragma once
#include <cstdint>

#include "player.h"

struct gui_context;

// `hud_ingame`'s enter: the in-game input's enter, and the clock starts for "Playing for".
void ingame_enter();
// Height (in 800 x 600 units) a screen drawing over the in-game layer takes at the window's
// top edge; the spectating hint that sits at the top goes below it. 0 for the game itself.
extern float ingame_top_inset;
// `hud_ingame`'s draw_ui (gui is always null). Also rewrites hud_ingame.shows_held_item.
void ingame_draw_ui(gui_context* gui, float scale_x, float scale_y);
// `hud_ingame`'s draw_scene: the tool bar and selection models in front of the world.
void ingame_draw_scene();

// Listener of the local player's death: the respawn countdown beeps again from its start.
void ingame_local_killed(Vec3 killer_pos, bool self_kill);

// The scoreboard's rows of one column, best first: the connected players of `team` (0 or 1;
// any other value: the players on neither team) by score, then by id. Returns the count.
int ingame_scoreboard_rows(uint8_t team, uint8_t ids[256]);
