#include "hud/hud.h"

#include <GLFW/glfw3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera.h"
#include "colour.h"
#include "config.h"
#include "file.h"
#include "hud/browser.h"
#include "hud/chat.h"
#include "hud/gui.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "log.h"
#include "map.h"
#include "player.h"
#include "version.h"
#include "window.h"

Hud hud_ingame = {.enter = ingame_enter,
                  .draw_scene = ingame_draw_scene,
                  .draw_ui = ingame_draw_ui,
                  .on_key = input_on_key,
                  .on_cursor = input_on_cursor,
                  .on_click = input_on_click,
                  .on_scroll = input_on_scroll,
                  .shows_world = 1};
namespace {
gui_context serverlist_gui;
}  // namespace
Hud hud_serverlist = {.enter = browser_enter,
                      .draw_ui = browser_draw_ui,
                      .on_key = browser_on_key,
                      .icon_texture = browser_icon_texture,
                      .gui = &serverlist_gui};
Hud* hud_active = &hud_serverlist;

namespace {

constexpr int ANNOUNCE_COLOUR = COLOUR_TEXT_RED;

// A VXL map of 512 x 512 x 64 stays far below this even with every column fragmented.
constexpr size_t MAX_MAP_FILE = 128u << 20;

void route_key(int key_id, int action, int ctrl, int raw_key) {
    // The map-save binding works in every screen, before the screen sees the key.
    if (key_id == ACTION_SAVE_MAP && action == 1) hud_save_map();  // 1: pressed
    if (hud_active->on_key) hud_active->on_key(key_id, action, ctrl, raw_key);
}

void route_cursor(double x, double y) {
    if (hud_active->on_cursor) hud_active->on_cursor(x, y);
    gui_mouse_move(hud_active->gui, x, y);
}

void route_click(double x, double y, int button, int released, int ctrl) {
    if (hud_active->on_click) hud_active->on_click(x, y, button, released, ctrl);
    gui_mouse_move(hud_active->gui, x, y);
    gui_mouse_button(hud_active->gui, button, !released);
}

void route_scroll(double x_offset, double y_offset) {
    if (hud_active->on_scroll) hud_active->on_scroll(y_offset);
    gui_scroll(hud_active->gui, x_offset, y_offset);
}

// The chat line installs its own reader of typed characters; the GUI hears them after it.
void (*chat_character_hook)(unsigned int) = nullptr;

void route_character(unsigned int codepoint) {
    if (chat_character_hook) chat_character_hook(codepoint);
    gui_character(hud_active->gui, codepoint);
}

// Enter, Backspace and Shift drive the GUI's text fields; Ctrl+V types the clipboard.
void route_gui_key(int action, int event, int ctrl) {
    gui_context* gui = hud_active->gui;
    if (!gui) return;
    const bool down = event != KEY_RELEASED;
    switch (action) {
        case ACTION_ENTER: gui_key(gui, GUI_KEY_ENTER, down); break;
        case ACTION_BACKSPACE: gui_key(gui, GUI_KEY_BACKSPACE, down); break;
        case ACTION_SHIFT: gui_key(gui, GUI_KEY_SHIFT, down); break;
        case ACTION_PASTE:
            if (ctrl && event == KEY_PRESSED && window.handle) gui_paste(gui, glfwGetClipboardString(window.handle));
            break;
    }
}

}  // namespace

void hud_init() {
    window_hooks.key = route_key;
    window_hooks.cursor = route_cursor;
    window_hooks.click = route_click;
    window_hooks.scroll = route_scroll;
    window_hooks.gui_key = route_gui_key;
    window_hooks.chat_open = input_chat_open;
    chat_init();
    if (window_hooks.character != route_character) chat_character_hook = window_hooks.character;
    window_hooks.character = route_character;
    hud_switch(&hud_serverlist);
}

// A join that fails in its first second leaves the browser as it was: its list and the
// typed address stay, and the next protocol's attempt goes on behind its notice.
void hud_connection_ended() {
    if (hud_active != &hud_serverlist) hud_switch(&hud_serverlist);
}

void hud_connection_established(int) { hud_switch(&hud_ingame); }

void hud_switch(Hud* next) {
    if (!next) return;
    // Toggled views (map, hidden HUD, network statistics) are off on the new screen.
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        auto* b = (const key_binding*)list_get(&config_keys, i);
        if (b->toggle && b->action >= 0 && b->action < ACTION_COUNT) action_state[b->action] = 0;
    }
    hud_active = next;
    if (next->gui) {
        gui_reset(next->gui);
        next->gui->icons = next->icon_texture;
    }
    if (next->enter) next->enter();
}

bool hud_save_map() {
    char path[64];
    bool ok = map_save_timestamped(path, sizeof path);
    const int err = errno;
    if (ok)
        window_announce(LOG_INFO, ANNOUNCE_COLOUR, "Saved map as %s", path);
    else
        window_announce(LOG_ERROR, ANNOUNCE_COLOUR, "Could not save map as %s: %s", path, strerror(err));
    return ok;
}

bool hud_open_local_map(const char* path) {
    size_t size = 0;
    char* data = file_try_load(path, &size, MAX_MAP_FILE);
    if (!data) {
        log_error("Could not load map %s", path);
        return false;
    }
    // On screen too: a damaged map looks like solid rock or empty sky, which needs explaining.
    if (!map_replace((const uint8_t*)data, size))
        window_announce(LOG_WARN, COLOUR_TEXT_RED, "Map %s is damaged, playing what could be read", path);
    free(data);
    char title[256];
    snprintf(title, sizeof title, "%s - %s", CLIENT_TITLE, path);
    window_set_title(title);
    // A fresh start on the new map, whatever an earlier game spent: the loaded gun in hand.
    local_spawn_reset();
    players[local_player.id].tool = TOOL_GUN;
    camera_enter_local_map();
    hud_switch(&hud_ingame);
    return true;
}
