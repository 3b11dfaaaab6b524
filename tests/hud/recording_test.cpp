// links: chunk wiring
// The record key and "Record every game" seen by the player, in a real GL context (under
// Xvfb) against a scripted server on loopback: a red "REC" with the time shows left of
// the minimap while a demo is recorded and goes when the recording stops.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "camera.h"
#include "clock.h"
#include "config.h"
#include "demo_recorder.h"
#include "font.h"
#include "hud/chat.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network/script_server.h"
#include "player.h"
#include "texture.h"
#include "texture_gl_run.h"
#include "window.h"
#include "render.h"

namespace {

constexpr int W = 800, H = 600;

class Recording : public ::testing::Test {
protected:
    static run_dir_gl gl;
    static std::string dir;
    std::vector<uint8_t> frame;

    static void SetUpTestSuite() {
        gl.open(W, H, {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf", "png/target.png"});
        if (!gl.problem.empty()) return;
        config_defaults();
        font_init();
        texture_init();
        map_init();
        model_init();
        ASSERT_TRUE(network_init());
        wiring_subscribe();  // the record key's and the connection's listeners, as shipped
        // Demos go into a directory of the test's own, not the run directory.
        char tmpl[] = "/tmp/cw_rec_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    void SetUp() override {
        RUN_DIR_GL_REQUIRE(gl);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        font_set_window_height(H);
        player_init();
        chat_list = {};
        input_state = input_record{};
        memset(action_state, 0, sizeof action_state);
        camera_mode = CAMERA_FIRST_PERSON;
        settings.record_demos = 0;
    }
    void TearDown() override {
        network_disconnect();
        demo_recorder_finish();
        settings.record_demos = 0;
    }
    void draw() {
        glClear(GL_COLOR_BUFFER_BIT);
        render_2d_begin(W, H);  // the frame's 2D pass
        ingame_draw_ui(nullptr, 1, 1);
        frame.assign(size_t(W) * H * 4, 0);
        glFinish();
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    }
    // Red pixels in the corner left of the minimap, where REC goes.
    int red_left_of_minimap() const {
        int n = 0;
        for (int y = 560; y < 590; y++)
            for (int x = 520; x < 650; x++) {
                const uint8_t* p = &frame[(size_t(y) * W + x) * 4];
                n += p[0] > 150 && p[1] < 80 && p[2] < 80;
            }
        return n;
    }
    static void press_record() {
        // In-game keys act on release.
        input_on_key(ACTION_RECORD_DEMO, GLFW_PRESS, 0, GLFW_KEY_F8);
        input_on_key(ACTION_RECORD_DEMO, GLFW_RELEASE, 0, GLFW_KEY_F8);
    }
};
run_dir_gl Recording::gl;
std::string Recording::dir;

TEST_F(Recording, TheRecordKeyStartsAndStopsARecordingShownOnTheHud) {
    ScriptServer server;
    ASSERT_TRUE(server.host);
    server.start();
    ASSERT_TRUE(network_connect(server.address().c_str()));
    draw();
    EXPECT_EQ(red_left_of_minimap(), 0) << "not recording";
    press_record();
    ASSERT_TRUE(demo_recorder_state().recording);
    EXPECT_EQ(std::string(demo_recorder_state().path).rfind("demos/", 0), 0u) << demo_recorder_state().path;
    draw();
    EXPECT_GT(red_left_of_minimap(), 30) << "REC and its dot";
    press_record();
    EXPECT_FALSE(demo_recorder_state().recording);
    draw();
    EXPECT_EQ(red_left_of_minimap(), 0);
}

TEST_F(Recording, RecordEveryGameStartsAtTheConnectAndEndsWithIt) {
    settings.record_demos = 1;
    ScriptServer server;
    ASSERT_TRUE(server.host);
    server.start();
    ASSERT_TRUE(network_connect(server.address().c_str()));
    EXPECT_TRUE(demo_recorder_state().recording);
    draw();
    EXPECT_GT(red_left_of_minimap(), 30);
    network_disconnect();
    EXPECT_FALSE(demo_recorder_state().recording);
}

}  // namespace
