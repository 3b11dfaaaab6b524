// The in-game screen's 2D layer: the map-loading splash, the team and weapon prompts, the
// controls help before joining, chat and kill feed with the line being typed, the exit
// prompt, the centre message and the frame time; and the messages screen that stands in for
// the server browser. Layouts are designed for 800 x 600 and scaled. Main thread, GL current.
#pragma once

struct gui_context;

// `hud_ingame`'s enter: the in-game input's enter, and the clock starts for "Playing for".
void ingame_enter();
// `hud_ingame`'s draw_ui (gui is always null). Also rewrites hud_ingame.shows_held_item.
void ingame_draw_ui(gui_context* gui, float scale_x, float scale_y);
// The server browser's stand-in: the title, the recent messages and how to join.
void ingame_draw_browser_standin(gui_context* gui, float scale_x, float scale_y);
