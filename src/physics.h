// Movement physics of every player at a fixed 60 Hz: walking, strafing, sprinting,
// sneaking, crouching, jumping, gravity and drag, collision with the map, one-block
// climbing, wading, landing; dead players fall as bodies. Steps work in map coordinates
// and convert the player's world vectors on the way in and out. Main thread only; every
// map query takes the map's read lock. Positions stay finite whatever the inputs.
#pragma once
#include "player.h"

constexpr float PHYSICS_TICK = 1.0f / 60.0f;

// Steps, jumps and landings are raised as player_movement_sound; times are the game clock
// (clock_now).

// Map coordinates. Outside 0..512 horizontally is solid, above the map never; a query in
// the bottom layer answers for the layer above it.
bool clip_box(float x, float y, float z);
// World coordinates: any solid block overlapping the box (cells one beyond on each side).
bool box_collides(const Vec3& min, const Vec3& max);

// One tick of an alive player, or of a dead player's body. This and the local update
// first reset what is not finite: the position to world (256, 32, 256), the velocity to
// rest, the aim to world +x, the eye to the (reset) position.
void physics_player_step(int id);
void physics_body_step(int id);
// One tick for every connected player.
void physics_tick();

// What the local player's per-frame update reads from the input layer.
struct PhysicsLocalInput {
    bool forward, backward, left, right, jump, crouch, sneak, sprint;
    bool primary, secondary;  // mouse buttons held
    bool chat_open;
    bool hold_down_sights;    // the setting: bit 1 follows the button only in this mode
    float yaw, tilt;          // the camera's, radians (tilt from straight up)
};
struct PhysicsLocalOutput {
    Vec3 camera_pos;   // where the first-person camera goes
    float view_eye_y;  // lagging eye height for the held tool
    Vec3 velocity;     // for the sound listener
};
// The local player's eye before its latest tick, so the camera can blend between ticks.
extern Vec3 physics_local_prev_eye;
// The tool the last-tool key returns to.
extern uint8_t physics_previous_tool;
// The local player's per-frame update (dt at most 1/60).
PhysicsLocalOutput local_player_update(float dt, const PhysicsLocalInput& in);
