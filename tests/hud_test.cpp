// links: wiring
#include "hud/hud.h"

#include <cstring>
#include <ctime>
#include <regex>

#include "camera.h"
#include "chunk.h"
#include "collapse.h"
#include "clock.h"
#include "disk_faults.h"
#include "file.h"
#include "hud/chat.h"
#include "hud/input.h"
#include "map.h"
#include "map_check.h"
#include "matrix.h"
#include "network/network.h"
#include "window_check.h"
#include "weapon.h"
#include "wiring.h"

namespace {

// Kept at namespace scope so that the captureless lambda given to clock_set_source can read it
// while the test moves it on.
float fake_clock;
std::vector<key_call> screen_keys;
std::vector<click_call> screen_clicks;
std::vector<double> screen_scrolls;
int enters;

// The callbacks capture nothing and write to the shared lists above, so two screens made here
// record into the same place. The click's position is dropped; only button, action and modifier
// are kept.
Hud recording_screen() {
    Hud h;
    h.enter = [] { enters++; };
    h.on_key = [](int id, int action, int ctrl, int raw) { screen_keys.push_back({id, action, ctrl, raw}); };
    h.on_click = [](double, double, int b, int a, int c) { screen_clicks.push_back({b, a, c}); };
    h.on_scroll = [](double y) { screen_scrolls.push_back(y); };
    return h;
}

// Call this before making a recording screen. The lists are emptied after hud_init, so nothing
// recorded during set-up or by an earlier test counts.
void start_screens() {
    window_check_record();
    chunk_init();  // a map the screens load is meshed as in the game
    hud_init();
    screen_keys.clear();
    screen_clicks.clear();
    screen_scrolls.clear();
    enters = 0;
}

TEST(HudSwitch, TurnsToggledViewsOffButKeepsHeldKeys) {
    REQUIRE_WINDOW();
    start_screens();
    EXPECT_EQ(hud_active, &hud_serverlist);
    // None of the keys is released here, so W is still held when the screen changes, while the
    // other three have only been toggled by their press.
    for (int key : {GLFW_KEY_F6, GLFW_KEY_M, GLFW_KEY_F12, GLFW_KEY_W}) window_check_key(key, GLFW_PRESS);
    for (int action : {ACTION_HIDE_HUD, ACTION_VIEW_MAP, ACTION_NETWORK_STATS, ACTION_MOVE_FORWARD}) ASSERT_EQ(action_state[action], 1) << action;

    Hud next = recording_screen();
    hud_switch(&next);
    EXPECT_EQ(hud_active, &next);
    EXPECT_EQ(enters, 1);
    for (int action : {ACTION_HIDE_HUD, ACTION_VIEW_MAP, ACTION_NETWORK_STATS}) EXPECT_EQ(action_state[action], 0) << action;
    EXPECT_EQ(action_state[ACTION_MOVE_FORWARD], 1);  // held movement is not a view
    // action_state is shared by all tests, so the held key is let go before this one ends.
    window_check_key(GLFW_KEY_W, GLFW_RELEASE);

    // A null screen is ignored: the active one stays.
    hud_switch(nullptr);
    EXPECT_EQ(hud_active, &next);
    // `next` is a local, so hud_active must point elsewhere before the test returns.
    hud_switch(&hud_serverlist);
}

TEST(HudInput, ActiveScreenGetsEveryBindingOfAKeyAndUnboundKeysAsZero) {
    REQUIRE_WINDOW();
    start_screens();
    Hud screen = recording_screen();
    hud_switch(&screen);
    window_check_key(GLFW_KEY_V, GLFW_PRESS);
    window_check_key(GLFW_KEY_K, GLFW_PRESS, GLFW_MOD_CONTROL);
    std::vector<key_call> expected;
    // The expected calls come from the binding list itself, in list order, so a key bound to
    // several actions yields one call for each.
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        auto* b = (const key_binding*)list_get(&config_keys, i);
        if (b->key == GLFW_KEY_V) expected.push_back({b->action, GLFW_PRESS, 0, GLFW_KEY_V});
    }
    // An unbound key still reaches the screen, with action 0. The 2 is GLFW_MOD_CONTROL passed
    // through as its bit, not reduced to 1.
    expected.push_back({0, GLFW_PRESS, 2, GLFW_KEY_K});
    EXPECT_EQ(screen_keys, expected);
    window_check_key(GLFW_KEY_V, GLFW_RELEASE);

    // GLFW has no getter for a callback, but setting one returns the previous one. It is put back
    // at once and then called directly, as GLFW would call it.
    GLFWmousebuttonfun click = glfwSetMouseButtonCallback(window.handle, nullptr);
    glfwSetMouseButtonCallback(window.handle, click);
    click(window.handle, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, GLFW_MOD_CONTROL);
    // GLFW's right button is 1 and its release is 0, yet the screen is given 2 and 1; the control
    // bit 2 arrives unchanged.
    EXPECT_EQ(screen_clicks, (std::vector<click_call>{{2, 1, 2}}));

    GLFWscrollfun scroll = glfwSetScrollCallback(window.handle, nullptr);
    glfwSetScrollCallback(window.handle, scroll);
    scroll(window.handle, 3.0, -1.5);
    // Only the vertical offset is handed on; the 3.0 is dropped.
    EXPECT_EQ(screen_scrolls, (std::vector<double>{-1.5}));
    hud_switch(&hud_serverlist);
}

TEST(HudStateData, ShowsTheMapFromAboveClearsTheCentreMessageAndOpensTheTeamChoice) {
    REQUIRE_WINDOW();
    start_screens();
    // Camera, menu and message start out different from what is expected, so values left by an
    // earlier test cannot make the checks pass.
    camera_mode = CAMERA_FIRST_PERSON;
    input_state.menu = INPUT_MENU_NONE;
    chat_show_centre("Connection timed out", 0xFF, 5);
    wiring_subscribe();
    event_raise(player_state_received);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
    // An end time no later than now means the message is no longer showing.
    EXPECT_LE(chat_centre.until, clock_now());
    EXPECT_EQ(input_state.menu, INPUT_MENU_TEAM);
    input_state.menu = INPUT_MENU_NONE;
}

TEST(HudLocalMap, OpensAMapFileInGameAndStaysOnTheBrowserWhenMissing) {
    REQUIRE_WINDOW();
    start_screens();
    map_init();
    map_lock_write();
    map_set_block(&g_map, 10, 20, 30, 0x112233);
    map_unlock_write();
    ASSERT_TRUE(map_save_file("vxl/local.vxl"));
    // The block is taken out again after saving, so finding it later proves that it came from the
    // file.
    map_lock_write();
    map_remove_block(&g_map, 10, 20, 30);
    map_unlock_write();

    EXPECT_FALSE(hud_open_local_map("vxl/missing.vxl"));
    EXPECT_EQ(hud_active, &hud_serverlist);

    ASSERT_TRUE(hud_open_local_map("vxl/local.vxl"));
    EXPECT_EQ(hud_active, &hud_ingame);
    EXPECT_TRUE(hud_active->shows_world);
    map_lock_read();
    // The mask leaves out the top byte, which is not part of the RGB colour.
    EXPECT_EQ(map_get_color(&g_map, 10, 20, 30) & 0xFFFFFF, 0x112233u);
    map_unlock_read();
    hud_switch(&hud_serverlist);
}

// Played without a server: the gun is loaded and stays in hand, a dig changes the map, and
// the map F9 saves holds the hole.
TEST(HudLocalMap, PlaysWithALoadedGunAndF9SavesTheEditedMap) {
    REQUIRE_WINDOW();
    start_screens();
    // The static runs this once per process. The comma operator calls collapse_init first and
    // keeps the result of network_init.
    static const bool network = (collapse_init(), network_init());  // removals queue for the detector
    ASSERT_TRUE(network);
    game_send = network_game_sender;  // as the program connects it
    map_init();
    map_lock_write();
    for (int h = 1; h <= 5; h++) map_set_block(&g_map, 300, 300, map_z_of(h), 0x445566);
    map_unlock_write();
    ASSERT_TRUE(map_save_file("vxl/column.vxl"));
    // Emptied so that the 10 and 50 below can only come from opening the map.
    local_player.ammo_clip = local_player.ammo_reserve = 0;  // spent in an earlier game

    ASSERT_TRUE(hud_open_local_map("vxl/column.vxl"));
    Player& me = players[local_player.id];
    EXPECT_EQ(local_player.ammo_clip, 10);
    EXPECT_EQ(local_player.ammo_reserve, 50);
    ASSERT_EQ(camera_mode, CAMERA_FIRST_PERSON);
    camera_update(1 / 60.0f);
    EXPECT_EQ(me.tool, TOOL_GUN) << "a loaded gun is not swapped for the block";

    // A dig from above the column: the first press swings, the dig lands a second later.
    float now = 100;
    clock_set_source([] { return fake_clock; });
    fake_clock = now;
    me.tool = TOOL_SPADE;
    // Last used ten seconds ago on the fake clock, so the first frame is free to swing.
    me.tool_used_at = now - 10;
    me.input_keys = 0;
    me.eye = me.pos = {300.5f, 6.4f, 300.5f};
    me.weapon_input = WEAPON_INPUT_SECONDARY;
    const WeaponView view = {{300.5f, 7.5f, 300.5f}, {0, -1, 0}, true, false};
    weapon_spade_frame(view);
    fake_clock = now + 1.1f;
    weapon_spade_frame(view);
    clock_set_source(nullptr);
    // Draws heights 1 to 6 from the bottom up, so the column starts as "#####.". Looking down, the
    // dig hits 5 and takes 4 and 6 with it; 6 was already empty, which leaves "###...".
    auto column = [](const map_store& m) {
        std::string heights;
        for (int h = 1; h <= 6; h++) heights += map_is_solid(&m, 300, 300, map_z_of(h)) ? '#' : '.';
        return heights;
    };
    map_lock_read();
    EXPECT_EQ(column(g_map), "###...") << "the dig takes the block hit and those above and below";
    map_unlock_read();

    recorded.announced.clear();
    window_check_key(GLFW_KEY_F9, GLFW_PRESS);
    window_check_key(GLFW_KEY_F9, GLFW_RELEASE);
    ASSERT_EQ(recorded.announced.size(), 1u);
    const std::string path = recorded.announced[0].substr(strlen("Saved map as "));
    map_store saved;
    ASSERT_TRUE(map_check_load(path.c_str(), &saved)) << path;
    EXPECT_EQ(column(saved), "###...") << "the saved map has the hole";
    map_free(&saved);
    hud_switch(&hud_serverlist);
}

TEST(MapSave, F9WritesVxlAndAnnouncesFailuresAsSuch) {
    REQUIRE_WINDOW();
    map_init();
    start_screens();
    // Taken before the key press, so the seconds in the file name cannot be lower.
    time_t before = time(nullptr);
    window_check_key(GLFW_KEY_F9, GLFW_PRESS);
    ASSERT_EQ(recorded.announced.size(), 1u);
    std::string line = recorded.announced[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(Saved map as (vxl/(\d+)(-\d+)?\.vxl))"))) << line;
    EXPECT_GE(std::stol(m[2]), (long)before);
    EXPECT_TRUE(file_exists(m[1].str().c_str()));

    // With the directory moved away the save has nowhere to write. It is moved back before the
    // checks, since later saves need it.
    ASSERT_EQ(rename("vxl", "vxl.away"), 0);
    EXPECT_FALSE(hud_save_map());
    ASSERT_EQ(rename("vxl.away", "vxl"), 0);
    ASSERT_EQ(recorded.announced.size(), 2u);
    EXPECT_EQ(recorded.announced[1].rfind("Could not save map as vxl/", 0), 0u) << recorded.announced[1];
}

// Maps saved earlier, also within this very second, are never replaced; a full or
// read-only disk is said once with the reason, and the next save works again.
TEST(MapSave, AFullOrReadOnlyDiskIsSaidOnceAndNoEarlierMapIsReplaced) {
    REQUIRE_WINDOW();
    map_init();
    start_screens();
    const long now = (long)time(nullptr);
    std::vector<std::string> earlier;
    // Names are taken for this second and the next two, so a save that starts slightly later still
    // meets an existing file. If now is 1000 and the save runs at 1001, 1001.vxl exists and the
    // name must get a suffix.
    for (long t = now; t <= now + 2; t++) {
        earlier.push_back("vxl/" + std::to_string(t) + ".vxl");
        ASSERT_TRUE(file_write_atomic(earlier.back().c_str(), "earlier", 7));
    }
    ASSERT_TRUE(hud_save_map());
    ASSERT_EQ(recorded.announced.size(), 1u);
    EXPECT_TRUE(std::regex_match(recorded.announced[0], std::regex(R"(Saved map as vxl/\d+-\d+\.vxl)")))
        << recorded.announced[0];
    const std::string saved = recorded.announced[0].substr(strlen("Saved map as "));

    for (const DiskFault& fault : disk_faults()) {
        SCOPED_TRACE(fault.disk);
        recorded.announced.clear();
        {
            // The fault lasts as long as this object, so the inner block ends it before the files
            // are read back.
            auto failing = fault.make("vxl");
            window_check_key(GLFW_KEY_F9, GLFW_PRESS);
            window_check_key(GLFW_KEY_F9, GLFW_RELEASE);
        }
        ASSERT_EQ(recorded.announced.size(), 1u);
        const std::string& said = recorded.announced[0];
        EXPECT_EQ(said.rfind("Could not save map as vxl/", 0), 0u) << said;
        // The reason has to be the very end of the announced line.
        EXPECT_EQ(said.substr(said.size() - strlen(fault.reason)), fault.reason) << said;
        for (const std::string& e : earlier) EXPECT_EQ(file_bytes(e), "earlier") << e;
        EXPECT_TRUE(file_exists(saved.c_str()));
    }
    EXPECT_TRUE(hud_save_map()) << "the next save works again";
    for (const std::string& e : earlier) remove(e.c_str());
    remove(saved.c_str());
}

}  // namespace
