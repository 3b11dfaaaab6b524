// The development server's game rules that are plain numbers: damage per weapon and body
// part, the grenade's fall-off, fall damage, reach and rate limits. Pure functions, so the
// tests can work the table by hand.
#pragma once
#include <cmath>
#include <cstdint>

#include "network/packets.h"
#include "player.h"

constexpr int RULES_FULL_HEALTH = 100;
constexpr int RULES_FULL_BLOCKS = 50;
constexpr int RULES_FULL_GRENADES = 3;

// Head, torso, arms or legs of a weapon hit, and the spade.
constexpr int RULES_SPADE_DAMAGE = 80;
inline int rules_hit_damage(uint8_t weapon, uint8_t hit_type) {
    // Per bullet (per pellet for the shotgun): head, torso, limbs.
    static const int table[WEAPON_COUNT][3] = {{100, 49, 33}, {75, 29, 18}, {37, 27, 16}};
    if (hit_type == HIT_SPADE) return RULES_SPADE_DAMAGE;
    if (!player_weapon_valid(weapon) || hit_type > HIT_LEGS) return 0;
    return table[weapon][hit_type == HIT_HEAD ? 0 : hit_type == HIT_TORSO ? 1 : 2];
}
inline uint8_t rules_hit_kill_type(uint8_t hit_type) {
    return hit_type == HIT_SPADE ? KILL_SPADE : hit_type == HIT_HEAD ? KILL_HEADSHOT : KILL_WEAPON;
}
inline int rules_weapon_pellets(uint8_t weapon) { return weapon == WEAPON_SHOTGUN ? 8 : 1; }

// A grenade hurts 100 at its centre, falling off linearly to nothing at 8 blocks.
constexpr float RULES_GRENADE_RADIUS = 8.0f;
inline int rules_grenade_damage(float distance) {
    if (!(distance < RULES_GRENADE_RADIUS)) return 0;  // also NaN
    return (int)std::lround(100.0f * (1.0f - std::fmax(distance, 0.0f) / RULES_GRENADE_RADIUS));
}
constexpr float RULES_GRENADE_FUSE_MAX = 3.0f;
// The fastest a thrown grenade may start, in the packet's units (a throw is the aim plus
// the thrower's own velocity).
constexpr float RULES_GRENADE_SPEED_MAX = 4.0f;

// Landing faster than the movement's hard-landing speed hurts with the square of the excess:
// speed 0.68 takes 40, 0.78 takes 163 (a long fall kills).
constexpr float RULES_FALL_SPEED = 0.58f;
inline int rules_fall_damage(float landing_speed) {
    if (!(landing_speed > RULES_FALL_SPEED)) return 0;
    const float over = std::fmin(landing_speed, 10.0f) - RULES_FALL_SPEED;
    return (int)(over * over * 4096.0f);
}

// How far from the player's position its hits and edits may reach, with some slack for the
// position the server has lagging behind the player's own.
constexpr float RULES_GUN_REACH = 132.0f;   // horizontal
constexpr float RULES_SPADE_REACH = 6.0f;   // from the eye
constexpr float RULES_BUILD_REACH = 7.0f;   // from the eye to the cell's centre
// A hit counts towards a new shot only after this share of the weapon's interval, so the
// hits of two shots bunched by the network still pass but a faster stream does not.
constexpr float RULES_FIRE_LEEWAY = 0.75f;
// Pellets of one shot arrive together; hits closer than this are of the same shot.
constexpr float RULES_SAME_SHOT = 0.05f;
constexpr float RULES_SPADE_INTERVAL = 0.2f;
// Seconds for a rifle or SMG magazine, and per shotgun shell.
constexpr float RULES_RELOAD_MAGAZINE = 2.5f;
constexpr float RULES_RELOAD_SHELL = 0.5f;
inline float rules_reload_seconds(uint8_t weapon, int shells) {
    return weapon == WEAPON_SHOTGUN ? RULES_RELOAD_SHELL * (float)shells : RULES_RELOAD_MAGAZINE;
}

// Touching an intel or a base: horizontally within 3 blocks, and the position (the eye,
// about 2.4 above the feet) at most 4 blocks above or 1 below the object.
inline bool rules_touches(Vec3 player, Vec3 object) {
    const float dx = player.x - object.x, dy = player.y - object.y, dz = object.z - player.z;
    return dx * dx + dy * dy < 9.0f && dz > -1.0f && dz < 4.0f;
}

// The lowest layer that may be built on or dug (map z; the two below stay).
constexpr int RULES_LOWEST_EDIT_Z = 61;
