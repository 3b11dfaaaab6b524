// The program: start-up in a fixed order, the frame loop on the main thread, and the polite
// exit. Every subsystem is brought up once by init() and lives until the process ends.
#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config.h"
#include "file.h"
#include "hud/hud.h"
#include "log.h"
#include "camera.h"
#include "map.h"
#include "physics.h"
#include "player.h"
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
    // to be wired: falling-group list, request/result channels, detector thread (collapse
    // module); the block-damage table (hash table, 4-byte keys, 12-byte values, 16 buckets)
}

void phase_vertex_buffers() {
    // to be wired: tesselator_vbo_supported = window.gl.vertex_buffers (tesselator module)
}

void phase_fonts() {
    // to be wired: font_init (font module)
}

void phase_players_and_effects() {
    player_init();
    physics_clock = window_time;
    // to be wired: player records reset (player module), particle list (effects module),
    // the 128-quad tesselator for small drawings (tesselator module)
}

void phase_network() {
    // to be wired: network_init (network module), ping channels, sockets and threads (ping module)
}

void phase_models_and_textures() {
    // to be wired: models (model module), then texture_init (texture module)
}

void phase_sound() {
    // to be wired: sound_init (sound module); it clears the sound-enabled flag itself
    // when no device or context can be opened
}

void phase_screens() {
    // to be wired: the tracer list (effects module), the menu screens' GUI contexts (gui)
    hud_init();
}

void phase_chunks() {
    // to be wired: chunk_init and chunk_start_workers (chunk module)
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
    phase_game_state();
}

// At exit, also after exit(1) from a fatal error.
void deinit() {
    // to be wired: stop the two ping threads (ping module); network_disconnect, which
    // leaves politely for up to 3 s (network module)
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
    // to be wired, in this order with `step`: tracers then particles (effects module),
    // collapse results into falling groups with the debris sound, falling-group update
    // (collapse module)
}

void phase_simulation(double dt) {
    if (!hud_active->shows_world) return;
    window_frame_accumulate(dt);
    while (window_physics_step()) simulation_tick();
    for (double step; (step = window_effect_step(dt)) > 0;) effects_tick(step);
}

void phase_render() {
    // to be wired: the frame of the render module (world, effects, screen layers)
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void phase_sound_update() {
    // to be wired: listener and sources, only while sound is enabled (sound module)
}

void phase_network_update() {
    // to be wired: network_update (network module); it ends with chunk_queue_dirty
}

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
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char path[32];
    strftime(path, sizeof path, "logs/%m-%d-%Y.log", &local);
    log_open_file(path);
    srand((unsigned)now);
}

bool connect(const char* address) {
    (void)address;
    // to be wired: return network_connect(address) (network module)
    return false;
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
    if (!connect(address)) {
        log_error("Error: Connection failed (use --help for instructions)");
        exit(1);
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
