// The short-lived things that fly through the world on this client alone: particles
// (debris, blood, explosion fragments and ejected shell casings), tracers along shots and
// thrown grenades that bounce through the map until their fuse ends and then burst. Plain
// data stepped by the frame loop: grenades in the 60 Hz physics step, tracers then
// particles in the effect steps. Every list is bounded (the oldest make way), so no flood
// of events can exhaust memory; things that arrive with positions no map holds are dropped.
// Sounds are raised as player_sound. Positions are world coordinates (y up); times are the
// game clock. Main thread only; map queries take the map's read lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "events.h"
#include "player.h"

constexpr uint8_t PARTICLE_CUBE = 255;  // any other kind is the shell casing of that weapon
constexpr size_t PARTICLE_MAX = 16384;
constexpr size_t TRACER_MAX = 512;
constexpr size_t GRENADE_MAX = 128;
constexpr float TRACER_LIFE = 0.5f;      // seconds
constexpr float GRENADE_BOUNCE = 0.36f;  // of each velocity component kept by a bounce
constexpr int GRENADE_FRAGMENTS = 64;

struct Particle {
    Vec3 position;
    Vec3 velocity;     // blocks per second
    Vec3 orientation;  // casings: the shooter's aim at ejection
    uint8_t kind;      // PARTICLE_CUBE or the weapon of a casing
    float size;        // edge at birth, blocks; shrinks to nothing within 2 s
    float birth;
    uint32_t colour;   // tesselator layout: red in bits 0-7
};

struct Tracer {
    bool hit;        // the shot's ray met a block or a player ...
    float hit_distance;  // ... this far from the start
    Vec3 start;
    Vec3 position;
    Vec3 direction;  // velocity in units of 32 blocks per second
    uint8_t weapon;
    float birth;
};

struct Grenade {
    uint8_t team;  // the thrower's, for its colour
    float fuse;    // seconds from birth to the burst
    float birth;
    Vec3 position;
    Vec3 velocity;    // units of 32 blocks per second
    uint8_t thrower;  // slot
};
// A grenade burst: its thrower and where (world), raised once as it bursts.
extern event<uint8_t, Vec3> effects_grenade_burst;

// The live effects, oldest first.
size_t effects_particle_count();
size_t effects_tracer_count();
size_t effects_grenade_count();
const Particle& effects_particle(size_t i);
const Tracer& effects_tracer(size_t i);
const Grenade& effects_grenade(size_t i);
// Forgets every effect (tests; the game lets each end by its own rule).
void effects_clear();

// --- Spawning ---
// One particle as given; dropped when its position or velocity is not finite or lies far
// off the map.
void particle_add(const Particle& p);
// A cube born now (the pieces of a shattered falling group).
void particle_fragment(const float position[3], const float velocity[3], float size, uint32_t colour);
// `count` cubes flying from `at` in random directions at `speed` blocks per second, sizes
// between 0.1 and max_size; colour in the tesselator layout.
void particle_burst(int count, uint32_t colour, Vec3 at, float speed, float max_size);
// Blood and destroyed blocks: 8 cubes.
void particle_spray(uint32_t colour, Vec3 at, float speed, float max_size);
// Chips of a hit block: 4 cubes, speed 2.5, 0.1 to 0.25 blocks.
void particle_debris(uint32_t colour, Vec3 at);
// A casing of `weapon` thrown from the muzzle at 3.5 x side, tilted by the aim.
void particle_casing(uint8_t weapon, Vec3 muzzle, Vec3 side, Vec3 aim);
// A tracer from the eye with velocity `direction` (32 blocks per second per unit); its
// shot's ray is tested once here (128 blocks).
void tracer_add(uint8_t weapon, Vec3 eye, Vec3 direction);
// A grenade of `thrower` in the air. Dropped when its position or velocity is not finite
// or far off the map.
void grenade_add(uint8_t thrower, float fuse, Vec3 pos, Vec3 velocity);

// --- Stepping ---
// Moves, bounces, shrinks and ends the particles by dt seconds.
void particle_update(float dt);
// Moves the tracers; one ends (with the impact sound when its ray hit) once it passed its
// hit point or is older than TRACER_LIFE.
void tracer_update(float dt);
// One physics step of a grenade (dt = 1/60 s): true when it burst (sound, 64 fragments).
bool grenade_update(Grenade& g, float dt);
// The physics step of every grenade; the burst ones are removed.
void grenades_tick(float dt);

// --- Listeners (subscribed by the wiring) ---
void effects_on_shot(uint8_t shooter, Vec3 eye, Vec3 aim);             // player_shot: casing
void effects_on_bullet(uint8_t shooter, Vec3 eye, Vec3 direction);     // weapon_bullet: tracer
void effects_on_player_hit(uint8_t shooter, uint8_t victim, int8_t part, Vec3 at);  // blood
void effects_on_debris(Vec3 at, uint32_t map_colour, bool destroyed);  // weapon_debris
void effects_on_grenade(uint8_t thrower, Vec3 pos, Vec3 velocity, float fuse);  // thrown
