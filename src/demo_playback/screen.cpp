// The demo screen: the in-game layers without the team and weapon menus (the watcher holds
// nothing, the followed player's hands show), the playback keys, the spectating cameras'
// mouse and keys, and the playback line.
#include "camera.h"
#include "colour.h"
#include "config.h"
#include "demo_playback/demo_playback.h"
#include "font.h"
#include "hud/draw.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "matrix.h"
#include "window.h"

namespace {

bool leave_prompt = false;

// The playback line's band at the window's top: 4 below the edge, 24 high.
constexpr float BAR_TOP = 4, BAR_HEIGHT = 24;

void enter() {
    input_state.menu = INPUT_MENU_NONE;
    leave_prompt = false;
    input_enter();
}

void leave() {
    demo_playback_stop();
    hud_switch(&hud_serverlist);
}

bool spectating() { return camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON; }

// Seeking repeats while its key is held; everything else acts once, on the press.
void on_key(int key_id, int action, int, int) {
    const bool press = action == 1, repeat = action == 2;
    if (key_id == ACTION_DEMO_BACK && (press || repeat)) demo_playback_seek(demo_playback.time - DEMO_SEEK_SECONDS);
    if (key_id == ACTION_DEMO_FORWARD && (press || repeat)) demo_playback_seek(demo_playback.time + DEMO_SEEK_SECONDS);
    if (!press) return;
    if (leave_prompt) {
        if (key_id == ACTION_YES) leave();
        if (key_id == ACTION_NO || key_id == ACTION_QUIT) leave_prompt = false;
        return;
    }
    switch (key_id) {
        case ACTION_DEMO_PAUSE: demo_playback_toggle_pause(); break;
        case ACTION_DEMO_FASTER: demo_playback_change_speed(1); break;
        case ACTION_DEMO_SLOWER: demo_playback_change_speed(-1); break;
        case ACTION_SNEAK:
            if (spectating()) camera_follow = !camera_follow;
            break;
        case ACTION_QUIT: leave_prompt = true; break;
        default: break;
    }
}

void draw_ui(gui_context* gui, float scale_x, float scale_y) {
    // The spectating hint would sit under the playback line: it goes below.
    ingame_top_inset = BAR_TOP + BAR_HEIGHT + 2;
    ingame_draw_ui(gui, scale_x, scale_y);
    ingame_top_inset = 0;
    const float w = scale_x * 800, h = scale_y * 600, sy = scale_y;
    const std::string line = demo_playback_status();
    font_select(0);
    draw_colour(0, 0, 0, 0.5f);
    draw_rect(w / 2 - 150 * sy, h - BAR_TOP * sy, 300 * sy, BAR_HEIGHT * sy);
    draw_colour_text(demo_playback.ended ? COLOUR_TEXT_YELLOW : COLOUR_TEXT_WHITE);
    draw_text_centred(line.c_str(), w / 2, h - 8 * sy, 16 * sy);
    if (leave_prompt) {
        draw_colour_text(COLOUR_TEXT_RED);
        draw_text_centred("LEAVE DEMO? Y/N", w / 2, h / 2 + 53 * sy, 53 * sy);
    }
    draw_colour_text(COLOUR_TEXT_WHITE);
    draw_flush();
}

}  // namespace

Hud hud_demo = {.enter = enter,
                .draw_ui = draw_ui,
                .on_key = on_key,
                .on_cursor = input_on_cursor,
                .on_click = input_on_click,
                .shows_world = 1,
                .shows_held_item = 1};
