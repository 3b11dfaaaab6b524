// links: window
// Falling groups drawn in a real (hidden) window: the translucent mesh shows only its
// nearest surface, placed by view x model, as a display list or a buffer object.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "collapse_view.h"

#include "collapse.h"
#include "config.h"
#include "map.h"
#include "mesh_buffer.h"
#include "tesselator_gl_window.h"

namespace {

constexpr int SIZE = 64;

class FallingGroupDraw : public testing::Test {
protected:
    gl_window win;

    static void SetUpTestSuite() {
        collapse_init();
        collapse_start();
    }
    void SetUp() override {
        GL_WINDOW_OPEN(win, SIZE, SIZE);
        tesselator_vbo_supported = 1;
        fresh_map();
    }
    void TearDown() override {
        finish_groups();
        settings.force_displaylist = 0;
    }
    static void fresh_map() {
        map_lock_write();
        map_free(&g_map);
        map_create(&g_map, 16, 16, 16, nullptr, 0);
        map_unlock_write();
    }
    // Lets every group land and shatter, which also deletes its GL mesh.
    static void finish_groups() {
        for (int i = 0; i < 100000 && falling_group_count(); i++) falling_group_update(1 / 60.f);
    }
    // One floating block at game (5, 8, 5), colour red 200, green 100, blue 50, handed to the
    // detector as if the block above had been removed; waits until it is a falling group.
    static bool drop_block() {
        map_edit_block(5, 8, 5, 0x3264C8);
        collapse_check_around(5, 9, 5);
        for (int i = 0; i < 2000 && falling_group_count() < 1; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            falling_group_update(0);  // no time passes: the group stays where it was found
        }
        return falling_group_count() == 1;
    }
};

TEST_F(FallingGroupDraw, NearestSurfaceOnlyThroughTheViewMatrix) {
    // The view looks down the height axis, 8 pixels per block, the block's centre
    // (5.5, 8.5, 5.5) at pixel (32, 32); its top face lies nearer than its bottom face.
    const float view[16] = {8, 0, 0, 0, 0, 0, 8, 0, 0, -8, 0, 0, -12, 76, -68, 1};
    for (int displaylist : {0, 1}) {
        SCOPED_TRACE(displaylist ? "display list" : "buffer object");
        fresh_map();
        settings.force_displaylist = displaylist;
        ASSERT_TRUE(drop_block());
        win.clear();
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        falling_groups_draw(view);
        settings.force_displaylist = !displaylist;  // the mesh keeps the kind it was made as
        falling_groups_draw(view);
        glDisable(GL_BLEND);
        // Only the top face (shade 1, alpha 204) blends over the black background, and it
        // does so once per draw: 0.8 of the colour, then 0.8 of it plus 0.2 of that.
        auto near = [](uint32_t got, int r, int g, int b) {
            return std::abs((int)(got & 0xFF) - r) <= 2 && std::abs((int)(got >> 8 & 0xFF) - g) <= 2 &&
                   std::abs((int)(got >> 16 & 0xFF) - b) <= 2;
        };
        const uint32_t centre = win.pixel(32, 32);
        EXPECT_TRUE(near(centre, 192, 96, 48)) << std::hex << centre;
        EXPECT_TRUE(near(win.pixel(29, 34), 192, 96, 48)) << std::hex << win.pixel(29, 34);
        EXPECT_EQ(win.pixel(26, 32) & 0xFFFFFF, 0u);  // beyond the block's 8 pixels
        EXPECT_EQ(win.pixel(32, 38) & 0xFFFFFF, 0u);
        finish_groups();
    }
}

}  // namespace
