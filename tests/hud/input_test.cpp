// links: chunk wiring
// The in-game screen's input called the way the window calls it: mouse look, the wheel's
// tool cycle, hotkeys on a local map, and against a scripted server on loopback the team
// and weapon menus, the exit prompt, block colours, reload and volume with what was sent.
#include "clock.h"
#include "hud/input.h"

#include <cmath>
#include <string>
#include <vector>

#include "camera.h"
#include "config.h"
#include "hud/hud.h"
#include "matrix.h"
#include "network/script_server.h"
#include "physics.h"
#include "weapon.h"
#include "window.h"

namespace {

// The variable exists for its initialiser: it registers the environment before main runs, and
// GoogleTest then owns the object and deletes it.
const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

// Key ids of the bindings (config.cpp) and the window's key actions.
enum {
    K_SNEAK = ACTION_SNEAK,
    K_CROUCH = ACTION_CROUCH,
    K_UP = ACTION_COLOR_UP,
    K_DOWN = ACTION_COLOR_DOWN,
    K_LEFT = ACTION_COLOR_LEFT,
    K_RIGHT = ACTION_COLOR_RIGHT,
    K_ESCAPE = ACTION_QUIT,
    // The same action opens team chat when no exit prompt is up, so what it does depends on
    // input_state.exit_prompt.
    K_YES = ACTION_YES,
    K_NO = ACTION_NO,
    K_RELOAD = ACTION_RELOAD,
    K_SPADE = ACTION_TOOL_SPADE,
    K_BLOCK = ACTION_TOOL_BLOCK,
    K_GUN = ACTION_TOOL_GUN,
    K_GRENADE = ACTION_TOOL_GRENADE,
    K_CHAT = ACTION_CHAT_GLOBAL,
    K_F1 = ACTION_F1,
    K_TEAM = ACTION_CHANGE_TEAM,
    K_WEAPON = ACTION_CHANGE_WEAPON,
    K_ENTER = ACTION_ENTER,
    K_VOL_UP = ACTION_VOLUME_UP,
    K_VOL_DOWN = ACTION_VOLUME_DOWN,
    K_COMMAND = ACTION_CHAT_COMMAND,
    K_LAST_TOOL = ACTION_LAST_TOOL,
    // The choices are actions of their own, apart from the tool actions, although one number key
    // can deliver both.
    K_CHOICE_1 = ACTION_CHOICE_1,
    K_CHOICE_2 = ACTION_CHOICE_2,
    K_CHOICE_3 = ACTION_CHOICE_3,
};
constexpr int RELEASED = 0, PRESSED = 1;
constexpr int LEFT = 0, MIDDLE = 1, RIGHT = 2;
// Mouse buttons count the other way round from keys: 0 is down here, while 0 is a release for a
// key.
constexpr int BUTTON_DOWN = 0, BUTTON_UP = 1;

float clock_now = 100;
// Filled by the subscriptions made in reset_game, in the order the events arrive, so tests can
// compare whole sequences and notice a sound or message too many.
std::vector<std::string> sounds;
std::vector<std::pair<std::string, int>> announced;

// Sends only the release, because that is when the screen acts on a key. Tests that care about the
// press call input_on_key themselves.
void key(int id) { input_on_key(id, RELEASED, 0, 0); }

// Finds the exact text anywhere in the list; colour and order do not matter here.
bool was_announced(const std::string& text) {
    for (auto& a : announced)
        if (a.first == text) return true;
    return false;
}

Player& me() { return players[local_player.id]; }

// A player standing in first person with everything in stock.
void reset_game() {
    config_defaults();
    config_reload_text("");
    snprintf(settings.name, sizeof settings.name, "Tester");
    player_init();
    // Has to be set before me() is called below, which indexes players by this id. It is also the
    // 7 expected in the packets sent to the server.
    local_player.id = 7;
    local_player.in_game = false;
    local_player.ammo_clip = 10;
    local_player.ammo_reserve = 50;
    Player& p = me();
    p.connected = p.alive = 1;
    p.team = TEAM_1;
    p.weapon = WEAPON_RIFLE;
    p.tool = TOOL_GUN;
    // Differs from the gun in hand, so a test can tell whether a switch recorded the tool that was
    // left.
    physics_previous_tool = TOOL_SPADE;
    input_state = input_record{};
    weapon_local = WeaponLocal{};
    camera_mouse = {false, false};
    camera_mode = CAMERA_FIRST_PERSON;
    camera_yaw = 1;
    camera_tilt = 1.5f;
    camera_target = 0;
    camera_follow = 0;
    clock_now = 100;
    clock_set_source([] { return clock_now; });
    event_subscribe(player_sound, [](const char* file, Vec3, bool) { sounds.push_back(file); });
    event_subscribe(window_announced, [](const char* text, int colour) { announced.push_back({text, colour}); });
    // reset_game also runs between the rows of a table, so what earlier rows recorded has to go.
    sounds.clear();
    announced.clear();
    // The screen is made active by plain assignment and then entered directly, so the tests start
    // in game without going through hud_switch.
    hud_active = &hud_ingame;
    input_enter();
}

struct Offline : ::testing::Test {
    void SetUp() override {
        // The screen treats an unconnected game as a local map with its own small set of keys, so
        // a connection left open would change what these tests see. A failure here skips the test
        // body.
        ASSERT_FALSE(network_is_connected());
        reset_game();
    }
};

// Yaw falls by dx * 0.002 * sensitivity / 5 and tilt rises by the same factor times dy. At
// sensitivity 5, 100 pixels right and 50 down take yaw from 1 to 0.8 and tilt from 1.5 to 1.6;
// sights halve both steps.
TEST_F(Offline, MouseLookTurnsByTheFormulaClampsTiltAndWrapsYaw) {
    constexpr float ANY = -1;  // anywhere in [0, 6.283)
    struct Case {
        const char* what;
        int mode;
        uint8_t tool;
        bool sights;
        int inverty;
        float sensitivity;
        float yaw, tilt;  // before
        double dx, dy;
        float want_yaw, want_tilt;
    };
    const Case cases[] = {
        {"0.002 rad per pixel at 5", CAMERA_FIRST_PERSON, TOOL_GUN, false, 0, 5, 1, 1.5f, 100, 50, 0.8f, 1.6f},
        {"sensitivity 10 doubles it", CAMERA_FIRST_PERSON, TOOL_SPADE, false, 0, 10, 1, 1.5f, 100, 50, 0.6f, 1.7f},
        {"sights halve it", CAMERA_FIRST_PERSON, TOOL_GUN, true, 0, 5, 1, 1.5f, 100, 50, 0.9f, 1.55f},
        {"sights count in first person only", CAMERA_SPECTATOR, TOOL_GUN, true, 0, 5, 1, 1.5f, 100, 50, 0.8f, 1.6f},
        {"inverted y", CAMERA_FIRST_PERSON, TOOL_GUN, false, 1, 5, 1, 1.5f, 0, 50, 1, 1.4f},
        {"tilt stops at 3.14", CAMERA_FIRST_PERSON, TOOL_GUN, false, 0, 5, 1, 3.1f, 0, 500, 1, 3.14f},
        {"tilt stops at 0.005", CAMERA_FIRST_PERSON, TOOL_GUN, false, 0, 5, 1, 0.1f, 0, -500, 1, 0.005f},
        {"yaw below 0 wraps up", CAMERA_FIRST_PERSON, TOOL_GUN, false, 0, 5, 0.1f, 1.5f, 100, 0, 6.183f, 1.5f},
        {"yaw past a turn wraps down", CAMERA_FIRST_PERSON, TOOL_GUN, false, 0, 5, 6.2f, 1.5f, -100, 0, 0.117f, 1.5f},
        {"a huge jump still lands in range", CAMERA_FIRST_PERSON, TOOL_GUN, false, 0, 5000, 1, 1.5f, 1e6, 0, ANY, 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_game();
        camera_mode = c.mode;
        me().tool = c.tool;
        me().weapon_input = c.sights ? WEAPON_INPUT_SECONDARY : 0;
        settings.inverty = c.inverty;
        settings.mouse_sensitivity = c.sensitivity;
        camera_yaw = c.yaw;
        camera_tilt = c.tilt;
        input_on_cursor(200, 300);  // the reference point
        // The first motion only sets the point to measure from, but it may turn the camera itself,
        // so the starting angles are written again before the motion that counts.
        camera_yaw = c.yaw;
        camera_tilt = c.tilt;
        input_on_cursor(200 + c.dx, 300 + c.dy);
        // The huge jump turns by 2,000,000 radians, where rounding decides the result, so only the
        // range checked below applies to it. Adding or subtracting a single turn would not bring
        // it back in range.
        if (c.want_yaw != ANY) {
            EXPECT_NEAR(camera_yaw, c.want_yaw, 2e-3);
        }
        EXPECT_NEAR(camera_tilt, c.want_tilt, 1e-5);
        EXPECT_GE(camera_yaw, 0);
        EXPECT_LT(camera_yaw, 6.283f);
    }
}

TEST_F(Offline, MouseLookStandsStillBehindTheExitPromptWithoutAJumpAfterwards) {
    input_on_cursor(10, 10);
    camera_yaw = 1;
    camera_tilt = 1.5f;
    input_state.exit_prompt = true;
    input_on_cursor(400, 400);
    EXPECT_FLOAT_EQ(camera_yaw, 1);
    EXPECT_FLOAT_EQ(camera_tilt, 1.5f);
    input_state.exit_prompt = false;
    input_on_cursor(410, 400);  // measured from where the cursor stood behind the prompt
    // Ten pixels give 0.02 radians. Had the motion behind the prompt been dropped without moving
    // the reference point, this would be 400 pixels and a jump of 0.8.
    EXPECT_NEAR(camera_yaw, 1 - 0.02f, 1e-5);
}

// Down goes spade, block, gun, grenade and round again, skipping what is out of stock; up goes the
// other way. The gun counts as stocked with rounds in either the clip or the reserve, so with no
// blocks and one reserve round a turn down from the spade lands on the gun.
TEST_F(Offline, WheelCyclesToolsByWhatThePlayerHas) {
    struct Case {
        uint8_t tool;
        // Only the sign matters. The 2.5 below moves one step from block to spade; two steps would
        // have reached the grenade.
        double y;
        uint8_t blocks, clip, reserve, grenades;
        uint8_t want;
    };
    const uint8_t S = TOOL_SPADE, B = TOOL_BLOCK, G = TOOL_GUN, N = TOOL_GRENADE;
    const Case cases[] = {
        // scroll down
        {S, -1, 5, 1, 0, 1, B}, {S, -1, 0, 0, 1, 1, G}, {S, -1, 0, 0, 0, 1, N}, {S, -1, 0, 0, 0, 0, S},
        {B, -1, 5, 1, 0, 1, G}, {B, -1, 5, 0, 0, 1, N}, {B, -1, 5, 0, 0, 0, S},
        {G, -1, 5, 1, 1, 1, N}, {G, -1, 5, 1, 1, 0, S},
        {N, -1, 5, 1, 1, 1, S},
        // scroll up
        {S, 1, 5, 1, 1, 1, N},
        {S, 1, 5, 0, 0, 0, G},  // no grenades: the gun even without a round
        {B, 2.5, 5, 1, 1, 1, S},
        {G, 1, 5, 1, 1, 1, B}, {G, 1, 0, 1, 1, 1, S},
        {N, 1, 5, 0, 1, 1, G}, {N, 1, 5, 0, 0, 1, B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tool " << int(c.tool) << " y " << c.y << " blocks " << int(c.blocks)
                                          << " ammo " << int(c.clip) << "+" << int(c.reserve) << " grenades "
                                          << int(c.grenades));
        reset_game();
        me().tool = c.tool;
        local_player.blocks = c.blocks;
        local_player.ammo_clip = c.clip;
        local_player.ammo_reserve = c.reserve;
        local_player.grenades = c.grenades;
        input_on_scroll(c.y);
        EXPECT_EQ(me().tool, c.want);
    }
}

TEST_F(Offline, WheelSwitchStartsTimersAndRemembersTheToolOfTheFirstTurn) {
    me().tool = TOOL_GUN;
    // The button is held through the switch, so that the delay put on its next use can be seen in
    // primary_since.
    camera_mouse.primary = true;
    input_on_scroll(1);  // gun -> block
    EXPECT_EQ(me().tool, TOOL_BLOCK);
    EXPECT_EQ(physics_previous_tool, TOOL_GUN);
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/switch.wav"});
    EXPECT_FLOAT_EQ(me().tool_switched_at, clock_now);
    // The start of the press is moved 0.8 seconds into the future, so holding the button does not
    // use the new tool at once.
    EXPECT_FLOAT_EQ(me().primary_since, clock_now + 0.8f);
    EXPECT_FLOAT_EQ(weapon_local.tool_switch_time, clock_now);
    clock_now += 0.1f;
    input_on_scroll(1);  // block -> spade while the block is still being drawn
    EXPECT_EQ(me().tool, TOOL_SPADE);
    // Two quick turns count as one switch: 0.1 seconds after the first, the tool to go back to is
    // still the gun and not the block merely passed over. After another 0.5 seconds a turn records
    // its own tool again.
    EXPECT_EQ(physics_previous_tool, TOOL_GUN);
    clock_now += 0.5f;
    input_on_scroll(-1);  // spade -> block, a new switch
    EXPECT_EQ(physics_previous_tool, TOOL_SPADE);

    // Outside first person the wheel must leave the tool alone, even though the player is alive
    // and has other tools.
    for (int mode : {CAMERA_SPECTATOR, CAMERA_THIRD_PERSON, CAMERA_OVERVIEW}) {
        camera_mode = mode;
        input_on_scroll(1);
        EXPECT_EQ(me().tool, TOOL_BLOCK) << mode;
    }
    camera_mode = CAMERA_FIRST_PERSON;
    input_on_scroll(0);
    EXPECT_EQ(me().tool, TOOL_BLOCK);
}

TEST_F(Offline, LocalMapHasOnlyTheSneakCrouchAndOverviewKeys) {
    // Starts away from where the sneak key puts the player, so the move shows in both position and
    // eye.
    me().pos = me().eye = {10, 20, 30};
    key(K_SNEAK);
    EXPECT_FLOAT_EQ(me().pos.x, 256);
    EXPECT_FLOAT_EQ(me().pos.y, 63);
    EXPECT_FLOAT_EQ(me().eye.z, 256);
    key(K_CROUCH);
    EXPECT_EQ(me().alive, 0);
    key(K_CROUCH);
    EXPECT_EQ(me().alive, 1);
    input_on_key(K_F1, PRESSED, 0, 0);  // keys act on release
    EXPECT_EQ(camera_mode, CAMERA_FIRST_PERSON);
    key(K_F1);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);

    camera_mode = CAMERA_FIRST_PERSON;
    // A value away from both ends, so a change would not be hidden by the limit.
    settings.volume = 5;
    // Without a server these keys do nothing. Each one has its own check below: tool, exit prompt,
    // menu, volume and chat.
    for (int id : {K_SPADE, K_ESCAPE, K_TEAM, K_VOL_UP, K_CHAT}) key(id);
    EXPECT_EQ(me().tool, TOOL_GUN);
    EXPECT_FALSE(input_state.exit_prompt);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    EXPECT_EQ(settings.volume, 5);
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_OFF);
}

TEST_F(Offline, ClicksSetTheButtonsAndSwitchSpectatedPlayers) {
    input_on_click(0, 0, LEFT, BUTTON_DOWN, 0);
    input_on_click(0, 0, RIGHT, BUTTON_DOWN, 0);
    input_on_click(0, 0, MIDDLE, BUTTON_DOWN, 0);
    EXPECT_TRUE(camera_mouse.primary);
    EXPECT_TRUE(camera_mouse.secondary);
    EXPECT_TRUE(input_state.middle_button);
    EXPECT_TRUE(me().weapon_input & WEAPON_INPUT_SECONDARY);  // right press toggles the sights
    input_on_click(0, 0, LEFT, BUTTON_UP, 0);
    input_on_click(0, 0, RIGHT, BUTTON_UP, 0);
    input_on_click(0, 0, MIDDLE, BUTTON_UP, 0);
    EXPECT_FALSE(camera_mouse.primary || camera_mouse.secondary || input_state.middle_button);
    EXPECT_TRUE(me().weapon_input & WEAPON_INPUT_SECONDARY);  // a toggle, not a hold
    input_on_click(0, 0, RIGHT, BUTTON_DOWN, 0);
    EXPECT_FALSE(me().weapon_input & WEAPON_INPUT_SECONDARY);
    settings.hold_down_sights = 1;
    // With holding turned on, the press no longer flips the sights bit itself; it only sets the
    // button state.
    input_on_click(0, 0, RIGHT, BUTTON_DOWN, 0);
    EXPECT_FALSE(me().weapon_input & WEAPON_INPUT_SECONDARY);

    // Spectating team 0: slots 3, 9 and 200 are team mates, 5 is not.
    me().team = TEAM_1;
    for (int s : {3, 5, 9, 200}) {
        players[s].connected = players[s].alive = 1;
        players[s].team = s == 5 ? TEAM_2 : TEAM_1;
    }
    // The distances along x are all different, 9 at 1, 200 at 2, 3 at 10 and the player at 100, so
    // there is just one nearest team mate at each step.
    players[3].pos = {10, 0, 0};
    players[9].pos = {1, 0, 0};
    players[200].pos = {2, 0, 0};
    me().pos = {100, 0, 0};
    camera_pos[0] = camera_pos[1] = camera_pos[2] = 0;
    camera_mode = CAMERA_SPECTATOR;
    camera_target = 3;
    camera_distance = 4;
    // Right goes up through the slots and left goes down, both passing over slots that are empty
    // or on the other team. From 3 the next is 7, as 5 is on team 2. Switching also starts
    // following and resets the distance.
    input_on_click(0, 0, RIGHT, BUTTON_DOWN, 0);
    EXPECT_EQ(camera_target, 7);  // the local player is on the team too
    EXPECT_EQ(camera_follow, 1);
    EXPECT_FLOAT_EQ(camera_distance, 0);
    input_on_click(0, 0, LEFT, BUTTON_DOWN, 0);
    EXPECT_EQ(camera_target, 3);
    input_on_click(0, 0, LEFT, BUTTON_DOWN, 0);
    EXPECT_EQ(camera_target, 200);  // wraps below slot 0
    camera_mode = CAMERA_THIRD_PERSON;
    input_on_click(0, 0, MIDDLE, BUTTON_DOWN, 0);
    EXPECT_EQ(camera_target, 9);  // the nearest other than 200
    players[9].alive = 0;
    input_on_click(0, 0, MIDDLE, BUTTON_DOWN, 0);
    // With 9 dead, 200 at x = 2 is nearer than 3 at x = 10.
    EXPECT_EQ(camera_target, 200);
}

// --- Against a server ---

ScriptServer* server;

// One server and, as far as possible, one connection serve the whole suite. Each test starts with
// fresh game state and an empty list of received messages, so what sent() returns belongs to that
// test.
struct Online : ::testing::Test {
    static void SetUpTestSuite() {
        server = new ScriptServer;
        server->start();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // Needed after a test that leaves the server, such as the one answering yes on the exit
        // prompt; the others keep the connection.
        if (!network_is_connected()) {
            ASSERT_TRUE(network_connect(server->address().c_str()));
        }
        // Runs after connecting, so the known id and player state replace whatever joining has
        // written to them.
        reset_game();
        std::lock_guard<std::mutex> l(server->mutex);
        server->received.clear();
    }
    // Every message of this id the server got within a short wait (it waits for the first).
    static std::vector<Bytes> sent(uint8_t id, size_t at_least = 1, double wait = 3) {
        // Returns when enough messages have come or the wait is over, and the caller then judges
        // what is there. To show that nothing more was sent, ask for one more than expected with a
        // short wait.
        pump_until([&] { return server->count_with_id(id) >= (int)at_least; }, wait);
        std::vector<Bytes> out;
        std::lock_guard<std::mutex> l(server->mutex);
        for (const Bytes& b : server->received)
            if (!b.empty() && b[0] == id) out.push_back(b);
        return out;
    }
    // Leaves out the first byte, the message id, since packet_read wants only the body. EXPECT is
    // used because ASSERT cannot return from a function with a result; when reading fails, the
    // caller gets whatever is in t.
    template <class T>
    static T decoded(const Bytes& b) {
        T t{};
        EXPECT_TRUE(packet_read(std::span<const uint8_t>(b).subspan(1), &t));
        return t;
    }
};

TEST_F(Online, JoiningPicksTeamThenWeaponAndSendsExistingPlayer) {
    teams[0] = {"Blue", {0, 0, 255}};
    teams[1] = {"Green", {0, 255, 0}};
    me().tool = TOOL_BLOCK;
    memcpy(me().block_color, "\x10\x20\x30", 3);
    input_open_team_menu();
    EXPECT_EQ(input_state.menu, INPUT_MENU_TEAM);
    EXPECT_TRUE(was_announced("Choose team: 1 = Blue, 2 = Green, 3 = Spectator"));
    // Before joining, the team choice is only remembered and leads on to the weapon menu. Nothing
    // is sent until the weapon is chosen, and then both go out in one message.
    key(K_CHOICE_2);
    EXPECT_EQ(input_state.menu, INPUT_MENU_WEAPON);
    EXPECT_EQ(input_state.chosen_team, TEAM_2);
    EXPECT_TRUE(was_announced("Choose weapon: 1 = Rifle, 2 = SMG, 3 = Shotgun"));
    key(K_SPADE);  // the same key as a tool key: no tool while a menu is open
    EXPECT_EQ(me().tool, TOOL_BLOCK);
    key(K_CHOICE_3);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    auto joins = sent(PACKET_EXISTING_PLAYER);
    ASSERT_EQ(joins.size(), 1u);
    auto j = decoded<PacketExistingPlayer>(joins[0]);
    EXPECT_EQ(j.player_id, 7);
    EXPECT_EQ(j.team, TEAM_2);
    EXPECT_EQ(j.weapon, WEAPON_SHOTGUN);
    EXPECT_EQ(j.tool, TOOL_BLOCK);
    EXPECT_EQ(j.kills, 0u);
    // After decoding, the colour is in the same order as block_color, although the set colour
    // message has its bytes reversed on the wire.
    EXPECT_EQ(0, memcmp(j.color, "\x10\x20\x30", 3));
    EXPECT_STREQ(j.name, "Tester");
}

TEST_F(Online, SpectatingJoinsAtOnce) {
    input_open_team_menu();
    key(K_CHOICE_3);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    auto joins = sent(PACKET_EXISTING_PLAYER);
    ASSERT_EQ(joins.size(), 1u);
    auto j = decoded<PacketExistingPlayer>(joins[0]);
    EXPECT_EQ(j.team, TEAM_SPECTATOR);
    // No weapon is asked for, but the message still has a field for one: it holds the rifle, which
    // is also what reset_game gave the player.
    EXPECT_EQ(j.weapon, WEAPON_RIFLE);
}

TEST_F(Online, InGameMenusSendChangesAndTheirKeysCloseThem) {
    // Once in game a choice is sent at once as a change, and choosing a team no longer leads to
    // the weapon menu.
    local_player.in_game = true;
    key(K_TEAM);
    EXPECT_EQ(input_state.menu, INPUT_MENU_TEAM);
    key(K_TEAM);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    key(K_TEAM);
    key(K_CHOICE_1);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    key(K_WEAPON);
    EXPECT_EQ(input_state.menu, INPUT_MENU_WEAPON);
    key(K_CHOICE_2);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    key(K_CHOICE_3);  // no menu: nothing
    auto teams_sent = sent(PACKET_CHANGE_TEAM);
    auto weapons_sent = sent(PACKET_CHANGE_WEAPON);
    ASSERT_EQ(teams_sent.size(), 1u);
    ASSERT_EQ(weapons_sent.size(), 1u);
    // Message id, player id, then the team counted from 0; the weapon message has the same form,
    // with 1 for the SMG.
    EXPECT_EQ(teams_sent[0], bytes_of({PACKET_CHANGE_TEAM, 7, 0}));
    EXPECT_EQ(weapons_sent[0], bytes_of({PACKET_CHANGE_WEAPON, 7, 1}));
    // Half a second of waiting with nothing arriving shows that in-game changes do not send the
    // joining message again.
    EXPECT_TRUE(sent(PACKET_EXISTING_PLAYER, 1, 0.5).empty());
}

// The number keys reach the screen once as a menu choice, then as a tool key.
TEST_F(Online, AMenuChoiceDoesNotAlsoPickTheToolOfItsKey) {
    local_player.in_game = true;
    // Plays one physical key bound to two actions: the window reports the choice first, then the
    // tool, for the press and again for the release.
    auto both = [](int action) {
        input_on_key(K_CHOICE_2, action, 0, '2');
        input_on_key(K_BLOCK, action, 0, '2');
    };
    key(K_WEAPON);
    both(PRESSED);
    // The choice closes the menu before the tool action of the same release arrives. Checking only
    // whether a menu is open at that moment would therefore switch to the block.
    both(RELEASED);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    EXPECT_EQ(me().tool, TOOL_GUN);
    // A new press and release with no menu open works as a tool key again.
    both(PRESSED);
    both(RELEASED);
    EXPECT_EQ(me().tool, TOOL_BLOCK);
    EXPECT_EQ(sent(PACKET_CHANGE_WEAPON).size(), 1u);
}

TEST_F(Online, EscapeBeforeJoiningOpensThePromptOnceInGameItClosesTheMenu) {
    input_open_team_menu();
    key(K_ESCAPE);
    EXPECT_TRUE(input_state.exit_prompt);
    // The prompt opens on top of the team menu without closing it, so after answering no the
    // player can still join.
    EXPECT_EQ(input_state.menu, INPUT_MENU_TEAM);
    key(K_NO);
    EXPECT_FALSE(input_state.exit_prompt);

    local_player.in_game = true;
    // The team menu from before is still open, so this Escape is spent on closing it; only the
    // next one reaches the prompt.
    key(K_ESCAPE);
    EXPECT_FALSE(input_state.exit_prompt);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    key(K_ESCAPE);  // no menu: the prompt toggles
    EXPECT_TRUE(input_state.exit_prompt);
    key(K_ESCAPE);
    EXPECT_FALSE(input_state.exit_prompt);
    key(K_ESCAPE);
    input_enter();  // entering the screen again closes it
    EXPECT_FALSE(input_state.exit_prompt);
}

TEST_F(Online, YesOnTheExitPromptLeavesForTheServerBrowser) {
    local_player.in_game = true;
    key(K_YES);  // prompt closed: the yes key starts team chat
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_TEAM);
    key(K_ESCAPE);  // the chat takes it
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_OFF);
    key(K_ESCAPE);
    ASSERT_TRUE(input_state.exit_prompt);
    key(K_YES);
    // Answering yes drops the connection and switches to the browser. The next online test
    // connects again in its SetUp.
    EXPECT_FALSE(network_is_connected());
    EXPECT_FALSE(local_player.in_game);
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_FALSE(input_state.exit_prompt);
}

TEST_F(Online, ChatKeysStartTheLineAndTheLineTakesEveryKey) {
    struct Case {
        int key;
        int mode;
        const char* line;
    };
    for (const Case& c : {Case{K_CHAT, INPUT_CHAT_GLOBAL, ""}, Case{K_COMMAND, INPUT_CHAT_GLOBAL, "/"},
                          Case{K_YES, INPUT_CHAT_TEAM, ""}}) {
        key(c.key);
        EXPECT_EQ(input_state.chat_mode, c.mode);
        EXPECT_STREQ(input_state.chat_line, c.line);
        EXPECT_TRUE(input_chat_open());
        key(K_SPADE);  // typed, not a tool key
        EXPECT_EQ(me().tool, TOOL_GUN);
        // The press of Enter leaves the line open; the release ends it, like the other keys.
        input_on_key(K_ENTER, PRESSED, 0, 0);
        EXPECT_EQ(input_state.chat_mode, c.mode);
        key(K_ENTER);
        EXPECT_FALSE(input_chat_open());
    }
    static std::vector<int> typed;
    // While this hook is set, the open line hands it every key. Escape therefore does not close
    // the chat, and the mode checked at the end is still global. The key that opened the chat is
    // not passed on.
    input_chat_key = [](int id, int, int, int) { typed.push_back(id); };
    key(K_CHAT);
    key(K_ESCAPE);
    key(K_SPADE);
    input_chat_key = nullptr;
    EXPECT_EQ(typed, (std::vector<int>{K_ESCAPE, K_SPADE}));
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_GLOBAL);
}

TEST_F(Online, ColourKeysWalkThePaletteAndSendEveryColour) {
    me().tool = TOOL_BLOCK;
    memcpy(me().block_color, "\x01\x02\x03", 3);
    auto color_of = [](int column, int row) {
        // Palette values have red in the low byte and blue in bits 16 to 23, and this puts them in
        // the order of block_color.
        uint32_t v = weapon_palette_color(column, row);
        return std::vector<int>{int(v & 255), int(v >> 8 & 255), int(v >> 16 & 255)};
    };
    // One key press and the palette cell expected after it. At an edge the position stays put
    // instead of wrapping, as the second step up in row 0 and the third step right from column 5
    // show.
    struct Step {
        int key;
        int column, row;  // where the colour is afterwards
    };
    const Step steps[] = {
        {K_UP, 3, 0},  // not in the palette: grey (111, 111, 111), which is column 3 of row 0
        {K_UP, 3, 0},  {K_DOWN, 3, 1}, {K_RIGHT, 4, 1}, {K_RIGHT, 5, 1}, {K_RIGHT, 6, 1},
        {K_RIGHT, 7, 1}, {K_RIGHT, 7, 1}, {K_LEFT, 6, 1},
    };
    std::vector<Bytes> want;
    for (const Step& s : steps) {
        key(s.key);
        const uint8_t* c = me().block_color;
        EXPECT_EQ((std::vector<int>{c[0], c[1], c[2]}), color_of(s.column, s.row)) << s.key;
        // The wire has blue first. A message is expected for every press, even when the edge kept
        // the colour the same.
        want.push_back(bytes_of({PACKET_SET_COLOR, 7, c[2], c[1], c[0]}));
    }
    EXPECT_EQ(color_of(3, 0), (std::vector<int>{111, 111, 111}));
    // Starts from row 1, so six presses reach the last row, 7, and the seventh stays there.
    for (int r = 0; r < 7; r++) key(K_DOWN);
    EXPECT_EQ((std::vector<int>{me().block_color[0], me().block_color[1], me().block_color[2]}), color_of(6, 7));
    for (int r = 0; r < 7; r++) {
        Bytes b = bytes_of({PACKET_SET_COLOR, 7, 0, 0, 0});
        // After press r the row is r + 2, held at 7: 2 after the first, 7 after the sixth and
        // again after the seventh.
        uint32_t v = weapon_palette_color(6, std::min(r + 2, 7));
        b[2] = v >> 16 & 255, b[3] = v >> 8 & 255, b[4] = v & 255;
        want.push_back(b);
    }
    EXPECT_EQ(sent(PACKET_SET_COLOR, want.size()), want);

    me().tool = TOOL_GUN;  // only with the block in hand
    key(K_UP);
    EXPECT_EQ((std::vector<int>{me().block_color[0], me().block_color[1], me().block_color[2]}), color_of(6, 7));
}

TEST_F(Online, PickingAColourTakesTheBlockLookedAtOrTheFog) {
    me().tool = TOOL_BLOCK;
    // The map is shared, so changing it needs the write lock. The block is taken out again at the
    // end so that later tests find the map as it was; the checks between do not stop the test, so
    // that step is reached.
    map_lock_write();
    map_set_block(&g_map, 100, 120, 50, 0x112233);  // world height 13; red in bits 16-23
    map_unlock_write();
    // Fog is scaled by 255 and cut down, not rounded: 0.5 gives 127 and 0.25 gives 63.
    local_player.fog_color[0] = 0.5f;
    local_player.fog_color[1] = 0.25f;
    local_player.fog_color[2] = 1.0f;
    struct Case {
        const char* what;
        float x, y, z, tilt;
        std::vector<int> want;
    };
    // A tilt near 3.14 looks straight down and one near 0 straight up. At 1.7045 the view falls
    // about 0.134 for each block ahead, so it meets the floor after some 75 blocks from height 10
    // and 150 from height 20. The reach lies between the two.
    const Case cases[] = {
        {"the block below", 100.5f, 20, 120.5f, 3.14f, {0x11, 0x22, 0x33}},
        {"the floor beside it", 90.5f, 20, 120.5f, 3.14f, {0x67, 0x40, 0x28}},
        {"the sky", 100.5f, 20, 120.5f, 0.005f, {127, 63, 255}},
        {"the floor 75 blocks ahead", 100.5f, 10, 120.5f, 1.7045f, {0x67, 0x40, 0x28}},
        {"the floor 150 blocks ahead, beyond the reach", 100.5f, 20, 120.5f, 1.7045f, {127, 63, 255}},
    };
    std::vector<Bytes> want;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera_pos[0] = c.x, camera_pos[1] = c.y, camera_pos[2] = c.z;
        camera_tilt = c.tilt;
        key(22);  // cube_color_sample
        const uint8_t* got = me().block_color;
        EXPECT_EQ((std::vector<int>{got[0], got[1], got[2]}), c.want);
        // Built from the expected colour with blue first, so the order of the bytes on the wire is
        // checked as well.
        want.push_back(bytes_of({PACKET_SET_COLOR, 7, c.want[2], c.want[1], c.want[0]}));
    }
    EXPECT_EQ(sent(PACKET_SET_COLOR, want.size()), want);
    map_lock_write();
    map_remove_block(&g_map, 100, 120, 50);
    map_unlock_write();
}

TEST_F(Online, VolumeStopsAtItsEndsAndStillSaysSo) {
    // Static because the hook is a plain function pointer and its lambda cannot capture a local;
    // cleared so that a repeated run starts empty.
    static std::vector<int> gains;
    gains.clear();
    config_volume_hook = [](int v) { gains.push_back(v); };
    settings.volume = 9;
    for (int i = 0; i < 3; i++) key(K_VOL_UP);
    settings.volume = 1;
    for (int i = 0; i < 2; i++) key(K_VOL_DOWN);
    config_volume_hook = nullptr;
    // Three steps up from 9 and two down from 1: the hook runs on every press, also when the value
    // is already at 10 or 0.
    EXPECT_EQ(gains, (std::vector<int>{10, 10, 10, 0, 0}));
    std::vector<std::pair<std::string, int>> want = {
        {"Volume: 10", 0x0000FF}, {"Volume: 10", 0x0000FF}, {"Volume: 10", 0x0000FF},
        {"Volume: 0", 0x0000FF}, {"Volume: 0", 0x0000FF}};
    EXPECT_EQ(announced, want);
    EXPECT_EQ(settings.volume, 0);
}

TEST_F(Online, ReloadOnlyWhenItCanAddRoundsAndTellsTheServer) {
    struct Case {
        const char* what;
        uint8_t tool, weapon;
        bool reloading;
        uint8_t clip, reserve;
        bool starts;
    };
    // The clip sizes show in the limits: 6 is full for the shotgun, while 29 still leaves room in
    // the SMG. A weapon number that is not known must never start a reload.
    const Case cases[] = {
        {"rifle half empty", TOOL_GUN, WEAPON_RIFLE, false, 4, 50, true},
        {"smg with one round left in reserve", TOOL_GUN, WEAPON_SMG, false, 29, 1, true},
        {"full magazine", TOOL_GUN, WEAPON_SHOTGUN, false, 6, 48, false},
        {"no reserve", TOOL_GUN, WEAPON_RIFLE, false, 0, 0, false},
        {"already reloading", TOOL_GUN, WEAPON_RIFLE, true, 4, 50, false},
        {"spade in hand", TOOL_SPADE, WEAPON_RIFLE, false, 4, 50, false},
        {"unknown weapon", TOOL_GUN, 9, false, 4, 50, false},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sounds.clear();
        me().tool = c.tool;
        me().weapon = c.weapon;
        local_player.reloading = c.reloading;
        local_player.ammo_clip = c.clip;
        local_player.ammo_reserve = c.reserve;
        // Moves on for every row, so reload_started cannot match by keeping the time of an earlier
        // reload.
        clock_now += 1;
        key(K_RELOAD);
        // A refused reload leaves the flag as it was, so it stays true in the row that was already
        // reloading.
        EXPECT_EQ(local_player.reloading, c.starts || c.reloading);
        if (!c.starts) {
            EXPECT_TRUE(sounds.empty());
            continue;
        }
        EXPECT_FLOAT_EQ(local_player.reload_started, clock_now);
        EXPECT_EQ(sounds, std::vector<std::string>{c.weapon == WEAPON_RIFLE ? "wav/semireload.wav" : "wav/smgreload.wav"});
        // The received list is not cleared between rows, so the number to wait for grows with each
        // reload and the newest message is the last.
        auto r = sent(PACKET_WEAPON_RELOAD, ++expected);
        ASSERT_EQ((int)r.size(), expected);
        // Carries the clip and reserve as they are when the reload starts, before any round is
        // moved.
        EXPECT_EQ(r.back(), bytes_of({PACKET_WEAPON_RELOAD, 7, c.clip, c.reserve}));
    }
    // Asks for one more than expected, so that a message from one of the refused rows has time to
    // arrive and be counted.
    EXPECT_EQ((int)sent(PACKET_WEAPON_RELOAD, expected + 1, 0.5).size(), expected);
}

TEST_F(Online, ToolKeysAndLastToolNeedAnAliveFirstPersonPlayerWithoutMenu) {
    key(K_GRENADE);
    EXPECT_EQ(me().tool, TOOL_GRENADE);
    EXPECT_EQ(physics_previous_tool, TOOL_GUN);
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/switch.wav"});
    key(K_GRENADE);  // already held: nothing
    EXPECT_EQ(sounds.size(), 1u);
    // Swaps the held and the previous tool, so pressing it twice comes back to the grenade.
    key(K_LAST_TOOL);
    EXPECT_EQ(me().tool, TOOL_GUN);
    EXPECT_EQ(physics_previous_tool, TOOL_GRENADE);
    key(K_LAST_TOOL);
    EXPECT_EQ(me().tool, TOOL_GRENADE);

    struct Blocked {
        const char* what;
        void (*set)();
    };
    const Blocked blocked[] = {
        {"dead", [] { me().alive = 0; }},
        {"spectating", [] { camera_mode = CAMERA_SPECTATOR; }},
        {"menu open", [] { input_state.menu = INPUT_MENU_WEAPON; }},
    };
    for (const Blocked& b : blocked) {
        SCOPED_TRACE(b.what);
        reset_game();
        // Applied after reset_game, which would otherwise undo it.
        b.set();
        key(K_BLOCK);
        key(K_LAST_TOOL);
        // The previous tool is the spade and the other key asks for the block, so still holding
        // the gun shows that both keys were refused.
        EXPECT_EQ(me().tool, TOOL_GUN);
    }
}

TEST_F(Online, SneakTogglesFollowingOnlyWhileSpectating) {
    // In first person the key must not touch camera_follow; here, with a server, it also lacks the
    // move it makes on a local map.
    key(K_SNEAK);
    EXPECT_EQ(camera_follow, 0);
    for (int mode : {CAMERA_SPECTATOR, CAMERA_THIRD_PERSON}) {
        camera_mode = mode;
        key(K_SNEAK);
        EXPECT_EQ(camera_follow, 1);
        // The second press puts following back to 0, so the next mode starts from the same state.
        key(K_SNEAK);
        EXPECT_EQ(camera_follow, 0);
    }
}

}  // namespace
