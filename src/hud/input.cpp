/*
 * Turns window events (keys, buttons, cursor motion, wheel) into camera changes and calls to the
 * player and weapon verbs. input_on_key passes a key through a fixed series of tests, and the
 * first that claims it ends the handling: open chat, action other than 0, no connection, exit
 * prompt, escape, menu choice, then the plain bindings. Menu, prompt and chat mode live in
 * input_state, so what one event opens decides where the next one goes. Joining a team takes two
 * choices: the team is kept in chosen_team until the weapon is chosen, and only then is the join
 * sent.
 */
#include "hud/input.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "camera.h"
#include "clock.h"
#include "colour.h"
#include "config.h"
#include "demo_recorder.h"
#include "hud/hud.h"
#include "log.h"
#include "matrix.h"
#include "network/network.h"
#include "player.h"
#include "weapon.h"
#include "window.h"

input_record input_state;
void (*input_chat_key)(int key_id, int action, int ctrl, int raw_key) = nullptr;

namespace {

// Radians, rounded down from two pi. The yaw is kept from 0 up to but not including this value.
constexpr float FULL_TURN = 6.283f;
// Radians, kept just inside 0 and pi.
constexpr float TILT_MIN = 0.005f, TILT_MAX = 3.14f;
constexpr int RED = COLOUR_TEXT_RED;
constexpr int WHITE = COLOUR_TEXT_WHITE;

// A number key is both a menu choice and a tool key, and the choice comes first: the raw
// key of the release that made a choice, so that its tool binding does not act on it too.
int chosen_with_key = -1;

Player& me() { return players[local_player.id]; }

// Disabled mode hides the cursor and reports unbounded motion; normal mode frees it.
void set_cursor_captured(bool captured) {
    // Without a window the stored cursor position stays as it was.
    if (!window.handle) return;
    glfwSetInputMode(window.handle, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
    // The mode change may move the cursor; the next motion starts from where it is now.
    glfwGetCursorPos(window.handle, &input_state.cursor_x, &input_state.cursor_y);
}

// The flag and the cursor mode change together: an open prompt frees the cursor, a closed one
// captures it again.
void set_exit_prompt(bool open) {
    input_state.exit_prompt = open;
    set_cursor_captured(!open);
}

// The line is the text typing starts with. It is cut to INPUT_CHAT_LINE_MAX characters and must
// not point into chat_line itself, since the copy may not overlap.
void set_chat(int mode, const char* line) {
    input_state.chat_mode = mode;
    snprintf(input_state.chat_line, sizeof input_state.chat_line, "%s", line);
}

// --- Tools and block colour ---

bool may_pick_tool() {
    // An open menu blocks tool keys because the same number keys answer it.
    return camera_mode == CAMERA_FIRST_PERSON && me().alive && input_state.menu == INPUT_MENU_NONE;
}

// Palette steps of the colour keys: up and down move a hue row, left and right a shade column.
void step_block_color(int key_id) {
    // For the four colour keys exactly one of the two steps is non-zero, so a key moves along one
    // axis only.
    const int rows = key_id == ACTION_COLOR_UP ? -1 : key_id == ACTION_COLOR_DOWN ? 1 : 0;
    const int columns = key_id == ACTION_COLOR_LEFT ? -1 : key_id == ACTION_COLOR_RIGHT ? 1 : 0;
    weapon_step_color(columns, rows);
}

void pick_block_color() {
    vec3 direction;
    camera_direction(direction);
    weapon_pick_color(camera_pos, direction);
}

// --- Menus and the exit prompt ---

void open_menu(int menu) {
    // Replaces whatever menu was open. Any value but INPUT_MENU_TEAM announces the weapon prompt,
    // so INPUT_MENU_NONE must not be passed; closing is done by setting the field.
    input_state.menu = menu;
    if (menu == INPUT_MENU_TEAM)
        window_announce(LOG_INFO, WHITE, "Choose team: 1 = %s, 2 = %s, 3 = Spectator", team_name(TEAM_1),
                        team_name(TEAM_2));
    else
        window_announce(LOG_INFO, WHITE, "Choose weapon: 1 = %s, 2 = %s, 3 = %s", player_weapon_name(WEAPON_RIFLE),
                        player_weapon_name(WEAPON_SMG), player_weapon_name(WEAPON_SHOTGUN));
}

// choice is 0 to 2, the number key less one. In the weapon menu it is used directly as the weapon
// number, so the weapon constants must follow the order of the prompt.
void choose(int choice) {
    const bool joined = local_player.in_game;
    if (input_state.menu == INPUT_MENU_TEAM) {
        const uint8_t team = choice == 0 ? TEAM_1 : choice == 1 ? TEAM_2 : TEAM_SPECTATOR;
        if (joined) {
            player_change_team(team);
        } else if (team == TEAM_SPECTATOR) {
            // A spectator gets no weapon menu, so the join goes out at once with the rifle filling
            // the weapon argument.
            player_join(TEAM_SPECTATOR, WEAPON_RIFLE, settings.name);
        } else {
            // The join has to wait for the weapon. Returning here keeps the weapon menu open,
            // which the last line of this function would otherwise close. Key 2 and then key 1
            // thus join TEAM_2 with the first weapon.
            input_state.chosen_team = team;
            open_menu(INPUT_MENU_WEAPON);
            return;
        }
    } else {
        if (joined)
            player_change_weapon((uint8_t)choice);
        else
            player_join(input_state.chosen_team, (uint8_t)choice, settings.name);
    }
    input_state.menu = INPUT_MENU_NONE;
}

// With no menu open, Escape toggles the exit prompt. With one open, a player who has joined only
// loses the menu, while one who has not keeps it and gets the prompt on top.
void escape() {
    if (input_state.menu == INPUT_MENU_NONE)
        set_exit_prompt(!input_state.exit_prompt);
    else if (network_is_connected() && !local_player.in_game)
        set_exit_prompt(true);  // without a team there is nothing to go back to
    else
        input_state.menu = INPUT_MENU_NONE;
}

void leave_game() {
    // Cleared directly, not through set_exit_prompt, which would capture the cursor just as the
    // server list takes over. input_enter captures it on the next visit.
    input_state.exit_prompt = false;
    input_state.menu = INPUT_MENU_NONE;
    network_disconnect();
    hud_switch(&hud_serverlist);
}

void change_volume(int delta) {
    // Steps past either end have no effect: 10 + 1 stays 10. The new volume is live at once, but
    // nothing here writes it to disk.
    settings.volume = std::clamp(settings.volume + delta, 0, 10);
    if (config_volume_hook) config_volume_hook(settings.volume);
    window_announce(LOG_INFO, RED, "Volume: %i", settings.volume);
}

// A map opened from disk has only these few keys.
void local_map_key(int key_id) {
    Player& p = me();
    if (key_id == ACTION_SNEAK) {
        log_debug("%f,%f,%f,%f,%f", camera_pos[0], camera_pos[1], camera_pos[2], camera_yaw, camera_tilt);
        // The middle of the 512 x 512 map. Position and eye are set together so that they agree.
        p.pos = p.eye = {256.0f, 63.0f, 256.0f};
    } else if (key_id == ACTION_CROUCH) {
        p.alive = !p.alive;
    } else if (key_id == ACTION_F1) {
        camera_mode = CAMERA_OVERVIEW;
    }
}

// Until the chat line is built, typing can at least be left again.
void chat_key_fallback(int key_id, int action, int, int) {
    if ((key_id == ACTION_ENTER && action != 1) || (key_id == ACTION_QUIT && action == 0)) set_chat(INPUT_CHAT_OFF, "");
}

// In these two modes the primary and secondary buttons step through the targets instead of using a
// tool.
bool spectating() { return camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON; }

// The next (step 1) or previous (step -1) valid target by id; the target stays when none is.
void step_target(int step) {
    if (camera_mode == CAMERA_SPECTATOR) camera_follow = 1;
    camera_distance = 0;
    // The double remainder also brings a negative target into range: -1 becomes PLAYERS_MAX - 1.
    const int from = ((camera_target % PLAYERS_MAX) + PLAYERS_MAX) % PLAYERS_MAX;
    // The last round comes back to the starting slot, so a sole valid target is found again.
    for (int i = 1; i <= PLAYERS_MAX; i++) {
        // PLAYERS_MAX is added because stepping back can go below zero: from slot 0, step -1 gives
        // PLAYERS_MAX - 1.
        int slot = (from + step * i + PLAYERS_MAX) % PLAYERS_MAX;
        if (camera_is_target(slot)) {
            camera_target = slot;
            return;
        }
    }
}

// Picks the living target closest to the camera. The current target is left out, so the call moves
// on to someone else whenever another candidate exists.
void nearest_target() {
    int best = -1;
    float best_d = INFINITY;
    for (int slot = 0; slot < PLAYERS_MAX; slot++) {
        const Player& p = players[slot];
        if (slot == camera_target || !p.alive || !camera_is_target(slot)) continue;
        float dx = p.pos.x - camera_pos[0], dy = p.pos.y - camera_pos[1], dz = p.pos.z - camera_pos[2];
        // Squared distances order the same way as distances, so no root is needed.
        float d = dx * dx + dy * dy + dz * dz;
        if (d < best_d) {
            best_d = d;
            best = slot;
        }
    }
    if (best >= 0) camera_target = best;
}

}  // namespace

void input_enter() {
    set_chat(INPUT_CHAT_OFF, "");
    input_state.exit_prompt = false;
    // A cursor that is already captured is left alone, which also keeps its stored position.
    if (window.handle && glfwGetInputMode(window.handle, GLFW_CURSOR) == GLFW_CURSOR_NORMAL) set_cursor_captured(true);
}

void input_open_team_menu() { open_menu(INPUT_MENU_TEAM); }

// The screen is tested as well because the chat mode is reset on entering this screen, not on
// leaving it.
bool input_chat_open() { return hud_active == &hud_ingame && input_state.chat_mode != INPUT_CHAT_OFF; }

void input_on_cursor(double x, double y) {
    // One non-finite value stored as the last position would spoil the next difference too.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    double dx = x - input_state.cursor_x, dy = y - input_state.cursor_y;
    input_state.cursor_x = x;
    input_state.cursor_y = y;
    // Tested after the position is stored, so motion made while the prompt is open does not turn
    // the view later.
    if (input_state.exit_prompt) return;
    const Player& p = me();
    const bool sights = camera_mode == CAMERA_FIRST_PERSON && p.tool == TOOL_GUN && (p.weapon_input & WEAPON_INPUT_SECONDARY);
    // At sensitivity 5 a pixel turns the view by 0.002 radians, so 100 pixels give 0.2, or 0.1
    // when aiming down the sights.
    const double scale = (sights ? 0.5 : 1.0) * settings.mouse_sensitivity / 5.0 * 0.002;
    if (settings.inverty) dy = -dy;
    float yaw = camera_yaw - (float)(dx * scale);
    float tilt = camera_tilt + (float)(dy * scale);
    camera_tilt = std::fmin(std::fmax(tilt, TILT_MIN), TILT_MAX);  // also turns NaN into TILT_MIN
    // For example 0.1 less a motion of 0.3 is -0.2, which becomes 6.083.
    if (yaw < 0)
        yaw += FULL_TURN;
    else if (yaw >= FULL_TURN)
        yaw -= FULL_TURN;
    // One step covers any motion at sane sensitivities; beyond that, wrap fully.
    if (!(yaw >= 0 && yaw < FULL_TURN)) {
        // fmod keeps the sign of its input, hence the second addition. A tiny negative yaw also
        // lands here, because adding FULL_TURN to it can round to FULL_TURN itself; the remainder
        // is then 0.
        yaw = std::fmod(yaw, FULL_TURN);
        if (yaw < 0) yaw += FULL_TURN;
        // Catches NaN and a sum that rounded up to FULL_TURN, so the stored yaw is always in
        // range.
        if (!(yaw >= 0 && yaw < FULL_TURN)) yaw = 0;
    }
    camera_yaw = yaw;
}

void input_on_scroll(double y_offset) {
    // A zero offset, as sideways scrolling gives, must stop here: the sign test below would take
    // it for a step.
    if (camera_mode != CAMERA_FIRST_PERSON || y_offset == 0 || !std::isfinite(y_offset)) return;
    weapon_scroll_tool(y_offset < 0, camera_mouse.primary, camera_mouse.secondary);
}

void input_on_click(double, double, int button, int action, int) {
    const bool down = action == 0;
    // Buttons are numbered 0 primary, 1 middle, 2 secondary, which is not GLFW's own order.
    switch (button) {
        case 0:
            // Recorded in every camera mode, since the tool switches need to know which buttons
            // are held.
            camera_mouse.primary = down;
            if (spectating()) {
                if (down) step_target(-1);
            } else if (camera_mode == CAMERA_FIRST_PERSON) {
                // Both edges are passed on, so the weapon rules also learn of the release.
                weapon_primary_button(down);
            }
            break;
        case 1:
            input_state.middle_button = down;
            if (down && camera_mode == CAMERA_THIRD_PERSON) nearest_target();
            break;
        case 2:
            camera_mouse.secondary = down;
            if (spectating()) {
                if (down) step_target(1);
            } else if (camera_mode == CAMERA_FIRST_PERSON) {
                vec3 dir;
                camera_direction(dir);
                weapon_secondary_button(down, settings.hold_down_sights, {camera_pos[0], camera_pos[1], camera_pos[2]},
                                        {dir[0], dir[1], dir[2]});
            }
            break;
        default: break;
    }
}

void input_on_key(int key_id, int action, int ctrl, int raw_key) {
    // Chat comes first and receives every action, so letters being typed cannot trigger bindings.
    if (input_state.chat_mode != INPUT_CHAT_OFF) {
        (input_chat_key ? input_chat_key : chat_key_fallback)(key_id, action, ctrl, raw_key);
        return;
    }
    if (action != 0) {
        // Any other action ends the block on the key that made a choice, so its next use can pick
        // a tool again.
        chosen_with_key = -1;
        return;
    }
    if (!network_is_connected()) {
        local_map_key(key_id);
        return;
    }
    // Must precede the switch, where the same key starts team chat.
    if (input_state.exit_prompt && key_id == ACTION_YES) {
        leave_game();
        return;
    }
    if (input_state.exit_prompt && key_id == ACTION_NO) {
        set_exit_prompt(false);
        return;
    }
    if (key_id == ACTION_QUIT) {
        escape();
        return;
    }
    // Relies on the three choice ids being consecutive. A choice ends the handling, so this event
    // does nothing else.
    if (input_state.menu != INPUT_MENU_NONE && key_id >= ACTION_CHOICE_1 && key_id <= ACTION_CHOICE_3) {
        choose(key_id - ACTION_CHOICE_1);
        chosen_with_key = raw_key;
        return;
    }
    switch (key_id) {
        case ACTION_CHANGE_TEAM:
        case ACTION_CHANGE_WEAPON: {
            const int menu = key_id == ACTION_CHANGE_TEAM ? INPUT_MENU_TEAM : INPUT_MENU_WEAPON;
            // The key of the open menu closes it; the key of the other menu swaps the two.
            if (input_state.menu == menu)
                input_state.menu = INPUT_MENU_NONE;
            else
                open_menu(menu);
            break;
        }
        case ACTION_TOOL_SPADE:
        case ACTION_TOOL_BLOCK:
        case ACTION_TOOL_GUN:
        case ACTION_TOOL_GRENADE:
            // The tool ids must be consecutive and in the order of the tool numbers, as the
            // subtraction yields the tool.
            if (may_pick_tool() && raw_key != chosen_with_key)
                weapon_switch_tool((uint8_t)(key_id - ACTION_TOOL_SPADE), camera_mouse.primary, camera_mouse.secondary);
            break;
        case ACTION_LAST_TOOL:
            if (may_pick_tool()) weapon_last_tool(camera_mouse.primary, camera_mouse.secondary);
            break;
        case ACTION_RELOAD: weapon_reload(); break;
        case ACTION_RECORD_DEMO: demo_recorder_toggle(); break;
        case ACTION_COLOR_UP:
        case ACTION_COLOR_DOWN:
        case ACTION_COLOR_LEFT:
        case ACTION_COLOR_RIGHT:
            step_block_color(key_id);
            break;
        case ACTION_COLOR_SAMPLE: pick_block_color(); break;
        case ACTION_VOLUME_UP: change_volume(1); break;
        case ACTION_VOLUME_DOWN: change_volume(-1); break;
        case ACTION_CHAT_GLOBAL: set_chat(INPUT_CHAT_GLOBAL, ""); break;
        // A command is a global chat line that already begins with a slash.
        case ACTION_CHAT_COMMAND: set_chat(INPUT_CHAT_GLOBAL, "/"); break;
        case ACTION_YES: set_chat(INPUT_CHAT_TEAM, ""); break;
        case ACTION_SNEAK:
            if (spectating()) camera_follow = !camera_follow;
            break;
        default: break;
    }
}
