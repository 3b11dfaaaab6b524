// The program: start-up in a fixed order, the frame loop on the main thread, and the polite
// exit. Every subsystem is brought up once from the component table (wiring.cpp) and lives
// until the process ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "camera.h"
#include "clock.h"
#include "collapse.h"
#include "chunk.h"
#include "config.h"
#include "effects.h"
#include "file.h"
#include "hud/hud.h"
#include "hud/input.h"
#include "log.h"
#include "matrix.h"
#include "network/network.h"
#include "physics.h"
#include "ping.h"
#include "player.h"
#include "render.h"
#include "sound.h"
#include "version.h"
#include "weapon.h"
#include "window.h"
#include "wiring.h"

namespace {

// At exit, also after exit(1) from a fatal error.
void deinit() {
    ping_stop();
    network_disconnect();
    window_terminate();
}

// --- frame phases ---

void simulation_tick() {
    physics_tick();
    grenades_tick(WINDOW_TICK);
}

void effects_tick(double step) {
    player_smooth_remote_aim((float)step);
    camera_update((float)step);
    tracer_update((float)step);
    particle_update((float)step);
    falling_group_update((float)step);
}

// The tool and gun rules see what the camera sees; the local player's shots kick it.
void weapon_frame_from_camera() {
    vec3 dir;
    camera_direction(dir);
    const WeaponView view = {{camera_pos[0], camera_pos[1], camera_pos[2]},
                             {dir[0], dir[1], dir[2]},
                             camera_mode == CAMERA_FIRST_PERSON,
                             input_state.menu != INPUT_MENU_NONE};
    const WeaponRecoil kick = weapons_frame(view);
    if (kick.yaw == 0 && kick.tilt == 0) return;
    camera_tilt = std::clamp(camera_tilt + kick.tilt, 0.005f, 3.14f);
    camera_yaw = std::fmod(camera_yaw + kick.yaw, 6.283f);
    if (camera_yaw < 0) camera_yaw += 6.283f;
}

void phase_simulation(double dt) {
    if (!hud_active->shows_world) return;
    window_frame_accumulate(dt);
    while (window_physics_step()) simulation_tick();
    weapon_frame_from_camera();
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
    const double begin = clock_seconds();
    body();
    window_phase_add(phase, clock_seconds() - begin);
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

    if (!window_open(CLIENT_TITLE)) exit(1);
    wiring_start();
    atexit(deinit);
    window_apply_swap_interval();
    handle_command_line(argc, argv);

    while (!window_should_close()) run_frame();
    return 0;
}
