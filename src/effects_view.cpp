#include "effects_view.h"

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "colour.h"
#include "config.h"
#include "effects.h"
#include "matrix.h"
#include "mesh_buffer.h"
#include "model.h"
#include "render.h"
#include "weapon.h"

namespace {

tesselator batch;   // float quads, no normals
tesselator damage;  // 16-bit quads, no normals
bool ready;

constexpr float DEG = 3.14159265f / 180;
constexpr float SPIN = -720 * DEG;  // per second of the clock: every moving grenade in phase

Kv6Model* const casing_models[3] = {&model_semicasing, &model_smgcasing, &model_shotguncasing};
Kv6Model* const tracer_models[3] = {&model_semitracer, &model_smgtracer, &model_shotguntracer};

void add_cube(tesselator* t, float x, float y, float z, float edge) {
    for (int face = 0; face < 6; face++) tesselator_add_cube_face(t, face, x, y, z, edge);
}

bool within_sight(Vec3 p) {
    const float dx = p.x - camera_pos[0], dz = p.z - camera_pos[2];
    return dx * dx + dz * dz <= settings.render_distance * settings.render_distance;
}

// A model lying along `along` (its file +y, turned onto +x), at `at`; team voxels black.
void draw_along(Kv6Model* m, Vec3 at, Vec3 along) {
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, at.x, at.y, at.z);
    matrix_point_at(matrix_model, along.x, along.y, along.z);
    matrix_rotate(matrix_model, 90 * DEG, 0, 1, 0);
    matrix_upload();
    kv6_draw(m, 255);
    matrix_pop(matrix_model);
}

// A casing tilts with the shooter's aim at first and lies flat after half a second.
void draw_casing(const Particle& p, float now) {
    const float level = std::fmax(0.0f, 1 - (now - p.birth) * 2);
    draw_along(casing_models[p.kind], p.position, {p.orientation.x, p.orientation.y * level, p.orientation.z});
}

void draw_grenade(const Grenade& g, float now) {
    Kv6Model* m = &model_grenade;
    const Vec3 at = g.position, v = g.velocity;
    matrix_push(matrix_model);
    matrix_identity(matrix_model);
    // The model stands on its bottom: the grenade's height is a block below the drawn cells.
    matrix_translate(matrix_model, at.x, at.y + (2 * m->shape.zsiz + m->shape.zpiv) * m->shape.scale, at.z);
    const bool moving = std::fabs(v.x) > 0.05f || std::fabs(v.y) > 0.05f || std::fabs(v.z) > 0.05f;
    // Straight up or down there is no axis to roll about: no spin.
    if (moving && (v.x != 0 || v.z != 0)) matrix_rotate(matrix_model, now * SPIN, -v.z, 0, v.x);
    matrix_upload();
    model_light_at((int)at.x, (int)at.y, (int)at.z);
    kv6_draw(m, g.team);
    matrix_pop(matrix_model);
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
    for (size_t i = 0; i < effects_particle_count(); i++) {
        const Particle& p = effects_particle(i);
        if (p.kind != PARTICLE_CUBE || !within_sight(p.position)) continue;
        const float half = (1 - (now - p.birth) * 0.5f) * p.size * 0.5f;
        if (!(half > 0)) continue;
        tesselator_set_color(t, p.colour);
        add_cube(t, p.position.x - half, p.position.y - half, p.position.z - half, 2 * half);
    }
}

void effects_view_draw() {
    effects_view_init();
    effects_view_build(&batch);
    matrix_upload();
    if (batch.quad_count) tesselator_draw(&batch);
    const float now = clock_now();
    for (size_t i = 0; i < effects_particle_count(); i++) {
        const Particle& p = effects_particle(i);
        if (p.kind < 3 && within_sight(p.position)) draw_casing(p, now);
    }
    // Tracers keep the light the frame set; grenades light themselves by where they lie.
    for (size_t i = 0; i < effects_tracer_count(); i++) {
        const Tracer& t = effects_tracer(i);
        if (t.weapon < 3) draw_along(tracer_models[t.weapon], t.position, t.direction);
    }
    for (size_t i = 0; i < effects_grenade_count(); i++) draw_grenade(effects_grenade(i), now);
    matrix_upload();
}

void effects_view_draw_block_damage() {
    effects_view_init();
    tesselator_clear(&damage);
    weapon_block_damage_each(add_overlay);
    if (damage.quad_count) tesselator_draw(&damage);
}
