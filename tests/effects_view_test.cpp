// links: window
// The effects drawn in a real (hidden) window, looking down -z at 32 pixels per block:
// cube particles show in their colours and shrinking sizes from one batch (those beyond
// the render distance left out), a grenade and a tracer as their models where they are
// (the tracer moving on), and blocks shot at darken by their damage (three quarters at
// full damage) until the block is gone or 10 s have passed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "clock.h"
#include "config.h"
#include "crafted_map.h"
#include "effects.h"
#include "effects_view.h"
#include "matrix.h"
#include "model.h"
#include "mesh_buffer.h"
#include "tesselator_gl_window.h"
#include "weapon.h"

namespace {

constexpr int SIZE = 128;
constexpr float SCALE = 32;
float fake_now;

bool near(uint32_t got, int r, int g, int b, int tolerance = 3) {
    return std::abs((int)(got & 0xFF) - r) <= tolerance && std::abs((int)(got >> 8 & 0xFF) - g) <= tolerance &&
           std::abs((int)(got >> 16 & 0xFF) - b) <= tolerance;
}

class EffectsDraw : public testing::Test {
protected:
    gl_window win;
    static void SetUpTestSuite() {
        const char* run = getenv("CW_RUN_DIR");
        if (run && chdir(run) == 0) model_init();
    }
    void SetUp() override {
        GL_WINDOW_OPEN(win, SIZE, SIZE);
        effects_view_init();
        crafted_map_reset();
        player_init();
        effects_clear();
        weapon_block_damage_clear();
        fake_now = 100;
        clock_set_source([] { return fake_now; });
        camera_pos[0] = camera_pos[1] = camera_pos[2] = 0;
        settings.render_distance = 128;
        win.clear();
    }
    void TearDown() override {
        clock_set_source(nullptr);
        effects_clear();
        weapon_block_damage_clear();
    }
    // World (ox, oy, oz) at pixel (0, 0), depth 0, as the view matrix.
    static void look_from(float ox, float oy, float oz) {
        matrix_identity(matrix_view);
        matrix_scale3(matrix_view, SCALE, SCALE, 1);
        matrix_translate(matrix_view, -ox, -oy, -oz);
        matrix_identity(matrix_model);
        matrix_upload();
    }
};

// Pixels of the window with any colour in x0..x1, y0..y1 (inclusive).
int lit_in(int x0, int y0, int x1, int y1) {
    std::vector<uint8_t> rgba(SIZE * SIZE * 4);
    glFinish();
    glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    int n = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const uint8_t* p = &rgba[(y * SIZE + x) * 4];
            n += (p[0] | p[1] | p[2]) != 0;
        }
    return n;
}
int lit_all() { return lit_in(0, 0, SIZE - 1, SIZE - 1); }

TEST_F(EffectsDraw, CubeParticlesShowFromOneBatchWithinTheRenderDistance) {
    look_from(0, 0, 0);
    particle_add({{1, 1, 0}, {0, 0, 0}, {0, 0, 0}, PARTICLE_CUBE, 0.4f, fake_now, 0x0000FF});  // red, 12.8 px
    particle_add({{1.5f, 2.5f, 0}, {0, 0, 0}, {0, 0, 0}, PARTICLE_CUBE, 0.2f, fake_now - 1, 0x00FF00});  // half gone
    particle_add({{200, 1, 0}, {0, 0, 0}, {0, 0, 0}, PARTICLE_CUBE, 0.4f, fake_now, 0xFFFFFF});  // too far across
    settings.render_distance = 10;
    tesselator batch;
    tesselator_create(&batch, 0, TESSELATOR_VERTEX_FLOAT);
    effects_view_build(&batch);
    EXPECT_EQ(batch.quad_count, 12u) << "two cubes in one batch";
    tesselator_free(&batch);

    effects_view_draw();
    EXPECT_TRUE(near(win.pixel(32, 32), 255, 0, 0)) << std::hex << win.pixel(32, 32);
    const int red = lit_in(20, 20, 44, 44), green = lit_in(40, 72, 56, 88);
    EXPECT_NEAR(red, 13 * 13, 30) << "0.4 blocks at 32 pixels per block";
    EXPECT_TRUE(near(win.pixel(48, 80), 0, 255, 0)) << std::hex << win.pixel(48, 80);
    EXPECT_NEAR(green, 3 * 3, 8) << "0.1 blocks: a size of 0.2 shrunk to half after a second";
    EXPECT_EQ(lit_all(), red + green);
}

TEST_F(EffectsDraw, GrenadesAndTracersShowAsTheirModelsWhereTheyAre) {
    ASSERT_GT(model_grenade.shape.voxel_count, 0);
    look_from(0, 0, 0);
    grenade_add(0, 3, {3, 0.5f, 0}, {0, 0, 0});
    for (int i = 0; i < 2; i++) effects_view_draw();  // a polygon model shows from its second draw
    const int grenade = lit_all();
    EXPECT_GT(grenade, 20);
    EXPECT_EQ(lit_in(72, 0, 120, SIZE - 1), grenade) << "within a block and a half across its x";

    effects_clear();
    win.clear();
    tracer_add(0, {0, 3, 0}, {8, 0, 0});  // starts at (2, 3, 0), along +x
    for (int i = 0; i < 2; i++) effects_view_draw();
    const int tracer = lit_all();
    EXPECT_GT(tracer, 10);
    EXPECT_EQ(lit_in(32, 88, 96, 104), tracer) << "a short streak along x at height 3";
    EXPECT_LT(lit_in(32, 88, 96, 104), 64 * 6);
    const uint32_t middle = win.pixel(64, 96);
    EXPECT_TRUE((middle & 0xFF) > (middle >> 8 & 0xFF) && (middle >> 8 & 0xFF) > (middle >> 16 & 0xFF))
        << "yellow, lit as the frame lights it: " << std::hex << middle;

    // A step of 1/256 s later it has flown on a block along its direction.
    fake_now += 1 / 256.f;
    tracer_update(1 / 256.f);
    win.clear();
    effects_view_draw();
    EXPECT_EQ(lit_in(0, 0, 80, SIZE - 1), 0);
    EXPECT_EQ(lit_in(81, 88, SIZE - 1, 104), tracer);
}

TEST_F(EffectsDraw, DamagedBlocksDarkenByTheirDamageUntilGoneOrForgotten) {
    // Two blocks in front of the local player's rifle: one shot (50) and two shots (100).
    map_set_block(&g_map, 104, 100, 61, 0x808080);  // world (104, 2, 100)
    map_set_block(&g_map, 104, 100, 60, 0x808080);  // world (104, 3, 100)
    local_player.id = 7;
    Player& p = players[7];
    p.connected = p.alive = 1;
    p.team = TEAM_1;
    p.weapon = WEAPON_RIFLE;
    p.tool = TOOL_GUN;
    p.orientation = {1, 0, 0};
    weapon_random_seed(1);
    p.eye = p.pos = {100.5f, 1.4f, 100.5f};  // shoots at height 2.5
    weapon_gun_shoot();
    p.eye = p.pos = {100.5f, 2.4f, 100.5f};  // and at 3.5
    weapon_gun_shoot();
    weapon_gun_shoot();
    ASSERT_EQ(weapon_block_damage_count(), 2);
    ASSERT_EQ(weapon_block_damage({104, 2, 100})->damage, 50);
    ASSERT_EQ(weapon_block_damage({104, 3, 100})->damage, 100);

    // White blocks, then the overlay pulled towards the eye as the frame does it.
    look_from(102, 1, 100.5f);
    auto draw = [&] {
        win.clear();
        tesselator white;
        tesselator_create(&white, 0, TESSELATOR_VERTEX_FLOAT);
        tesselator_set_color(&white, 0xFFFFFFFF);
        for (int h : {2, 3})
            for (int face = 0; face < 6; face++) tesselator_add_cube_face(&white, face, 104, (float)h, 100, 1);
        tesselator_draw(&white);
        tesselator_free(&white);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0, -100);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        effects_view_draw_block_damage();
        glDisable(GL_BLEND);
        glDisable(GL_POLYGON_OFFSET_FILL);
    };
    draw();
    const int half = 255 - effects_view_damage_alpha(50), full = 255 - effects_view_damage_alpha(100);
    EXPECT_EQ(effects_view_damage_alpha(100), 191);
    EXPECT_TRUE(near(win.pixel(80, 48), half, half, half)) << std::hex << win.pixel(80, 48);
    EXPECT_TRUE(near(win.pixel(80, 80), full, full, full)) << std::hex << win.pixel(80, 80);
    EXPECT_NEAR(half, 160, 1);
    EXPECT_NEAR(full, 64, 1) << "a quarter of the light is left at full damage";

    // The destroyed block loses its overlay and its entry; the other goes 10 s after its hit.
    map_remove_block(&g_map, 104, 100, 60);
    draw();
    EXPECT_EQ(weapon_block_damage_count(), 1);
    fake_now += 10.5f;
    draw();
    EXPECT_EQ(weapon_block_damage_count(), 0);
    EXPECT_TRUE(near(win.pixel(80, 48), 255, 255, 255)) << std::hex << win.pixel(80, 48);
}

}  // namespace
