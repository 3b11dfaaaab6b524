// The frame phases of the main loop, each timed into window_frame.
#include "frame.h"

#include <algorithm>
#include <cmath>

#include "camera.h"
#include "chunk.h"
#include "clock.h"
#include "collapse.h"
#include "demo_playback/demo_playback.h"
#include "demo_recorder.h"
#include "effects.h"
#include "hud/hud.h"
#include "hud/input.h"
#include "matrix.h"
#include "network/network.h"
#include "physics.h"
#include "player.h"
#include "render.h"
#include "sound.h"
#include "weapon.h"
#include "window.h"

namespace {

void simulation_tick() {
    physics_tick();
    grenades_tick(WINDOW_TICK);
}

void effects_tick(double step, bool with_camera) {
    player_smooth_remote_aim((float)step);
    if (with_camera) camera_update((float)step);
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

// A playing demo runs the world on its own clock (faster, slower, paused); the watcher's
// camera keeps the real one.
void phase_simulation(double dt) {
    if (!hud_active->shows_world) return;
    const double world_dt = demo_playback_world_seconds(dt);
    const bool camera_apart = world_dt != dt;
    window_frame_accumulate(world_dt);
    while (window_physics_step()) simulation_tick();
    weapon_frame_from_camera();
    for (double step; (step = window_effect_step(world_dt)) > 0;) effects_tick(step, !camera_apart);
    for (double left = camera_apart ? dt : 0, step; left > 0; left -= step) {
        step = std::min(left, WINDOW_TICK);
        camera_update((float)step);
    }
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

// A playing demo's records reach the same dispatcher as the connection's.
void phase_network_update(double dt) {
    network_update();
    demo_playback_update(dt);
    demo_recorder_update();
}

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

}  // namespace

void frame_run() {
    double dt = window_frame_begin();
    timed(PHASE_SIMULATION, [dt] { phase_simulation(dt); });
    timed(PHASE_RENDER, phase_render);
    timed(PHASE_SOUND, phase_sound_update);
    timed(PHASE_NETWORK, [dt] { phase_network_update(dt); });
    timed(PHASE_CHUNK_QUEUE, phase_chunk_queue);
    timed(PHASE_SWAP, window_swap);
    timed(PHASE_INPUT, phase_input);
    timed(PHASE_CAP, window_frame_cap);
    window_frame_end();
}

