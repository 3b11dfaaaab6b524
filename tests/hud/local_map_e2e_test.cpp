// A map opened from disk as a player plays it: the client program started with a map file,
// looked at only through its pixels and driven only through the X server's mouse and keys.
// The block cursor shows on the wall ahead, the gun shoots a block out of it, and the map
// F9 saves has the hole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "client_e2e.h"
#include "map.h"
#include "map_check.h"

namespace {

// The wall stands across the view the program starts with, a few blocks ahead of where
// the player lands (256, 256): one block thick, so a block shot out of it shows the sky.
constexpr int WALL_X = 259, WALL_Z0 = 246, WALL_Z1 = 266, WALL_TOP = 12;
constexpr uint32_t WALL = 0xDC8228, FLOOR = 0x288C28;

// The wall's orange, also on its faces turned from the light.
bool wall(e2e_rgb p) { return p.r > 50 && p.r > p.g + 15 && p.g > p.b + 10; }
bool white(e2e_rgb p) { return p.r > 215 && p.g > 215 && p.b > 215; }

int wall_blocks(const map_store& m) {
    int n = 0;
    for (int z = WALL_Z0; z <= WALL_Z1; z++)
        for (int h = 2; h <= WALL_TOP; h++) n += map_is_solid(&m, WALL_X, z, map_z_of(h));
    return n;
}

struct LocalMapE2e : ::testing::Test {
    std::string dir, map_path;
    e2e_client client;
    e2e_image last;

    void SetUp() override {
        char tmpl[] = "/tmp/cw_local_map_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        map_path = dir + "/wall.vxl";
        map_store m{};
        ASSERT_TRUE(map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0));
        for (int x = 0; x < MAP_WIDTH; x++)
            for (int z = 0; z < MAP_HEIGHT; z++) map_set_block(&m, x, z, map_z_of(1), FLOOR);
        for (int z = WALL_Z0; z <= WALL_Z1; z++)
            for (int h = 2; h <= WALL_TOP; h++) map_set_block(&m, WALL_X, z, map_z_of(h), WALL);
        ASSERT_GT(map_write(&m, map_path.c_str()), 0u);
        map_free(&m);

        e2e_client_options options;
        options.args = {map_path};
        ASSERT_TRUE(e2e_client_start(&client, options)) << e2e_client_log(&client);
        ASSERT_TRUE(e2e_client_wait_window(&client, 60)) << e2e_client_log(&client);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    testing::AssertionResult shows(const char* what, const std::function<bool(const e2e_image&)>& seen,
                                   double seconds = 30) {
        return e2e_client_shows(&client, std::string("local_map_") + what, seen, seconds, &last);
    }
    // A click where the captured pointer rests, so that the view stays; the press is seen
    // in one frame and the release in a later one.
    void click(int button) {
        e2e_client_button(&client, button, true);
        usleep(100 * 1000);
        e2e_client_button(&client, button, false);
    }
    // The wall around and below the crosshair (the shots land where it was before the
    // rifle's kick raised the view), left of where the gun is held.
    static int wall_at_crosshair(const e2e_image& im) {
        const int cx = im.width / 2, cy = im.height / 2;
        return e2e_count(im, {cx - 150, cy - 100, 210, 300}, wall);
    }
    // The cursor's outline on the wall: white edges above the crosshair (the white cross
    // itself and the minimap's grid in the corner left out).
    static int outline_above_crosshair(const e2e_image& im) {
        const int cx = im.width / 2, cy = im.height / 2;
        return e2e_count(im, {cx - 250, cy - 250, 500, 238}, white);
    }
};

TEST_F(LocalMapE2e, CursorShowsTheGunShootsAndF9SavesTheHole) {
    // The player falls from the top of the map: once landed, the picture stands still.
    e2e_image previous;
    ASSERT_TRUE(shows("landed", [&](const e2e_image& im) {
        int moved = 0;
        if (previous.width == im.width && previous.height == im.height)
            for (size_t i = 0; i < im.pixels.size(); i++) {
                const e2e_rgb a = im.pixels[i], b = previous.pixels[i];
                moved += a.r != b.r || a.g != b.g || a.b != b.b;
            }
        const bool still = previous.width > 0 && moved < im.width * im.height / 100;
        previous = im;
        return still && wall_at_crosshair(im) > 40000;
    }));
    const int whole_wall = wall_at_crosshair(last);
    EXPECT_LT(outline_above_crosshair(last), 20) << "no cursor while the gun is in hand";

    // The wheel turned up from the gun: the block tool, and its cursor on the wall.
    click(4);
    ASSERT_TRUE(shows("block_cursor", [](const e2e_image& im) { return outline_above_crosshair(im) > 150; }, 10));
    // And back down to the gun, which is loaded. Each shot kicks the view up a little: in
    // six shots some block is hit twice, which breaks it.
    click(5);
    ASSERT_TRUE(shows("gun_again", [](const e2e_image& im) { return outline_above_crosshair(im) < 20; }, 10));
    usleep(600 * 1000);  // the gun is drawn
    for (int shot = 0; shot < 6; shot++) {
        click(1);
        usleep(550 * 1000);  // the rifle's interval between shots
    }
    // A block at this distance is some 150 pixels across: a good part of the box now shows
    // what lies behind the wall.
    ASSERT_TRUE(shows("hole", [&](const e2e_image& im) { return wall_at_crosshair(im) < whole_wall - 5000; }, 10));

    e2e_client_key(&client, "F9");
    const std::regex line(R"(Saved map as (vxl/\d+\.vxl))");
    std::string log;
    std::smatch saved;
    ASSERT_TRUE(e2e_wait_until(
        [&] {
            log = e2e_client_log(&client);
            return std::regex_search(log, saved, line);
        },
        10))
        << log;
    const std::string path = client.run_dir + "/" + saved[1].str();
    map_store m;
    ASSERT_TRUE(map_check_load(path.c_str(), &m)) << path;
    const int blocks = wall_blocks(m);
    map_free(&m);
    const int whole = (WALL_Z1 - WALL_Z0 + 1) * (WALL_TOP - 1);
    EXPECT_LT(blocks, whole) << "the saved map has the blocks shot out";
    EXPECT_GE(blocks, whole - 3) << "and only those";
    EXPECT_EQ(e2e_client_close(&client), 0) << e2e_client_log(&client);
}

}  // namespace
