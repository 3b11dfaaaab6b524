#include "wiring.h"

#include "block_cursor.h"
#include "camera.h"
#include "chunk.h"
#include "collapse.h"
#include "collapse_view.h"
#include "config.h"
#include "demo_playback/demo_playback.h"
#include "demo_recorder.h"
#include "effects.h"
#include "effects_view.h"
#include "font.h"
#include "game.h"
#include "hud/chat.h"
#include "hud/hud.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "hud/settings.h"
#include "map.h"
#include "matrix.h"
#include "mesh_buffer.h"
#include "network/network.h"
#include "ping.h"
#include "player.h"
#include "model.h"
#include "objectives.h"
#include "player_model.h"
#include "render.h"
#include "sound.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

namespace {

// --- Start-up steps that take more than one call ---

void start_collapse() {
    collapse_init();
    collapse_start();
    // A shattered group's blocks fly on as particles.
    collapse_hooks.particle = particle_fragment;
}

void choose_vertex_buffers() { tesselator_vbo_supported = window.gl.vertex_buffers; }

void start_fonts() {
    font_init();
    font_set_window_height(settings.yres);
}

// Without a network the browser and local maps still work.
void start_network() {
    network_init();
    // What the game's verbs send goes out on the connection.
    game_send = network_game_sender;
    ping_start();  // without its sockets the browser lists servers unpinged
}

// Without a device the game runs silently.
void start_sound() {
    sound_init(settings.volume);
    collapse_hooks.group_arrived = [](const float p[3]) { sound_play_at(SOUND_DEBRIS, p[0], p[1], p[2]); };
    collapse_hooks.bounce = [](const float p[3]) { sound_play_at(SOUND_BOUNCE, p[0], p[1], p[2]); };
}

void start_chunks() {
    chunk_init();
    chunk_start_workers();
}

// The frame asks the active screen what to draw; world objects plug in as their modules come.
void start_render() {
    render_init();
    render_hooks.shows_world = [] { return hud_active->shows_world != 0; };
    render_hooks.shows_held_item = [] { return hud_active->shows_held_item != 0; };
    render_hooks.draw_scene = [] {
        if (hud_active->draw_scene) hud_active->draw_scene();
    };
    render_hooks.draw_ui = [](float scale_x, float scale_y) {
        if (hud_active->draw_ui) hud_active->draw_ui(hud_active->gui, scale_x, scale_y);
    };
    render_hooks.map_loading = [] { return map_transfer_status.loading; };
    render_hooks.objectives = objectives_draw;
    render_hooks.effects = effects_view_draw;
    render_hooks.block_damage = effects_view_draw_block_damage;
    render_hooks.players = player_model_draw_players;
    render_hooks.name_tags = player_model_draw_name_tags;
    render_hooks.block_cursor = block_cursor_draw;
    render_hooks.first_person = [] { player_model_draw_local(view_eye_y); };
    render_hooks.falling_groups = [] { falling_groups_draw((const float*)matrix_view); };
}

// --- Listeners that translate between a raiser's values and a module's call ---

// The local player's own sounds are heard at the listener while it looks through his
// eyes, and where he stands otherwise.
void play_game_sound(const char* file, Vec3 world_pos, bool local) {
    int clip = sound_find(file);
    if (local && camera_mode == CAMERA_FIRST_PERSON)
        sound_play_local(clip);
    else
        sound_play_at(clip, world_pos.x, world_pos.y, world_pos.z);
}

// A player's steps, jumps and landings move with the player; the local player's own are
// heard at the listener while the camera is first person.
void play_movement_sound(const char* file, uint8_t id) {
    const int clip = sound_find(file);
    const Player& p = players[id];
    if (id == local_player.id && camera_mode == CAMERA_FIRST_PERSON)
        sound_play_local(clip);
    else
        sound_play_following(clip, id, p.pos.x, p.pos.y, p.pos.z);
}

// Heard at the listener whatever the camera shows.
void play_intro() { sound_play_local(SOUND_INTRO); }
void play_local_death(Vec3, bool) { sound_play_local(SOUND_DEATH); }

// The local player's own shot is heard at the listener; another player's follows the shooter.
void play_shot(uint8_t id, Vec3, Vec3) {
    static const SoundClip shots[WEAPON_COUNT] = {SOUND_SEMISHOOT, SOUND_SMGSHOOT, SOUND_SHOTGUNSHOOT};
    const Player& p = players[id];
    if (!player_weapon_valid(p.weapon)) return;
    if (id == local_player.id)
        sound_play_local(shots[p.weapon]);
    else
        sound_play_following(shots[p.weapon], id, p.pos.x, p.pos.y, p.pos.z);
}

// Glyph atlases are baked for one window height.
void rebake_fonts(int, int height) {
    font_reset();
    if (height > 0) font_set_window_height(height);
}

// Blocks the server removes may leave others without support (the detector runs by now).
void check_collapse(int x, int y, int z) { collapse_check_around(x, map_height_of(z), y); }

void reset_components(const char*) { components_reset(wiring_components, wiring_component_count); }
// A demo starting, seeking back or ending resets what a disconnect resets, but stays on its
// screen: the browser's enter would fetch lists and free the cursor on every seek.
void reset_for_demo() {
    for (size_t i = 0; i < wiring_component_count; i++)
        if (wiring_components[i].reset && wiring_components[i].reset != hud_connection_ended) wiring_components[i].reset();
}

// Join and leave lines of a watched demo belong in the chat list, as they did while it was
// recorded; without a demo and without a connection they explain why the game ended.
void show_network_message(const char* text, int colour, float seconds) {
    if (demo_playback.active)
        chat_add(&chat_list, text, colour);
    else
        chat_network_message(text, colour, seconds);
}

// A watched demo has nobody to join as.
void open_team_menu() {
    if (!demo_playback.active) input_open_team_menu();
}
void new_map_components() { components_new_map(wiring_components, wiring_component_count); }

}  // namespace

// What was damaged, thrown or scattered on the last server's map ends with it.
const component wiring_components[] = {
    {"map", map_init, nullptr, nullptr},
    {"collapse", start_collapse, nullptr, nullptr},
    {"vertex buffers", choose_vertex_buffers, nullptr, nullptr},
    {"fonts", start_fonts, nullptr, nullptr},
    {"players", player_init, player_connection_ended, player_new_map},
    {"block damage", nullptr, weapon_block_damage_clear, weapon_block_damage_clear},
    {"effects", effects_view_init, effects_clear, effects_clear},
    {"camera", camera_init, nullptr, camera_enter_overview},
    {"network", start_network, nullptr, nullptr},
    {"models", model_init, nullptr, nullptr},
    {"textures", texture_init, nullptr, nullptr},
    {"sound", start_sound, nullptr, nullptr},
    {"screens", hud_init, hud_connection_ended, nullptr},
    {"chunks", start_chunks, nullptr, nullptr},
    {"render", start_render, nullptr, nullptr},
};
const size_t wiring_component_count = sizeof wiring_components / sizeof wiring_components[0];

void wiring_subscribe() {
    // The world
    event_subscribe(map_replaced, chunk_rebuild_all);
    event_subscribe(settings_meshing_changed, chunk_rebuild_all);
    event_subscribe(map_block_removed, check_collapse);

    // The connection: every module's resets run from the component table.
    event_subscribe(network_disconnected, reset_components);
    event_subscribe(network_established, hud_connection_established);
    event_subscribe(network_map_started, new_map_components);
    event_subscribe(network_message, show_network_message);
    event_subscribe(network_kill_line, chat_kill_line);
    event_subscribe(network_chat, chat_receive);
    event_subscribe(network_centre, chat_show_centre);

    // Demos: every received message is recorded while a recording runs; "record every
    // game" starts one at each connect; a disconnect ends it; its notices are chat lines.
    event_subscribe(network_message_received, demo_recorder_on_message);
    event_subscribe(network_connected, demo_recorder_on_connected);
    event_subscribe(network_disconnected, demo_recorder_on_disconnected);
    event_subscribe(demo_recorder_notice, chat_network_message);

    // The game: a new game state shows the map from above, clears a centre message left
    // from before and opens the team choice; the camera takes up the local player's lives.
    event_subscribe(player_state_received, camera_enter_overview);
    event_subscribe(player_state_received, chat_clear_centre);
    event_subscribe(player_state_received, open_team_menu);
    event_subscribe(player_local_spawned, camera_on_local_spawned);
    event_subscribe(player_local_killed, camera_on_local_killed);
    event_subscribe(player_sound, play_game_sound);
    event_subscribe(player_movement_sound, play_movement_sound);
    event_subscribe(player_state_received, play_intro);
    event_subscribe(player_local_killed, play_local_death);
    event_subscribe(player_shot, play_shot);
    event_subscribe(player_reported, player_model_reported);
    event_subscribe(player_spawned, player_model_spawned);
    event_subscribe(weapon_notice, chat_show_centre);
    event_subscribe(player_local_killed, ingame_local_killed);

    // Effects: casings of every shot, tracers of its bullets, blood, block chips, grenades.
    event_subscribe(player_shot, effects_on_shot);
    event_subscribe(weapon_bullet, effects_on_bullet);
    event_subscribe(weapon_player_hit, effects_on_player_hit);
    event_subscribe(weapon_debris, effects_on_debris);
    event_subscribe(player_grenade_thrown, effects_on_grenade);
    event_subscribe(effects_grenade_burst, network_on_grenade_burst);  // a local map's only answer

    // The window
    event_subscribe(window_announced, chat_announce);
    event_subscribe(window_resized, rebake_fonts);

    // A demo plays offline through the same dispatcher, from a world reset as after a disconnect.
    demo_playback_hooks.reset_world = reset_for_demo;
}

void wiring_start() {
    wiring_subscribe();
    components_init(wiring_components, wiring_component_count);
}
