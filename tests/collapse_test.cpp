#include "collapse.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "map.h"
#include "map_check.h"

namespace {

constexpr int W = 16, H = 16, D = 16;  // small world; game height = 15 - map z

std::atomic<int> blocks_changed{0};
int bounces = 0;
std::vector<std::array<float, 8>> particles;  // position, velocity, size, colour

struct Collapse : ::testing::Test {
    static void SetUpTestSuite() {
        collapse_init();
        collapse_start();
    }
    void SetUp() override {
        map_lock_write();
        map_free(&g_map);
        ASSERT_TRUE(map_create(&g_map, W, H, D, nullptr, 0));
        map_unlock_write();
        map_on_block_changed = [](int, int, int) { blocks_changed++; };
        collapse_hooks = {};
        collapse_hooks.bounce = [](const float*) { bounces++; };
        collapse_hooks.particle = [](const float* p, const float* v, float size, uint32_t color) {
            particles.push_back({p[0], p[1], p[2], std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0,
                                 0, size, (float)color});
        };
        bounces = 0;
        particles.clear();
    }
    void TearDown() override {
        map_on_block_changed = nullptr;
        // Let every group finish so the next test starts with an empty list.
        for (int i = 0; i < 100000 && falling_group_count(); i++) falling_group_update(1 / 60.f);
    }
    // Game coordinates, colour in the game's order (red bits 0-7).
    static void fill(int x0, int x1, int h0, int h1, int z0, int z1, uint32_t color) {
        for (int x = x0; x <= x1; x++)
            for (int h = h0; h <= h1; h++)
                for (int z = z0; z <= z1; z++) map_edit_block(x, h, z, color);
    }
    static bool solid(int x, int h, int z) { return map_is_solid(&g_map, x, z, D - 1 - h); }
    // Waits for the detector to hand over groups (bounded; the detector is a thread).
    static uint32_t wait_groups(uint32_t want) {
        for (int i = 0; i < 2000 && falling_group_count() < want; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            falling_group_update(0);
        }
        return falling_group_count();
    }
    // Waits until the detector has handled every request (bounded), then takes its groups.
    static void wait_idle() {
        for (int i = 0; i < 2000 && !collapse_idle(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(collapse_idle()) << "the detector did not finish";
        falling_group_update(0);
    }
};

// A pillar with a platform hanging from it by one bridge block.
void build_pillar_and_platform() {
    Collapse::fill(2, 2, 1, 5, 2, 2, 0x0000FF);
    Collapse::fill(3, 3, 5, 5, 2, 2, 0x00FF00);
    Collapse::fill(4, 6, 5, 5, 1, 3, 0x302010);
}

TEST_F(Collapse, CuttingTheBridgeDropsThePlatform) {
    build_pillar_and_platform();
    blocks_changed = 0;
    map_edit_block(3, 5, 2, MAP_EDIT_REMOVE);
    collapse_check_around(3, 5, 2);
    ASSERT_EQ(wait_groups(1), 1u);
    for (int x = 4; x <= 6; x++)
        for (int z = 1; z <= 3; z++) EXPECT_FALSE(solid(x, 5, z)) << x << "," << z;
    for (int h = 1; h <= 5; h++) EXPECT_TRUE(solid(2, h, 2));
    EXPECT_EQ(blocks_changed, 1 + 9);  // the bridge, then every block of the group
    EXPECT_EQ(map_check_invariant(&g_map, true), "");
    wait_idle();
    EXPECT_EQ(falling_group_count(), 1u);  // the pillar side found support: no second group
}

// Two neighbours of the removed block belong to one floating group: the first request
// takes the whole group, the second finds its block gone and is ignored.
TEST_F(Collapse, TwoRequestsIntoOneGroupMakeOneGroup) {
    fill(2, 2, 1, 5, 2, 2, 0x0000FF);
    fill(3, 3, 5, 5, 2, 2, 0x00FF00);
    fill(4, 4, 5, 5, 2, 3, 0x302010);
    fill(3, 3, 5, 5, 3, 3, 0x302010);
    map_edit_block(3, 5, 2, MAP_EDIT_REMOVE);
    collapse_check_around(3, 5, 2);  // (4, 5, 2) and (3, 5, 3): one L-shaped group
    wait_idle();
    ASSERT_EQ(falling_group_count(), 1u);
    for (auto [x, z] : {std::pair{4, 2}, {4, 3}, {3, 3}}) EXPECT_FALSE(solid(x, 5, z));
    EXPECT_TRUE(solid(2, 5, 2));
}

TEST_F(Collapse, DetectedGroupHasCentroidColoursAndShadedFaces) {
    fill(4, 6, 5, 5, 1, 3, 0x302010);
    fill(8, 8, 7, 7, 8, 8, 0x1E140A);  // a lone block: red 10, green 20, blue 30
    falling_group* platform = collapse_detect({5, 5, 2});
    ASSERT_TRUE(platform);
    EXPECT_EQ(platform->block_count, 9u);
    EXPECT_FLOAT_EQ(platform->pivot[0], 5.5f);
    EXPECT_FLOAT_EQ(platform->pivot[1], 5.5f);
    EXPECT_FLOAT_EQ(platform->pivot[2], 2.5f);
    EXPECT_FLOAT_EQ(platform->position[1], 5.5f);
    for (uint32_t i = 0; i < platform->block_count; i++) EXPECT_EQ(platform->voxels[i].color, 0x302010u);
    EXPECT_EQ(platform->mesh_data.quad_count, 9u + 9u + 12u);  // top, bottom, rim
    falling_group_free(platform);
    free(platform);

    falling_group* lone = collapse_detect({8, 7, 8});
    ASSERT_TRUE(lone);
    ASSERT_EQ(lone->mesh_data.quad_count, 6u);
    // Faces: below 0.5, above 1, z-1 0.7, z+1 0.6, x-1 0.9, x+1 0.8; products truncated.
    const uint32_t want[6][3] = {{5, 10, 15}, {10, 20, 30}, {6, 13, 20}, {6, 12, 18}, {8, 17, 26}, {8, 16, 24}};
    for (int q = 0; q < 6; q++)
        for (int v = 0; v < 4; v++)
            EXPECT_EQ(lone->mesh_data.colors[q * 4 + v], tesselator_rgba(want[q][0], want[q][1], want[q][2], 204))
                << "quad " << q;
    falling_group_free(lone);
    free(lone);
}

// An arch: removing a block under it leaves both legs standing and nothing else changes.
TEST_F(Collapse, SupportedRemovalChangesNothingElse) {
    fill(3, 3, 1, 4, 5, 5, 0x111111);
    fill(7, 7, 1, 4, 5, 5, 0x111111);
    fill(3, 7, 5, 5, 5, 5, 0x222222);
    fill(5, 5, 4, 4, 5, 5, 0x333333);  // a block hanging under the middle of the arch
    map_edit_block(5, 4, 5, MAP_EDIT_REMOVE);
    std::vector<uint8_t> before;
    map_write_buffer(&g_map, &before);
    blocks_changed = 0;
    for (collapse_request r : {collapse_request{5, 5, 5}, {4, 5, 5}, {3, 4, 5}, {7, 3, 5}})
        EXPECT_EQ(collapse_detect(r), nullptr);
    collapse_check_around(5, 4, 5);
    wait_idle();
    EXPECT_EQ(falling_group_count(), 0u);
    EXPECT_EQ(blocks_changed, 0);
    std::vector<uint8_t> after;
    map_write_buffer(&g_map, &after);
    EXPECT_EQ(before, after);
}

TEST_F(Collapse, IgnoresAirLowAndOffMapRequests) {
    fill(0, 0, 1, 1, 0, 0, 0x10);
    fill(15, 15, 6, 6, 15, 15, 0x10);  // floating, but only reachable by an on-map request
    for (collapse_request r : {collapse_request{5, 5, 5}, {0, 1, 0}, {0, 0, 0}, {-1, 6, 15}, {16, 6, 15},
                               {15, 6, 16}, {15, 6, -1}, {15, 99, 15}, {15, -3, 15}})
        EXPECT_EQ(collapse_detect(r), nullptr) << r.x << "," << r.height << "," << r.z;
    collapse_check_around(-5, 6, 15);
    collapse_check_around(15, 6, 40);
    wait_idle();
    EXPECT_EQ(falling_group_count(), 0u);
    EXPECT_TRUE(solid(15, 6, 15));
}

// A block hanging at the map edge, joined to a thick wall only across the edge: the fill
// does not wrap (peers compute groups the same way), so it falls; the wall voxels it
// covered across the edge become surface voxels and get colours.
TEST_F(Collapse, GroupAtTheMapEdgeFallsAndUncoversTheWallAcrossIt) {
    fill(W - 2, W - 1, 1, 6, 0, 4, 0x445566);
    fill(0, 0, 3, 4, 0, 2, 0x778899);
    ASSERT_EQ(map_get_color(&g_map, W - 1, 1, D - 1 - 3), MAP_DEFAULT_COLOR);  // interior
    ASSERT_EQ(map_check_invariant(&g_map, true), "");
    falling_group* g = collapse_detect({0, 3, 1});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->block_count, 6u);
    for (int h = 3; h <= 4; h++)
        for (int z = 0; z <= 2; z++) EXPECT_FALSE(solid(0, h, z));
    EXPECT_TRUE(solid(W - 1, 3, 1));
    EXPECT_EQ(map_check_invariant(&g_map, true), "");
    falling_group_free(g);
    free(g);
}

// The model matrix is translate x rotate about x x rotate about the height axis: a local
// point turns about the height axis first, then about x, then moves to the position.
TEST(FallingGroupMatrix, TurnsAboutHeightThenXThenTranslates) {
    falling_group g{};
    g.position[0] = 10;
    g.position[1] = 20;
    g.position[2] = 30;
    const struct {
        float ax, ay, in[3], out[3];
    } cases[] = {
        {0, 0, {1, 2, 3}, {11, 22, 33}},
        {90, 0, {0, 1, 0}, {10, 20, 31}},   // height axis to +z about x
        {0, 90, {0, 0, 1}, {11, 20, 30}},   // +z to +x about the height axis
        {90, 90, {1, 0, 0}, {10, 21, 30}},  // +x to -z, then -z to +height
        {-90, 90, {1, 0, 0}, {10, 19, 30}},
    };
    for (const auto& c : cases) {
        g.angles[0] = c.ax;
        g.angles[1] = c.ay;
        float m[16];
        falling_group_matrix(&g, m);
        for (int r = 0; r < 3; r++) {
            float v = m[r] * c.in[0] + m[4 + r] * c.in[1] + m[8 + r] * c.in[2] + m[12 + r];
            EXPECT_NEAR(v, c.out[r], 1e-5) << "angles " << c.ax << "," << c.ay << " row " << r;
        }
        EXPECT_FLOAT_EQ(m[15], 1);
    }
}

TEST_F(Collapse, FallingGroupBouncesThenShattersIntoTwoParticlesPerBlock) {
    fill(5, 5, 8, 8, 5, 5, 0x0A141E);
    fill(6, 6, 8, 8, 5, 5, 0x0A141E);
    collapse_check_around(5, 9, 5);  // as if a block above had been removed
    ASSERT_EQ(wait_groups(1), 1u);
    EXPECT_FALSE(solid(5, 8, 5));
    int steps = 0;
    while (falling_group_count() && steps < 20000) {
        falling_group_update(1 / 60.f);
        steps++;
    }
    EXPECT_EQ(falling_group_count(), 0u);
    EXPECT_GE(bounces, 2);
    ASSERT_EQ(particles.size(), 4u);
    for (const auto& p : particles) {
        EXPECT_NEAR(p[3], 2.5f, 1e-4);
        EXPECT_GE(p[6], 0.25f);
        EXPECT_LE(p[6], 0.4f);
        EXPECT_EQ((uint32_t)p[7], 0x0A141Eu);
        // It came to rest on the floor (height 0, the block from 0 to 1), not inside it.
        EXPECT_GT(p[1], 0.5f);
        EXPECT_LT(p[1], 3.0f);
        EXPECT_GT(p[0], 4.0f);
        EXPECT_LT(p[0], 8.0f);
    }
}

}  // namespace
