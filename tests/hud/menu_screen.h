// The settings and controls screens drawn by the GUI kit into a real GL context (under
// Xvfb) and driven as the window drives them: cursor, clicks, typed characters and keys
// go through the hooks the screen router installs. Each test runs in an empty directory
// of its own holding a config.ini the screens save into.
#pragma once
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "clock.h"
#include "config.h"
#include "font.h"
#include "hud/chat.h"
#include "hud/controls.h"
#include "hud/gui.h"
#include "hud/hud.h"
#include "hud/settings.h"
#include "texture.h"
#include "texture_gl_run.h"
#include "window.h"
#include "render.h"

namespace menu_test {

constexpr int W = 800, H = 600;
// At 800 x 600: the "Main" window's content runs from x 105 for 590 pixels; below the
// tabs the first header is at y 30..51 and the rows under it follow 25 pixels apart.
constexpr int LEFT = 105, WIDTH = 590, HEADER_Y = 40, ROW0 = 55, ROW_STEP = 25;
constexpr int EDITOR_X0 = LEFT + int(0.65f * WIDTH) + 2, EDITOR_X1 = LEFT + int(0.95f * WIDTH) - 6;
inline int row_y(int i) { return ROW0 + ROW_STEP * i + 10; }

inline float clock_value = 100;

// The file each test starts from: [client] keys in an order of their own, a key nobody
// knows, a [controls] override and a section of the player's.
constexpr char START_FILE[] =
    "[client]\r\nvol = 7\r\nname = Tester\r\nmystery_key = keep me\r\nxres = 800\r\nyres = 600\r\n"
    "[controls]\r\njump = 0x20\r\n[mine]\r\nanswer = 42\r\n";

struct Rgb {
    int r, g, b;
};
using Frame = std::vector<uint8_t>;
struct Box {
    int x0, y0, x1, y1;  // window pixels from the top left, [x0, x1) x [y0, y1)
};

inline int count(const Frame& f, Box b, const std::function<bool(Rgb)>& is) {
    int n = 0;
    for (int y = std::max(0, b.y0); y < std::min(H, b.y1); y++)
        for (int x = std::max(0, b.x0); x < std::min(W, b.x1); x++) {
            const uint8_t* p = &f[((H - 1 - y) * W + x) * 4];
            n += is({p[0], p[1], p[2]});
        }
    return n;
}
inline bool red(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
inline bool orange(Rgb c) { return c.r > 200 && c.g > 120 && c.g < 200 && c.b < 60; }
inline bool yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 100; }

inline std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline void write_file(const char* path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class MenuScreen : public ::testing::Test {
protected:
    static inline run_dir_gl gl;
    static inline std::string run_dir;
    static void SetUpTestSuite() {
        gl.open(W, H, {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf", "png/ui/bg.png", "png/ui/box_check.png"});
        if (!gl.problem.empty()) return;
        char cwd[4096];
        run_dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
        config_defaults();
        font_init();
        font_set_window_height(H);
        texture_init();
    }
    char dir[64] = "/tmp/cw_menu_XXXXXX";
    void SetUp() override {
        RUN_DIR_GL_REQUIRE(gl);
        ASSERT_TRUE(mkdtemp(dir));
        ASSERT_EQ(chdir(dir), 0);
        write_file("config.ini", START_FILE);
        config_defaults();
        ASSERT_TRUE(config_reload_from("config.ini"));
        settings.xres = W;
        settings.yres = H;
        // Nothing answers here: the browser stays quiet while the tests pass through it.
        snprintf(settings.list_endpoint, sizeof settings.list_endpoint, "http://127.0.0.1:1");
        snprintf(settings.version_endpoint, sizeof settings.version_endpoint, "http://127.0.0.1:1");
        clock_set_source([] { return clock_value; });
        hud_init();
    }
    void TearDown() override {
        if (!gl.problem.empty()) return;
        if (chdir(run_dir.c_str()) != 0) ADD_FAILURE() << "back to the run directory";
        std::string rm = std::string("rm -rf ") + dir;
        if (system(rm.c_str()) != 0) ADD_FAILURE() << rm;
    }
    static Frame drawn() {
        gl.win.clear();
        glColor4f(1, 1, 1, 1);
        clock_value += 1.0f / 60;
        render_2d_begin(W, H);  // the frame's 2D pass
        hud_active->draw_ui(hud_active->gui, 1, 1);
        Frame f(W * H * 4);
        glFinish();
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.data());
        return f;
    }
    // A left click as the window delivers it: move, press in one frame, release in the next.
    static void click(int x, int y) {
        window_hooks.cursor(x, y);
        drawn();
        window_hooks.click(x, y, 0, 0, 0);
        drawn();
        window_hooks.click(x, y, 0, 1, 0);
        drawn();
    }
    // A drag of the left button from (x0, y) to (x1, y), a few pixels per frame.
    static void drag(int x0, int x1, int y) {
        window_hooks.cursor(x0, y);
        drawn();
        window_hooks.click(x0, y, 0, 0, 0);
        drawn();
        const int step = x1 > x0 ? 5 : -5;
        for (int x = x0; (step > 0 ? x < x1 : x > x1); x += step) {
            window_hooks.cursor(x, y);
            drawn();
        }
        window_hooks.cursor(x1, y);
        drawn();
        window_hooks.click(x1, y, 0, 1, 0);
        drawn();
    }
    // A key as the window delivers it: the global key handler (which feeds the GUI), then the screen, once per
    // binding of the key (or once with action 0 when it has none); action 1 press, 0 release.
    static void key(int glfw_key, int action) {
        std::vector<int> actions;
        for (uint32_t i = 0; i < list_size(&config_keys); i++) {
            auto* b = (const key_binding*)list_get(&config_keys, i);
            if (b->key == glfw_key) actions.push_back(b->action);
        }
        const int event = action == GLFW_PRESS ? KEY_PRESSED : KEY_RELEASED;
        for (int a : actions) {
            keys(a, event, 0);
            window_hooks.key(a, action, 0, glfw_key);
        }
        if (actions.empty()) window_hooks.key(0, action, 0, glfw_key);
        drawn();
    }
    static void tap(int glfw_key) {
        key(glfw_key, GLFW_PRESS);
        key(glfw_key, GLFW_RELEASE);
    }
    static void type(const char* text) {
        for (const char* p = text; *p; p++) window_hooks.character((unsigned char)*p);
        drawn();
    }
    // Width of a text in the GUI's font.
    static float text_w(const char* text) {
        ImGui::SetCurrentContext(hud_active->gui->imgui);
        return ImGui::CalcTextSize(text).x;
    }
    // Clicks the tab of that name (0 Servers, 1 Settings, 2 Controls).
    static void click_tab(int index) {
        const char* tabs[] = {"Servers", "Settings", "Controls"};
        drawn();  // a context just entered has drawn no frame: its font comes with the first
        float x = LEFT;
        for (int i = 0; i < index; i++) x += 1.5f * text_w(tabs[i]) + 4;
        click(int(x + 5), 15);
    }
};

}  // namespace menu_test
