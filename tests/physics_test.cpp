// Movement physics against hand-worked values on small crafted maps.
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

float test_clock() { return g_now; }
void record_sound(const char* file, Vec3, bool) { g_sounds.push_back(file); }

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

void run(int ticks) {
    for (int i = 0; i < ticks; i++) {
        g_now += DT;
        physics_player_step(0);
    }
}

class Physics : public testing::Test {
protected:
    void SetUp() override {
        physics_clock = test_clock;
        physics_sound = record_sound;
        g_sounds.clear();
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

TEST_F(Physics, WalkingAccelerationDiagonalAndTerminalSpeed) {
    Player& p = place(100.5f, 100.5f, 57.76f, INPUT_FORWARD);
    run(30);  // settle on the ground first
    p.velocity = {0, 0, 0};
    run(1);
    // a = 1/60, ground drag 1 + 4/60: 15/960 exactly.
    EXPECT_FLOAT_EQ(p.velocity.x, 0.015625f);
    EXPECT_FLOAT_EQ(p.velocity.z, 0.0f);
    run(300);
    EXPECT_NEAR(p.velocity.x, 0.25f, 1e-4);  // v = (v + a) / (1 + 4 dt) converges to 15 a

    p.velocity = {0, 0, 0};
    p.input_keys = INPUT_FORWARD | INPUT_RIGHT;
    run(1);
    EXPECT_NEAR(p.velocity.x, 0.015625f * std::sqrt(0.5f), 1e-7);
    EXPECT_NEAR(p.velocity.z, 0.015625f * std::sqrt(0.5f), 1e-7);  // right of +x is map +y
}

TEST_F(Physics, ClimbsOneBlockStepButNotTwo) {
    crafted_map_box(105, 110, 90, 140, 59, 59);  // one block up from x = 105
    Player& p = place(103.0f, 100.5f, 57.76f, INPUT_FORWARD);
    run(30);
    float before = map_z(p);
    bool climbed = false;
    for (int i = 0; i < 120 && !climbed; i++) {
        run(1);
        climbed = p.last_climb_time == g_now;
    }
    ASSERT_TRUE(climbed);
    EXPECT_NEAR(map_z(p), before - 1.0f, 0.05f);
    EXPECT_GT(p.pos.x, 104.5f);
    // The eye eases up behind the body for a quarter second.
    EXPECT_NEAR(63.0f - p.eye.y - map_z(p), 0.25f * 4.0f, 1e-3);
    run(20);
    EXPECT_FLOAT_EQ(p.eye.y, p.pos.y);

    // A crouching or sprinting player, or a second block on top, stops at the wall.
    struct Case {
        uint8_t keys;
        bool second_block;
    } cases[] = {{INPUT_FORWARD | INPUT_CROUCH, false}, {INPUT_FORWARD | INPUT_SPRINT, false}, {INPUT_FORWARD, true}};
    for (const Case& c : cases) {
        SetUp();
        crafted_map_box(105, 110, 90, 140, 59, 59);
        if (c.second_block) crafted_map_box(105, 110, 90, 140, 58, 58);
        Player& q = place(103.0f, 100.5f, c.keys & INPUT_CROUCH ? 58.21f : 57.76f, c.keys);
        run(240);
        EXPECT_LT(q.pos.x, 104.56f) << int(c.keys);
        EXPECT_EQ(q.velocity.x, 0.0f);
    }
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

TEST_F(Physics, MapEdgeIsAWallNotAWrap) {
    crafted_map_reset();
    crafted_map_box(500, 511, 0, 20, 60, 62);
    crafted_map_box(0, 10, 0, 20, 60, 62);  // the far side, which a wrap would reach
    Player& p = place(508.0f, 10.5f, 57.76f, INPUT_FORWARD);
    run(300);
    EXPECT_LE(p.pos.x, 512.0f - 0.45f);
    EXPECT_GT(p.pos.x, 511.0f);
    EXPECT_EQ(p.velocity.x, 0.0f);
}

TEST_F(Physics, ZeroAimAndVerticalAimStayFinite) {
    Vec3 aims[] = {{0, 0, 0}, {0, 1, 0}, {0, -1, 0}, {NAN, 0, 0}};
    for (const Vec3& o : aims) {
        Player& p = place(100.5f, 100.5f, 57.76f, INPUT_FORWARD | INPUT_LEFT);
        p.orientation = o;
        run(60);
        EXPECT_TRUE(std::isfinite(p.pos.x) && std::isfinite(p.pos.y) && std::isfinite(p.pos.z));
        EXPECT_TRUE(std::isfinite(p.velocity.x) && std::isfinite(p.velocity.z));
    }
}

TEST_F(Physics, DeadBodyFallsAndBouncesToRest) {
    Player& p = place(100.5f, 100.5f, 50.0f);
    p.alive = 0;
    for (int i = 0; i < 600; i++) physics_tick();
    // Block z = 60 is the world cell [3, 4]: the body's lower face rests on y = 4.
    EXPECT_NEAR(p.pos.y, 4.075f, 0.05f);
    EXPECT_LT(std::fabs(p.velocity.y), 0.02f);
}

// Random keys, aims and positions over a crafted map never give a non-finite position
// or one outside the map.
TEST_F(Physics, RandomInputsKeepPositionsValid) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(-1, 1);
    crafted_map_box(100, 104, 100, 104, 50, 59);  // a tower
    crafted_map_box(0, 5, 0, 511, 55, 62);        // ground along the edge
    for (int round = 0; round < 40; round++) {
        Player& p = place(1 + (rng() % 5100) / 10.0f, 1 + (rng() % 5100) / 10.0f, 10.0f + rng() % 50);
        for (int tick = 0; tick < 600; tick++) {
            if (tick % 20 == 0) {
                p.input_keys = (uint8_t)rng();
                p.weapon_input = (uint8_t)rng();
                p.tool = rng() % 4;
                int kind = rng() % 8;
                p.orientation = kind == 0 ? Vec3{0, 0, 0} : kind == 1 ? Vec3{0, 1, 0} : Vec3{unit(rng), unit(rng), unit(rng)};
                p.jump_requested = rng() % 2;
            }
            g_now += DT;
            physics_player_step(0);
            ASSERT_TRUE(std::isfinite(p.pos.x) && std::isfinite(p.pos.y) && std::isfinite(p.pos.z));
            ASSERT_GE(p.pos.x, 0.0f);
            ASSERT_LT(p.pos.x, 512.0f);
            ASSERT_GE(p.pos.z, 0.0f);
            ASSERT_LT(p.pos.z, 512.0f);
            ASSERT_GT(p.pos.y, -1.0f);
            ASSERT_LT(p.pos.y, 80.0f);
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
