// Camera modes: how the overview, first-person, free-flying spectator, third-person orbit
// and death cameras move every effect step, and which player a following camera watches.
// The camera state itself (camera_pos, camera_yaw, ...) is the matrix module's. Main thread
// only; map queries take the map's read lock.
#pragma once
#include <cglm/cglm.h>

#include "player.h"

extern vec3 camera_velocity;     // handed to the sound listener
extern vec3 spectator_velocity;  // displacement per step of the free-flying camera
extern vec3 death_velocity;      // blocks per second
extern float view_eye_y;         // lagging eye height for the first-person held tool
// Mouse buttons held on the in-game screen; the first-person update turns them into fire bits.
struct camera_buttons {
    bool primary, secondary;
};
extern camera_buttons camera_mouse;

// Lets the view read the followed and local players (the matrix module's subject lookup);
// once at start-up.
void camera_init();
// Listeners of the game's events (wired at start-up): the local player's new life and death.
void camera_on_local_spawned(uint8_t team, Vec3 world_pos);
void camera_on_local_killed(Vec3 killer_pos, bool self_kill);
// One effect step of dt seconds (at most 1/60) for the current camera_mode.
void camera_update(float dt);
// True when a solid map block overlaps the world-coordinate box.
bool box_hits_map(const vec3 min, const vec3 max);
// A slot the spectating cameras may watch: in use, and on the local player's team (any
// team for a spectator).
bool camera_is_target(int slot);
// Makes camera_target a valid target (or leaves the last slot tried) and returns it.
int camera_valid_target();
// Mode changes that other parts trigger.
void camera_enter_overview();
void camera_enter_local_map();  // a map opened from disk: first person at (256, 63, 256)
// The server created the local player on `team` (255 = spectator, placed at world_pos).
void camera_enter_spawn(int team, const vec3 world_pos);
// killer_pos null: a self-kill, which flies along the camera position itself.
void camera_enter_death(const vec3 killer_pos);
