// links: frame wiring ping
// A demo played by the program's own frame in a real window (under Xvfb), wired as the
// program is: the world runs on the playback clock (held while paused, faster at a higher
// speed) while the watcher's free camera keeps flying on real time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "demo_playback_demos.h"
#include "frame.h"
#include "map.h"
#include "matrix.h"
#include "ping.h"
#include "player.h"
#include "window.h"
#include "wiring.h"

namespace {

bool started = false;

// The program's start-up in the run directory, once.
bool start_program() {
    static bool tried = false;
    if (tried) return started;
    tried = true;
    const char* run = getenv("CW_RUN_DIR");
    if (!run || chdir(run) != 0) return false;
    config_defaults();
    config_reload_text("[client]\nxres = 320\nyres = 240\nwindowed = 1\nvsync = 0\n");
    if (!window_open("demo frame test")) return false;
    settings.lan_search = LAN_SEARCH_THIS_MACHINE;  // the browser's LAN search stays on this machine
    wiring_start();
    atexit(ping_stop);  // as the program does at exit: its threads end before the process
    started = true;
    return true;
}

// The floor map; alice walks forward from 0.3 s on.
std::vector<uint8_t> walking_game() {
    map_store m;
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    std::vector<uint8_t> vxl;
    map_write_buffer(&m, &vxl);
    map_free(&m);
    DemoBuilder d(0);
    d.add_map(0.0, vxl, 0);
    d.add_player(0.1, 1, TEAM_2, "alice", {200, 256, 61});
    d.add_packet(0.3, PacketInputData{.player_id = 1, .keys = INPUT_FORWARD});
    d.add_packet(60.0, PacketChatMessage{.player_id = 1, .chat_type = CHAT_ALL, .text = "bye"});
    return d.bytes;
}

// Runs frames for `seconds` of real time.
// Runs frames for about `seconds`; returns the longest single frame, since a frame's step
// is the time since the previous frame began and so may reach back one frame.
double frames_for(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::duration<double>(seconds);
    double longest = 0;
    while (clock::now() < until) {
        const auto begin = clock::now();
        frame_run();
        longest = std::max(longest, std::chrono::duration<double>(clock::now() - begin).count());
    }
    return longest;
}

float distance(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

TEST(DemoPlaybackFrame, PausedTheWorldHoldsWhileTheWatcherFliesAndSpeedRunsItFaster) {
    if (!start_program()) {
        if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under tools/with-xvfb.sh)";
        FAIL() << "the program did not start (CW_RUN_DIR with the assets?)";
    }
    ASSERT_TRUE(demo_playback_start(walking_game(), "walk.demo", nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (demo_playback.time < 0.6 && std::chrono::steady_clock::now() < deadline) frame_run();
    ASSERT_GE(demo_playback.time, 0.6);
    ASSERT_TRUE(players[1].connected);

    // Paused: alice stops where she is, the watcher flies on.
    hud_demo.on_key(ACTION_DEMO_PAUSE, 1, 0, 0);
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 0;
    const Vec3 alice = players[1].pos;
    const float camera_x = camera_pos[0], camera_z = camera_pos[2];
    const double time = demo_playback.time;
    action_state[ACTION_MOVE_FORWARD] = 1;
    const double paused_longest = frames_for(0.3);
    action_state[ACTION_MOVE_FORWARD] = 0;
    EXPECT_EQ(demo_playback.time, time);
    EXPECT_LT(distance(players[1].pos, alice), 0.01f);
    EXPECT_GT(std::hypot(camera_pos[0] - camera_x, camera_pos[2] - camera_z), 1.0f);

    // Playing on at 4x: the demo clock runs four times the real one, and she walks on.
    hud_demo.on_key(ACTION_DEMO_PAUSE, 1, 0, 0);
    demo_playback_change_speed(2);
    const auto start = std::chrono::steady_clock::now();
    const double longest = std::max(paused_longest, frames_for(0.4));
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The frames' steps add up to the real time give or take one frame at either end, so
    // a loaded machine's long frames widen the bounds instead of failing the test.
    const double advanced = demo_playback.time - time;
    EXPECT_GE(advanced, 4.0 * (real - longest) - 1e-3);
    EXPECT_LE(advanced, 4.0 * (real + longest) + 1e-3);
    EXPECT_GT(distance(players[1].pos, alice), 1.0f);
    demo_playback_stop();
}

}  // namespace
