// Movement physics against hand-worked values on small crafted maps.
#include "clock.h"
#include "physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "crafted_map.h"
#include "map.h"

namespace {
float g_now = 0;
std::vector<std::string> g_sounds;
std::vector<int> g_sound_players;  // whom each sound follows

float test_clock() { return g_now; }
void record_sound(const char* file, uint8_t id) {
    g_sounds.push_back(file);
    g_sound_players.push_back(id);
}

constexpr float DT = 1.0f / 60.0f;
constexpr float F = 32.0f / 60.0f;

// Places player 0 at a map-coordinate position, looking along map +x.
Player& place(float mx, float my, float mz, uint8_t keys = 0) {
    player_init();
    local_player.id = 200;  // not the player under test
    Player& p = players[0];
    p.connected = p.alive = 1;
    p.team = 0;
    p.pos = p.eye = {mx, 63.0f - mz, my};
    p.orientation = {1, 0, 0};
    p.input_keys = keys;
    p.tool = TOOL_SPADE;
    return p;
}
float map_z(const Player& p) { return 63.0f - p.pos.y; }
// Standing (or crouching) at rest with the feet just above the ground face z = 60.
Player& on_ground(float mx, float my, uint8_t keys = 0) {
    return place(mx, my, 60.0f - ((keys & INPUT_CROUCH) ? 1.35f : 2.25f) - 0.001f, keys);
}
Vec3 world_dir(Vec3 map) { return {map.x, -map.z, map.y}; }

void run(int ticks) {
    for (int i = 0; i < ticks; i++) {
        g_now += DT;
        physics_player_step(0);
    }
}

class Physics : public testing::Test {
protected:
    void SetUp() override {
        clock_set_source(test_clock);
        event_subscribe(player_movement_sound, record_sound);
        g_sounds.clear();
        g_sound_players.clear();
        g_now = 100;
        crafted_map_reset();
        crafted_map_box(90, 140, 90, 140, 60, 62);  // ground whose top face is z = 60
    }
};
}  // namespace

TEST(ClipBox, BoundsAndBottomLayer) {
    crafted_map_reset();
    map_set_block(&g_map, 10, 10, 62, 0x808080);
    struct Case {
        float x, y, z;
        bool solid;
    } cases[] = {
        {-0.01f, 5, 30, true},  {512.0f, 5, 30, true}, {5, -0.5f, 30, true}, {5, 512.0f, 30, true},
        {5, 5, -3, false},      {5, 5, 30, false},     {5, 5, 63.5f, false},  // the bottom layer answers for 62
        {10.5f, 10.5f, 63.5f, true}, {10.5f, 10.5f, 62.2f, true}, {5, 5, 64.0f, true},
        {NAN, 5, 30, true},     {5, 5, NAN, true},
    };
    for (const Case& c : cases) EXPECT_EQ(clip_box(c.x, c.y, c.z), c.solid) << c.x << "," << c.y << "," << c.z;
}

TEST_F(Physics, FallsWithGravityAndLandsOnGround) {
    Player& p = place(100.5f, 100.5f, 50.0f);
    run(1);
    // Gravity then air drag: (0 + 1/60) / (1 + 1/60) = 1/61, and the move uses 32/60 of it.
    EXPECT_FLOAT_EQ(p.velocity.y, -1.0f / 61.0f);
    EXPECT_NEAR(map_z(p), 50.0f + F / 61.0f, 1e-5);
    EXPECT_TRUE(p.airborne);

    float w = 0;
    for (int i = 0; i < 400 && p.airborne; i++) {
        w = -p.velocity.y;
        run(1);
    }
    ASSERT_FALSE(p.airborne);
    EXPECT_EQ(p.velocity.y, 0.0f);
    // Feet rest within one move of the ground face: z + 0.9 + 1.35 just above 60.
    EXPECT_LT(map_z(p) + 2.25f, 60.0f);
    EXPECT_GT(map_z(p) + 2.25f, 60.0f - w * F - 1e-4f);
    EXPECT_FALSE(p.wading);
    ASSERT_EQ(g_sounds.size(), 1u);
    EXPECT_EQ(g_sounds[0], w > 0.58f ? "wav/fallhurt.wav" : "wav/land.wav");
}

// One tick from rest: the map-coordinate velocity is a factor / 60 along the keys'
// directions, divided by the drag (1 + 4/60 on the ground: factor / 64).
TEST_F(Physics, OneTickAccelerationFollowsKeysAimAndStance) {
    const float s = std::sqrt(0.5f);
    struct Case {
        const char* what;
        uint8_t keys, weapon_input, tool;
        Vec3 aim;  // world
        bool airborne, wading;
        float vx, vy;  // expected, map
    } cases[] = {
        {"forward", INPUT_FORWARD, 0, TOOL_SPADE, {1, 0, 0}, false, false, 1 / 64.0f, 0},
        {"backward", INPUT_BACKWARD, 0, TOOL_SPADE, {1, 0, 0}, false, false, -1 / 64.0f, 0},
        {"forward wins over backward", INPUT_FORWARD | INPUT_BACKWARD, 0, TOOL_SPADE, {1, 0, 0}, false, false, 1 / 64.0f, 0},
        {"right of +x is map +y", INPUT_RIGHT, 0, TOOL_SPADE, {1, 0, 0}, false, false, 0, 1 / 64.0f},
        {"left wins over right", INPUT_LEFT | INPUT_RIGHT, 0, TOOL_SPADE, {1, 0, 0}, false, false, 0, -1 / 64.0f},
        {"diagonal", INPUT_FORWARD | INPUT_RIGHT, 0, TOOL_SPADE, {1, 0, 0}, false, false, s / 64, s / 64},
        {"crouch", INPUT_FORWARD | INPUT_CROUCH, 0, TOOL_SPADE, {1, 0, 0}, false, false, 0.3f / 64, 0},
        {"crouch before sprint", INPUT_FORWARD | INPUT_CROUCH | INPUT_SPRINT, 0, TOOL_SPADE, {1, 0, 0}, false, false, 0.3f / 64, 0},
        {"sneak", INPUT_FORWARD | INPUT_SNEAK, 0, TOOL_SPADE, {1, 0, 0}, false, false, 0.5f / 64, 0},
        {"sights up", INPUT_FORWARD, WEAPON_INPUT_SECONDARY, TOOL_GUN, {1, 0, 0}, false, false, 0.5f / 64, 0},
        {"secondary without gun", INPUT_FORWARD, WEAPON_INPUT_SECONDARY, TOOL_SPADE, {1, 0, 0}, false, false, 1 / 64.0f, 0},
        {"sprint", INPUT_FORWARD | INPUT_SPRINT, 0, TOOL_SPADE, {1, 0, 0}, false, false, 1.3f / 64, 0},
        {"in the air", INPUT_FORWARD, 0, TOOL_SPADE, {1, 0, 0}, true, false, 0.1f / 61, 0},
        {"wading", INPUT_FORWARD, 0, TOOL_SPADE, {1, 0, 0}, false, true, 1 / 66.0f, 0},
        // The raw aim walks slower when looking up; strafing uses the flat direction.
        {"looking up walks slower", INPUT_FORWARD, 0, TOOL_SPADE, {0.6f, 0.8f, 0}, false, false, 0.6f / 64, 0},
        {"looking up strafes fully", INPUT_LEFT, 0, TOOL_SPADE, {0.6f, 0.8f, 0}, false, false, 0, -1 / 64.0f},
        {"straight up", INPUT_FORWARD | INPUT_LEFT, 0, TOOL_SPADE, {0, 1, 0}, false, false, 0, 0},
        {"zero aim", INPUT_FORWARD | INPUT_RIGHT, 0, TOOL_SPADE, {0, 0, 0}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        Player& p = on_ground(100.5f, 100.5f, c.keys);
        p.orientation = c.aim;
        p.weapon_input = c.weapon_input;
        p.tool = c.tool;
        p.airborne = c.airborne;
        p.wading = c.wading;
        run(1);
        EXPECT_NEAR(p.velocity.x, c.vx, 1e-7) << c.what;
        EXPECT_NEAR(p.velocity.z, c.vy, 1e-7) << c.what;
        EXPECT_EQ(p.velocity.y, 0.0f) << c.what;  // resting on the ground
        EXPECT_FALSE(p.airborne) << c.what;
    }

    // Walking on: v = (v + a) / (1 + 4 dt) converges to 15 a.
    Player& p = on_ground(100.5f, 100.5f, INPUT_FORWARD);
    run(300);
    EXPECT_NEAR(p.velocity.x, 0.25f, 1e-4);
}

// Landing one tick after falling at speed w: above 0.24 the horizontal speed halves and a
// sound plays (the hurt sound above 0.58, the water sound when wading); below, nothing.
TEST_F(Physics, LandingHalvesSpeedAndPicksTheSound) {
    struct Case {
        float w;
        bool water;
        const char* sound;  // null: silent
    } cases[] = {
        {0.2f, false, nullptr}, {0.3f, false, "wav/land.wav"},      {0.6f, false, "wav/fallhurt.wav"},
        {0.3f, true, "wav/waterland.wav"}, {0.6f, true, "wav/fallhurt.wav"},
    };
    for (const Case& c : cases) {
        // The water floor is the bottom of the map (queries at 63 read layer 62): feet at 64.
        Player& p = c.water ? place(50.5f, 50.5f, 64.0f - 2.25f - 0.01f) : place(100.5f, 100.5f, 60.0f - 2.25f - 0.01f);
        p.airborne = 1;
        // Gravity and air drag turn w (1 + dt) - dt into w.
        p.velocity = world_dir({0.3f, 0, c.w * (1 + DT) - DT});
        const float z = map_z(p);
        g_sounds.clear();
        run(1);
        const float vx = 0.3f / (1 + DT) * (c.w > 0.24f ? 0.5f : 1.0f);
        EXPECT_NEAR(p.velocity.x, vx, 1e-6) << c.w << " water " << c.water;
        EXPECT_EQ(p.velocity.y, 0.0f);
        EXPECT_FALSE(p.airborne);
        EXPECT_EQ(p.wading, c.water);
        EXPECT_FLOAT_EQ(map_z(p), z);  // the body stays where the feet met the ground
        if (c.sound) {
            ASSERT_EQ(g_sounds.size(), 1u) << c.w;
            EXPECT_EQ(g_sounds[0], c.sound);
        } else {
            EXPECT_TRUE(g_sounds.empty()) << c.w;
        }
    }
}

TEST_F(Physics, JumpLeavesTheGroundWithItsSound) {
    for (bool water : {false, true}) {
        Player& p = water ? place(50.5f, 50.5f, 64.0f - 2.25f - 0.001f) : on_ground(100.5f, 100.5f);
        p.wading = water;
        p.jump_requested = 1;
        const float z = map_z(p);
        g_sounds.clear();
        run(1);
        const float vz = (-0.36f + DT) / (1 + DT);
        EXPECT_NEAR(p.velocity.y, -vz, 1e-6);
        EXPECT_NEAR(map_z(p), z + vz * F, 1e-5);
        EXPECT_TRUE(p.airborne);
        EXPECT_FALSE(p.jump_requested);
        ASSERT_EQ(g_sounds.size(), 1u);
        EXPECT_EQ(g_sounds[0], water ? "wav/waterjump.wav" : "wav/jump.wav");
    }
    // A ceiling just above the head (its face at z = 57, the head at 57.3) stops the
    // rise on the second tick: no vertical speed, still in the air.
    Player& p = on_ground(100.5f, 100.5f);
    crafted_map_box(99, 102, 99, 102, 56, 56);
    p.jump_requested = 1;
    run(1);
    const float z = map_z(p);
    EXPECT_LT(z - 0.45f, 57.3f);
    run(1);
    EXPECT_EQ(p.velocity.y, 0.0f);
    EXPECT_FLOAT_EQ(map_z(p), z);
    EXPECT_TRUE(p.airborne);
}

// One tick into a one-block step at speed 0.5 (0.46875 after ground drag, a move of 0.25):
// the body rises one block at once, keeps half the speed, and the eye stays behind.
TEST_F(Physics, OneTickClimbOnEitherAxisAndWhatStopsIt) {
    struct Case {
        const char* what;
        bool along_y;
        uint8_t keys;
        Vec3 aim;  // world
        int extra_layer;  // another block layer on the step: 58 makes it two high, 56 a low ceiling
        bool climbs;
    } cases[] = {
        {"x", false, 0, {1, 0, 0}, 0, true},
        {"y", true, 0, {0, 0, 1}, 0, true},
        {"aim slightly down", false, 0, {0.87f, -0.49f, 0}, 0, true},
        {"looking down", false, 0, {0.8f, -0.6f, 0}, 0, false},
        {"crouching", false, INPUT_CROUCH, {1, 0, 0}, 0, false},
        {"sprinting", true, INPUT_SPRINT, {0, 0, 1}, 0, false},
        {"two blocks high", false, 0, {1, 0, 0}, 58, false},
        {"no head room", true, 0, {0, 0, 1}, 56, false},
    };
    for (const Case& c : cases) {
        // The step, and the extra layer, across the path: 105..110 along the axis.
        auto step = [&](int z, bool add) {
            for (int a = 105; a <= 110; a++)
                for (int b = 95; b <= 105; b++) {
                    const int x = c.along_y ? b : a, y = c.along_y ? a : b;
                    if (add)
                        map_set_block(&g_map, x, y, z, 0x808080);
                    else
                        map_remove_block(&g_map, x, y, z);
                }
        };
        step(59, true);
        if (c.extra_layer) step(c.extra_layer, true);
        Player& p = c.along_y ? on_ground(100.5f, 104.3f, c.keys) : on_ground(104.3f, 100.5f, c.keys);
        p.orientation = c.aim;
        p.velocity = c.along_y ? world_dir({0, 0.5f, 0}) : world_dir({0.5f, 0, 0});
        const float z = map_z(p), eye_z = 63.0f - p.eye.y;
        run(1);
        const float along = c.along_y ? p.pos.z : p.pos.x;
        const float speed = c.along_y ? p.velocity.z : p.velocity.x;
        if (c.climbs) {
            EXPECT_NEAR(along, 104.55f, 1e-4) << c.what;
            EXPECT_NEAR(speed, 0.234375f, 1e-6) << c.what;
            EXPECT_NEAR(map_z(p), z - 1.0f, 1e-4) << c.what;
            EXPECT_EQ(p.last_climb_time, g_now) << c.what;
            EXPECT_NEAR(63.0f - p.eye.y, eye_z, 1e-4) << c.what;  // eased: 0.25 s x 4 below
        } else {
            EXPECT_FLOAT_EQ(along, 104.3f) << c.what;
            EXPECT_EQ(speed, 0.0f) << c.what;
            EXPECT_FLOAT_EQ(map_z(p), z) << c.what;
        }
        step(59, false);
        if (c.extra_layer) step(c.extra_layer, false);
    }
    // The eased eye catches up with the body within a quarter second.
    crafted_map_box(105, 110, 90, 140, 59, 59);
    Player& p = on_ground(104.3f, 100.5f);
    p.velocity = world_dir({0.5f, 0, 0});
    run(1);
    const float climbed_at = g_now;
    run(6);
    EXPECT_NEAR(p.pos.y - p.eye.y, (climbed_at - g_now + 0.25f) * 4.0f, 1e-3);
    run(10);
    EXPECT_FLOAT_EQ(p.eye.y, p.pos.y);
}

// Climbing on x while y runs into a wall: y stays put but keeps its (halved) speed;
// without the climb the wall zeroes it.
TEST_F(Physics, ClimbOnXKeepsTheSpeedAlongABlockedY) {
    crafted_map_box(105, 110, 90, 140, 59, 59);  // the step along x
    crafted_map_box(90, 140, 102, 104, 55, 59);  // a wall along y, on the step too
    Player& p = on_ground(104.3f, 101.3f);
    p.velocity = world_dir({0.5f, 0.5f, 0});
    run(1);
    EXPECT_NEAR(p.pos.x, 104.55f, 1e-4);
    EXPECT_FLOAT_EQ(p.pos.z, 101.3f);
    EXPECT_NEAR(p.velocity.x, 0.234375f, 1e-6);
    EXPECT_NEAR(p.velocity.z, 0.234375f, 1e-6);

    Player& q = on_ground(100.3f, 101.3f);
    q.velocity = world_dir({0.5f, 0.5f, 0});
    run(1);
    EXPECT_NEAR(q.pos.x, 100.55f, 1e-4);
    EXPECT_FLOAT_EQ(q.pos.z, 101.3f);
    EXPECT_EQ(q.velocity.z, 0.0f);
}

// Walking forward onto a one-block step climbs it on the way.
TEST_F(Physics, WalksUpOneBlockStep) {
    crafted_map_box(105, 140, 90, 140, 59, 59);
    Player& p = on_ground(103.0f, 100.5f, INPUT_FORWARD);
    const float before = map_z(p);
    run(120);
    EXPECT_GT(p.pos.x, 106.0f);
    EXPECT_NEAR(map_z(p), before - 1.0f, 0.05f);
    EXPECT_FALSE(p.airborne);
}

TEST_F(Physics, WaterLayerWadesWithStrongerDrag) {
    crafted_map_reset();  // only the bottom layer: everyone stands in the water
    Player& p = place(50.5f, 50.5f, 55.0f, INPUT_FORWARD);
    run(200);
    ASSERT_FALSE(p.airborne);
    EXPECT_TRUE(p.wading);
    p.velocity = {0, 0, 0};
    run(1);
    EXPECT_FLOAT_EQ(p.velocity.x, (1.0f / 60.0f) / 1.1f);
}

TEST_F(Physics, WalksOffIntoAPit) {
    for (int x = 110; x <= 114; x++)
        for (int y = 95; y <= 105; y++)
            for (int z = 60; z <= 62; z++) map_remove_block(&g_map, x, y, z);
    Player& p = place(104.0f, 100.5f, 57.76f, INPUT_FORWARD);
    run(30);
    bool fell = false;
    for (int i = 0; i < 200 && !fell; i++) {
        run(1);
        fell = p.airborne && p.pos.x > 110.5f;
    }
    EXPECT_TRUE(fell);
    p.input_keys = 0;
    run(300);
    EXPECT_TRUE(p.wading);  // down at the water layer at the bottom of the pit
    EXPECT_GT(map_z(p), 61.0f);
}

// The map store wraps columns around, but for movement the edge is a wall: a player
// walking off any side stops with the box inside, although the ground goes on beyond.
TEST_F(Physics, MapEdgeIsAWallNotAWrap) {
    crafted_map_reset();
    for (int x0 : {0, 496})
        for (int y0 : {0, 496}) crafted_map_box(x0, x0 + 15, y0, y0 + 15, 60, 62);  // ground in each corner
    struct Case {
        float x, y;
        Vec3 aim;  // world
    } cases[] = {{508.0f, 10.5f, {1, 0, 0}}, {3.0f, 10.5f, {-1, 0, 0}}, {10.5f, 508.0f, {0, 0, 1}}, {10.5f, 3.0f, {0, 0, -1}}};
    for (const Case& c : cases) {
        Player& p = on_ground(c.x, c.y, INPUT_FORWARD);
        p.orientation = c.aim;
        run(300);
        const float along = c.aim.x != 0 ? p.pos.x : p.pos.z;
        const float edge = c.aim.x + c.aim.z > 0 ? 512.0f - 0.45f : 0.45f;
        EXPECT_NEAR(along, edge, 0.15f) << c.x << "," << c.y;
        EXPECT_EQ(c.aim.x != 0 ? p.velocity.x : p.velocity.z, 0.0f);
        EXPECT_FALSE(p.airborne);
    }
}

// An aim with no horizontal part has no sideways direction: strafing adds nothing, and the
// player keeps gliding on its speed instead of stopping on a non-finite test position.
// A non-finite aim counts as looking along +x.
TEST_F(Physics, AimWithoutDirectionNeitherStopsNorSpreadsNaN) {
    struct Case {
        Vec3 aim;
        float vx, vy;  // map, after one tick from 0.3 along x
    } cases[] = {
        {{0, 0, 0}, 0.28125f, 0},
        {{0, 1, 0}, 0.28125f, 0},
        {{0, -1, 0}, 0.28125f, 0},
        {{NAN, 0, 0}, (0.3f + DT * std::sqrt(0.5f)) / (1 + 4 * DT), -std::sqrt(0.5f) / 64},
    };
    for (const Case& c : cases) {
        Player& p = on_ground(100.5f, 100.5f, INPUT_FORWARD | INPUT_LEFT);
        p.orientation = c.aim;
        p.velocity = {0.3f, 0, 0};
        run(1);
        EXPECT_NEAR(p.velocity.x, c.vx, 1e-6) << c.aim.x << "," << c.aim.y;
        EXPECT_NEAR(p.velocity.z, c.vy, 1e-6) << c.aim.x << "," << c.aim.y;
        EXPECT_NEAR(p.pos.x, 100.5f + c.vx * F, 1e-4);
    }
    // The local aim eases from a non-finite start straight onto the camera direction.
    Player& p = on_ground(100.5f, 100.5f);
    local_player.id = 0;
    p.orientation_smooth = {NAN, 0, 0};
    PhysicsLocalInput in{};
    in.tilt = 1.5707964f;  // yaw 0: along +z
    local_player_update(DT, in);
    EXPECT_NEAR(p.orientation.z, 1.0f, 1e-5);
    EXPECT_NEAR(p.orientation_smooth.z, 1.0f, 1e-5);
}

// A non-finite position, velocity or eye, whichever step meets it, is replaced by its
// reset value: the step then ends exactly where it ends from that value.
TEST_F(Physics, NonFiniteStateIsResetByEveryStep) {
    struct Step {
        const char* name;
        void (*run)();
    } steps[] = {
        {"player step", [] { physics_player_step(0); }},
        {"body step",
         [] {
             players[0].alive = 0;
             physics_body_step(0);
         }},
        {"local update",
         [] {
             local_player.id = 0;
             PhysicsLocalInput in{};
             in.forward = true;
             in.tilt = 1.5707964f;
             PhysicsLocalOutput out = local_player_update(DT, in);
             // The outputs land where a test can compare them.
             players[1].pos = out.camera_pos;
             players[1].eye = {out.view_eye_y, 0, 0};
             players[1].velocity = out.velocity;
         }},
    };
    enum Field { POS, VELOCITY, EYE };
    const float bad[] = {NAN, INFINITY, -INFINITY};
    auto start = [](Field f, float* value) {
        Player& p = on_ground(100.5f, 100.5f, INPUT_FORWARD);
        p.velocity = {0.1f, 0.05f, 0.2f};
        p.eye.y += 0.5f;
        physics_local_prev_eye = {};
        g_now = 100;
        if (f == POS) {
            p.pos = value ? Vec3{*value, p.pos.y, p.pos.z} : Vec3{256.0f, 32.0f, 256.0f};
        } else if (f == VELOCITY) {
            p.velocity = value ? Vec3{p.velocity.x, *value, p.velocity.z} : Vec3{0, 0, 0};
        } else {
            p.eye = value ? Vec3{p.eye.x, p.eye.y, *value} : p.pos;
        }
    };
    auto state = [] {
        const Player& p = players[0];
        const Player& o = players[1];
        return std::vector<float>{p.pos.x,      p.pos.y,      p.pos.z,      p.eye.x,        p.eye.y,
                                  p.eye.z,      p.velocity.x, p.velocity.y, p.velocity.z,   o.pos.x,
                                  o.pos.y,      o.pos.z,      o.eye.x,      o.velocity.x,   o.velocity.y,
                                  o.velocity.z, physics_local_prev_eye.x, physics_local_prev_eye.y,
                                  physics_local_prev_eye.z};
    };
    for (const Step& step : steps)
        for (Field f : {POS, VELOCITY, EYE})
            for (float v : bad) {
                start(f, nullptr);
                step.run();
                const std::vector<float> want = state();
                start(f, &v);
                step.run();
                const std::vector<float> got = state();
                for (size_t i = 0; i < want.size(); i++)
                    ASSERT_EQ(got[i], want[i]) << step.name << ", field " << f << " = " << v << ", value " << i;
            }
}

TEST_F(Physics, DeadBodyFallsAndBouncesToRest) {
    Player& p = place(100.5f, 100.5f, 50.0f);
    p.alive = 0;
    for (int i = 0; i < 600; i++) physics_tick();
    // Block z = 60 is the world cell [3, 4]: the body's lower face rests on y = 4.
    EXPECT_NEAR(p.pos.y, 4.075f, 0.05f);
    EXPECT_LT(std::fabs(p.velocity.y), 0.02f);

    // One tick in the air: gravity, then the whole move.
    Player& q = place(100.5f, 100.5f, 33.0f);
    q.alive = 0;
    q.velocity = {0.5f, 0, 0.25f};
    physics_tick();
    EXPECT_NEAR(q.pos.x, 100.5f + 0.5f * F, 1e-5);
    EXPECT_NEAR(q.pos.y, 30.0f - DT * F, 1e-5);
    EXPECT_NEAR(q.pos.z, 100.5f + 0.25f * F, 1e-5);
    // A move into the ground bounces: 0.36 of the speed, the vertical part reversed.
    q.pos = {100.5f, 4.2f, 100.5f};
    q.velocity = {0.5f, -0.3f, 0.25f};
    physics_tick();
    EXPECT_FLOAT_EQ(q.pos.y, 4.2f);
    EXPECT_NEAR(q.velocity.x, 0.18f, 1e-6);
    EXPECT_NEAR(q.velocity.y, 0.36f * (0.3f + DT), 1e-6);
    EXPECT_NEAR(q.velocity.z, 0.09f, 1e-6);

    // Thrown over the map's side, a body bounces off it as off a wall and lands inside.
    crafted_map_box(500, 511, 90, 110, 60, 62);
    q.pos = {511.8f, 10.0f, 100.5f};
    q.velocity = {1.0f, 0, 0};
    physics_tick();
    EXPECT_FLOAT_EQ(q.pos.x, 511.8f);
    EXPECT_NEAR(q.velocity.x, 0.36f, 1e-6);
    for (int i = 0; i < 600; i++) physics_tick();
    EXPECT_LT(q.pos.x, 512.0f);
    EXPECT_NEAR(q.pos.y, 4.075f, 0.05f);
}

// A footstep needs a movement key, the ground, no crouch or sneak, a speed above 1/8 and
// half a second since the last one (a little less when sprinting); wading splashes.
TEST_F(Physics, FootstepsAndWalkAnimation) {
    enum Where { GROUND, AIR, WATER };
    struct Case {
        const char* what;
        Where where;
        uint8_t keys;
        float speed, since;
        const char* prefix;  // null: silent
    } cases[] = {
        {"walking", GROUND, INPUT_FORWARD, 0.3f, 0.6f, "wav/footstep"},
        {"too soon", GROUND, INPUT_FORWARD, 0.3f, 0.45f, nullptr},
        {"sprinting", GROUND, INPUT_FORWARD | INPUT_SPRINT, 0.3f, 0.45f, "wav/footstep"},
        {"crouching", GROUND, INPUT_FORWARD | INPUT_CROUCH, 0.3f, 0.6f, nullptr},
        {"sneaking", GROUND, INPUT_FORWARD | INPUT_SNEAK, 0.3f, 0.6f, nullptr},
        {"slow", GROUND, INPUT_FORWARD, 0.1f, 0.6f, nullptr},
        {"no key", GROUND, 0, 0.3f, 0.6f, nullptr},
        {"in the air", AIR, INPUT_FORWARD, 0.3f, 0.6f, nullptr},
        {"wading", WATER, INPUT_FORWARD, 0.3f, 0.6f, "wav/wade"},
    };
    for (const Case& c : cases) {
        Player& p = c.where == AIR     ? place(100.5f, 100.5f, 40.0f, c.keys)
                    : c.where == WATER ? place(50.5f, 50.5f, 64.0f - 2.25f - 0.001f, c.keys)
                                       : on_ground(100.5f, 100.5f, c.keys);
        p.airborne = c.where == AIR;
        p.wading = c.where == WATER;
        p.velocity = {c.speed, 0, 0};
        p.footstep_time = p.walk_anim_time = g_now + DT - c.since;
        g_sounds.clear();
        run(1);
        if (c.prefix) {
            ASSERT_EQ(g_sounds.size(), 1u) << c.what;
            EXPECT_EQ(g_sounds[0].rfind(c.prefix, 0), 0u) << c.what << ": " << g_sounds[0];
            EXPECT_EQ(g_sound_players[0], 0) << c.what;  // follows the player stepping
            EXPECT_EQ(p.footstep_time, g_now) << c.what;
        } else {
            EXPECT_TRUE(g_sounds.empty()) << c.what;
        }
        // The legs swing on the same clock whenever a movement key is held.
        const bool swings = (c.keys & INPUT_FORWARD) && c.since > ((c.keys & INPUT_SPRINT) ? 0.3846154f : 0.5f);
        EXPECT_EQ(p.walk_anim_phase, swings ? 1 : 0) << c.what;
    }
}

// Random held keys, mouse aims, chat toggles and frame rates for the local player, random
// key bits and aims of any size for remote players, and dead bodies, over a crafted map
// with a tower, a pit, steps, a low roof and the map edges, some slots starting from
// non-finite state: every position stays finite and inside the map.
TEST_F(Physics, RandomInputsKeepPositionsValid) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(-1, 1), angle(-10, 10), tilt(0, 3.1416f);
    crafted_map_box(100, 104, 100, 104, 50, 59);  // a tower
    for (int x = 120; x <= 125; x++)               // a pit down to the water
        for (int y = 120; y <= 125; y++)
            for (int z = 60; z <= 62; z++) map_remove_block(&g_map, x, y, z);
    crafted_map_box(110, 115, 90, 95, 59, 59);    // a step
    crafted_map_box(130, 135, 90, 95, 57, 57);    // a roof a crouched body fits under
    crafted_map_box(0, 5, 0, 511, 55, 62);        // high ground along two edges
    crafted_map_box(0, 511, 506, 511, 58, 62);
    const float odd = std::nanf("");
    const Vec3 aims[] = {{0, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1e-40f, 0, 1e-40f}, {1e3f, 0, -1e3f},
                         {3e38f, 3e38f, -3e38f}, {odd, 0, 0}, {1, 0, 0}};
    auto random_aim = [&]() {
        int kind = rng() % 12;
        return kind < 8 ? aims[kind] : Vec3{unit(rng), unit(rng), unit(rng)};
    };
    auto random_spot = [&]() {
        return Vec3{0.5f + (rng() % 5110) / 10.0f, 1.0f + rng() % 62, 0.5f + (rng() % 5110) / 10.0f};
    };
    constexpr int REMOTE = 6, BODY = 7;
    for (int round = 0; round < 12; round++) {
        player_init();
        local_player.id = 0;
        local_player.ammo_clip = 10;
        for (int i = 0; i <= BODY; i++) {
            Player& p = players[i];
            p.connected = p.alive = 1;
            p.pos = p.eye = random_spot();
            p.orientation = {1, 0, 0};
            p.tool = TOOL_GUN;
        }
        players[BODY].alive = 0;
        players[BODY].velocity = {unit(rng), unit(rng), unit(rng)};
        // Now and then a slot starts from a state no step could have produced.
        for (int i = 0; i <= BODY; i++) {
            if (rng() % 4) continue;
            Vec3* fields[] = {&players[i].pos, &players[i].velocity, &players[i].eye};
            const float bad[] = {odd, INFINITY, -INFINITY};
            Vec3& v = *fields[rng() % 3];
            float* parts[] = {&v.x, &v.y, &v.z};
            float* part = parts[rng() % 3];
            *part = bad[rng() % 3];
        }
        PhysicsLocalInput in{};
        // The first frame ticks, so every slot has met a step before the first check.
        double tick_acc = DT, step_acc = 0;
        for (int frame = 0; frame < 1500; frame++) {
            if (frame % 10 == 0) {
                bool* keys[] = {&in.forward, &in.backward, &in.left,    &in.right,     &in.jump,
                                &in.crouch,  &in.sneak,    &in.sprint,  &in.primary,   &in.secondary};
                for (bool* k : keys) *k = rng() % 2;
                in.chat_open = rng() % 8 == 0;
                in.hold_down_sights = rng() % 2;
                in.yaw = angle(rng);
                int t = rng() % 6;
                in.tilt = t == 0 ? 0.0f : t == 1 ? 3.1416f : t == 2 && frame % 70 == 0 ? odd : tilt(rng);
                for (int i = 1; i <= REMOTE; i++) {
                    players[i].input_keys = (uint8_t)rng();
                    players[i].weapon_input = (uint8_t)rng();
                    players[i].orientation = random_aim();
                    if (!players[i].airborne) players[i].jump_requested = rng() % 4 == 0;
                }
            }
            const double dt = 1.0 / (30 + rng() % 211);
            tick_acc += dt;
            step_acc += dt;
            for (; tick_acc >= DT; tick_acc -= DT) {
                g_now += DT;
                physics_tick();
            }
            for (; step_acc >= dt; step_acc -= dt) {
                PhysicsLocalOutput out = local_player_update((float)dt, in);
                ASSERT_TRUE(std::isfinite(out.camera_pos.x) && std::isfinite(out.camera_pos.y) &&
                            std::isfinite(out.camera_pos.z) && std::isfinite(out.view_eye_y));
            }
            for (int i = 0; i <= BODY; i++) {
                const Player& p = players[i];
                // Remote aims are the test's own input, possibly NaN; the local one is ours.
                const Vec3 vs[] = {p.pos, p.eye, p.velocity, i == 0 ? p.orientation : p.pos};
                for (const Vec3& v : vs)
                    ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
                        << "slot " << i << " round " << round << " frame " << frame;
                ASSERT_TRUE(p.pos.x >= 0 && p.pos.x < 512 && p.pos.z >= 0 && p.pos.z < 512)
                    << "slot " << i << " at " << p.pos.x << "," << p.pos.z << " round " << round;
                // The lowest body is a crouched one on the bottom layer, at 0.35.
                ASSERT_TRUE(p.pos.y > 0.3f && p.pos.y < 70) << "slot " << i << " at height " << p.pos.y;
            }
        }
    }
}

TEST_F(Physics, LocalUpdateReadsInputAndStandsUpOnlyWithRoom) {
    Player& p = place(100.5f, 100.5f, 57.76f);
    local_player.id = 0;
    local_player.ammo_clip = 10;
    p.tool = TOOL_GUN;
    run(30);
    PhysicsLocalInput in{};
    in.forward = in.crouch = true;
    in.yaw = 1.5707964f;  // looking along +x
    in.tilt = 1.5707964f;
    float y = p.pos.y;
    PhysicsLocalOutput out = local_player_update(DT, in);
    EXPECT_EQ(p.input_keys, INPUT_FORWARD | INPUT_CROUCH);
    EXPECT_FLOAT_EQ(p.pos.y, y - 0.9f);
    EXPECT_FLOAT_EQ(out.camera_pos.y, p.eye.y + 1.05f);

    // A ceiling in layer 57 leaves room for a crouched body (58.2 .. 60) but not a standing one.
    crafted_map_box(99, 102, 99, 102, 57, 57);
    in.crouch = false;
    local_player_update(DT, in);
    EXPECT_TRUE(p.input_keys & INPUT_CROUCH);
    for (int x = 99; x <= 102; x++)
        for (int yy = 99; yy <= 102; yy++) map_remove_block(&g_map, x, yy, 57);
    local_player_update(DT, in);
    EXPECT_FALSE(p.input_keys & INPUT_CROUCH);
    EXPECT_NEAR(p.pos.y, y, 1e-5);

    in.chat_open = true;
    in.primary = true;
    local_player_update(DT, in);
    EXPECT_EQ(p.input_keys, 0);
    EXPECT_EQ(p.weapon_input, 0);
    for (int i = 0; i < 60; i++) local_player_update(DT, in);
    EXPECT_NEAR(p.orientation.x, 1.0f, 1e-3);  // aim has eased onto the camera direction

    // In the air there is room below the feet: the legs stretch without moving the body,
    // even under a ceiling. Over a block the body must rise instead, if the head has room.
    for (bool block_below : {false, true}) {
        Player& q = place(100.5f, 100.5f, 40.0f, INPUT_CROUCH);
        local_player.id = 0;
        q.airborne = 1;
        crafted_map_box(99, 102, 99, 102, 38, 38);
        if (block_below) {
            for (int x = 99; x <= 102; x++)
                for (int yy = 99; yy <= 102; yy++) map_remove_block(&g_map, x, yy, 38);
            crafted_map_box(99, 102, 99, 102, 42, 42);
        }
        local_player_update(DT, PhysicsLocalInput{});
        EXPECT_FALSE(q.input_keys & INPUT_CROUCH) << block_below;
        EXPECT_FLOAT_EQ(q.pos.y, 63.0f - 40.0f + (block_below ? 0.9f : 0.0f)) << block_below;
    }
}

TEST_F(Physics, LocalUpdateEyeJumpSprintAndSights) {
    Player& p = on_ground(100.5f, 100.5f);
    local_player.id = 0;
    local_player.ammo_clip = 10;
    p.tool = TOOL_GUN;
    PhysicsLocalInput in{};
    in.tilt = 1.5707964f;

    // The held tool's eye lags behind vertical motion; starting to crouch lowers it too.
    p.velocity = {0, -0.5f, 0};
    const float eye = p.eye.y;
    EXPECT_FLOAT_EQ(local_player_update(DT, in).view_eye_y, eye + 0.2f);
    in.crouch = true;
    EXPECT_FLOAT_EQ(local_player_update(DT, in).view_eye_y, eye - 0.9f + 0.2f);
    in.crouch = false;
    EXPECT_FLOAT_EQ(local_player_update(DT, in).view_eye_y, eye + 0.2f);  // stood up again
    p.velocity = {0, 0, 0};

    // Jumping is asked for only from the ground.
    in.jump = true;
    p.airborne = 1;
    local_player_update(DT, in);
    EXPECT_FALSE(p.jump_requested);
    EXPECT_TRUE(p.input_keys & INPUT_JUMP);
    p.airborne = 0;
    local_player_update(DT, in);
    EXPECT_TRUE(p.jump_requested);
    in.jump = false;

    // Hold-to-aim: the sights follow the button, but not while sprinting or drawing.
    struct Case {
        bool hold, button, sprint, drawing, toggled;
        bool sights;
    } cases[] = {
        {true, true, false, false, false, true},  {true, false, false, false, true, false},
        {true, true, true, false, false, false},  {true, true, false, true, false, false},
        {false, false, false, false, true, true}, {false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        in.hold_down_sights = c.hold;
        in.secondary = c.button;
        in.sprint = c.sprint;
        p.tool_anim_active = c.drawing;
        p.weapon_input = c.toggled ? WEAPON_INPUT_SECONDARY : 0;
        g_now += 1;
        local_player_update(DT, in);
        EXPECT_EQ((p.weapon_input & WEAPON_INPUT_SECONDARY) != 0, c.sights)
            << c.hold << c.button << c.sprint << c.drawing << c.toggled;
        // Sprinting keeps the tool from being used: it counts as just switched.
        if (c.sprint) {
            EXPECT_EQ(p.tool_switched_at, g_now);
        }
    }
}

// The aim eases onto the camera direction at the same pace at any frame rate.
TEST_F(Physics, AimEasingIsFrameRateIndependent) {
    std::vector<float> x;
    for (int fps : {30, 60, 240}) {
        Player& p = on_ground(100.5f, 100.5f);
        local_player.id = 0;
        p.orientation = p.orientation_smooth = {1, 0, 0};
        PhysicsLocalInput in{};
        in.yaw = 0;  // along +z
        in.tilt = 1.5707964f;
        for (int i = 0; i < fps / 6; i++) local_player_update(1.0f / fps, in);
        x.push_back(p.orientation.x);
        EXPECT_NEAR(p.orientation.x * p.orientation.x + p.orientation.z * p.orientation.z, 1.0f, 1e-4);
    }
    // After 1/6 s, 0.7^10 of the old aim is left.
    const float left = std::pow(0.7f, 10.0f);
    for (float v : x) EXPECT_NEAR(v, left / std::sqrt(left * left + (1 - left) * (1 - left)), 1e-3);
}

TEST_F(Physics, EmptyGunSwitchesToBlocksThenSpade) {
    Player& p = place(100.5f, 100.5f, 57.76f);
    local_player.id = 0;
    local_player.ammo_clip = local_player.ammo_reserve = 0;
    local_player.blocks = 5;
    p.tool = TOOL_GUN;
    PhysicsLocalInput in{};
    in.tilt = 1.57f;
    local_player_update(DT, in);
    EXPECT_EQ(p.tool, TOOL_BLOCK);
    EXPECT_EQ(physics_previous_tool, TOOL_GUN);
    local_player.blocks = 0;
    local_player_update(DT, in);
    EXPECT_EQ(p.tool, TOOL_SPADE);
}

// Typing in the chat while crouched keeps the body crouched where it is: opening and
// closing the chat with the crouch key held, even looking down (no climbing out of the
// ground), never sinks the body.
TEST_F(Physics, ChatWhileCrouchedKeepsTheBodyOnTheGround) {
    Player& p = on_ground(100.5f, 100.5f);
    local_player.id = 0;
    PhysicsLocalInput in{};
    in.tilt = 3.0f;  // looking steeply down
    in.yaw = 1.5707964f;
    in.crouch = true;
    auto frames = [&](int n) {
        for (int i = 0; i < n; i++) {
            local_player_update(DT, in);
            g_now += DT;
            physics_tick();
        }
    };
    frames(30);
    const float y = p.pos.y;
    for (int cycle = 0; cycle < 3; cycle++) {
        in.chat_open = true;
        frames(30);
        EXPECT_EQ(p.input_keys, INPUT_CROUCH);
        in.chat_open = false;
        frames(30);
        EXPECT_NEAR(p.pos.y, y, 0.01f) << cycle;
    }
    // Released while typing, the key takes effect when the chat closes.
    in.chat_open = true;
    in.crouch = false;
    frames(10);
    in.chat_open = false;
    frames(1);
    EXPECT_FALSE(p.input_keys & INPUT_CROUCH);
    EXPECT_NEAR(p.pos.y, y + 0.9f, 0.01f);
}
