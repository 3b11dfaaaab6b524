/*
 * Simulates the short-lived things seen in the world: particles, bullet tracers and grenades, held
 * in three bounded deques that the spawning functions fill and the update functions step, thin out
 * and compact. Game events arrive at the listeners at the end, which turn shots, hits, debris and
 * throws into spawns. A grenade whose fuse runs out spawns particles of its own and raises an
 * event with its thrower and place. Spawns are checked for plausible positions and velocities on
 * entry, because the steps convert coordinates to integer map cells without checking again.
 */
#include "effects.h"

#include <cmath>
#include <cstdlib>
#include <deque>

#include "clock.h"
#include "colour.h"
#include "events.h"
#include "log.h"
#include "map.h"
#include "weapon.h"

event<uint8_t, Vec3> effects_grenade_burst;

namespace {

// Entries stand in order of arrival, oldest at the front; push_bounded relies on this to drop the
// oldest, and keep_if preserves it.
std::deque<Particle> particles;
std::deque<Tracer> tracers;
std::deque<Grenade> grenades;

// Farther than this from the origin on any axis no map cell lies (the map is 512 wide and
// wraps once): such a thing came from a broken message and would overflow the cell maths.
constexpr float FAR_OFF = 4096;
constexpr float SHRINK = 0.5f;  // of the size per second
constexpr float GRAVITY = 32;   // blocks per second squared
// A blocked component turns round and keeps 60% of its speed: 5 becomes -3.
constexpr float CONTACT_KEEP = -0.6f;
constexpr float EXPLOSION_RISE = 1.5f;

// NaN fails these comparisons too, so it is rejected along with infinities and far values.
bool plausible(Vec3 v) {
    return std::fabs(v.x) < FAR_OFF && std::fabs(v.y) < FAR_OFF && std::fabs(v.z) < FAR_OFF;
}

template <class T>
void push_bounded(std::deque<T>& list, const T& item, size_t max) {
    if (list.size() >= max) list.pop_front();
    list.push_back(item);
}

// Keeps the entries for which `keep` is true, in order.
template <class T, class F>
void keep_if(std::deque<T>& list, F keep) {
    // Survivors slide down over the dropped entries in one pass. `keep` may change the entry it is
    // given, but must not add to or remove from this list during the walk.
    size_t out = 0;
    for (size_t i = 0; i < list.size(); i++)
        if (keep(list[i])) {
            if (out != i) list[out] = list[i];
            out++;
        }
    list.resize(out);
}

// 0..1 from the C generator over its own range.
float random_unit() { return (float)rand() / (float)RAND_MAX; }

// Each component uniform in -1..1, then normalised: not uniform over the sphere, by design
// (the bursts look denser along the diagonals). Straight up in the rare all-zero draw.
Vec3 random_direction() {
    Vec3 d = {random_unit() * 2 - 1, random_unit() * 2 - 1, random_unit() * 2 - 1};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(len > 1e-6f)) return {0, 1, 0};
    return {d.x / len, d.y / len, d.z / len};
}

void play(const char* file, Vec3 at) { event_raise(player_sound, file, at, false); }

// Map queries in world coordinates: column (x, z), height y.
bool solid_at(int x, int y, int z) { return map_is_solid(&g_map, x, z, map_z_of(y)); }

// Unlike solid_at this takes map axes: the height must already be a depth, growing downwards.
bool clipped(int x, int y, int depth) { return map_is_solid_clipped(x, y, depth); }

// --- Particles ---

// One step of one particle; false when it has shrunk away.
bool step_particle(Particle& p, float dt, float now) {
    const float age = now - p.birth;
    // The size falls linearly, so a particle of size 0.25 goes after 1.92 s, and no particle
    // outlives 2 s.
    if ((1 - age * SHRINK) * p.size < 0.01f) return false;
    Vec3& v = p.velocity;
    const Vec3 at = p.position;
    // Gravity acts only while the cell just under the particle's lower edge is free; otherwise a
    // resting particle would gain speed into the ground at each step.
    if (at.y != 0 && !solid_at((int)at.x, (int)(at.y - GRAVITY * dt * dt - p.size / 2), (int)at.z))
        v.y -= GRAVITY * dt;
    Vec3 d = {v.x * dt, v.y * dt, v.z * dt};
    bool contact = false;
    // The axes are tried one after another: a blocked axis gets no displacement, so the later
    // tests start from a place already cleared. That lets a particle slide along a wall instead of
    // sticking to it.
    if (solid_at((int)(at.x + d.x), (int)at.y, (int)at.z)) {
        v.x *= CONTACT_KEEP, d.x = 0, contact = true;
    }
    if (solid_at((int)(at.x + d.x), (int)(at.y + d.y), (int)at.z)) {
        v.y *= CONTACT_KEEP, d.y = 0, contact = true;
    }
    if (solid_at((int)(at.x + d.x), (int)(at.y + d.y), (int)(at.z + d.z))) {
        v.z *= CONTACT_KEEP, d.z = 0, contact = true;
    }
    if (contact) {
        // Friction on a contact; what has slowed to a crawl stops.
        const float e = 0.999991f + dt * (2.55114f * dt - 2.30093f);
        // At 60 steps a second the factor is about 0.962 a step, against 0.985 for the air drag
        // below.
        for (float* c : {&v.x, &v.y, &v.z}) {
            *c *= e;
            if (std::fabs(*c) < 0.1f) *c = 0;
        }
    } else {
        const float k = 1 + dt * (0.413432f * dt - 0.916185f);  // air drag
        v = {v.x * k, v.y * k, v.z * k};
    }
    p.position = {at.x + d.x, at.y + d.y, at.z + d.z};
    return true;
}

// --- Grenades ---

// Which map-axis component of the velocity a blocked move from cell o to cell n reverses:
// 0 x, 1 y, 2 depth, -1 none (several single-axis moves blocked at once).
int bounce_axis(const int o[3], const int n[3]) {
    auto S = [](int x, int y, int z) { return clipped(x, y, z); };
    // The idea throughout is to try part of the move: if it is free without one axis, that axis
    // was what blocked it. Going from (10, 10, 20) to (11, 10, 20) changes x alone, so x reverses.
    const bool same_x = n[0] == o[0], same_y = n[1] == o[1];
    if (n[2] == o[2]) {
        if (same_x && same_y) return -1;
        if (same_x) return 1;
        if (same_y) return 0;
        // A diagonal move at one depth: if y alone is free, x is to blame; if only x is free, y
        // is; with both blocked, neither is chosen.
        if (!S(o[0], n[1], n[2])) return 0;
        return S(n[0], o[1], n[2]) ? -1 : 1;
    }
    if (same_x && same_y) return 2;
    // The sideways part is free at the old depth, so the floor or ceiling did the blocking.
    if (!S(n[0], n[1], o[2])) return 2;
    if (same_x) return S(n[0], o[1], n[2]) ? -1 : 1;
    if (!S(o[0], n[1], n[2])) return 0;
    if (same_y) return -1;
    return S(n[0], o[1], n[2]) ? -1 : 1;
}

void explode(const Grenade& g) {
    const Vec3 at = g.position;
    uint32_t colour;
    if (at.y < 1) {  // in the water layer: the spray takes the water's colour
        play("wav/waterexplode.wav", at);
        // The lock covers just the colour lookup and is released before the particles and the
        // event.
        map_lock_read();
        const uint32_t water = map_get_color(&g_map, (int)at.x, (int)at.z, MAP_DEPTH - 1);
        map_unlock_read();
        colour = colour_swap_red_blue(water) & 0xFFFFFF;
    } else {
        play("wav/explode.wav", at);
        colour = colour_text({80, 80, 80});
    }
    const float now = clock_now();
    const Vec3 from = {at.x, at.y + EXPLOSION_RISE, at.z};
    for (int i = 0; i < GRENADE_FRAGMENTS; i++) {
        // The vertical speed is half as large again as the horizontal, which makes the burst
        // taller than wide.
        const Vec3 d = random_direction();
        particle_add({from, {20 * d.x, 30 * d.y, 20 * d.z}, {0, 0, 0}, PARTICLE_CUBE, 0.1f + random_unit() * 0.4f,
                      now, colour});
    }
    event_raise(effects_grenade_burst, g.thrower, at);
}

}  // namespace

size_t effects_particle_count() { return particles.size(); }
size_t effects_tracer_count() { return tracers.size(); }
size_t effects_grenade_count() { return grenades.size(); }
// The index is not checked and must be below the count. The reference is good only until the list
// next changes.
const Particle& effects_particle(size_t i) { return particles[i]; }
const Tracer& effects_tracer(size_t i) { return tracers[i]; }
const Grenade& effects_grenade(size_t i) { return grenades[i]; }

void effects_clear() {
    particles.clear();
    tracers.clear();
    grenades.clear();
}

// --- Spawning ---

void particle_add(const Particle& p) {
    if (!plausible(p.position) || !plausible(p.velocity) || !std::isfinite(p.size)) return;
    push_bounded(particles, p, PARTICLE_MAX);
}

void particle_fragment(const float p[3], const float v[3], float size, uint32_t colour) {
    particle_add({{p[0], p[1], p[2]}, {v[0], v[1], v[2]}, {0, 0, 0}, PARTICLE_CUBE, size, clock_now(), colour});
}

void particle_burst(int count, uint32_t colour, Vec3 at, float speed, float max_size) {
    const float now = clock_now();
    for (int i = 0; i < count; i++) {
        const Vec3 d = random_direction();
        const float size = 0.1f + random_unit() * (max_size - 0.1f);
        particle_add({at, {speed * d.x, speed * d.y, speed * d.z}, {0, 0, 0}, PARTICLE_CUBE, size, now, colour});
    }
}

void particle_spray(uint32_t colour, Vec3 at, float speed, float max_size) {
    particle_burst(8, colour, at, speed, max_size);
}

void particle_debris(uint32_t colour, Vec3 at) { particle_burst(4, colour, at, 2.5f, 0.25f); }

void particle_casing(uint8_t weapon, Vec3 muzzle, Vec3 side, Vec3 aim) {
    // The weapon id takes the place of PARTICLE_CUBE as the kind, and the aim fills the vector
    // that cubes leave at zero.
    particle_add({muzzle, {3.5f * side.x, 3.5f * side.y, 3.5f * side.z}, aim, weapon, 0.1f, clock_now(), 0});
}

void tracer_add(uint8_t weapon, Vec3 eye, Vec3 d) {
    // `d` is not a unit vector: for effects_on_bullet with a unit aim and a still shooter its
    // length is 8, so the tracer starts 2 blocks from the eye.
    const Vec3 start = {eye.x + 0.25f * d.x, eye.y + 0.25f * d.y, eye.z + 0.25f * d.z};
    if (!plausible(start) || !plausible(d)) return;
    const WeaponHit h = weapon_hit_test(start, d, WEAPON_GUN_RANGE, -1);
    Tracer t{};
    t.hit = h.kind != WEAPON_HIT_NOTHING;
    t.hit_distance = h.distance;
    t.start = t.position = start;
    t.direction = d;
    t.weapon = weapon;
    t.birth = clock_now();
    push_bounded(tracers, t, TRACER_MAX);
}

void grenade_add(uint8_t thrower, float fuse, Vec3 pos, Vec3 velocity) {
    if (!plausible(pos) || !plausible(velocity)) {
        log_warn("A grenade at (%g, %g, %g) moving (%g, %g, %g) is off the map: ignored", pos.x, pos.y, pos.z,
                 velocity.x, velocity.y, velocity.z);
        return;
    }
    // A fuse that is not finite becomes 0 and the grenade bursts almost at once; with NaN the age
    // test in grenade_update would never come true.
    const Grenade g = {players[thrower].team, std::isfinite(fuse) ? fuse : 0, clock_now(), pos, velocity, thrower};
    push_bounded(grenades, g, GRENADE_MAX);
}

// --- Stepping ---

void particle_update(float dt) {
    const float now = clock_now();
    // One read lock for the walk: the main thread, which runs it, is the map's only writer.
    map_lock_read();
    keep_if(particles, [&](Particle& p) { return step_particle(p, dt, now); });
    map_unlock_read();
}

void tracer_update(float dt) {
    const float now = clock_now();
    keep_if(tracers, [&](Tracer& t) {
        const Vec3 gone = {t.position.x - t.start.x, t.position.y - t.start.y, t.position.z - t.start.z};
        // Squares are compared to spare a root. The test comes before the move, so the tracer may
        // overshoot its target by up to one step.
        if (t.hit && gone.x * gone.x + gone.y * gone.y + gone.z * gone.z > t.hit_distance * t.hit_distance) {
            play("wav/impact.wav", t.position);
            return false;
        }
        if (now - t.birth <= TRACER_LIFE) {
            const float s = 32 * dt;
            t.position = {t.position.x + t.direction.x * s, t.position.y + t.direction.y * s,
                          t.position.z + t.direction.z * s};
            return true;
        }
        // A tracer whose time ran out short of its target still makes its impact sound, where it
        // stopped.
        if (t.hit) play("wav/impact.wav", t.position);
        return false;
    });
}

// Returns true once the grenade has burst, which tells grenades_tick to drop it.
bool grenade_update(Grenade& g, float dt) {
    if (clock_now() - g.birth > g.fuse) {
        explode(g);
        return true;
    }
    // The bounce rules work on map cells: x, y across, depth down.
    const float p[3] = {g.position.x, g.position.z, map_z_of(g.position.y)};
    float v[3] = {g.velocity.x, g.velocity.z, -g.velocity.y};
    // Velocities here are in units of 32 blocks per second, so adding dt amounts to the same 32
    // blocks per second squared as GRAVITY. Depth grows downwards, hence the plus.
    v[2] += dt;
    const float q[3] = {p[0] + v[0] * 32 * dt, p[1] + v[1] * 32 * dt, p[2] + v[2] * 32 * dt};
    const int n[3] = {(int)std::floor(q[0]), (int)std::floor(q[1]), (int)std::floor(q[2])};
    if (!clipped(n[0], n[1], n[2])) {
        g.position = {q[0], map_height_of(q[2]), q[1]};
        g.velocity = {v[0], -v[2], v[1]};
        return false;
    }
    // Taken before the damping. The gravity of one short step stays under 0.1, so a grenade at
    // rest makes no noise.
    const bool loud = std::fabs(v[0]) > 0.1f || std::fabs(v[1]) > 0.1f || std::fabs(v[2]) > 0.1f;
    const int o[3] = {(int)std::floor(p[0]), (int)std::floor(p[1]), (int)std::floor(p[2])};
    const int axis = bounce_axis(o, n);
    if (axis >= 0) v[axis] = -v[axis];
    // The position is left alone on a bounce, so the grenade never enters the blocking cell. With
    // no axis chosen it merely slows down.
    g.velocity = {v[0] * GRENADE_BOUNCE, -v[2] * GRENADE_BOUNCE, v[1] * GRENADE_BOUNCE};
    if (loud) play("wav/grenadebounce.wav", g.position);
    return false;
}

void grenades_tick(float dt) {
    keep_if(grenades, [&](Grenade& g) { return !grenade_update(g, dt); });
}

// --- Listeners ---

void effects_on_shot(uint8_t shooter, Vec3 eye, Vec3 aim) {
    const Player& p = players[shooter];
    if (!player_weapon_valid(p.weapon)) return;
    Vec3 muzzle = p.gun_muzzle, side = p.gun_side;
    // An all-zero muzzle means that no model has set one.
    const bool placed = muzzle.x != 0 || muzzle.y != 0 || muzzle.z != 0;
    if (!placed) {
        // No model placed the gun: the casing leaves beside and below the eye, to the right.
        const float h = std::sqrt(aim.x * aim.x + aim.z * aim.z);
        // Horizontal and square to the aim: (0, 0, -1) gives (1, 0, 0). Aiming straight up or down
        // has no horizontal part to divide by, so +x stands in.
        const Vec3 right = h > 1e-6f ? Vec3{-aim.z / h, 0, aim.x / h} : Vec3{1, 0, 0};
        muzzle = {eye.x + 0.5f * aim.x + 0.25f * right.x, eye.y + 0.5f * aim.y - 0.25f, eye.z + 0.5f * aim.z + 0.25f * right.z};
        side = {0.3f * right.x, 0.3f * right.y, 0.3f * right.z};
    }
    particle_casing(p.weapon, muzzle, side, aim);
}

void effects_on_bullet(uint8_t shooter, Vec3 eye, Vec3 d) {
    const Player& p = players[shooter];
    if (!player_weapon_valid(p.weapon)) return;
    // tracer_update multiplies by 32, so a unit aim flies at 256 blocks per second, with the
    // shooter's own motion added.
    tracer_add(p.weapon, eye, {8 * d.x + p.velocity.x, 8 * d.y + p.velocity.y, 8 * d.z + p.velocity.z});
}

void effects_on_player_hit(uint8_t, uint8_t, int8_t, Vec3 at) {
    particle_spray(colour_text({255, 0, 0}), at, 3.5f, 0.4f);
}

void effects_on_debris(Vec3 at, uint32_t map_colour, bool destroyed) {
    // Map colours have red and blue the other way round from particle colours, and the mask drops
    // the top byte.
    const uint32_t colour = colour_swap_red_blue(map_colour) & 0xFFFFFF;
    if (destroyed)
        particle_spray(colour, at, 2.5f, 0.25f);
    else
        particle_debris(colour, at);
}

void effects_on_grenade(uint8_t thrower, Vec3 pos, Vec3 velocity, float fuse) {
    grenade_add(thrower, fuse, pos, velocity);
}
