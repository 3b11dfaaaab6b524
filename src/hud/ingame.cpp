#include "hud/ingame.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "clock.h"
#include "colour.h"
#include "config.h"
#include "demo_recorder.h"
#include "font.h"
#include "hud/chat.h"
#include "hud/controls.h"
#include "hud/draw.h"
#include "hud/hud.h"
#include "hud/input.h"
#include "hud/maps.h"
#include "matrix.h"
#include "network/network.h"
#include "player.h"
#include "player_model.h"
#include "texture.h"
#include "version.h"
#include "weapon.h"
#include "window.h"

namespace {

constexpr int WHITE = COLOUR_TEXT_WHITE, RED = COLOUR_TEXT_RED, YELLOW = COLOUR_TEXT_YELLOW;
constexpr float HIT_INDICATOR_SECONDS = 0.5f;
// Longer than the quietest normal gap between the server's datagrams (ENet pings an idle
// link twice a second).
constexpr double STALL_SHOWN_AFTER = 1.0;

float joined_at = 0;        // clock time the screen was entered
// The start value 255 differs from each count that beeps (those below 4), so the first one is not
// swallowed.
int last_countdown = 255;   // the respawn count last shown, for its beeps

// The frame's layout: window size and the 800 x 600 scales.
struct Layout {
    // y runs upwards from the window's bottom edge, and the drawing calls take a shape's top edge.
    // Sizes are mostly multiplied by sy on both axes, so that shapes keep their proportions in a
    // wide window.
    float w, h, sx, sy;
};

// Undoes the division by 800 and 600 to get the window size back: a 1600 x 900 window arrives as
// scales 2 and 1.5, which give w = 1600 and h = 900.
Layout layout_of(float sx, float sy) { return {sx * 800, sy * 600, sx, sy}; }

Player& me() { return players[local_player.id]; }

// Selects a team's colour, or a grey of the given brightness when team_color has none for that id:
// callers pass 1 for white text and 0 for black bars.
void team_colour(uint8_t team, float fallback) {
    if (const uint8_t* c = team_color(team))
        draw_colour_bytes(c[0], c[1], c[2]);
    else
        draw_colour(fallback, fallback, fallback);
}

// Looking through another player's eyes or at him from behind.
bool spectating() {
    return camera_mode == CAMERA_THIRD_PERSON || (camera_mode == CAMERA_SPECTATOR && camera_follow);
}

// The player whose status the HUD shows: a followed player, or the local one.
int shown_player() {
    // The target is used as an index into players by the callers, so one outside 0 to PLAYERS_MAX
    // - 1 falls back to the local player. The camera can also follow the local player himself, so
    // spectating() being true does not mean that another player is shown.
    if (spectating() && camera_target >= 0 && camera_target < PLAYERS_MAX && camera_target != local_player.id)
        return camera_target;
    return local_player.id;
}

void draw_network_stats(const Layout& l) {
    if (!action_state[ACTION_NETWORK_STATS]) return;
    const float sy = l.sy, left = 8 * l.sx, bottom = 220 * sy, side = 160 * sy;
    // A one-pixel frame around the graph.
    if (map_transfer_status.loading)
        draw_colour(1, 1, 1);
    else
        draw_colour(0, 0, 0);
    draw_rect(left - 1, bottom + side + 1, side + 2, 1);
    draw_rect(left - 1, bottom, side + 2, 1);
    draw_rect(left - 1, bottom + side, 1, side);
    draw_rect(left + side, bottom + side, 1, side);

    const NetworkSample* s = network_stats.samples;
    // The busiest sample sets the scale, so the tallest traffic bar always fills the frame's
    // height and the scale changes as that sample drops out of the array.
    int most = 0;
    for (int i = 0; i < NETWORK_STATS_SAMPLES; i++) most = std::max(most, s[i].bytes_out + s[i].bytes_in);
    for (int k = 0; k < NETWORK_STATS_SAMPLES; k++) {
        // The array is walked backwards, which puts the highest index at the left edge and sample
        // 0 at the right.
        const NetworkSample& n = s[NETWORK_STATS_SAMPLES - 1 - k];
        const float x = left + 4 * k * sy, bar = 4 * sy;
        // Without traffic there is nothing to scale by: no traffic bars at all.
        const float total = most > 0 ? (float)(n.bytes_out + n.bytes_in) / most * side : 0;
        const float in = most > 0 ? (float)n.bytes_in / most * side : 0;
        // One unit of height stands for 25 of ping, independent of the traffic scale: 500 gives 20
        // units, and from 4000 upwards the bar stays at the frame's full 160.
        const float ping = std::clamp(n.ping / 25.0f, 0.0f, 160.0f) * sy;
        // The three bars share one spot, so their order matters: green covers the lower part of
        // blue and leaves the outgoing share visible. With 300 out, 100 in and a peak of 400, blue
        // is 160 units high and green hides the lowest 40. Ping is painted over both.
        draw_colour(0, 0, 1);
        if (total > 0) draw_rect(x, bottom + total, bar, total);
        draw_colour(0, 1, 0);
        if (in > 0) draw_rect(x, bottom + in, bar, in);
        draw_colour(1, 0, 0);
        if (ping > 0) draw_rect(x, bottom + ping, bar, ping);
    }
    // The last full second's figures, each in its bar's colour (after the bars: one batch).
    font_select(1);
    char line[32];
    draw_colour(0, 0, 1);
    snprintf(line, sizeof line, "out: %i b/s", s[1].bytes_out);
    draw_text(line, left + 80 * sy, 212 * sy, 8 * sy);
    draw_colour(0, 1, 0);
    snprintf(line, sizeof line, "in: %i b/s", s[1].bytes_in);
    draw_text(line, left, 212 * sy, 8 * sy);
    draw_colour(1, 0, 0);
    snprintf(line, sizeof line, "ping: %i", s[1].ping);
    draw_text(line, left, 202 * sy, 8 * sy);
    font_select(0);
    draw_colour(1, 1, 1);
}

void draw_loading(const Layout& l) {
    draw_colour(1, 1, 1);
    // The splash takes 70% of the window's height and is kept at 4:3 whatever the window's shape.
    const float splash_h = 0.7f * l.h, splash_w = splash_h * 4 / 3;
    draw_picture(texture_splash, (l.w - splash_w) / 2, 560 * l.sy, splash_w, splash_h);

    const MapTransferStatus& s = map_transfer_status;
    // The announced total need not match what arrives: the bar never overflows.
    const float r = s.total > 0 ? std::clamp((float)s.received / (float)s.total, 0.0f, 1.0f) : 0.0f;
    // Two pieces side by side make up the bar: the yellow one is r of the width and the grey one
    // the rest, so together they span 440 units at any progress.
    const float bar_w = 440 * l.sy, bar_h = 20 * l.sy, left = (l.w - bar_w) / 2, top = l.h / 4;
    draw_colour_bytes(255, 255, 50);
    draw_picture(texture_white, left, top, r * bar_w, bar_h);
    draw_colour_bytes(68, 68, 68);
    draw_picture(texture_white, left + r * bar_w, top, (1 - r) * bar_w, bar_h);

    char line[64];
    snprintf(line, sizeof line, "Loading Map %iKB/%iKB", std::max(s.received, 0) / 1024, std::max(s.total, 0) / 1024);
    draw_colour_bytes(69, 69, 69);
    draw_text_centred(line, l.w / 2, 130 * l.sy, 27 * l.sy);

    font_select(1);
    draw_colour(1, 1, 0);
    draw_text(CLIENT_TITLE, 0, 8 * l.sy, 8 * l.sy);
    font_select(0);
    draw_colour(1, 1, 1);
}

void draw_selection_prompts(const Layout& l) {
    if (input_state.menu == INPUT_MENU_NONE) return;
    const float size = 18 * l.sy, top = 61 * l.sy;
    draw_colour_text(RED);
    if (input_state.menu == INPUT_MENU_TEAM) {
        char first[64], second[64];
        snprintf(first, sizeof first, "Press 1 to join %s", team_name(TEAM_1));
        snprintf(second, sizeof second, "Press 2 to join %s", team_name(TEAM_2));
        const char* spectate = "Press 3 to spectate";
        // Long team names make all three smaller (in whole pixels, each size being a font
        // bake of its own) instead of running into the middle one, a quarter width away.
        const float middle = font_length(spectate, size) / 2, room = l.w / 4 - 8 * l.sy;
        const float reach = std::max(font_length(first, size), font_length(second, size)) / 2 + middle;
        const float fitted = reach > room ? std::max(std::floor(size * room / reach), 8 * l.sy) : size;
        draw_text_centred(first, l.w / 4, top, fitted);
        draw_text_centred(second, l.w * 3 / 4, top, fitted);
        draw_text_centred(spectate, l.w / 2, top, fitted);
    } else {
        draw_text_centred("Press 1 to select", l.w / 4, top, size);
        draw_text_centred("Press 2 to select", l.w / 2, top, size);
        draw_text_centred("Press 3 to select", l.w * 3 / 4, top, size);
        // Each gun's name between its prompt and its model.
        draw_colour_text(WHITE);
        for (int w = 0; w < WEAPON_COUNT; w++)
            draw_text_centred(player_weapon_name((uint8_t)w), l.w * (w + 1) / 4, top + 22 * l.sy, size);
    }
    draw_colour_text(WHITE);
}

void draw_scoreboard(const Layout& l) {
    if (!action_state[ACTION_VIEW_SCORE] && camera_mode != CAMERA_OVERVIEW) return;
    const float sy = l.sy;
    char line[64];
    if (network_is_connected() && local_player.in_game) {
        font_select(1);
        draw_colour_text(RED);
        snprintf(line, sizeof line, "PING: %ims", network_stats.samples[0].ping);
        draw_text_centred(line, l.w / 2, 0.92f * l.h, 8 * sy);
        font_select(0);
    }
    const bool ctf = gamestate.mode == GAMEMODE_CTF;
    for (uint8_t t = 0; t < 2; t++) {
        const float column = l.w * (1 + 2 * t) / 4;
        int score = 0, limit = 0;
        if (ctf) {
            score = gamestate.ctf.score[t];
            limit = gamestate.ctf.score_limit;
        } else {
            limit = std::min<int>(gamestate.tc.territory_count, TERRITORIES_MAX);
            for (int i = 0; i < limit; i++) score += gamestate.tc.territory[i].owner == t;
        }
        snprintf(line, sizeof line, "%i-%i", score, limit);
        team_colour(t, 1);
        draw_text_centred(line, column, 487 * sy, 53 * sy);
        // Above the score: beside it, the second team's name would run under the logo that
        // the team choice shows between the columns.
        draw_text_centred(team_name(t), column, 505 * sy, 18 * sy);
    }
    // Before joining, the middle belongs to the controls help, which lists the spectators.
    static const uint8_t COLUMNS[3] = {TEAM_1, TEAM_2, TEAM_SPECTATOR};
    for (int c = 0; c < (camera_mode == CAMERA_OVERVIEW ? 2 : 3); c++) {
        const float column = c == 2 ? l.w / 2 : l.w * (1 + 2 * c) / 4;
        uint8_t ids[PLAYERS_MAX];
        const int n = ingame_scoreboard_rows(COLUMNS[c], ids);
        for (int row = 0; row < n; row++) {
            const Player& p = players[ids[row]];
            const float top = (427 - 18 * row) * sy, size = 18 * sy;
            if (ids[row] == local_player.id)
                draw_colour(1, 1, 0);
            else if (p.alive)
                draw_colour(1, 1, 1);
            else
                draw_colour(0.6f, 0.6f, 0.6f);
            draw_text_right(p.name, column, top, size);
            snprintf(line, sizeof line, "#%i", ids[row]);
            draw_text(line, column + 8.82f * sy, top, size);
            if (c < 2) {
                snprintf(line, sizeof line, "%u", p.score);
                draw_text(line, column + 44.1f * sy, top, size);
            }
            const bool carries = ctf && c < 2 && (gamestate.ctf.intel_flags & (1 << (1 - c))) &&
                                 gamestate.ctf.intel[1 - c].carrier == ids[row];
            if (carries) {
                const float name_left = column - font_length(p.name, size);
                draw_colour(1, 1, 1);
                draw_picture(texture_intel, name_left - 27 * sy, top, 16 * sy, 16 * sy);
            }
        }
    }
    draw_colour(1, 1, 1);
}

// Health, the tool counter and the palette are shown for a player in the world: a followed
// player, or the local one on a team, alive or dead (his zero health then in red).
bool shows_status() {
    const int id = shown_player();
    if (id != local_player.id) return players[id].connected;
    return me().connected && player_team_playing(me().team) && camera_mode != CAMERA_OVERVIEW;
}

void draw_spectating(const Layout& l) {
    if (!spectating()) return;
    const float sy = l.sy;
    const int target = shown_player();
    if (target != local_player.id) {
        font_select(1);
        team_colour(players[target].team, 1);
        draw_text_centred(players[target].name, l.w / 2, l.h / 4, 8 * sy);
        font_select(0);
        draw_colour(1, 1, 0);
        draw_text_centred("Click to switch players", l.w / 2, l.h - ingame_top_inset * sy, 18 * sy);
    }
    const float since = clock_now() - local_player.death_time;
    // Ends as the count would reach 0: the server respawns the player then.
    if (me().alive || since >= local_player.respawn_time) return;
    const int n = local_player.respawn_time - (int)since;
    char line[32];
    snprintf(line, sizeof line, "INSERT COIN:%i", n);
    draw_colour_text(RED);
    // One row above the health and tool counter whenever they are drawn, not over them.
    const bool above_status = camera_follow || shows_status();
    draw_text_centred(line, l.w / 2, (above_status ? 106 : 53) * sy, 53 * sy);
    if (n != last_countdown && n < 4) {
        event_raise(player_sound, n == 1 ? "wav/beep2.wav" : "wav/beep1.wav", me().pos, true);
        last_countdown = n;
    }
    draw_colour(1, 1, 1);
}

// The scope of each gun, by weapon id.
const Texture* scope_of(uint8_t weapon) {
    static const Texture* const SCOPES[WEAPON_COUNT] = {&texture_zoom_semi, &texture_zoom_smg, &texture_zoom_shotgun};
    // A weapon id that is not valid yields null instead of reading past the table, and
    // draw_crosshair then falls back to the plain crosshair.
    return player_weapon_valid(weapon) ? SCOPES[weapon] : nullptr;
}

void draw_crosshair(const Layout& l) {
    const Player& p = me();
    const Texture* scope = scope_of(p.weapon);
    // The scope needs a living player in first person who holds the gun with the secondary button
    // down, and a picture that is loaded. The height test also protects the division that derives
    // the scope's width.
    const bool aiming = camera_mode == CAMERA_FIRST_PERSON && p.alive && p.tool == TOOL_GUN &&
                        (p.weapon_input & WEAPON_INPUT_SECONDARY) && scope && scope->id && scope->height > 0;
    draw_colour(1, 1, 1);
    if (!aiming) {
        draw_picture(texture_target, (l.w - 16) / 2, (l.h + 16) / 2, 16, 16);
        return;
    }
    // The scope kicks up with each shot and settles over one shot interval.
    const float since = clock_now() - local_player.last_shot_time;
    // The picture is 1.25 times the window's height at the moment of the shot, 1.125 times after
    // half the weapon's delay and exactly 1 once the delay is over. The maximum stops it from
    // shrinking further.
    const float recoil = std::max(1.0f, 1.25f - 0.25f * since / player_weapon_delay(p.weapon));
    const float h = l.h * recoil, w = h * scope->width / scope->height;
    const float left = (l.w - w) / 2, top = (l.h + h) / 2;
    draw_picture(*scope, left, top, w, h);
    // The strips beside it repeat the picture's outermost columns.
    const float column = 1.0f / scope->width;
    // A square picture at rest in an 800 x 600 window is 600 wide and leaves 100 on each side to
    // fill. When the scope is at least as wide as the window, there is nothing beside it.
    if (left > 0) {
        draw_picture(*scope, 0, top, left, h, 0, 0, column, 1);
        draw_picture(*scope, left + w, top, l.w - left - w, h, 1 - column, 0, column, 1);
    }
}

void draw_hit_indicator(const Layout& l) {
    if (clock_now() - local_player.damage_time >= HIT_INDICATOR_SECONDS) return;
    const Player& p = me();
    // The bearing to the damage source in the horizontal plane, in radians. The source's second
    // element is compared with z, and height plays no part.
    const float towards = std::atan2(local_player.damage_source[1] - p.pos.z, local_player.damage_source[0] - p.pos.x);
    draw_colour(1, 1, 1);
    draw_picture_rotated(texture_indicator, l.w / 2, l.h / 2, 200, 200, camera_yaw - towards + 3.1415f);
}

void draw_health(const Layout& l) {
    const float sy = l.sy;
    const int id = shown_player();
    const bool dead = !players[id].alive;
    const int health = dead ? 0 : id == local_player.id ? local_player.health : PLAYER_START_HEALTH;
    char line[16];
    snprintf(line, sizeof line, "%i", health);
    draw_colour_text(health < 31 || dead ? RED : WHITE);
    draw_text_right(line, l.w / 2, 53 * sy, 53 * sy);
    draw_colour(1, 1, 1);
    draw_picture(texture_health, l.w / 2, 44 * sy, 32 * sy, 32 * sy);
}

void draw_tool_counter(const Layout& l) {
    static const Texture* const AMMO[WEAPON_COUNT] = {&texture_ammo_semi, &texture_ammo_smg, &texture_ammo_shotgun};
    const float sy = l.sy;
    const int id = shown_player();
    const Player& p = players[id];
    const bool local = id == local_player.id;
    char line[32];
    // The block picture serves each tool other than gun and grenade, since they all show the block
    // count.
    const Texture* picture = &texture_block;
    draw_colour_text(YELLOW);
    if (p.tool == TOOL_GUN) {
        const int clip = local ? local_player.ammo_clip : p.ammo_clip;
        const int reserve = local ? local_player.ammo_reserve : p.ammo_reserve;
        snprintf(line, sizeof line, "%i-%i", clip, reserve);
        picture = player_weapon_valid(p.weapon) ? AMMO[p.weapon] : &texture_ammo_semi;
        if (clip == 0) draw_colour_text(RED);
    } else if (p.tool == TOOL_GRENADE) {
        snprintf(line, sizeof line, "%i", local ? local_player.grenades : PLAYER_START_GRENADES);
        picture = &texture_grenade;
    } else {
        snprintf(line, sizeof line, "%i", local ? local_player.blocks : PLAYER_START_BLOCKS);
    }
    // The block tool shifts the counter left by the palette's 64 units: at 800 x 600 the picture
    // starts at 704 instead of 768 and ends at 736, where the palette begins.
    const float side = 32 * sy, left = l.w - side - (p.tool == TOOL_BLOCK ? 64 * sy : 0);
    draw_text_right(line, left, 53 * sy, 53 * sy);
    draw_colour(1, 1, 1);
    draw_picture(*picture, left, 44 * sy, side, side);
}

void draw_palette(const Layout& l) {
    const Player& p = players[shown_player()];
    if (p.tool != TOOL_BLOCK) return;
    const float sy = l.sy;
    // The selected cell is found by comparing colours, as the player record holds a colour and no
    // position. A colour picked from outside the palette matches nothing, leaves -1 here and gets
    // no marker.
    int column = -1, row = -1;
    for (int r = 0; r < WEAPON_PALETTE_SIZE && column < 0; r++)
        for (int c = 0; c < WEAPON_PALETTE_SIZE; c++) {
            const colour_rgb v = colour_from_text(weapon_palette_color(c, r));
            if (v.r == p.block_color[0] && v.g == p.block_color[1] && v.b == p.block_color[2]) {
                column = c;
                row = r;
                break;
            }
        }
    if (column >= 0) {
        // The marker swaps between black and white four times a second, so that it stands out
        // against any colour: at 10.3 seconds 41 is odd and gives white, at 10.5 it is 42 and
        // black.
        const float blink = ((int)(clock_now() * 4)) % 2 ? 1.0f : 0.0f;
        draw_colour(blink, blink, blink);
        draw_rect(l.w + (8 * column - 65) * sy, (65 - 8 * row) * sy, 8 * sy, 8 * sy);
    }
    draw_colour(1, 1, 1);
    draw_picture(texture_palette, l.w - 64 * sy, 64 * sy, 64 * sy, 64 * sy);
}

// One row of the controls help: the label, then the names of the keys bound to `actions`
// (0 ends them) followed by `text`.
struct HelpRow {
    const char* label;
    int actions[4];
    const char* text;
};
const HelpRow HELP_ROWS[] = {
    {"Movement", {ACTION_MOVE_FORWARD, ACTION_MOVE_BACKWARD, ACTION_MOVE_LEFT, ACTION_MOVE_RIGHT}, ""},
    {"Fire", {}, "L. Mouse"},
    {"Gunsight", {}, "R. Mouse"},
    {"Weapons", {ACTION_TOOL_SPADE, ACTION_TOOL_BLOCK, ACTION_TOOL_GUN, ACTION_TOOL_GRENADE}, "/Wheel"},
    {"Reload", {ACTION_RELOAD}, ""},
    {"Jump", {ACTION_JUMP}, ""},
    {"Crouch", {ACTION_CROUCH}, ""},
    {"Sneak", {ACTION_SNEAK}, ""},
    {"Sprint", {ACTION_SPRINT}, ""},
    {"View Score", {ACTION_VIEW_SCORE}, ""},
    {"Map", {ACTION_VIEW_MAP}, ""},
    {"Change Team", {ACTION_CHANGE_TEAM}, ""},
    {"Change Weapon", {ACTION_CHANGE_WEAPON}, ""},
    {"Global Chat", {ACTION_CHAT_GLOBAL}, ""},
    {"Team Chat", {ACTION_YES}, ""},
    {"Color Select", {ACTION_COLOR_UP, ACTION_COLOR_DOWN, ACTION_COLOR_LEFT, ACTION_COLOR_RIGHT}, ""},
    {"Grab Color", {ACTION_COLOR_SAMPLE}, ""},
    {"Quit", {ACTION_QUIT}, ""},
};
constexpr int HELP_ROW_COUNT = sizeof HELP_ROWS / sizeof HELP_ROWS[0];
constexpr int HELP_SPECTATORS_MAX = 6;  // more would leave the help too small to read

// The keys of a help row as config.ini binds them, by the names the controls screen shows
// (letters in capitals, as on the keys); the four arrow keys together are "Arrow Keys".
void help_keys(const HelpRow& row, char* out, size_t size) {
    static const int ARROWS[4] = {GLFW_KEY_UP, GLFW_KEY_DOWN, GLFW_KEY_LEFT, GLFW_KEY_RIGHT};
    int keys[4], n = 0;
    for (int action : row.actions)
        if (action)
            if (const key_binding* b = config_binding_by_action(action)) keys[n++] = b->key;
    size_t used = 0;
    out[0] = 0;
    if (n == 4 && std::is_permutation(keys, keys + 4, ARROWS)) {
        used = (size_t)snprintf(out, size, "Arrow Keys");
        n = 0;
    }
    for (int i = 0; i < n && used + 1 < size; i++) {
        char name[40];
        controls_key_name(keys[i], name, sizeof name);
        if (name[0] && !name[1]) name[0] = (char)toupper((unsigned char)name[0]);
        used += (size_t)snprintf(out + used, size - used, "%s%s", i ? " " : "", name);
    }
    if (used + 1 < size) snprintf(out + used, size - used, "%s", row.text);
}

// Where the scoreboard's team columns leave room in the middle: right of the first team's
// scores, left of the second team's longest name.
void free_middle(const Layout& l, float size, float* left, float* right) {
    uint8_t ids[PLAYERS_MAX];
    const float margin = 12 * l.sy;
    float scores = 0, names = 0;
    int n = ingame_scoreboard_rows(TEAM_1, ids);
    for (int i = 0; i < n; i++) {
        char score[16];
        snprintf(score, sizeof score, "%u", players[ids[i]].score);
        scores = std::max(scores, font_length(score, size));
    }
    n = ingame_scoreboard_rows(TEAM_2, ids);
    for (int i = 0; i < n; i++) names = std::max(names, font_length(players[ids[i]].name, size));
    *left = l.w / 4 + 44.1f * l.sy + scores + margin;
    *right = l.w * 3 / 4 - names - margin;
}

// Before the player is in the world: the splash, the help for the keys bound now and the
// spectators, all between the team columns (the text gets smaller where they leave less room).
void draw_controls_help(const Layout& l) {
    draw_colour(1, 1, 1);
    draw_picture(texture_splash, (l.w - 240 * l.sy) / 2, 599 * l.sy, 240 * l.sy, 180 * l.sy);
    // The gun choice shows its middle gun here.
    if (input_state.menu == INPUT_MENU_WEAPON) return;
    draw_colour_text(YELLOW);
    draw_text_centred("CONTROLS", l.w / 2, 420 * l.sy, 27 * l.sy);
    draw_colour_text(WHITE);
    char keys[HELP_ROW_COUNT][96];
    const float full = 18 * l.sy;
    float labels = 0, names = 0;
    for (int i = 0; i < HELP_ROW_COUNT; i++) {
        help_keys(HELP_ROWS[i], keys[i], sizeof keys[i]);
        labels = std::max(labels, font_length(HELP_ROWS[i].label, full));
        names = std::max(names, font_length(keys[i], full));
    }
    float left, right;
    free_middle(l, full, &left, &right);
    uint8_t ids[PLAYERS_MAX];
    const int spectators = std::min(ingame_scoreboard_rows(TEAM_SPECTATOR, ids), HELP_SPECTATORS_MAX);
    const float gap = font_length(" ", full), needed = labels + gap + names;
    const float room = std::max(right - left, 0.0f);
    float size = needed > room ? full * room / needed : full;
    // From under "CONTROLS" down to the team prompts, spectators half a row below the keys.
    const float rows = HELP_ROW_COUNT + (spectators ? spectators + 0.5f : 0);
    size = std::min(size, (393 - 79) * l.sy / rows);
    // Whole pixels: every size gets a font bake of its own, so only a few may ever occur.
    if (size < full) size = std::max(std::floor(size), 8 * l.sy);
    const float k = size / full;
    // The labels end where the block, centred in the room, has its keys begin.
    const float split = (left + right) / 2 - needed * k / 2 + labels * k;
    float top = 393 * l.sy;
    for (int i = 0; i < HELP_ROW_COUNT; i++, top -= size) {
        draw_text_right(HELP_ROWS[i].label, split, top, size);
        draw_text(keys[i], split + gap * k, top, size);
    }
    top -= size / 2;
    for (int i = 0; i < spectators; i++, top -= size) {
        draw_colour_text(ids[i] == local_player.id ? YELLOW : WHITE);
        char id[16];
        snprintf(id, sizeof id, "#%i", ids[i]);
        draw_text_right(players[ids[i]].name, split, top, size);
        draw_text(id, split + gap * k, top, size);
    }
    draw_colour_text(WHITE);
}

void draw_chat(const Layout& l) {
    const bool typing = input_state.chat_mode != INPUT_CHAT_OFF;
    const float size = 8 * l.sy, x = 11 * l.sy, base = 0.15f * l.h;
    font_select(1);
    if (settings.chat_shadow) {
        // The shadow must be drawn before the text, so the visible lines are counted and measured
        // in a pass of their own.
        int k = 0;
        float widest = 0;
        for (int i = 0; i < CHAT_SHOWN; i++) {
            if (!chat_visible(&chat_list, i, typing)) continue;
            k++;
            widest = std::max(widest, font_length(chat_list.slots[i].text, size));
        }
        if (typing) {
            // Two more lines for the channel label and the line being typed, which sit 20 and 10
            // units above the newest slot. The box is at least half a window wide then, so it does
            // not start out tiny.
            k += 2;
            widest = std::max(widest, l.w / 2);
        }
        if (k > 0) {
            draw_colour(0, 0, 0, 0.5f);
            // Three lines without typing give a box from 6 units above the base to 30 below it,
            // around text that ends at 28 below. The height comes from a count, so it fits only
            // while the visible slots are consecutive from slot 0.
            draw_rect(3 * l.sy, base + (typing ? 26 : 6) * l.sy, widest + 16 * l.sy, 10 * l.sy * k + 6 * l.sy);
        }
    }
    if (typing) {
        draw_colour_text(WHITE);
        draw_text(input_state.chat_mode == INPUT_CHAT_TEAM ? "Team:" : "Global:", x, base + 20 * l.sy, size);
        // Two bytes more than the line's maximum: one for the underscore that acts as cursor and
        // one for the terminator.
        char line[INPUT_CHAT_LINE_MAX + 2];
        snprintf(line, sizeof line, "%s_", input_state.chat_line);
        draw_text(line, x, base + 10 * l.sy, size);
    }
    for (int i = 0; i < CHAT_SHOWN; i++) {
        if (chat_visible(&chat_list, i, typing)) {
            draw_colour_text(chat_list.slots[i].colour);
            draw_text(chat_list.slots[i].text, x, base - 10 * l.sy * i, size);
        }
        // The kill feed passes false where the chat passes typing, so opening the chat line does
        // not change which of its entries are shown.
        if (chat_visible(&chat_killfeed, i, false)) {
            draw_colour_text(chat_killfeed.slots[i].colour);
            draw_text(chat_killfeed.slots[i].text, x, l.h - 22 * l.sy - 10 * l.sy * i, size);
        }
    }
    font_select(0);
    draw_colour_text(WHITE);
}

void draw_capture_bar(const Layout& l) {
    const ProgressBar& b = progressbar;
    if (gamestate.mode != GAMEMODE_TC || !gamestate_territory_valid(b.territory)) return;
    const Territory& t = gamestate.tc.territory[b.territory];
    if (t.owner == b.team) return;
    // Progress is carried forward from its last known value every frame, at 0.05 per second for
    // each unit of rate: 0.2 with rate 2 becomes 0.5 after 3 seconds.
    const float p = b.progress + (clock_now() - b.start_time) * b.rate * 0.05f;
    const Vec3 at = player_wire_to_world_pos(t.pos), pos = me().pos;
    const float dx = at.x - pos.x, dy = at.y - pos.y, dz = at.z - pos.z;
    // The bar is limited to 20 world units around the local player, compared as squares (400) to
    // avoid a root. Writing the first test as a negation also rejects a progress that is not a
    // number.
    if (!(p < 1) || dx * dx + dy * dy + dz * dz > 400) return;
    const float w = 440 * l.sy, h = 20 * l.sy, left = (l.w - w) / 2, top = l.h / 4;
    // A negative rate can take the progress below 0, so it is clamped before it becomes a width.
    // The capturing team's part grows from the left over the owner's.
    const float done = std::clamp(p, 0.0f, 1.0f) * w;
    team_colour(t.owner, 0);
    draw_picture(texture_white, left + done, top, w - done, h);
    team_colour(b.team, 0);
    draw_picture(texture_white, left, top, done, h);
    draw_colour(1, 1, 1);
}

// The player under the crosshair, by name and body part: a teammate (anyone, while the local
// player spectates). A followed player is named already, and nobody is aimed at from above.
void draw_crosshair_target(const Layout& l) {
    static const char* const PARTS[4] = {"torso", "head", "arms", "legs"};
    const player_target& t = player_crosshair;
    if (camera_mode == CAMERA_OVERVIEW || t.part < 0 || t.part >= 4 || t.slot < 0 || t.slot >= PLAYERS_MAX) return;
    if (t.slot == local_player.id || t.slot == shown_player()) return;
    const Player& p = players[t.slot];
    const uint8_t mine = me().team;
    if (!p.connected || !p.alive || (player_team_playing(mine) && p.team != mine)) return;
    char line[64];
    snprintf(line, sizeof line, "%s's %s", p.name, PARTS[t.part]);
    font_select(1);
    team_colour(p.team, 1);
    draw_text_centred(line, l.w / 2, 0.2f * l.h, 8 * l.sy);
    font_select(0);
    draw_colour(1, 1, 1);
}

void draw_exit_prompt(const Layout& l) {
    if (!input_state.exit_prompt) return;
    draw_colour_text(RED);
    draw_text_centred("EXIT GAME? Y/N", l.w / 2, l.h / 2 + 53 * l.sy, 53 * l.sy);
    // Whole seconds since the screen was entered, never negative: 125 is shown as 2m5s.
    const int played = std::max(0, (int)(clock_now() - joined_at));
    char line[48];
    snprintf(line, sizeof line, "Playing for %im%is", played / 60, played % 60);
    draw_text_centred(line, l.w / 2, l.h / 2, 27 * l.sy);
    draw_colour_text(WHITE);
}

bool centre_message_shown() { return chat_centre.text[0] && clock_now() < chat_centre.until; }

void draw_centre_message(const Layout& l) {
    if (!centre_message_shown()) return;
    draw_colour_text(chat_centre.colour);
    draw_text_centred(chat_centre.text, l.w / 2, l.h / 2, 53 * l.sy);
    draw_colour_text(WHITE);
}

void draw_frame_time(const Layout& l) {
    if (!settings.show_fps) return;
    char line[32];
    draw_colour_text(WHITE);
    snprintf(line, sizeof line, "ping: %ims", network_is_connected() ? network_stats.samples[0].ping : 0);
    draw_text(line, 11 * l.sy, 0.33f * l.h, 20 * l.sy);
    snprintf(line, sizeof line, "fps: %i", window_frame.fps);
    draw_text(line, 11 * l.sy, 0.33f * l.h - 20 * l.sy, 20 * l.sy);
}

// A red dot and "REC m:ss" left of the minimap while a demo is recorded.
void draw_recording(const Layout& l) {
    const demo_recorder_status r = demo_recorder_state();
    if (!r.recording) return;
    const long s = (long)r.seconds;
    char line[32];
    // The seconds are padded to two digits, so 75 reads 1:15 and 65 reads 1:05.
    snprintf(line, sizeof line, "REC %ld:%02ld", s / 60, s % 60);
    const float size = 12 * l.sy, right = l.w - 152 * l.sy, top = 584 * l.sy;
    const float width = font_length(line, size);
    draw_colour_text(RED);
    // The dot is placed from the measured text width, so it moves left as the time gains digits.
    draw_rect(right - width - 14 * l.sy, top - 3 * l.sy, 8 * l.sy, 8 * l.sy);
    draw_text_right(line, right, top, size);
    draw_colour_text(WHITE);
}

// A link gone quiet shows as a line that counts the seconds, so the picture of players
// walking on from their last news does not pass for the game.
void draw_connection_stall(const Layout& l) {
    const double stalled = network_seconds_stalled();
    if (stalled < STALL_SHOWN_AFTER) return;
    char line[48];
    snprintf(line, sizeof line, "Connection interrupted (%ds)", (int)stalled);
    draw_colour_text(RED);
    draw_text_centred(line, l.w / 2, 520 * l.sy, 27 * l.sy);
    draw_colour_text(WHITE);
}

void draw_game(const Layout& l) {
    draw_selection_prompts(l);
    draw_scoreboard(l);
    draw_spectating(l);
    if (camera_mode != CAMERA_OVERVIEW) {
        draw_crosshair(l);
        draw_hit_indicator(l);
    }
    if (shows_status()) {
        draw_health(l);
        draw_tool_counter(l);
        draw_palette(l);
    }
    if (camera_mode == CAMERA_OVERVIEW) {
        draw_controls_help(l);
    } else {
        draw_chat(l);
        draw_capture_bar(l);
        if (action_state[ACTION_VIEW_MAP])
            maps_draw_large(l.w, l.h, l.sy);
        else
            maps_draw_minimap(l.w, l.h, l.sy);
    }
    draw_crosshair_target(l);
    draw_exit_prompt(l);
    draw_centre_message(l);
    draw_frame_time(l);
}

}  // namespace

void ingame_enter() {
    input_enter();
    // Restarts the playing time shown in the exit prompt, each time the screen is entered.
    joined_at = clock_now();
}

void ingame_local_killed(Vec3, bool) { last_countdown = 255; }

// Fills ids with the connected players of one column, best score first, and returns how many there
// are. The array needs room for PLAYERS_MAX entries, since everyone may be in the same column.
int ingame_scoreboard_rows(uint8_t team, uint8_t ids[PLAYERS_MAX]) {
    int n = 0;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (!p.connected) continue;
        // Asking for a team that is not a playing one collects everybody without a playing team,
        // not just those with that exact id.
        const bool in_column = player_team_playing(team) ? p.team == team : !player_team_playing(p.team);
        if (in_column) ids[n++] = (uint8_t)i;
    }
    // Stability keeps equal scores in id order, so rows do not swap places from frame to frame:
    // players 2, 4 and 7 with scores 5, 9 and 5 are listed as 4, 2, 7.
    std::stable_sort(ids, ids + n, [](uint8_t a, uint8_t b) { return players[a].score > players[b].score; });
    return n;
}

float ingame_top_inset = 0;

void ingame_draw_ui(gui_context*, float scale_x, float scale_y) {
    const Layout l = layout_of(scale_x, scale_y);
    const Player& p = me();
    // A spectator has no hands of its own, but sees the followed player's.
    hud_ingame.shows_held_item = (p.team != TEAM_SPECTATOR || camera_follow) &&
                                 (input_state.menu == INPUT_MENU_NONE || camera_mode != CAMERA_FIRST_PERSON);
    font_select(0);
    draw_network_stats(l);
    if (map_transfer_status.loading)
        draw_loading(l);
    else if (!action_state[ACTION_HIDE_HUD])
        draw_game(l);
    if (!action_state[ACTION_HIDE_HUD]) {
        draw_recording(l);
        draw_connection_stall(l);
    }
    draw_flush();
}
