// Test helpers for the window: a private run directory, one real window per test program
// (under Xvfb), the default key bindings, and recorders for what the window hands upwards.
#pragma once
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config.h"
#include "window.h"

// Moves into a fresh temporary directory with a "screenshots" and "vxl" directory, loads
// a small windowed config and opens the window. Call from a test; it opens only once.
inline bool window_check_open() {
    static bool opened = false, tried = false;
    if (tried) return opened;
    tried = true;
    char dir[] = "/tmp/cw_window_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return false;
    static std::string made = dir;
    atexit([] { std::filesystem::remove_all(made); });
    mkdir("screenshots", 0755);
    mkdir("vxl", 0755);
    config_defaults();
    config_reload_text("[client]\nxres = 320\nyres = 240\nwindowed = 1\n");
    opened = window_open("window test");
    return opened;
}

#define REQUIRE_WINDOW() \
    if (!window_check_open()) FAIL() << "no window (is a display there?)"

struct key_call {
    int key_id, action, ctrl, raw_key;
    bool operator==(const key_call&) const = default;
};
struct click_call {
    int button, released, ctrl;
    bool operator==(const click_call&) const = default;
};

// What reached the hooks since the last reset.
struct window_recorder {
    std::vector<key_call> keys;
    std::vector<click_call> clicks;
    std::vector<std::pair<double, double>> cursors;
    std::vector<std::string> announced;
    bool chat_open = false;
};
inline window_recorder recorded;

inline void window_check_record() {
    recorded = {};
    window_hooks = {};
    window_hooks.key = [](int id, int action, int ctrl, int raw) { recorded.keys.push_back({id, action, ctrl, raw}); };
    window_hooks.click = [](double, double, int b, int r, int c) { recorded.clicks.push_back({b, r, c}); };
    window_hooks.cursor = [](double x, double y) { recorded.cursors.push_back({x, y}); };
    event_subscribe(window_announced, [](const char* text, int) { recorded.announced.push_back(text); });
    window_hooks.chat_open = [] { return recorded.chat_open; };
}

// The callbacks GLFW itself calls, fetched by swapping them out and back in.
inline GLFWkeyfun window_check_key_callback() {
    GLFWkeyfun cb = glfwSetKeyCallback(window.handle, nullptr);
    glfwSetKeyCallback(window.handle, cb);
    return cb;
}

inline void window_check_key(int key, int action, int mods = 0) {
    window_check_key_callback()(window.handle, key, 0, action, mods);
}
