#include "effects_view.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "colour.h"
#include "config.h"
#include "effects.h"
#include "matrix.h"
#include "mesh_buffer.h"
#include "weapon.h"

namespace {

tesselator batch;   // float quads, no normals
tesselator damage;  // 16-bit quads, no normals
bool ready;

constexpr float CASING_EDGE = 0.08f;
constexpr float GRENADE_EDGE = 0.3f;
constexpr float TRACER_TAIL = 1.5f;   // blocks behind the head
constexpr float TRACER_WIDTH = 0.06f;
// Shell colours of the rifle, SMG and shotgun casings (R, G, B).
constexpr colour_rgb CASING_COLOURS[3] = {{200, 160, 60}, {170, 140, 70}, {170, 40, 30}};
constexpr colour_rgb TRACER_COLOUR = {255, 220, 120};
constexpr colour_rgb GRENADE_COLOUR = {40, 70, 30};

void add_cube(tesselator* t, float x, float y, float z, float edge) {
    for (int face = 0; face < 6; face++) tesselator_add_cube_face(t, face, x, y, z, edge);
}

// A quad seen from both sides (faces are culled by their winding).
void add_two_sided(tesselator* t, const float q[12]) {
    tesselator_add_quad_float(t, q);
    const float back[12] = {q[9], q[10], q[11], q[6], q[7], q[8], q[3], q[4], q[5], q[0], q[1], q[2]};
    tesselator_add_quad_float(t, back);
}

void add_tracer(tesselator* t, const Tracer& tr) {
    const Vec3 d = tr.direction;
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(len > 1e-6f)) return;
    const Vec3 u = {d.x / len, d.y / len, d.z / len};
    const Vec3 head = tr.position, tail = {head.x - u.x * TRACER_TAIL, head.y - u.y * TRACER_TAIL,
                                           head.z - u.z * TRACER_TAIL};
    // Two strips across each other along the flight: one flat, one upright.
    const float h = std::sqrt(u.x * u.x + u.z * u.z);
    const Vec3 a = h > 1e-6f ? Vec3{-u.z / h, 0, u.x / h} : Vec3{1, 0, 0};
    const Vec3 b = {u.y * a.z - u.z * a.y, u.z * a.x - u.x * a.z, u.x * a.y - u.y * a.x};
    tesselator_set_color(t, colour_rgba(TRACER_COLOUR, 255));
    for (const Vec3& s : {a, b}) {
        const float w = TRACER_WIDTH / 2;
        const float q[12] = {tail.x - s.x * w, tail.y - s.y * w, tail.z - s.z * w, tail.x + s.x * w, tail.y + s.y * w,
                             tail.z + s.z * w, head.x + s.x * w, head.y + s.y * w, head.z + s.z * w,
                             head.x - s.x * w, head.y - s.y * w, head.z - s.z * w};
        add_two_sided(t, q);
    }
}

// The darkening of one entry; true drops it (stale or its block gone).
bool add_overlay(uint32_t key, const BlockDamage& entry) {
    if (weapon_block_damage_stale(key, entry, clock_now())) return true;
    const Vec3i b = weapon_damage_block(key);
    const int16_t X = (int16_t)b.x, H = (int16_t)b.y, Z = (int16_t)b.z;
    const int16_t X1 = (int16_t)(X + 1), H1 = (int16_t)(H + 1), Z1 = (int16_t)(Z + 1);
    const int16_t faces[6][12] = {
        {X, H, Z, X, H1, Z, X1, H1, Z, X1, H, Z},
        {X, H, Z1, X1, H, Z1, X1, H1, Z1, X, H1, Z1},
        {X, H, Z, X, H, Z1, X, H1, Z1, X, H1, Z},
        {X1, H, Z, X1, H1, Z, X1, H1, Z1, X1, H, Z1},
        {X, H1, Z, X, H1, Z1, X1, H1, Z1, X1, H1, Z},
        {X, H, Z, X1, H, Z, X1, H, Z1, X, H, Z1},
    };
    tesselator_set_color(&damage, colour_rgba({0, 0, 0}, effects_view_damage_alpha(entry.damage)));
    for (const auto& q : faces) tesselator_add_quad(&damage, q);
    return false;
}

}  // namespace

void effects_view_init() {
    if (ready) return;
    tesselator_create(&batch, 0, TESSELATOR_VERTEX_FLOAT);
    tesselator_create(&damage, 0, TESSELATOR_VERTEX_INT16);
    ready = true;
}

uint8_t effects_view_damage_alpha(int d) { return (uint8_t)(std::clamp(d, 0, 100) * 1.9125f); }

void effects_view_build(tesselator* t) {
    tesselator_clear(t);
    const float now = clock_now();
    const float far2 = settings.render_distance * settings.render_distance;
    for (size_t i = 0; i < effects_particle_count(); i++) {
        const Particle& p = effects_particle(i);
        const float dx = p.position.x - camera_pos[0], dz = p.position.z - camera_pos[2];
        if (dx * dx + dz * dz > far2) continue;
        if (p.kind == PARTICLE_CUBE) {
            const float half = (1 - (now - p.birth) * 0.5f) * p.size * 0.5f;
            if (!(half > 0)) continue;
            tesselator_set_color(t, p.colour);
            add_cube(t, p.position.x - half, p.position.y - half, p.position.z - half, 2 * half);
        } else if (p.kind < 3) {
            const float half = CASING_EDGE / 2;
            tesselator_set_color(t, colour_rgba(CASING_COLOURS[p.kind], 255));
            add_cube(t, p.position.x - half, p.position.y - half, p.position.z - half, CASING_EDGE);
        }
    }
    for (size_t i = 0; i < effects_tracer_count(); i++) add_tracer(t, effects_tracer(i));
    tesselator_set_color(t, colour_rgba(GRENADE_COLOUR, 255));
    for (size_t i = 0; i < effects_grenade_count(); i++) {
        // A grenade's height is a block below where it rests on the drawn terrain.
        const Vec3 g = effects_grenade(i).position;
        add_cube(t, g.x - GRENADE_EDGE / 2, g.y + 1, g.z - GRENADE_EDGE / 2, GRENADE_EDGE);
    }
}

void effects_view_draw() {
    effects_view_init();
    effects_view_build(&batch);
    if (batch.quad_count) tesselator_draw(&batch);
}

void effects_view_draw_block_damage() {
    effects_view_init();
    tesselator_clear(&damage);
    weapon_block_damage_each(add_overlay);
    if (damage.quad_count) tesselator_draw(&damage);
}
