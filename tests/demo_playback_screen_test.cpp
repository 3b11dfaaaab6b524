// links: window
// The demo screen's 2D layer drawn into a real GL context (under Xvfb) with the run
// directory's fonts, read back as pixels: the playback line sits at the top centre, white
// while playing and yellow once the demo has ended, and Escape asks before leaving.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "clock.h"
#include "config.h"
#include "demo_playback/demo_playback.h"
#include "font.h"
#include "hud/chat.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "matrix.h"
#include "network/network.h"
#include "player.h"
#include "texture.h"
#include "texture_gl_run.h"
#include "window.h"
#include "render.h"

namespace {

constexpr int W = 800, H = 600;

struct Rgb {
    int r, g, b;
};
using Frame = std::vector<uint8_t>;

int count(const Frame& f, int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& is) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const uint8_t* p = &f[(y * W + x) * 4];
            n += is({p[0], p[1], p[2]});
        }
    return n;
}
bool white(Rgb c) { return c.r > 150 && c.g > 150 && c.b > 150; }
bool yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 100; }
bool red(Rgb c) { return c.r > 150 && c.g < 80 && c.b < 80; }

class DemoScreen : public ::testing::Test {
protected:
    static run_dir_gl gl;
    static void SetUpTestSuite() {
        gl.open(W, H, {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf", "png/white.png"});
        if (!gl.problem.empty()) return;
        config_defaults();
        config_reload_text("");
        font_init();
        font_set_window_height(H);
        texture_init();
        player_init();
    }
    void SetUp() override {
        RUN_DIR_GL_REQUIRE(gl);
        clock_set_source([] { return 100.0f; });
        chat_list = {};
        chat_centre = {};
        input_state = input_record{};
        map_transfer_status = {};
        camera_mode = CAMERA_SPECTATOR;
        demo_playback.reader.duration = 83;
        demo_playback.time = 21;
        demo_playback.speed = 2;
        demo_playback.paused = demo_playback.ended = false;
        hud_demo.enter();
    }
    // The demo screen's layer, or another one.
    static Frame drawn(void (*layer)(gui_context*, float, float) = nullptr) {
        gl.win.clear();
        glColor4f(1, 1, 1, 1);
        render_2d_begin(W, H);  // the frame's 2D pass
        (layer ? layer : hud_demo.draw_ui)(nullptr, 1, 1);
        Frame f(W * H * 4);
        glFinish();
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.data());
        return f;
    }
};
run_dir_gl DemoScreen::gl;

// The line's band: 16 high, its top 8 below the window's top.
int in_band(const Frame& f, int x0, int x1, const std::function<bool(Rgb)>& is) { return count(f, x0, H - 26, x1, H - 6, is); }

TEST_F(DemoScreen, ThePlaybackLineSitsAtTheTopCentreAndTurnsYellowAtTheEnd) {
    EXPECT_EQ(demo_playback_status(), "00:21 / 01:23  2x");
    Frame f = drawn();
    const int left = in_band(f, W / 2 - 150, W / 2, white), right = in_band(f, W / 2, W / 2 + 150, white);
    EXPECT_GT(left, 100);
    EXPECT_NEAR(left, right, (left + right) / 3) << "centred";
    EXPECT_EQ(in_band(f, 0, W / 2 - 160, white) + in_band(f, W / 2 + 160, W, white), 0);

    demo_playback.ended = true;
    demo_playback.time = 83;
    f = drawn();
    EXPECT_GT(in_band(f, W / 2 - 150, W / 2 + 150, yellow), 100) << "END OF DEMO";
    EXPECT_EQ(in_band(f, W / 2 - 150, W / 2 + 150, white), 0);
}

// Following a player, the spectating hint ("Click to switch players", yellow) reads below
// the playback line instead of under it; the game's own screen keeps it at the top edge.
TEST_F(DemoScreen, TheSpectatingHintSitsBelowThePlaybackLine) {
    local_player.id = 31;
    players[3] = Player{};
    players[3].connected = players[3].alive = true;
    players[3].team = 0;
    snprintf(players[3].name, sizeof players[3].name, "Deuce");
    camera_target = 3;
    camera_follow = 1;
    const auto hint = [](const Frame& f, int y0, int y1) { return count(f, W / 2 - 150, y0, W / 2 + 150, y1, yellow); };
    Frame f = drawn();
    EXPECT_EQ(hint(f, H - 30, H), 0) << "nothing yellow in or above the line";
    EXPECT_GT(hint(f, H - 52, H - 30), 100) << "the hint, just below the line";
    EXPECT_GT(in_band(f, W / 2 - 150, W / 2 + 150, white), 100) << "the line still reads";

    f = drawn(ingame_draw_ui);
    EXPECT_GT(hint(f, H - 22, H), 100) << "live spectating: at the top edge";
    camera_follow = 0;
}

TEST_F(DemoScreen, EscapeAsksBeforeLeavingAndNoKeepsWatching) {
    const auto prompt = [](const Frame& f) { return count(f, W / 2 - 250, H / 2, W / 2 + 250, H / 2 + 54, red); };
    EXPECT_EQ(prompt(drawn()), 0);
    hud_demo.on_key(ACTION_QUIT, 1, 0, 0);
    EXPECT_GT(prompt(drawn()), 300) << "LEAVE DEMO? Y/N";
    hud_demo.on_key(ACTION_NO, 1, 0, 0);
    EXPECT_EQ(prompt(drawn()), 0);
}

}  // namespace
