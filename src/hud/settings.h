// The settings screen, a menu screen beside the server browser: it edits a copy of every
// entry of the settings registry, and "Apply changes" makes the copy live (window size and
// mode, swap interval, volume, meshing; the rest is read where it is used) and saves
// config.ini. A name the file could not hold is refused and a save that fails leaves the
// old file; both are said on the screen. Also the frame every menu screen shares (the
// background, the "Main" window, the tab row). Main thread only.
#pragma once
#include <cstddef>

#include "config.h"
#include "events.h"
#include "hud/hud.h"

extern Hud hud_settings;

struct SettingsScreenState {
    settings_record edit;  // what the screen edits until "Apply changes"
    char message[128];     // the outcome of the last apply; empty for none
    bool message_is_error;
};
extern SettingsScreenState settings_screen;

// Raised after "Apply changes" changed how chunks are meshed or uploaded (greedy meshing,
// ambient occlusion, display lists): the chunks must be built again.
extern event<> settings_meshing_changed;

// Why a player name cannot be kept in config.ini (it would read back as a comment, cut or
// with bytes lost), or null when it can.
const char* settings_name_problem(const char* name);
// Clamps every registry value of `s` into its entry's range.
void settings_clamp(settings_record* s);
// Makes the edit copy live and saves it; false (with the message set) when the name is
// refused or the file could not be written.
bool settings_apply();

// The shared frame of the menu screens (the server browser, settings and controls): the
// drifting background picture (dimmed when asked), the "Main" window and the tab row with
// `current` highlighted and `note` at its right end in the text colour of `tone`; the
// screen's widgets follow inside the "Content" panel (other windows, such as dialogs, may
// be begun there too), then menu_end, which draws and makes a clicked tab the active
// screen. True when it did: the screen that drew is no longer active.
enum menu_tone { MENU_TONE_PLAIN, MENU_TONE_GOOD, MENU_TONE_ERROR };
void menu_begin(gui_context* gui, const Hud* current, bool dim_background, const char* note, menu_tone tone);
bool menu_end(gui_context* gui);
// The pictures of the check mark and the header arrows.
Texture* menu_icon_texture(int icon_id, bool* square);
// A "?" cell whose pop-up shows `text`.
void menu_help_cell(const char* text, size_t length);
