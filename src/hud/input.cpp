#include "hud/input.h"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera.h"
#include "config.h"
#include "hud/hud.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "network/network.h"
#include "physics.h"
#include "player.h"
#include "texture.h"
#include "window.h"

input_record input_state;
void (*input_chat_key)(int key_id, int action, int ctrl, int raw_key) = nullptr;

namespace {

// Action ids of the key bindings this screen answers.
enum {
    ACT_SNEAK = 5,
    ACT_CROUCH = 6,
    ACT_COLOR_UP = 9,
    ACT_COLOR_DOWN = 10,
    ACT_COLOR_LEFT = 11,
    ACT_COLOR_RIGHT = 12,
    ACT_QUIT = 14,
    ACT_YES = 15,
    ACT_NO = 16,
    ACT_RELOAD = 17,
    ACT_TOOL_SPADE = 18,  // 18..21 follow the tool ids
    ACT_TOOL_GRENADE = 21,
    ACT_COLOR_SAMPLE = 22,
    ACT_CHAT_GLOBAL = 23,
    ACT_F1 = 24,
    ACT_CHANGE_TEAM = 28,
    ACT_CHANGE_WEAPON = 29,
    ACT_ENTER = 30,
    ACT_VOLUME_UP = 33,
    ACT_VOLUME_DOWN = 34,
    ACT_CHAT_COMMAND = 38,
    ACT_LAST_TOOL = 40,
    ACT_CHOICE_1 = 44,  // 44..46: the keys 1, 2, 3 as menu choices
    ACT_CHOICE_3 = 46,
};

constexpr float FULL_TURN = 6.283f;
constexpr float TILT_MIN = 0.005f, TILT_MAX = 3.14f;
constexpr float TOOL_DRAW = 0.3f;       // a new tool is ready this long after the switch
constexpr float FIRE_PUSH = 0.8f;       // a held button's timer moves this far ahead
constexpr float TOOL_COOLDOWN = 0.5f;
constexpr int SAMPLE_RANGE = 128;       // blocks the colour pick reaches
constexpr int RED = 0x0000FF;           // 0xBBGGRR
constexpr int WHITE = 0xFFFFFF;

// A number key is both a menu choice and a tool key, and the choice comes first: the raw
// key of the release that made a choice, so that its tool binding does not act on it too.
int chosen_with_key = -1;

float now() { return physics_clock ? physics_clock() : window_time(); }
Player& me() { return players[local_player.id]; }

void play_local(const char* file) {
    if (physics_sound) physics_sound(file, me().pos, true);
}

// Disabled mode hides the cursor and reports unbounded motion; normal mode frees it.
void set_cursor_captured(bool captured) {
    if (!window.handle) return;
    glfwSetInputMode(window.handle, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
    // The mode change may move the cursor; the next motion starts from where it is now.
    glfwGetCursorPos(window.handle, &input_state.cursor_x, &input_state.cursor_y);
}

void set_exit_prompt(bool open) {
    input_state.exit_prompt = open;
    set_cursor_captured(!open);
}

void set_chat(int mode, const char* line) {
    input_state.chat_mode = mode;
    snprintf(input_state.chat_line, sizeof input_state.chat_line, "%s", line);
}

// --- Tools ---

uint8_t scroll_target(uint8_t tool, bool down) {
    const LocalPlayer& lp = local_player;
    const bool blocks = lp.blocks > 0, grenades = lp.grenades > 0;
    const bool ammo = lp.ammo_clip + lp.ammo_reserve > 0;
    switch (tool) {
        case TOOL_SPADE:
            if (down) return blocks ? TOOL_BLOCK : ammo ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
            return grenades ? TOOL_GRENADE : TOOL_GUN;
        case TOOL_BLOCK:
            if (down) return ammo ? TOOL_GUN : grenades ? TOOL_GRENADE : TOOL_SPADE;
            return TOOL_SPADE;
        case TOOL_GUN:
            if (down) return grenades ? TOOL_GRENADE : TOOL_SPADE;
            return blocks ? TOOL_BLOCK : TOOL_SPADE;
        case TOOL_GRENADE:
            if (down) return TOOL_SPADE;
            return ammo ? TOOL_GUN : TOOL_BLOCK;
        default: return tool;
    }
}

// The switch itself, with the timers of an automatic switch.
void switch_tool(uint8_t next, bool remember_previous) {
    Player& p = me();
    const float t = now();
    if (remember_previous) physics_previous_tool = p.tool;
    p.tool = next;
    play_local("wav/switch.wav");
    if (camera_mouse.primary) p.primary_since = t + FIRE_PUSH;
    if (camera_mouse.secondary) p.secondary_since = t + FIRE_PUSH;
    p.tool_switched_at = p.tool_anim_start = t;
    p.tool_anim_active = 1;
    p.tool_used_at = t + TOOL_DRAW;
    input_state.tool_switch_time = t;
}

bool may_pick_tool() {
    return camera_mode == CAMERA_FIRST_PERSON && me().alive && input_state.menu == INPUT_MENU_NONE;
}

void pick_tool(uint8_t tool) {
    if (me().tool != tool) switch_tool(tool, true);
}

void swap_to_last_tool() {
    const uint8_t previous = physics_previous_tool;
    if (!player_tool_valid(previous) || previous == me().tool) return;
    switch_tool(previous, true);
}

void start_reload() {
    Player& p = me();
    LocalPlayer& lp = local_player;
    if (p.tool != TOOL_GUN || lp.reloading || !player_weapon_valid(p.weapon)) return;
    if (lp.ammo_reserve == 0 || lp.ammo_clip >= player_weapon_magazine(p.weapon)) return;
    lp.reloading = true;
    lp.reload_started = now();
    static const char* const sounds[WEAPON_COUNT] = {"wav/semireload.wav", "wav/smgreload.wav",
                                                     "wav/shotgunreload.wav"};
    play_local(sounds[p.weapon]);
    network_send_packet(PacketWeaponReload{.player_id = lp.id, .ammo_clip = lp.ammo_clip, .ammo_reserve = lp.ammo_reserve});
}

// --- Block colour ---

void send_block_color() {
    PacketSetColor p{.player_id = local_player.id, .color = {}};
    memcpy(p.color, me().block_color, 3);
    network_send_packet(p);
}

void set_block_color(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* c = me().block_color;
    c[0] = r;
    c[1] = g;
    c[2] = b;
    send_block_color();
}

// Moves the block colour one palette step; a colour outside the palette becomes its grey.
void step_block_color(int key_id) {
    const uint8_t* c = me().block_color;
    for (int row = 0; row < 8; row++) {
        for (int column = 0; column < 8; column++) {
            uint32_t v = palette_color(column, row);  // 0x00BBGGRR
            if ((v & 0xFF) != c[0] || ((v >> 8) & 0xFF) != c[1] || ((v >> 16) & 0xFF) != c[2]) continue;
            if (key_id == ACT_COLOR_UP) row--;
            if (key_id == ACT_COLOR_DOWN) row++;
            if (key_id == ACT_COLOR_LEFT) column--;
            if (key_id == ACT_COLOR_RIGHT) column++;
            v = palette_color(std::clamp(column, 0, 7), std::clamp(row, 0, 7));
            set_block_color(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
            return;
        }
    }
    set_block_color(111, 111, 111);
}

// First solid block on the ray from the eye (world cells), walking cell by cell.
bool sample_ray(int* mx, int* my, int* mz) {
    vec3 dir;
    camera_direction(dir);
    const float* o = camera_pos;
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(o[i]) || std::fabs(o[i]) > 1e6f || !std::isfinite(dir[i])) return false;
    int cell[3], step[3];
    float next[3], delta[3];
    for (int i = 0; i < 3; i++) {
        cell[i] = (int)std::floor(o[i]);
        step[i] = dir[i] > 0 ? 1 : -1;
        delta[i] = dir[i] != 0 ? std::fabs(1.0f / dir[i]) : INFINITY;
        float edge = dir[i] > 0 ? cell[i] + 1 - o[i] : o[i] - cell[i];
        next[i] = dir[i] != 0 ? edge * delta[i] : INFINITY;
    }
    bool hit = false;
    map_lock_read();
    while (true) {
        if (cell[0] < 0 || cell[0] > 511 || cell[2] < 0 || cell[2] > 511 || cell[1] < 0) break;
        if (cell[1] <= 63 && map_is_solid(&g_map, cell[0], cell[2], 63 - cell[1])) {
            hit = true;
            break;
        }
        int a = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        if (next[a] > SAMPLE_RANGE) break;
        cell[a] += step[a];
        next[a] += delta[a];
    }
    map_unlock_read();
    *mx = cell[0];
    *my = cell[2];
    *mz = 63 - cell[1];
    return hit;
}

void sample_block_color() {
    int x, y, z;
    if (sample_ray(&x, &y, &z)) {
        map_lock_read();
        uint32_t c = map_get_color(&g_map, x, y, z);  // red in bits 16-23
        map_unlock_read();
        // No block damage is recorded yet, and an undamaged block gives its colour unchanged.
        set_block_color((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
        return;
    }
    const float* fog = local_player.fog_color;
    auto byte = [](float v) { return (uint8_t)std::clamp(v * 255.0f, 0.0f, 255.0f); };
    set_block_color(byte(fog[0]), byte(fog[1]), byte(fog[2]));
}

// --- Menus and the exit prompt ---

void open_menu(int menu) {
    input_state.menu = menu;
    if (menu == INPUT_MENU_TEAM)
        window_announce(LOG_INFO, WHITE, "Choose team: 1 = %s, 2 = %s, 3 = Spectator", team_name(TEAM_1),
                        team_name(TEAM_2));
    else
        window_announce(LOG_INFO, WHITE, "Choose weapon: 1 = %s, 2 = %s, 3 = %s", player_weapon_name(WEAPON_RIFLE),
                        player_weapon_name(WEAPON_SMG), player_weapon_name(WEAPON_SHOTGUN));
}

void send_join(uint8_t team, uint8_t weapon) {
    const Player& p = me();
    PacketExistingPlayer j{};
    j.player_id = local_player.id;
    j.team = team;
    j.weapon = weapon;
    j.tool = player_tool_valid(p.tool) ? p.tool : (uint8_t)TOOL_GUN;  // the writer refuses any other
    j.kills = 0;
    memcpy(j.color, p.block_color, 3);
    snprintf(j.name, sizeof j.name, "%.*s", (int)strnlen(settings.name, sizeof settings.name), settings.name);
    network_send_packet(j);
}

void choose(int choice) {
    const bool joined = local_player.in_game;
    if (input_state.menu == INPUT_MENU_TEAM) {
        const uint8_t team = choice == 0 ? TEAM_1 : choice == 1 ? TEAM_2 : TEAM_SPECTATOR;
        if (joined) {
            network_send_packet(PacketChangeTeam{.player_id = local_player.id, .team = team});
        } else if (team == TEAM_SPECTATOR) {
            send_join(TEAM_SPECTATOR, WEAPON_RIFLE);
        } else {
            input_state.chosen_team = team;
            open_menu(INPUT_MENU_WEAPON);
            return;
        }
    } else {
        if (joined)
            network_send_packet(PacketChangeWeapon{.player_id = local_player.id, .weapon = (uint8_t)choice});
        else
            send_join(input_state.chosen_team, (uint8_t)choice);
    }
    input_state.menu = INPUT_MENU_NONE;
}

void escape() {
    if (input_state.menu == INPUT_MENU_NONE)
        set_exit_prompt(!input_state.exit_prompt);
    else if (network_is_connected() && !local_player.in_game)
        set_exit_prompt(true);  // without a team there is nothing to go back to
    else
        input_state.menu = INPUT_MENU_NONE;
}

void leave_game() {
    input_state.exit_prompt = false;
    input_state.menu = INPUT_MENU_NONE;
    network_disconnect();
    hud_switch(&hud_serverlist);
}

void change_volume(int delta) {
    settings.volume = std::clamp(settings.volume + delta, 0, 10);
    if (config_volume_hook) config_volume_hook(settings.volume);
    window_announce(LOG_INFO, RED, "Volume: %i", settings.volume);
}

// A map opened from disk has only these few keys.
void local_map_key(int key_id) {
    Player& p = me();
    if (key_id == ACT_SNEAK) {
        log_debug("%f,%f,%f,%f,%f", camera_pos[0], camera_pos[1], camera_pos[2], camera_yaw, camera_tilt);
        p.pos = p.eye = {256.0f, 63.0f, 256.0f};
    } else if (key_id == ACT_CROUCH) {
        p.alive = !p.alive;
    } else if (key_id == ACT_F1) {
        camera_mode = CAMERA_OVERVIEW;
    }
}

// Until the chat line is built, typing can at least be left again.
void chat_key_fallback(int key_id, int action, int, int) {
    if ((key_id == ACT_ENTER && action != 1) || (key_id == ACT_QUIT && action == 0)) set_chat(INPUT_CHAT_OFF, "");
}

bool spectating() { return camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON; }

// The next (step 1) or previous (step -1) valid target by id; the target stays when none is.
void step_target(int step) {
    if (camera_mode == CAMERA_SPECTATOR) camera_follow = 1;
    camera_distance = 0;
    const int from = ((camera_target % PLAYERS_MAX) + PLAYERS_MAX) % PLAYERS_MAX;
    for (int i = 1; i <= PLAYERS_MAX; i++) {
        int slot = (from + step * i + PLAYERS_MAX) % PLAYERS_MAX;
        if (camera_is_target(slot)) {
            camera_target = slot;
            return;
        }
    }
}

void nearest_target() {
    int best = -1;
    float best_d = INFINITY;
    for (int slot = 0; slot < PLAYERS_MAX; slot++) {
        const Player& p = players[slot];
        if (slot == camera_target || !p.alive || !camera_is_target(slot)) continue;
        float dx = p.pos.x - camera_pos[0], dy = p.pos.y - camera_pos[1], dz = p.pos.z - camera_pos[2];
        float d = dx * dx + dy * dy + dz * dz;
        if (d < best_d) {
            best_d = d;
            best = slot;
        }
    }
    if (best >= 0) camera_target = best;
}

void primary_button(bool down) {
    Player& p = me();
    const float t = now();
    if (down) {
        p.primary_since = t;
        if (p.tool == TOOL_GRENADE && local_player.grenades > 0 && t - p.tool_used_at >= TOOL_COOLDOWN)
            play_local("wav/pin.wav");
    } else if (p.tool == TOOL_GRENADE && local_player.grenades > 0 && t - p.tool_switched_at >= TOOL_COOLDOWN) {
        // TODO(grenade_throw): one grenade is used and PacketGrenade goes out with the fuse
        // left since the pin was pulled, the throw position and velocity; needs the weapon rules.
    }
}

void secondary_button(bool down) {
    Player& p = me();
    if (!down) {
        // TODO(block_line): with the block tool still held and the target within 5 blocks,
        // count the line's blocks, send PacketBlockLine when there are enough and deduct
        // them; the line is cleared either way. Needs the weapon rules' line and target.
        return;
    }
    if (p.tool == TOOL_GUN) {
        if (!settings.hold_down_sights && !local_player.reloading && !(p.input_keys & INPUT_SPRINT))
            p.weapon_input ^= WEAPON_INPUT_SECONDARY;
    } else if (p.tool == TOOL_BLOCK && now() - p.tool_switched_at >= TOOL_COOLDOWN) {
        // TODO(block_line): start a line at the targeted block when it is within 5 blocks
        // (squared distance < 25); needs the weapon rules' block target.
    }
}

}  // namespace

void input_enter() {
    set_chat(INPUT_CHAT_OFF, "");
    input_state.exit_prompt = false;
    if (window.handle && glfwGetInputMode(window.handle, GLFW_CURSOR) == GLFW_CURSOR_NORMAL) set_cursor_captured(true);
}

void input_open_team_menu() { open_menu(INPUT_MENU_TEAM); }

bool input_chat_open() { return hud_active == &hud_ingame && input_state.chat_mode != INPUT_CHAT_OFF; }

void input_on_cursor(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    double dx = x - input_state.cursor_x, dy = y - input_state.cursor_y;
    input_state.cursor_x = x;
    input_state.cursor_y = y;
    if (input_state.exit_prompt) return;
    const Player& p = me();
    const bool sights = camera_mode == CAMERA_FIRST_PERSON && p.tool == TOOL_GUN && (p.weapon_input & WEAPON_INPUT_SECONDARY);
    const double scale = (sights ? 0.5 : 1.0) * settings.mouse_sensitivity / 5.0 * 0.002;
    if (settings.inverty) dy = -dy;
    float yaw = camera_yaw - (float)(dx * scale);
    float tilt = camera_tilt + (float)(dy * scale);
    camera_tilt = std::fmin(std::fmax(tilt, TILT_MIN), TILT_MAX);  // also turns NaN into TILT_MIN
    if (yaw < 0)
        yaw += FULL_TURN;
    else if (yaw >= FULL_TURN)
        yaw -= FULL_TURN;
    // One step covers any motion at sane sensitivities; beyond that, wrap fully.
    if (!(yaw >= 0 && yaw < FULL_TURN)) {
        yaw = std::fmod(yaw, FULL_TURN);
        if (yaw < 0) yaw += FULL_TURN;
        if (!(yaw >= 0 && yaw < FULL_TURN)) yaw = 0;
    }
    camera_yaw = yaw;
}

void input_on_scroll(double y_offset) {
    if (camera_mode != CAMERA_FIRST_PERSON || y_offset == 0 || !std::isfinite(y_offset)) return;
    const uint8_t current = me().tool;
    const uint8_t next = scroll_target(current, y_offset < 0);
    if (next == current) return;
    // Quick turns of the wheel keep the tool held before the first of them.
    switch_tool(next, now() - input_state.tool_switch_time >= TOOL_DRAW);
}

void input_on_click(double, double, int button, int action, int) {
    const bool down = action == 0;
    switch (button) {
        case 0:
            camera_mouse.primary = down;
            if (spectating()) {
                if (down) step_target(-1);
            } else if (camera_mode == CAMERA_FIRST_PERSON) {
                primary_button(down);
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
                secondary_button(down);
            }
            break;
        default: break;
    }
}

void input_on_key(int key_id, int action, int ctrl, int raw_key) {
    if (input_state.chat_mode != INPUT_CHAT_OFF) {
        (input_chat_key ? input_chat_key : chat_key_fallback)(key_id, action, ctrl, raw_key);
        return;
    }
    if (action != 0) {
        chosen_with_key = -1;
        return;
    }
    if (!network_is_connected()) {
        local_map_key(key_id);
        return;
    }
    if (input_state.exit_prompt && key_id == ACT_YES) {
        leave_game();
        return;
    }
    if (input_state.exit_prompt && key_id == ACT_NO) {
        set_exit_prompt(false);
        return;
    }
    if (key_id == ACT_QUIT) {
        escape();
        return;
    }
    if (input_state.menu != INPUT_MENU_NONE && key_id >= ACT_CHOICE_1 && key_id <= ACT_CHOICE_3) {
        choose(key_id - ACT_CHOICE_1);
        chosen_with_key = raw_key;
        return;
    }
    const uint8_t tool = me().tool;
    switch (key_id) {
        case ACT_CHANGE_TEAM:
        case ACT_CHANGE_WEAPON: {
            const int menu = key_id == ACT_CHANGE_TEAM ? INPUT_MENU_TEAM : INPUT_MENU_WEAPON;
            if (input_state.menu == menu)
                input_state.menu = INPUT_MENU_NONE;
            else
                open_menu(menu);
            break;
        }
        case ACT_TOOL_SPADE:
        case ACT_TOOL_SPADE + 1:
        case ACT_TOOL_SPADE + 2:
        case ACT_TOOL_GRENADE:
            if (may_pick_tool() && raw_key != chosen_with_key) pick_tool((uint8_t)(key_id - ACT_TOOL_SPADE));
            break;
        case ACT_LAST_TOOL:
            if (may_pick_tool()) swap_to_last_tool();
            break;
        case ACT_RELOAD: start_reload(); break;
        case ACT_COLOR_UP:
        case ACT_COLOR_DOWN:
        case ACT_COLOR_LEFT:
        case ACT_COLOR_RIGHT:
            if (tool == TOOL_BLOCK) step_block_color(key_id);
            break;
        case ACT_COLOR_SAMPLE:
            if (tool == TOOL_BLOCK) sample_block_color();
            break;
        case ACT_VOLUME_UP: change_volume(1); break;
        case ACT_VOLUME_DOWN: change_volume(-1); break;
        case ACT_CHAT_GLOBAL: set_chat(INPUT_CHAT_GLOBAL, ""); break;
        case ACT_CHAT_COMMAND: set_chat(INPUT_CHAT_GLOBAL, "/"); break;
        case ACT_YES: set_chat(INPUT_CHAT_TEAM, ""); break;
        case ACT_SNEAK:
            if (spectating()) camera_follow = !camera_follow;
            break;
        default: break;
    }
}
