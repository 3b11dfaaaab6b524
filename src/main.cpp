// The program: start-up in a fixed order, the frame loop on the main thread, and the polite
// exit. Every subsystem is brought up once by init() and lives until the process ends.
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "camera.h"
#include "chunk.h"
#include "collapse.h"
#include "collapse_view.h"
#include "config.h"
#include "file.h"
#include "font.h"
#include "hud/hud.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "mesh_buffer.h"
#include "network/network.h"
#include "physics.h"
#include "player.h"
#include "player_model.h"
#include "render.h"
#include "sound.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

namespace {

const char* const TITLE = "Cratewar v0.1.5";

// --- init phases, in start-up order ---

void phase_gl_state() { window_init_gl_state(); }

void phase_map() {
    map_init();
    // to be wired: the shared map-sized tesselator (tesselator module)
}

void phase_collapse() {
    collapse_init();
    collapse_start();
    // to be wired: the block-damage table (hash table, 4-byte keys, 12-byte values, 16
    // buckets) with the weapon rules
}

void phase_vertex_buffers() { tesselator_vbo_supported = window.gl.vertex_buffers; }

void phase_fonts() {
    font_init();
    font_set_window_height(settings.yres);
    // Glyph atlases are baked for one window height.
    window_hooks.resized = [](int, int height) {
        font_reset();
        if (height > 0) font_set_window_height(height);
    };
}

void phase_players_and_effects() {
    player_init();
    physics_clock = window_time;
    camera_init();
    // to be wired: particle list (effects module), the 128-quad tesselator for small
    // drawings (tesselator module)
}

void phase_network() {
    // Without a network the browser and local maps still work.
    network_init();
    // What the game's verbs send goes out on the connection.
    game_send = network_game_sender;
    network_hooks.disconnected = [](const char*) { hud_switch(&hud_serverlist); };
    // Its messages and chat lines reach the screen through the chat (hud_init).
    // Blocks the server removes may leave others without support (the detector runs by now).
    network_hooks.block_removed = collapse_check_around;
    // to be wired: ping channels, sockets and threads (ping module)
}

void phase_models_and_textures() {
    // to be wired: models (model module)
    texture_init();
}

// The local player's own sounds are heard at the listener while it looks through his
// eyes, and where he stands otherwise.
void play_game_sound(const char* file, Vec3 world_pos, bool local) {
    int clip = sound_find(file);
    if (local && camera_mode == CAMERA_FIRST_PERSON)
        sound_play_local(clip);
    else
        sound_play_at(clip, world_pos.x, world_pos.y, world_pos.z);
}

void phase_sound() {
    // Without a device the game runs silently.
    sound_init(settings.volume);
    physics_sound = play_game_sound;
    collapse_hooks.group_arrived = [](const float p[3]) { sound_play_at(SOUND_DEBRIS, p[0], p[1], p[2]); };
    collapse_hooks.bounce = [](const float p[3]) { sound_play_at(SOUND_BOUNCE, p[0], p[1], p[2]); };
}

void phase_screens() {
    // to be wired: the tracer list (effects module), the menu screens' GUI contexts (gui)
    hud_init();
}

void phase_chunks() {
    chunk_init();
    chunk_start_workers();
}

// The frame asks the active screen what to draw; world objects plug in as their modules come.
void phase_render_setup() {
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
    render_hooks.players = player_model_draw_players;
    render_hooks.falling_groups = [] { falling_groups_draw((const float*)matrix_view); };
}

void phase_game_state() {
    // to be wired: the grenade list (effects module), the local player's ammunition and
    // the remaining per-game state (player and weapon modules)
}

void init() {
    phase_gl_state();
    phase_map();
    phase_collapse();
    phase_vertex_buffers();
    phase_fonts();
    phase_players_and_effects();
    phase_network();
    phase_models_and_textures();
    phase_sound();
    phase_screens();
    phase_chunks();
    phase_render_setup();
    phase_game_state();
}

// At exit, also after exit(1) from a fatal error.
void deinit() {
    // to be wired: stop the two ping threads (ping module)
    network_disconnect();
    window_terminate();
}

// --- frame phases ---

void simulation_tick() {
    physics_tick();
    // to be wired: grenade updates with WINDOW_TICK, finished grenades removed (effects module)
}

void effects_tick(double step) {
    player_smooth_remote_aim((float)step);
    camera_update((float)step);
    // to be wired: tracers then particles (effects module)
    falling_group_update((float)step);
}

void phase_simulation(double dt) {
    if (!hud_active->shows_world) return;
    window_frame_accumulate(dt);
    while (window_physics_step()) simulation_tick();
    if (camera_mode == CAMERA_FIRST_PERSON) weapon_reload_update();
    for (double step; (step = window_effect_step(dt)) > 0;) effects_tick(step);
}

void phase_render() { frame_render(); }

// Sounds that follow a player end when the player leaves.
bool player_whereabouts(int slot, float position[3], float velocity[3]) {
    if (slot < 0 || slot >= PLAYERS_MAX || !players[slot].connected) return false;
    const Player& p = players[slot];
    position[0] = p.pos.x, position[1] = p.pos.y, position[2] = p.pos.z;
    velocity[0] = p.velocity.x, velocity[1] = p.velocity.y, velocity[2] = p.velocity.z;
    return true;
}

void phase_sound_update() {
    SoundListener listener;
    glm_vec3_copy(camera_pos, listener.position);
    camera_direction(listener.at);
    glm_vec3_copy(camera_velocity, listener.velocity);
    sound_update(listener, player_whereabouts);
}

void phase_network_update() { network_update(); }

// The chunks edited this frame (by the network's block events, the collapse detector or
// a local map) go to the workers.
void phase_chunk_queue() { chunk_queue_dirty(); }

void phase_input() {
    window_poll();
    window_gamepad_update();
}

template <typename F>
void timed(window_phase phase, F&& body) {
    auto begin = std::chrono::steady_clock::now();
    body();
    window_phase_add(phase, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
}

void run_frame() {
    double dt = window_frame_begin();
    timed(PHASE_SIMULATION, [dt] { phase_simulation(dt); });
    timed(PHASE_RENDER, phase_render);
    timed(PHASE_SOUND, phase_sound_update);
    timed(PHASE_NETWORK, phase_network_update);
    timed(PHASE_CHUNK_QUEUE, phase_chunk_queue);
    timed(PHASE_SWAP, window_swap);
    timed(PHASE_INPUT, phase_input);
    timed(PHASE_CAP, window_frame_cap);
    window_frame_end();
}

// --- start-up ---

void make_directories() {
    for (const char* dir : {"logs", "cache", "screenshots", "vxl"}) {
        if (!file_dir_exists(dir)) file_make_dir(dir);
    }
}

void open_log() {
    char path[32];
    time_t now = window_format_now(path, sizeof path, "logs/%m-%d-%Y.log");
    log_open_file(path);
    srand((unsigned)now);
}

void handle_command_line(int argc, char** argv) {
    if (argc < 2) return;
    const char* arg = argv[1];
    if (!strcmp(arg, "--help")) {
        log_info("Usage: client                     [server browser]");
        log_info("       client -cwp://<ip>:<port>  [custom address]");
        log_info("       client <file.vxl>          [local map]");
        exit(0);
    }
    if (file_exists(arg)) {
        if (!hud_open_local_map(arg)) exit(1);
        return;
    }
    const char* address = arg[0] ? arg + 1 : arg;  // without the leading '-'
    // Something that is no address at all is a usage error; a server that is absent or
    // refuses leaves the player in the server browser with the reason on screen.
    bool valid = network_address_valid(address);
    if (!valid || !network_connect(address)) {
        // A mistyped map name would otherwise read as a failed connection.
        if (!valid && strncmp(arg, "-cwp://", 7) != 0)
            log_error("'%s' is neither a map file nor a -cwp:// address", arg);
        log_error("Error: Connection failed (use --help for instructions)");
        if (!valid) exit(1);
        return;
    }
    log_info("Connection to %s successful", address);
    hud_switch(&hud_ingame);
}

}  // namespace

int main(int argc, char** argv) {
    config_defaults();
    make_directories();
    log_set_level(LOG_INFO);
    open_log();
    log_info("Game started!");
    config_reload();

    if (!window_open(TITLE)) exit(1);
    init();
    atexit(deinit);
    window_apply_swap_interval();
    handle_command_line(argc, argv);

    while (!window_should_close()) run_frame();
    return 0;
}
