// links: frame wiring ping faultlink demo demo_playback
// The program's own frames on the development server through the fault-injecting relay
// when the link fails outright. A blackout of three seconds in the middle of a round on
// the bad link: frames keep coming, the HUD says "Connection interrupted" (read back from
// a screenshot), and once the link is back the client carries on with the server's map
// and players. The server killed in the middle of a round: within the time-out (10 s of
// silence) the client returns to the browser saying why, the demo it was recording is
// closed whole and plays back, and the screenshot and the map saved just before are whole
// on disk.
#include <lodepng.h>

#include "bad_link.h"
#include "demo.h"
#include "demo_playback/demo_playback.h"
#include "demo_recorder.h"
#include "hud/chat.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::string> files_in(const char* dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(std::string(dir) + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

// F5 now: the next frame's picture, written in the background as the key does it; the
// file it became.
std::string screenshot() {
    const std::vector<std::string> before = files_in("screenshots");
    window.screenshot_pending = true;
    frame_run();
    window_screenshots_finish();
    for (const std::string& f : files_in("screenshots"))
        if (std::find(before.begin(), before.end(), f) == before.end()) return f;
    return "";
}

// Strong red pixels in the band at the top centre where the stall line goes.
int stall_line_pixels(const std::string& png) {
    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    if (lodepng_decode32_file(&image, &w, &h, png.c_str()) != 0) return -1;
    const float sy = h / 600.0f;
    int red = 0;
    for (unsigned y = (unsigned)(h - 560 * sy); y < (unsigned)(h - 480 * sy); y++)
        for (unsigned x = w / 4; x < 3 * w / 4; x++) {
            const unsigned char* c = image + 4 * (size_t(y) * w + x);
            red += c[0] > 150 && c[1] < 90 && c[2] < 90;
        }
    free(image);
    return red;
}

TEST(BadLink, ABlackoutShowsTheStallKeepsDrawingAndThenCarriesOnInStep) {
    START_PROGRAM_OR_SKIP();
    BadLinkGame game(8, bad_link(), 11);
    if (game.server->pid < 0) GTEST_SKIP() << "devserver not built";
    ASSERT_NE(game.server->port, 0u) << "devserver did not start";
    ASSERT_NE(game.relay, nullptr);
    ASSERT_NO_FATAL_FAILURE(game.join());
    frames_until([] { return false; }, 4);
    // Under this much loss the server's datagrams still come many times a second.
    ASSERT_TRUE(frames_until([] { return network_seconds_stalled() < 0.3; }, 5));
    const std::string before = screenshot();
    ASSERT_FALSE(before.empty());
    EXPECT_LT(stall_line_pixels(before), 5) << "no stall line while the link works";

    faultlink_blackout(game.relay, 3.0);
    const auto dark = Clock::now();
    int frames = 0;
    double longest = 0;
    auto counted = [&](double seconds) {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            const auto begin = Clock::now();
            frame_run();
            longest = std::max(longest, since(begin));
            frames++;
        }
    };
    counted(1.6);
    EXPECT_GE(network_seconds_stalled(), 1.0);
    const std::string during = screenshot();
    EXPECT_GT(stall_line_pixels(during), 20) << "\"Connection interrupted\" on the HUD (" << during << ")";
    counted(3.0 - since(dark));
    ASSERT_FALSE(faultlink_blacked_out(game.relay));
    EXPECT_TRUE(network_is_connected()) << "three seconds are within the time-out";
    // At the frame cap of 60 a second; a loaded machine draws fewer, but a frozen picture
    // would draw none.
    EXPECT_GT(frames, 30) << "frames drawn during the blackout";
    EXPECT_LT(longest, 0.5) << "the longest frame during the blackout";

    const auto back = Clock::now();
    EXPECT_TRUE(frames_until([] { return network_seconds_stalled() < 0.5; }, 10)) << "the game flows again";
    const double heard_after = since(back);
    ASSERT_NO_FATAL_FAILURE(game.save_both());
    game.expect_client_as_server();
    printf("blackout of 3 s: %d frames drawn (longest %.0f ms), the server heard again %.2f s after the link came back, "
           "in step (map and players as the server's) %.2f s after\n",
           frames, longest * 1e3, heard_after, since(back));
}

TEST(BadLink, TheServerKilledEndsTheGameWithTheReasonAndLosesNothingOfTheSession) {
    START_PROGRAM_OR_SKIP();
    BadLinkGame game(4, {.loss = 0.02, .delay = 0.040, .jitter = 0.010}, 5);
    if (game.server->pid < 0) GTEST_SKIP() << "devserver not built";
    ASSERT_NE(game.server->port, 0u) << "devserver did not start";
    ASSERT_NE(game.relay, nullptr);
    settings.record_demos = 1;
    ASSERT_NO_FATAL_FAILURE(game.join());
    settings.record_demos = 0;
    ASSERT_TRUE(demo_recorder_state().recording);
    const std::string demo = demo_recorder_state().path;
    frames_until([] { return false; }, 3);

    // A map saved and a screenshot still being written when the server goes.
    const std::vector<std::string> shots_before = files_in("screenshots");
    ASSERT_TRUE(hud_save_map());
    window.screenshot_pending = true;
    frame_run();
    kill(game.server->pid, SIGKILL);
    const auto killed = Clock::now();
    ASSERT_TRUE(frames_until([] { return hud_active == &hud_serverlist; }, 60)) << "the client stayed in the game";
    const double noticed = since(killed);
    const std::string reason = chat_centre.text;
    EXPECT_STREQ(chat_centre.text, "Connection timed out");
    EXPECT_GT(chat_centre.until, clock_now()) << "and says so on the browser";
    EXPECT_FALSE(network_is_connected());
    EXPECT_FALSE(demo_recorder_state().recording) << "the recording ended with the game";

    demo_recorder_finish();
    window_screenshots_finish();
    demo_reader reader;
    std::string error;
    ASSERT_TRUE(demo_reader_load(reader, demo.c_str(), &error)) << error;
    EXPECT_FALSE(reader.truncated) << "the demo ends on a whole record";
    EXPECT_GT(reader.duration, 3.0);
    ASSERT_TRUE(demo_playback_open(demo.c_str()));
    demo_playback_seek(demo_playback.reader.duration);
    EXPECT_TRUE(demo_playback.ended);
    EXPECT_EQ(demo_playback.played, reader.records) << "every record plays";
    EXPECT_GT(map_transfer_status.maps_loaded, 0);
    demo_playback_stop();

    std::vector<std::string> shots;
    for (const std::string& f : files_in("screenshots"))
        if (std::find(shots_before.begin(), shots_before.end(), f) == shots_before.end()) shots.push_back(f);
    const std::vector<std::string> maps = files_in("vxl");
    EXPECT_EQ(shots.size(), 1u) << "the screenshot being written";
    for (const std::string& f : shots) {
        unsigned char* image = nullptr;
        unsigned w = 0, h = 0;
        EXPECT_EQ(lodepng_decode32_file(&image, &w, &h, f.c_str()), 0u) << f << " is a whole PNG";
        EXPECT_EQ(w, (unsigned)settings.xres);
        EXPECT_EQ(h, (unsigned)settings.yres);
        free(image);
    }
    EXPECT_GE(maps.size(), 1u);
    for (const std::string& f : maps) {
        size_t size = 0;
        char* bytes = file_try_load(f.c_str(), &size, NETWORK_MAX_MAP_BYTES);
        map_store m{};
        EXPECT_TRUE(bytes && map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, (uint8_t*)bytes, size)) << f << " is a whole map";
        map_free(&m);
        free(bytes);
    }
    printf("server killed: the client was back in the browser with \"%s\" %.1f s later; the demo of %.1f s "
           "(%zu records) played back whole\n",
           reason.c_str(), noticed, reader.duration, reader.records);
}

}  // namespace
