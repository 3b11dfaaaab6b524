// The body boxes of a player as the game judges hits: head, torso, two legs and the arms
// with the held tool, placed from the player's eye, aim and crouch/sprint keys, in world
// coordinates, and the ray test against them. The boxes turn with the smoothed aim the
// body is drawn with (the aim itself while the smoothed one is no direction). Plain
// geometry with no view state, so the weapon rules and the player models (which may draw
// the same boxes) agree on where a player is. Any aim, also zero, vertical or not
// finite, gives finite boxes; a player whose eye is not finite has none. Any thread (reads only the record it is given).
#pragma once
#include <cstdint>

#include "player.h"

// Body parts as the hit packet names them.
enum hitbox_part : int8_t {
    HITBOX_NONE = -1,
    HITBOX_TORSO = 0,
    HITBOX_HEAD = 1,
    HITBOX_ARMS = 2,
    HITBOX_LEGS = 3,
};

// A box in voxels of 0.1 blocks: `size` across, forward and up, `pivot` the point of the
// box (in the same voxels) that sits at the part's origin.
struct HitboxShape {
    float pivot[3];  // across, forward, up
    int size[3];
};
extern const HitboxShape HITBOX_SHAPE_HEAD, HITBOX_SHAPE_TORSO, HITBOX_SHAPE_TORSO_CROUCHED, HITBOX_SHAPE_LEG,
    HITBOX_SHAPE_LEG_CROUCHED, HITBOX_SHAPE_ARMS_1, HITBOX_SHAPE_ARMS_2;

// One placed box: an origin and three unit axes (right, up, forward), with the box from
// lo to hi along them, in blocks.
struct Hitbox {
    int8_t part;  // hitbox_part
    Vec3 origin;
    Vec3 axis[3];  // right, up, forward
    float lo[3], hi[3];
};
constexpr int HITBOX_COUNT = 6;  // head, torso, two legs, two arm boxes

// Height of the neck above the physics eye.
constexpr float HITBOX_NECK = 0.85f, HITBOX_NECK_CROUCHED = 0.8f;

// The player's boxes; 0 when its eye is not finite.
int hitbox_place(const Player& p, Hitbox out[HITBOX_COUNT]);
// Distance along the ray (world origin, any non-zero direction; measured in blocks along
// it) where it enters the box; false when it misses or starts past it.
bool hitbox_ray(const Hitbox& box, Vec3 origin, Vec3 direction, float* distance);
// The nearest part of the player the ray meets, HITBOX_NONE when none; *distance in blocks.
int hitbox_test(const Player& p, Vec3 origin, Vec3 direction, float* distance);
