// The in-game screen as a player meets it: the client program joins the development server
// (with bots on both teams) from the command line and is looked at only through its pixels
// and driven only through the X server's keys and mouse: the team choice with its labels and
// help, the gun choice with the guns' names, the player's own health and ammunition, and
// what a dead player sees while he waits to come back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "client_e2e.h"

namespace {

bool blue(e2e_rgb p) { return p.b > 180 && p.r < 80 && p.g < 80; }
bool green(e2e_rgb p) { return p.g > 180 && p.r < 80 && p.b < 80; }
bool red(e2e_rgb p) { return p.r > 190 && p.g < 70 && p.b < 70; }
bool white(e2e_rgb p) { return p.r > 230 && p.g > 230 && p.b > 230; }
bool yellow(e2e_rgb p) { return p.r > 200 && p.g > 200 && p.b < 100; }

struct IngameE2e : ::testing::Test {
    e2e_devserver server;
    e2e_client client;
    e2e_image last;

    void SetUp() override {
        ASSERT_TRUE(e2e_devserver_start(&server, {"--bots", "2", "--respawn", "8"})) << e2e_process_output(&server.process);
        e2e_client_options options;
        options.args = {"-" + server.address()};  // as the command line takes an address
        ASSERT_TRUE(e2e_client_start(&client, options)) << e2e_client_log(&client);
        ASSERT_TRUE(e2e_client_wait_window(&client, 60)) << e2e_client_log(&client);
    }
    testing::AssertionResult shows(const char* what, const std::function<bool(const e2e_image&)>& seen,
                                   double seconds = 30) {
        return e2e_client_shows(&client, std::string("ingame_") + what, seen, seconds, &last);
    }
};

// At 800 x 600, from the top: the team names stand over their scores at a quarter and
// three quarters of the width (the logo holds the middle third), the guns' names one row
// over their prompts, health and ammunition along the bottom.
TEST_F(IngameE2e, TeamAndGunChoicesNameWhatTheyOfferThenThePlayerSeesHisStatus) {
    ASSERT_TRUE(shows("team_menu", [](const e2e_image& im) {
        // The prompts ("Press 1 to join ...") and each team's name in its colour over its score.
        return e2e_count(im, {0, 520, 800, 30}, red) > 300 && e2e_count(im, {150, 88, 100, 26}, blue) > 20 &&
               e2e_count(im, {550, 88, 100, 26}, green) > 20;
    }));
    // The logo leaves the names alone: none of the second team's colour reaches under it.
    EXPECT_EQ(e2e_count(last, {280, 0, 240, 180}, green), 0);
    // "CONTROLS" in yellow, the help rows in white under it in the middle.
    EXPECT_GT(e2e_count(last, {300, 180, 200, 30}, yellow), 50);
    EXPECT_GT(e2e_count(last, {280, 210, 240, 300}, white), 1000);

    e2e_client_key(&client, "1");
    ASSERT_TRUE(shows("gun_menu", [](const e2e_image& im) {
        // "Rifle", "SMG", "Shotgun" in white over "Press N to select".
        for (int q = 1; q <= 3; q++)
            if (e2e_count(im, {200 * q - 45, 515, 90, 22}, white) < 30) return false;
        return e2e_count(im, {0, 538, 800, 25}, red) > 300;
    }));
    e2e_client_key(&client, "1");
    // In the world: health in white at the middle, the rifle's magazine and reserve in yellow.
    ASSERT_TRUE(shows("status", [](const e2e_image& im) {
        return e2e_count(im, {300, 547, 100, 53}, white) > 200 && e2e_count(im, {560, 547, 200, 53}, yellow) > 200;
    }));

    // A grenade held past its fuse: dead, the health reads 0 in red, the grenade counter
    // stays, and "INSERT COIN:n" counts down one row above them, not over them.
    e2e_client_key(&client, "4");
    ASSERT_TRUE(shows("grenade_in_hand", [](const e2e_image& im) {
        // "3" by the grenade picture where "10-50" stood.
        return e2e_count(im, {560, 547, 100, 53}, yellow) == 0 && e2e_count(im, {640, 547, 120, 53}, yellow) > 100;
    }));
    usleep(600 * 1000);  // a tool is ready 0.3 s after the switch; the pin is pulled after that
    e2e_client_button(&client, 1, true);
    usleep(3600 * 1000);  // held: the pin is out for longer than the fuse
    e2e_client_button(&client, 1, false);
    EXPECT_TRUE(shows("dead", [](const e2e_image& im) {
        return e2e_count(im, {150, 494, 500, 53}, red) > 300 && e2e_count(im, {340, 547, 60, 53}, red) > 100 &&
               e2e_count(im, {300, 547, 100, 53}, white) == 0 && e2e_count(im, {640, 547, 120, 53}, yellow) > 100 &&
               e2e_count(im, {440, 547, 200, 53}, red) == 0;
    }, 15));
    EXPECT_EQ(e2e_client_close(&client), 0) << e2e_client_log(&client);
}

}  // namespace
