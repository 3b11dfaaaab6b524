// The effects' motion on a crafted map with a clock the tests set: grenades bounce off a
// floor and a wall with the restitution and burst at their fuse (grey, or the water's
// colour in the water layer), the chips of a removed block fall, settle and vanish, tracers
// fly along the shot and end within half a second or at their hit, a particle too small to
// see ends at once, random spreads stay in their ranges, and floods of events stay bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock.h"
#include "colour.h"
#include "crafted_map.h"
#include "effects.h"
#include "weapon.h"

namespace {

float fake_now;
std::vector<std::string> sounds;
constexpr float STEP = 1.0f / 64;  // exact sums on the fake clock

class Effects : public testing::Test {
protected:
    void SetUp() override {
        crafted_map_reset();
        // A floor whose top is world height 4 (blocks at height 3, map depth 60).
        crafted_map_box(80, 120, 80, 120, 60, 60);
        player_init();
        effects_clear();
        fake_now = 100;
        clock_set_source([] { return fake_now; });
        sounds.clear();
        srand(1);
        event_subscribe(player_sound, record_sound);
    }
    void TearDown() override {
        event_unsubscribe(player_sound, record_sound);
        clock_set_source(nullptr);
        effects_clear();
    }
    static void record_sound(const char* file, Vec3, bool) { sounds.push_back(file); }
    static int count(const char* file) {
        int n = 0;
        for (const std::string& s : sounds) n += s == file;
        return n;
    }
};

struct BounceCase {
    const char* what;
    Vec3 pos, velocity;
    int reversed;  // world axis 0 x, 1 y (up), 2 z
};

TEST_F(Effects, GrenadeBouncesReversingTheBlockedAxisAndKeeps36Percent) {
    crafted_map_box(105, 105, 80, 120, 50, 59);  // a wall at x = 105 standing on the floor
    const BounceCase cases[] = {
        {"onto the floor", {100.5f, 3.5f, 100.5f}, {0.1f, -0.2f, 0.05f}, 1},
        {"into the wall along x", {104.5f, 5.5f, 100.5f}, {0.5f, 0, 0}, 0},
    };
    for (const BounceCase& c : cases) {
        SCOPED_TRACE(c.what);
        Grenade g{0, 3, fake_now, c.pos, c.velocity};
        int steps = 0;
        for (; steps < 600; steps++) {
            const Grenade before = g;
            ASSERT_FALSE(grenade_update(g, 1 / 60.f));
            if (g.position.x != before.position.x || g.position.y != before.position.y ||
                g.position.z != before.position.z)
                continue;
            // The bounce step: gravity first (down is +depth), then the blocked component turns.
            float v[3] = {before.velocity.x, before.velocity.y - 1 / 60.f, before.velocity.z};
            v[c.reversed] = -v[c.reversed];
            EXPECT_NEAR(g.velocity.x, v[0] * GRENADE_BOUNCE, 1e-5f);
            EXPECT_NEAR(g.velocity.y, v[1] * GRENADE_BOUNCE, 1e-5f);
            EXPECT_NEAR(g.velocity.z, v[2] * GRENADE_BOUNCE, 1e-5f);
            break;
        }
        EXPECT_LT(steps, 600) << "never bounced";
        EXPECT_EQ(count("wav/grenadebounce.wav"), 1) << "a loud bounce is heard";
        sounds.clear();
    }
}

std::vector<std::pair<uint8_t, Vec3>> bursts;
void record_burst(uint8_t thrower, Vec3 at) { bursts.push_back({thrower, at}); }

TEST_F(Effects, GrenadeSettlesOnTheFloorAndBurstsAtItsFuse) {
    bursts.clear();
    event_subscribe(effects_grenade_burst, record_burst);
    event_subscribe(player_grenade_thrown, effects_on_grenade);
    weapon_grenade_add(3, 2.0f, {100.5f, 8, 100.5f}, {0.2f, 0.3f, 0});
    event_unsubscribe(player_grenade_thrown, effects_on_grenade);
    ASSERT_EQ(effects_grenade_count(), 1u);
    int steps = 0;
    Vec3 last{};
    while (effects_grenade_count() && steps < 1000) {
        EXPECT_EQ(effects_particle_count(), 0u) << "nothing bursts before the fuse, step " << steps;
        const Vec3 p = last = effects_grenade(0).position;
        // Never into the floor: the continuous height sits a block below the drawn cells.
        EXPECT_GT(p.y, 3.0f) << "step " << steps;
        fake_now += STEP;
        grenades_tick(1 / 60.f);
        steps++;
    }
    // 2 s of fuse on a clock of 1/64 s steps: the burst comes on the first step past it.
    EXPECT_EQ(steps, 129);
    ASSERT_EQ(effects_particle_count(), (size_t)GRENADE_FRAGMENTS);
    EXPECT_EQ(count("wav/explode.wav"), 1);
    EXPECT_GE(count("wav/grenadebounce.wav"), 1);
    for (size_t i = 0; i < effects_particle_count(); i++)
        EXPECT_EQ(effects_particle(i).colour, colour_text({80, 80, 80}));
    event_unsubscribe(effects_grenade_burst, record_burst);
    ASSERT_EQ(bursts.size(), 1u) << "the burst is heard once";
    EXPECT_EQ(bursts[0].first, 3) << "with its thrower";
    EXPECT_EQ(bursts[0].second.x, last.x) << "where it lay";
    EXPECT_EQ(bursts[0].second.y, last.y);
    EXPECT_EQ(bursts[0].second.z, last.z);
}

TEST_F(Effects, GrenadeInTheWaterBurstsInTheWatersColour) {
    map_set_block(&g_map, 40, 41, 63, 0x112233);  // the lowest layer's colour (0xRRGGBB)
    Grenade g{0, 0, fake_now, {40.5f, 0.5f, 41.5f}, {0, 0, 0}};
    fake_now += STEP;
    EXPECT_TRUE(grenade_update(g, 1 / 60.f)) << "a fuse of 0 bursts in the first step";
    EXPECT_EQ(count("wav/waterexplode.wav"), 1);
    ASSERT_EQ(effects_particle_count(), (size_t)GRENADE_FRAGMENTS);
    EXPECT_EQ(effects_particle(0).colour, 0x332211u) << "tesselator layout: red in the low byte";
    EXPECT_NEAR(effects_particle(0).position.y, 2.0f, 1e-6f) << "fragments fly from 1.5 above";
}

TEST_F(Effects, ChipsOfARemovedBlockFallSettleAndVanish) {
    // The block at world height 4 above the floor was destroyed: 8 chips from its centre.
    effects_on_debris({100.5f, 4.5f, 100.5f}, 0x804020, true);
    ASSERT_EQ(effects_particle_count(), 8u);
    EXPECT_EQ(effects_particle(0).colour, 0x204080u);
    for (int i = 0; i < 64; i++) {  // one second, never through the floor
        fake_now += STEP;
        particle_update(STEP);
        for (size_t k = 0; k < effects_particle_count(); k++)
            ASSERT_GE(effects_particle(k).position.y, 4.0f) << "chip " << k << " at step " << i;
    }
    ASSERT_EQ(effects_particle_count(), 8u) << "nothing ends before it has shrunk";
    for (size_t i = 0; i < 8; i++) {
        const Particle& p = effects_particle(i);
        SCOPED_TRACE(i);
        EXPECT_LT(p.position.y, 4.0f + p.size / 2 + 0.05f) << "lies on the floor's top";
        const Vec3 v = p.velocity;
        EXPECT_LT(std::sqrt(v.x * v.x + v.z * v.z), 2.5f / 2) << "slowed by the floor and the air";
        EXPECT_LT(std::fabs(v.y), 1.0f) << "at most hopping";
        EXPECT_LT(std::fabs(p.position.x - 100.5f), 3.0f);
        EXPECT_LT(std::fabs(p.position.z - 100.5f), 3.0f);
    }
    for (int i = 0; i < 64; i++) {  // another second: every chip has shrunk to nothing
        fake_now += STEP;
        particle_update(STEP);
    }
    EXPECT_EQ(effects_particle_count(), 0u);
}

TEST_F(Effects, AParticleTooSmallToSeeEndsAtItsFirstUpdateUnmoved) {
    particle_add({{100.5f, 20, 100.5f}, {3, 3, 3}, {0, 0, 0}, PARTICLE_CUBE, 0.01f, fake_now, 0});
    particle_add({{100.5f, 20, 100.5f}, {3, 3, 3}, {0, 0, 0}, PARTICLE_CUBE, 0.0101f, fake_now, 0});
    fake_now += STEP;
    particle_update(STEP);
    ASSERT_EQ(effects_particle_count(), 1u);
    EXPECT_EQ(effects_particle(0).size, 0.0101f);
    EXPECT_GT(effects_particle(0).position.x, 100.5f) << "the other one moved";
}

TEST_F(Effects, ATracerFliesAlongItsShotAndEndsWithinHalfASecond) {
    const Vec3 eye = {100.5f, 10.5f, 100.5f}, d = {4, 6, 3};  // up into open sky
    tracer_add(0, eye, d);
    ASSERT_EQ(effects_tracer_count(), 1u);
    const Tracer& t0 = effects_tracer(0);
    EXPECT_FALSE(t0.hit);
    const Vec3 start = t0.start;
    float last = 0;
    int steps = 0;
    while (effects_tracer_count() && steps < 100) {
        const Tracer& t = effects_tracer(0);
        const Vec3 g = {t.position.x - start.x, t.position.y - start.y, t.position.z - start.z};
        const float along = (g.x * d.x + g.y * d.y + g.z * d.z) / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        const float off2 = g.x * g.x + g.y * g.y + g.z * g.z - along * along;
        EXPECT_LT(off2, 1e-3f) << "off its line at step " << steps;
        EXPECT_GE(along, last);
        last = along;
        fake_now += STEP;
        tracer_update(STEP);
        steps++;
    }
    EXPECT_LE(steps * STEP, TRACER_LIFE + STEP) << "ends within half a second";
    EXPECT_GT(last, 100.0f) << "at 32 x |direction| blocks per second";
    EXPECT_EQ(count("wav/impact.wav"), 0) << "nothing hit: silent";
}

TEST_F(Effects, ATracerThatHitABlockEndsPastItWithTheImpact) {
    crafted_map_box(112, 112, 80, 120, 40, 59);  // a wall 9.5 blocks beyond the tracer's start
    tracer_add(1, {100.5f, 6.5f, 100.5f}, {8, 0, 0});
    ASSERT_TRUE(effects_tracer(0).hit);
    EXPECT_NEAR(effects_tracer(0).hit_distance, 9.5f, 1e-4f);
    int updates = 0;
    while (effects_tracer_count() && updates < 100) {
        fake_now += STEP;
        tracer_update(STEP);
        updates++;
    }
    // 4 blocks per update: past 9.5 after the third, gone at the fourth.
    EXPECT_EQ(updates, 4);
    EXPECT_EQ(count("wav/impact.wav"), 1);
}

TEST_F(Effects, RandomSpreadsStayInTheirRangesWhateverTheGeneratorsMaximum) {
    srand(7);
    for (int i = 0; i < 500; i++) {
        effects_clear();
        particle_spray(255, {100, 20, 100}, 3.5f, 0.4f);
        for (size_t k = 0; k < effects_particle_count(); k++) {
            const Particle& p = effects_particle(k);
            ASSERT_GE(p.size, 0.1f);
            ASSERT_LE(p.size, 0.4f);
            const Vec3 v = p.velocity;
            ASSERT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 3.5f, 1e-4f);
        }
    }
}

TEST_F(Effects, FloodsOfEventsStayBoundedAndTheOldestMakeWay) {
    for (int i = 0; i < 5000; i++) {
        fake_now = 200 + i * STEP;
        particle_debris(0xFFFFFF, {100, 20, 100});
        tracer_add(0, {100, 20, 100}, {0, 8, 0});
        grenade_add(0, 3, {100, 20, 100}, {0, 0, 0});
    }
    EXPECT_EQ(effects_particle_count(), PARTICLE_MAX);
    EXPECT_EQ(effects_tracer_count(), TRACER_MAX);
    EXPECT_EQ(effects_grenade_count(), GRENADE_MAX);
    EXPECT_EQ(effects_particle(PARTICLE_MAX - 1).birth, fake_now) << "the newest stay";
    EXPECT_EQ(effects_grenade(0).birth, 200 + (5000 - GRENADE_MAX) * STEP);
    // What no map holds never enters.
    effects_clear();
    grenade_add(0, 3, {NAN, 1, 1}, {0, 0, 0});
    grenade_add(0, 3, {1, 1, 1}, {INFINITY, 0, 0});
    grenade_add(0, 3, {1e30f, 1, 1}, {0, 0, 0});
    particle_debris(0, {1, -1e20f, 1});
    tracer_add(0, {1, 1, 1}, {NAN, 0, 0});
    EXPECT_EQ(effects_grenade_count() + effects_particle_count() + effects_tracer_count(), 0u);
}

}  // namespace
