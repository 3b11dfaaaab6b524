// The body boxes as the weapon rules judge hits: stacked head over torso over legs, lower
// when crouched, turned with the aim, and finite for any aim.
#include "hitbox.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Player standing(Vec3 eye, Vec3 aim, uint8_t keys = 0) {
    Player p{};
    p.eye = eye;
    p.orientation = aim;
    p.input_keys = keys;
    return p;
}

// The part a horizontal ray from the west meets at `height`, 0.3 beside the player's
// middle (through one leg: they stand 0.5 apart).
int part_at(const Player& p, float height) {
    float d;
    return hitbox_test(p, {p.eye.x - 5, height, p.eye.z + 0.3f}, {1, 0, 0}, &d);
}

}  // namespace

TEST(Hitbox, PartsStackFromTheEyeAndDuckWhenCrouched) {
    const Player p = standing({10, 20, 10}, {-1, 0, 0});  // neck at 20.85
    struct Case {
        float height;
        int part;
    };
    // Head 20.8..21.4, torso 19.9..20.8 (the arms in front from 20.25), legs 18.75..19.95.
    for (const Case& c : {Case{21.3f, HITBOX_HEAD}, Case{20.9f, HITBOX_HEAD}, Case{20.0f, HITBOX_TORSO},
                          Case{19.2f, HITBOX_LEGS}, Case{18.6f, HITBOX_NONE}, Case{21.5f, HITBOX_NONE}})
        EXPECT_EQ(part_at(p, c.height), c.part) << c.height;
    const Player crouched = standing({10, 20, 10}, {-1, 0, 0}, INPUT_CROUCH);
    EXPECT_EQ(part_at(crouched, 21.3f), HITBOX_HEAD);  // neck 20.8: head to 21.35
    EXPECT_EQ(part_at(crouched, 19.9f), HITBOX_LEGS);  // folded legs 19.68..20.48
    EXPECT_EQ(part_at(crouched, 19.5f), HITBOX_NONE);
    EXPECT_EQ(part_at(crouched, 21.38f), HITBOX_NONE);
}

TEST(Hitbox, ARayMeetsTheNearestFaceAndMissesBeside) {
    const Player p = standing({10, 20, 10}, {-1, 0, 0});
    float d = 0;
    // The head reaches 0.35 towards its aim (west): the ray from x = 5 enters at x = 9.65.
    ASSERT_EQ(hitbox_test(p, {5, 21.1f, 10.05f}, {2, 0, 0}, &d), HITBOX_HEAD);
    EXPECT_NEAR(d, 4.65f, 1e-4f);
    EXPECT_EQ(hitbox_test(p, {5, 21.1f, 11.0f}, {1, 0, 0}, &d), HITBOX_NONE);
    EXPECT_EQ(hitbox_test(p, {5, 21.1f, 10.05f}, {-1, 0, 0}, &d), HITBOX_NONE) << "behind the ray's start";
    EXPECT_EQ(hitbox_test(p, {5, 21.1f, 10.05f}, {0, 0, 0}, &d), HITBOX_NONE);
}

TEST(Hitbox, AnyAimGivesFiniteBoxesAndNoEyeGivesNone) {
    Hitbox boxes[HITBOX_COUNT];
    for (Vec3 aim : {Vec3{0, 0, 0}, Vec3{0, 1, 0}, Vec3{0, -1, 0}, Vec3{NAN, 0, 1}, Vec3{INFINITY, 1, 0},
                     Vec3{1e30f, 1e30f, 0}}) {
        const Player p = standing({10, 20, 10}, aim, INPUT_SPRINT);
        ASSERT_EQ(hitbox_place(p, boxes), HITBOX_COUNT);
        for (const Hitbox& b : boxes)
            for (const Vec3& a : b.axis) {
                EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z));
                EXPECT_NEAR(a.x * a.x + a.y * a.y + a.z * a.z, 1, 1e-4f);
            }
    }
    EXPECT_EQ(hitbox_place(standing({NAN, 20, 10}, {1, 0, 0}), boxes), 0);
}

TEST(Hitbox, BoxesTurnWithTheAimAsDrawn) {
    // The torso reaches 0.35 to the left and 0.15 back: a ray 0.3 west of the neck, going
    // north below the arms, meets it only while the body faces north.
    Player p = standing({10, 20, 10}, {1, 0, 0});
    float d;
    const Vec3 from = {9.7f, 20.0f, 5}, north = {0, 0, 1};
    EXPECT_EQ(hitbox_test(p, from, north, &d), HITBOX_NONE) << "facing east";
    p.orientation_smooth = {0.05f, 0, 1};  // still turning towards the new aim
    EXPECT_EQ(hitbox_test(p, from, north, &d), HITBOX_TORSO) << "drawn facing north";
    p.orientation_smooth = {NAN, 0, 0};
    EXPECT_EQ(hitbox_test(p, from, north, &d), HITBOX_NONE) << "a broken smoothed aim falls back to the aim";
}
