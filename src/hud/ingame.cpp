#include "hud/ingame.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdio>

#include "clock.h"
#include "colour.h"
#include "config.h"
#include "font.h"
#include "hud/chat.h"
#include "hud/hud.h"
#include "hud/input.h"
#include "matrix.h"
#include "network/network.h"
#include "player.h"
#include "texture.h"
#include "version.h"
#include "window.h"

namespace {

constexpr int WHITE = COLOUR_TEXT_WHITE, RED = COLOUR_TEXT_RED, YELLOW = COLOUR_TEXT_YELLOW;

float joined_at = 0;  // clock time the screen was entered

// The frame's layout: window size and the 800 x 600 scales.
struct Layout {
    float w, h, sx, sy;
};

void colour(int bbggrr) {
    const colour_rgb c = colour_from_text((uint32_t)bbggrr);
    glColor3ub(c.r, c.g, c.b);
}

void text_centred(const char* text, float centre, float top, float size) {
    font_render(text, centre - font_length(text, size) / 2, top, size);
}
void text_right(const char* text, float right, float top, float size) {
    font_render(text, right - font_length(text, size), top, size);
}

// Untextured rectangle with its top-left corner at (x, top), blended by alpha.
void rect(float x, float top, float w, float h, float r, float g, float b, float a) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    texture_draw_quad(x, top, w, h);
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
}

void picture(const Texture& t, float x, float top, float w, float h) {
    texture_draw_region(&t, x, top, w, h, 0, 0, 1, 1);
}

void draw_loading(const Layout& l) {
    glColor3f(1, 1, 1);
    const float splash_h = 0.7f * l.h, splash_w = splash_h * 4 / 3;
    picture(texture_splash, (l.w - splash_w) / 2, 560 * l.sy, splash_w, splash_h);

    const MapTransferStatus& s = map_transfer_status;
    // The announced total need not match what arrives: the bar never overflows.
    const float r = s.total > 0 ? std::clamp((float)s.received / (float)s.total, 0.0f, 1.0f) : 0.0f;
    const float bar_w = 440 * l.sy, bar_h = 20 * l.sy, left = (l.w - bar_w) / 2, top = l.h / 4;
    glColor3ub(255, 255, 50);
    picture(texture_white, left, top, r * bar_w, bar_h);
    glColor3ub(68, 68, 68);
    picture(texture_white, left + r * bar_w, top, (1 - r) * bar_w, bar_h);

    char line[64];
    snprintf(line, sizeof line, "Loading Map %iKB/%iKB", std::max(s.received, 0) / 1024, std::max(s.total, 0) / 1024);
    glColor3ub(69, 69, 69);
    text_centred(line, l.w / 2, 130 * l.sy, 27 * l.sy);

    font_select(1);
    glColor3f(1, 1, 0);
    font_render(CLIENT_TITLE, 0, 8 * l.sy, 8 * l.sy);
    font_select(0);
    glColor3f(1, 1, 1);
}

void draw_selection_prompts(const Layout& l) {
    if (input_state.menu == INPUT_MENU_NONE) return;
    const float size = 18 * l.sy, top = 61 * l.sy;
    colour(RED);
    if (input_state.menu == INPUT_MENU_TEAM) {
        char line[64];
        snprintf(line, sizeof line, "Press 1 to join %s", team_name(TEAM_1));
        text_centred(line, l.w / 4, top, size);
        snprintf(line, sizeof line, "Press 2 to join %s", team_name(TEAM_2));
        text_centred(line, l.w * 3 / 4, top, size);
        text_centred("Press 3 to spectate", l.w / 2, top, size);
    } else {
        text_centred("Press 1 to select", l.w / 4, top, size);
        text_centred("Press 2 to select", l.w / 2, top, size);
        text_centred("Press 3 to select", l.w * 3 / 4, top, size);
    }
    colour(WHITE);
}

// Before the player is in the world: the splash and the fixed help for the default keys.
void draw_controls_help(const Layout& l) {
    static const char* const rows[][2] = {
        {"Movement", "W S A D"},  {"Fire", "L. Mouse"},         {"Gunsight", "R. Mouse"},
        {"Weapons", "1-4/Wheel"}, {"Reload", "R"},              {"Jump", "Space"},
        {"Crouch", "CTRL"},       {"Sneak", "V"},               {"Sprint", "SHIFT"},
        {"View Score", "TAB"},    {"Map", "M"},                 {"Change Team", ","},
        {"Change Weapon", "."},   {"Global Chat", "T"},         {"Team Chat", "Y"},
        {"Color Select", "Arrow Keys"}, {"Grab Color", "E"},    {"Quit", "ESC"},
    };
    glColor3f(1, 1, 1);
    picture(texture_splash, (l.w - 240 * l.sy) / 2, 599 * l.sy, 240 * l.sy, 180 * l.sy);
    colour(YELLOW);
    text_centred("CONTROLS", l.w / 2, 420 * l.sy, 27 * l.sy);
    colour(WHITE);
    const float size = 18 * l.sy, gap = font_length(" ", size);
    int i = 0;
    for (const auto& row : rows) {
        const float top = (393 - 18 * i++) * l.sy;
        text_right(row[0], l.w / 2, top, size);
        font_render(row[1], l.w / 2 + gap, top, size);
    }
}

void draw_chat(const Layout& l) {
    const bool typing = input_state.chat_mode != INPUT_CHAT_OFF;
    const float size = 8 * l.sy, x = 11 * l.sy, base = 0.15f * l.h;
    font_select(1);
    if (settings.chat_shadow) {
        int k = 0;
        float widest = 0;
        for (int i = 0; i < CHAT_SHOWN; i++) {
            if (!chat_visible(&chat_list, i, typing)) continue;
            k++;
            widest = std::max(widest, font_length(chat_list.slots[i].text, size));
        }
        if (typing) {
            k += 2;
            widest = std::max(widest, l.w / 2);
        }
        if (k > 0)
            rect(3 * l.sy, base + (typing ? 26 : 6) * l.sy, widest + 16 * l.sy, 10 * l.sy * k + 6 * l.sy, 0, 0, 0, 0.5f);
    }
    if (typing) {
        colour(WHITE);
        font_render(input_state.chat_mode == INPUT_CHAT_TEAM ? "Team:" : "Global:", x, base + 20 * l.sy, size);
        char line[INPUT_CHAT_LINE_MAX + 2];
        snprintf(line, sizeof line, "%s_", input_state.chat_line);
        font_render(line, x, base + 10 * l.sy, size);
    }
    for (int i = 0; i < CHAT_SHOWN; i++) {
        if (chat_visible(&chat_list, i, typing)) {
            colour(chat_list.slots[i].colour);
            font_render(chat_list.slots[i].text, x, base - 10 * l.sy * i, size);
        }
        if (chat_visible(&chat_killfeed, i, false)) {
            colour(chat_killfeed.slots[i].colour);
            font_render(chat_killfeed.slots[i].text, x, l.h - 22 * l.sy - 10 * l.sy * i, size);
        }
    }
    font_select(0);
    colour(WHITE);
}

void draw_exit_prompt(const Layout& l) {
    if (!input_state.exit_prompt) return;
    colour(RED);
    text_centred("EXIT GAME? Y/N", l.w / 2, l.h / 2 + 53 * l.sy, 53 * l.sy);
    const int played = std::max(0, (int)(clock_now() - joined_at));
    char line[48];
    snprintf(line, sizeof line, "Playing for %im%is", played / 60, played % 60);
    text_centred(line, l.w / 2, l.h / 2, 27 * l.sy);
    colour(WHITE);
}

bool centre_message_shown() { return chat_centre.text[0] && clock_now() < chat_centre.until; }

void draw_centre_message(const Layout& l) {
    if (!centre_message_shown()) return;
    colour(chat_centre.colour);
    text_centred(chat_centre.text, l.w / 2, l.h / 2, 53 * l.sy);
    colour(WHITE);
}

void draw_frame_time(const Layout& l) {
    if (!settings.show_fps) return;
    char line[32];
    colour(WHITE);
    snprintf(line, sizeof line, "%ims", network_is_connected() ? network_stats.samples[0].ping : 0);
    font_render(line, 11 * l.sy, 0.33f * l.h, 20 * l.sy);
    snprintf(line, sizeof line, "%i", window_frame.fps);
    font_render(line, 11 * l.sy, 0.33f * l.h - 20 * l.sy, 20 * l.sy);
}

Layout layout_of(float sx, float sy) { return {sx * 800, sy * 600, sx, sy}; }

}  // namespace

void ingame_enter() {
    input_enter();
    joined_at = clock_now();
}

void ingame_draw_ui(gui_context*, float scale_x, float scale_y) {
    const Layout l = layout_of(scale_x, scale_y);
    const Player& me = players[local_player.id];
    hud_ingame.shows_held_item =
        me.team != TEAM_SPECTATOR && (input_state.menu == INPUT_MENU_NONE || camera_mode != CAMERA_FIRST_PERSON);
    font_select(0);
    if (map_transfer_status.loading) {
        draw_loading(l);
        return;
    }
    if (action_state[ACTION_HIDE_HUD]) return;
    draw_selection_prompts(l);
    if (camera_mode == CAMERA_OVERVIEW)
        draw_controls_help(l);
    else
        draw_chat(l);
    draw_exit_prompt(l);
    draw_centre_message(l);
    draw_frame_time(l);
}

void ingame_draw_browser_standin(gui_context*, float scale_x, float scale_y) {
    const Layout l = layout_of(scale_x, scale_y);
    const float sy = l.sy;
    rect(0, l.h, l.w, l.h, 0.08f, 0.08f, 0.08f, 1);
    font_select(0);
    colour(YELLOW);
    text_centred("Cratewar", l.w / 2, 560 * sy, 53 * sy);

    font_select(1);
    for (int i = 0; i < CHAT_SHOWN; i++) {
        const ChatMessage& m = chat_list.slots[i];
        if (!m.text[0]) continue;
        colour(m.colour);
        font_render(m.text, 40 * sy, (440 - 14 * i) * sy, 8 * sy);
    }
    font_select(0);

    // While the last failure is fresh it stands out as a panel, as the browser shows it.
    if (centre_message_shown()) {
        const float w = 300 * sy, h = 100 * sy, x = (l.w - w) / 2, top = l.h - 250 * sy;
        rect(x, top, w, h, 10 / 255.0f, 10 / 255.0f, 10 / 255.0f, 0.75f);
        rect(x, top, w, 24 * sy, 25 / 255.0f, 25 / 255.0f, 25 / 255.0f, 1);
        colour(WHITE);
        font_render("Disconnected from server", x + 6 * sy, top - 4 * sy, 16 * sy);
        font_render("Reason:", x + 6 * sy, top - 34 * sy, 16 * sy);
        colour(chat_centre.colour);
        font_render(chat_centre.text, x + 6 * sy, top - 58 * sy, 16 * sy);
    }

    colour(WHITE);
    text_centred("To join a server start with -cwp://<ip>:<port>", l.w / 2, 80 * sy, 18 * sy);
    text_centred("To play a map start with its .vxl file", l.w / 2, 56 * sy, 18 * sy);
}
