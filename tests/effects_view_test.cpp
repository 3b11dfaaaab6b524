// The effects drawn in a real (hidden) window, looking down -z at 16 pixels per block:
// particles, a grenade and a tracer show in their colours from one batch, particles beyond
// the render distance are left out, and blocks shot at darken by their damage (three
// quarters at full damage) until the block is gone or 10 s have passed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clock.h"
#include "config.h"
#include "crafted_map.h"
#include "effects.h"
#include "effects_view.h"
#include "matrix.h"
#include "mesh_buffer.h"
#include "tesselator_gl_window.h"
#include "weapon.h"

namespace {

constexpr int SIZE = 64;
constexpr float SCALE = 16;
float fake_now;

bool near(uint32_t got, int r, int g, int b, int tolerance = 3) {
    return std::abs((int)(got & 0xFF) - r) <= tolerance && std::abs((int)(got >> 8 & 0xFF) - g) <= tolerance &&
           std::abs((int)(got >> 16 & 0xFF) - b) <= tolerance;
}

class EffectsDraw : public testing::Test {
protected:
    gl_window win;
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
    // World (ox, oy, oz) at pixel (0, 0), depth 0.
    static void look_from(float ox, float oy, float oz) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glScalef(SCALE, SCALE, 1);
        glTranslatef(-ox, -oy, -oz);
    }
};

TEST_F(EffectsDraw, ParticlesGrenadesAndTracersShowInTheirColoursFromOneBatch) {
    look_from(0, 0, 0);
    particle_add({{1, 1, 0}, {0, 0, 0}, {0, 0, 0}, PARTICLE_CUBE, 0.4f, fake_now, 0x0000FF});  // red, 6.4 px
    grenade_add(0, 3, {3, 0.5f, 0}, {0, 0, 0});  // drawn a block up: 1.5 .. 1.8 high
    tracer_add(0, {0.25f, 3.03125f, 0}, {8, 0, 0});  // flies along x at pixel row 48
    particle_add({{200, 1, 0}, {0, 0, 0}, {0, 0, 0}, PARTICLE_CUBE, 0.4f, fake_now, 0xFFFFFF});  // too far
    settings.render_distance = 10;
    tesselator batch;
    tesselator_create(&batch, 0, TESSELATOR_VERTEX_FLOAT);
    effects_view_build(&batch);
    EXPECT_EQ(batch.quad_count, 6u + 6u + 4u) << "one cube, one grenade, two two-sided strips";
    tesselator_free(&batch);

    effects_view_draw();
    EXPECT_TRUE(near(win.pixel(16, 16), 255, 0, 0)) << std::hex << win.pixel(16, 16);
    EXPECT_EQ(win.pixel(22, 16) & 0xFFFFFF, 0u) << "the cube ends 3.2 pixels from its centre";
    EXPECT_TRUE(near(win.pixel(48, 26), 40, 70, 30)) << std::hex << win.pixel(48, 26);
    EXPECT_EQ(win.pixel(48, 20) & 0xFFFFFF, 0u) << "nothing below the grenade";
    EXPECT_TRUE(near(win.pixel(24, 48), 255, 220, 120)) << std::hex << win.pixel(24, 48);
    EXPECT_EQ(win.pixel(24, 51) & 0xFFFFFF, 0u) << "a thin streak";
    EXPECT_EQ(win.pixel(40, 48) & 0xFFFFFF, 0u) << "1.5 blocks long, ending at its head";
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
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        tesselator_draw(&white);
        tesselator_free(&white);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0, -100);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        effects_view_draw_block_damage();
        glDisable(GL_BLEND);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_DEPTH_TEST);
    };
    draw();
    const int half = 255 - effects_view_damage_alpha(50), full = 255 - effects_view_damage_alpha(100);
    EXPECT_EQ(effects_view_damage_alpha(100), 191);
    EXPECT_TRUE(near(win.pixel(40, 24), half, half, half)) << std::hex << win.pixel(40, 24);
    EXPECT_TRUE(near(win.pixel(40, 40), full, full, full)) << std::hex << win.pixel(40, 40);
    EXPECT_NEAR(half, 160, 1);
    EXPECT_NEAR(full, 64, 1) << "a quarter of the light is left at full damage";

    // The destroyed block loses its overlay and its entry; the other goes 10 s after its hit.
    map_remove_block(&g_map, 104, 100, 60);
    draw();
    EXPECT_EQ(weapon_block_damage_count(), 1);
    fake_now += 10.5f;
    draw();
    EXPECT_EQ(weapon_block_damage_count(), 0);
    EXPECT_TRUE(near(win.pixel(40, 24), 255, 255, 255)) << std::hex << win.pixel(40, 24);
}

}  // namespace
