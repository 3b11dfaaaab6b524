#include "hitbox.h"

#include <cmath>
#include <utility>

// Voxel sizes of the body models: pivot and size across, forward, up.
const HitboxShape HITBOX_SHAPE_HEAD = {{2.5f, 2.5f, 0.5f}, {6, 6, 6}};
const HitboxShape HITBOX_SHAPE_TORSO = {{3.5f, 1.5f, 9.5f}, {8, 4, 9}};
const HitboxShape HITBOX_SHAPE_TORSO_CROUCHED = {{3.5f, 6.5f, 6.5f}, {8, 8, 7}};
const HitboxShape HITBOX_SHAPE_LEG = {{1.0f, 1.5f, 12.0f}, {3, 5, 12}};
const HitboxShape HITBOX_SHAPE_LEG_CROUCHED = {{1.0f, 1.5f, 7.0f}, {3, 7, 8}};
const HitboxShape HITBOX_SHAPE_ARMS_1 = {{-3.5f, 4.25f, 1.5f}, {3, 14, 2}};
const HitboxShape HITBOX_SHAPE_ARMS_2 = {{5.5f, -0.5f, 5.5f}, {2, 9, 6}};

namespace {

constexpr float VOXEL = 0.1f;
constexpr float SIN45 = 0.70710678f;

bool finite3(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Right, up and forward of a part facing along `d`; a zero, vertical or broken aim faces +x.
struct Frame {
    Vec3 right, up, forward;
};
Frame frame_of(Vec3 d) {
    const float len = std::sqrt(dot(d, d));
    if (!finite3(d) || !(len > 1e-6f) || !std::isfinite(len)) d = {1, 0, 0};
    else d = scale(d, 1 / len);
    // The heading across the ground; straight up or down keeps facing +x.
    const float h = std::sqrt(d.x * d.x + d.z * d.z);
    const float ux = h > 1e-6f ? d.x / h : 1, uz = h > 1e-6f ? d.z / h : 0;
    Frame f;
    f.forward = d;
    f.right = {uz, 0, -ux};
    f.up = {-d.y * ux, h, -d.y * uz};
    return f;
}

Vec3 at(const Frame& f, Vec3 origin, float right, float up, float forward) {
    return add(origin, add(scale(f.right, right), add(scale(f.up, up), scale(f.forward, forward))));
}

Hitbox place(int8_t part, const HitboxShape& s, const Frame& f, Vec3 origin) {
    Hitbox b;
    b.part = part;
    b.origin = origin;
    b.axis[0] = f.right;
    b.axis[1] = f.up;
    b.axis[2] = f.forward;
    // Shape order is across, forward, up; box axes are right, up, forward.
    const int from[3] = {0, 2, 1};
    for (int a = 0; a < 3; a++) {
        b.lo[a] = -s.pivot[from[a]] * VOXEL;
        b.hi[a] = (s.size[from[a]] - s.pivot[from[a]]) * VOXEL;
    }
    return b;
}

// The aim the body is drawn with: the smoothed one, while it is a direction at all.
Vec3 drawn_aim(const Player& p) {
    const Vec3 s = p.orientation_smooth;
    const float len = std::sqrt(dot(s, s));
    return finite3(s) && std::isfinite(len) && len > 1e-6f ? s : p.orientation;
}

}  // namespace

int hitbox_place(const Player& p, Hitbox out[HITBOX_COUNT]) {
    if (!finite3(p.eye)) return 0;
    const bool crouch = p.input_keys & INPUT_CROUCH;
    const bool sprint = p.input_keys & INPUT_SPRINT;
    const Vec3 neck = {p.eye.x, p.eye.y + (crouch ? HITBOX_NECK_CROUCHED : HITBOX_NECK), p.eye.z};
    const Frame aim = frame_of(drawn_aim(p));
    const Frame body = frame_of({aim.forward.x, 0, aim.forward.z});
    int n = 0;
    out[n++] = place(HITBOX_HEAD, HITBOX_SHAPE_HEAD, aim, neck);

    const HitboxShape& torso = crouch ? HITBOX_SHAPE_TORSO_CROUCHED : HITBOX_SHAPE_TORSO;
    const HitboxShape& leg = crouch ? HITBOX_SHAPE_LEG_CROUCHED : HITBOX_SHAPE_LEG;
    out[n++] = place(HITBOX_TORSO, torso, body, neck);
    // The legs hang below the torso, one to each side; crouched they fold forward.
    const float tz = torso.size[2] * VOXEL;
    for (float side : {1.0f, -1.0f}) {
        const float across = side * (torso.size[0] - leg.size[0]) * VOXEL * 0.5f;
        const Vec3 hip = crouch ? at(body, neck, across, -tz * 0.6f, -tz * 0.75f) : at(body, neck, across, -tz, 0);
        out[n++] = place(HITBOX_LEGS, leg, body, hip);
    }

    // The arms hold the tool along the aim; a sprinter carries it tilted down.
    Frame arms = aim;
    if (sprint && !crouch) {
        arms.up = add(scale(aim.up, SIN45), scale(aim.forward, SIN45));
        arms.forward = add(scale(aim.up, -SIN45), scale(aim.forward, SIN45));
    }
    const Vec3 shoulder = add(neck, {0, 0.1f * crouch - 0.2f, 0});
    out[n++] = place(HITBOX_ARMS, HITBOX_SHAPE_ARMS_1, arms, shoulder);
    Frame turned = arms;  // the second arm box is turned 45 degrees about the up axis
    turned.right = add(scale(arms.right, SIN45), scale(arms.forward, SIN45));
    turned.forward = add(scale(arms.right, -SIN45), scale(arms.forward, SIN45));
    out[n++] = place(HITBOX_ARMS, HITBOX_SHAPE_ARMS_2, turned, shoulder);
    return n;
}

bool hitbox_ray(const Hitbox& box, Vec3 origin, Vec3 direction, float* distance) {
    const float len = std::sqrt(dot(direction, direction));
    if (!finite3(origin) || !std::isfinite(len) || !(len > 0)) return false;
    const Vec3 rel = {origin.x - box.origin.x, origin.y - box.origin.y, origin.z - box.origin.z};
    float near_t = 0, far_t = INFINITY;
    for (int a = 0; a < 3; a++) {
        const float o = dot(rel, box.axis[a]);
        const float d = dot(direction, box.axis[a]) / len;
        if (d == 0) {
            if (o < box.lo[a] || o > box.hi[a]) return false;
            continue;
        }
        float t1 = (box.lo[a] - o) / d, t2 = (box.hi[a] - o) / d;
        if (t1 > t2) std::swap(t1, t2);
        near_t = std::fmax(near_t, t1);
        far_t = std::fmin(far_t, t2);
    }
    if (!(near_t < far_t)) return false;
    *distance = near_t;
    return true;
}

int hitbox_test(const Player& p, Vec3 origin, Vec3 direction, float* distance) {
    Hitbox boxes[HITBOX_COUNT];
    const int n = hitbox_place(p, boxes);
    int best = HITBOX_NONE;
    float best_d = INFINITY;
    for (int i = 0; i < n; i++) {
        float d;
        if (hitbox_ray(boxes[i], origin, direction, &d) && d < best_d) {
            best_d = d;
            best = boxes[i].part;
        }
    }
    if (best != HITBOX_NONE) *distance = best_d;
    return best;
}
