// The local player's tool verbs on a crafted map with a recorder in place of the network:
// reload timing per gun, the draw timers of a switch, the colour pick, the block ray pick
// and the palette they step through.
#include "clock.h"
#include "weapon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "crafted_map.h"
#include "game_recorder.h"
#include "physics.h"

namespace {

// Read by the clock source that SetUp installs, so assigning to it moves the game clock at once;
// the unit is seconds.
float fake_now;
std::vector<std::string> sounds;

// Packs red into the lowest byte, the order weapon_palette_color returns; map_set_block colours in
// this file have red in bits 16-23 instead.
uint32_t rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }
Player& me() { return players[local_player.id]; }

// Table tests call SetUp again for each case without a TearDown between them. Their exact sound
// lists therefore also rely on a repeated subscription of record_sound not recording a sound
// twice.
class Weapon : public testing::Test {
protected:
    void SetUp() override {
        player_init();
        // me() indexes players by this id, so it has to be set before the first me() below.
        local_player.id = 7;
        me().connected = me().alive = 1;
        me().tool = TOOL_GUN;
        // Differs from the gun in hand, so a switch that fails to record the old tool shows up.
        physics_previous_tool = TOOL_SPADE;
        weapon_local = WeaponLocal{};
        fake_now = 100;
        clock_set_source([] { return fake_now; });
        event_subscribe(player_sound, record_sound);
        sounds.clear();
        game_recorder_connect();
        crafted_map_reset();
    }
    // The clock source, the subscription and game_send are global and outlive the fixture, so they
    // are undone here to keep them out of later tests.
    void TearDown() override {
        clock_set_source(nullptr);
        event_unsubscribe(player_sound, record_sound);
        game_send = {};
    }
    static void record_sound(const char* file, Vec3, bool) { sounds.push_back(file); }
};

}  // namespace

TEST(WeaponPalette, ShadesPerRow) {
    // Columns 0-3 raise the main channel by 64 from 31 to 223; columns 4-7 hold it at 255 and
    // raise the other two through the same four values.
    const uint32_t red_row[8] = {rgb(31, 0, 0),     rgb(95, 0, 0),     rgb(159, 0, 0),     rgb(223, 0, 0),
                                 rgb(255, 31, 31),  rgb(255, 95, 95),  rgb(255, 159, 159), rgb(255, 223, 223)};
    for (int c = 0; c < 8; c++) {
        EXPECT_EQ(weapon_palette_color(c, 1), red_row[c]) << c;
        int g = 15 + 32 * c;
        EXPECT_EQ(weapon_palette_color(c, 0), rgb(g, g, g)) << c;
    }
    EXPECT_EQ(weapon_palette_color(7, 0), rgb(239, 239, 239));
    EXPECT_EQ(weapon_palette_color(4, 6), rgb(31, 31, 255));
    // Row 2 has green at half of red, rounded down: 31 / 2 gives 15.
    EXPECT_EQ(weapon_palette_color(0, 2), rgb(31, 15, 0));
}

TEST_F(Weapon, ReloadFillsTheMagazineByEachGunsTiming) {
    struct Case {
        const char* what;
        uint8_t weapon, clip, reserve;
        float at;  // seconds after the start when the reload is done
        uint8_t want_clip, want_reserve;
        std::vector<std::string> want_sounds;  // after the reload sound of the start
    };
    // The rounds moved are the smaller of the room and the reserve. The rifle has room for 3 but
    // only 2 in reserve, giving 9 and 0; the SMG takes 27, leaving 120 - 27 = 93. The shotgun
    // needs 3 shells at 0.5 s each, so 1.5 s, and its last shell sounds the cock in place of the
    // shell sound.
    const Case cases[] = {
        {"rifle 7 + 2: both rounds after 2.5 s", WEAPON_RIFLE, 7, 2, 2.5f, 9, 0, {}},
        {"smg: a whole magazine after 2.5 s", WEAPON_SMG, 3, 120, 2.5f, 30, 93, {}},
        {"shotgun from 3: a shell every 0.5 s up to 6", WEAPON_SHOTGUN, 3, 48, 1.5f, 6, 45,
         {"wav/shotgunreload.wav", "wav/shotgunreload.wav", "wav/cock.wav"}},
        {"shotgun with one shell left in reserve", WEAPON_SHOTGUN, 3, 1, 0.5f, 4, 0, {"wav/cock.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        me().weapon = c.weapon;
        local_player.ammo_clip = c.clip;
        local_player.ammo_reserve = c.reserve;
        ASSERT_TRUE(weapon_reload());
        // The server gets the counts from before the reload, for example "reload 7 7 2" for the
        // rifle case.
        EXPECT_EQ(game_sent, std::vector<std::string>{"reload 7 " + std::to_string(c.clip) + " " + std::to_string(c.reserve)});
        sounds.clear();
        // The limit of 50 frames (5 s) stops the loop if a reload never ends; the elapsed time
        // check then fails.
        const float start = fake_now;
        // Frames of 0.1 s; the gun stays drawn, so it cannot fire while reloading.
        for (int frame = 1; local_player.reloading && frame <= 50; frame++) {
            // Computed from the start rather than added up, so rounding errors do not build up
            // over the frames.
            fake_now = start + frame * 0.1f;
            weapon_reload_update();
            if (local_player.reloading) {
                EXPECT_FLOAT_EQ(me().tool_switched_at, fake_now);
                EXPECT_EQ(me().tool_anim_active, 1);
            }
        }
        // The loop leaves fake_now at the frame that ended the reload. The tolerance is far below
        // the 0.1 s frame, so ending one frame early or late fails.
        EXPECT_NEAR(fake_now - start, c.at, 0.01f);
        EXPECT_EQ(local_player.ammo_clip, c.want_clip);
        EXPECT_EQ(local_player.ammo_reserve, c.want_reserve);
        EXPECT_EQ(sounds, c.want_sounds);
    }
}

TEST_F(Weapon, ReloadStartsOnlyWithRoomAndRoundsAndTellsTheServerOnce) {
    me().weapon = WEAPON_RIFLE;
    local_player.ammo_clip = 10;
    local_player.ammo_reserve = 50;
    EXPECT_FALSE(weapon_reload());  // full
    local_player.ammo_clip = 4;
    EXPECT_TRUE(weapon_reload());
    EXPECT_FALSE(weapon_reload());  // already under way
    // Three calls, one message: the two refused calls send nothing and play nothing.
    EXPECT_EQ(game_sent, std::vector<std::string>{"reload 7 4 50"});
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/semireload.wav"});
}

TEST_F(Weapon, SwitchDrawsTheToolForItsTimeAndPushesHeldButtons) {
    struct Case {
        const char* what;
        bool primary, secondary;
    };
    for (const Case& c : {Case{"no button held", false, false}, Case{"trigger held", true, false},
                          Case{"both held", true, true}}) {
        SCOPED_TRACE(c.what);
        SetUp();
        // An old time that a switch must leave alone for a button that is not held; a held one
        // moves to 100 + 0.8.
        me().primary_since = me().secondary_since = 50;
        ASSERT_TRUE(weapon_switch_tool(TOOL_BLOCK, c.primary, c.secondary));
        EXPECT_EQ(me().tool, TOOL_BLOCK);
        EXPECT_EQ(physics_previous_tool, TOOL_GUN);
        EXPECT_FLOAT_EQ(me().tool_switched_at, 100);
        EXPECT_FLOAT_EQ(me().tool_anim_start, 100);
        EXPECT_EQ(me().tool_anim_active, 1);
        EXPECT_FLOAT_EQ(me().tool_used_at, 100.3f);  // ready 0.3 s later
        EXPECT_FLOAT_EQ(me().primary_since, c.primary ? 100.8f : 50);
        EXPECT_FLOAT_EQ(me().secondary_since, c.secondary ? 100.8f : 50);
        EXPECT_EQ(sounds, std::vector<std::string>{"wav/switch.wav"});
        EXPECT_FALSE(weapon_switch_tool(TOOL_BLOCK, false, false));  // already held
        EXPECT_FALSE(weapon_switch_tool(9, false, false));
        EXPECT_EQ(sounds.size(), 1u);
    }
    fake_now = 101;
    // Carries on from the last case, with the block in hand and the gun as previous tool. The two
    // trade places, so another call would bring the block back.
    EXPECT_TRUE(weapon_last_tool(false, false));
    EXPECT_EQ(me().tool, TOOL_GUN);
    EXPECT_EQ(physics_previous_tool, TOOL_BLOCK);
    EXPECT_TRUE(game_sent.empty());  // the tool goes up with the player's state, not from here
}

TEST_F(Weapon, ColourPickTakesTheBlockOnTheRayOrTheFogAndSendsIt) {
    // The channels are 0x11, 0x22 and 0x33, sent as 17 34 51.
    map_set_block(&g_map, 100, 120, 50, 0x112233);  // world height 13; red in bits 16-23
    local_player.fog_color[0] = 0.5f;
    local_player.fog_color[1] = 0.25f;
    local_player.fog_color[2] = 1.0f;
    me().tool = TOOL_BLOCK;
    const float above[3] = {100.5f, 20, 120.5f}, down[3] = {0, -1, 0}, up[3] = {0, 1, 0};
    EXPECT_TRUE(weapon_pick_color(above, down));
    // Nothing lies above, so the fog is taken, scaled by 255 and cut to whole numbers: 0.5 gives
    // 127 and 0.25 gives 63.
    EXPECT_TRUE(weapon_pick_color(above, up));
    me().tool = TOOL_GUN;
    EXPECT_FALSE(weapon_pick_color(above, down));  // only with the block in hand
    EXPECT_EQ(game_sent, (std::vector<std::string>{"colour 7 17 34 51", "colour 7 127 63 255"}));
    EXPECT_EQ(me().block_color[0], 127);
}

TEST_F(Weapon, ColourPickTakesTheBuildColourOfAPlayerBeforeTheBlock) {
    map_set_block(&g_map, 100, 120, 50, 0x112233);  // world height 13, under the player
    Player& other = players[3];
    other.connected = other.alive = 1;
    other.team = 0;
    // The ray falls from height 20 and meets the head at 16.4 before the block's top at 14, so the
    // player's colour wins.
    other.eye = other.pos = {100.5f, 15, 120.5f};  // head up to 16.4
    other.orientation = {1, 0, 0};
    memcpy(other.block_color, "\x09\x08\x07", 3);
    me().tool = TOOL_BLOCK;
    const float above[3] = {100.5f, 20, 120.5f}, down[3] = {0, -1, 0}, beside[3] = {103.5f, 20, 120.5f};
    EXPECT_TRUE(weapon_pick_color(above, down));
    map_set_block(&g_map, 103, 120, 50, 0x112233);
    EXPECT_TRUE(weapon_pick_color(beside, down));  // the player is not on this ray
    EXPECT_EQ(game_sent, (std::vector<std::string>{"colour 7 9 8 7", "colour 7 17 34 51"}));
}

TEST_F(Weapon, ColourStepsStopAtThePaletteEdgesAndStartFromGrey) {
    me().tool = TOOL_BLOCK;
    memcpy(me().block_color, "\x01\x02\x03", 3);
    // The step itself is not applied on this call: grey column 3 is 15 + 32 x 3 = 111, while a
    // move by one would have given 143.
    EXPECT_TRUE(weapon_step_color(1, 0));  // not in the palette: the grey of column 3, row 0
    // Steps past an edge are clamped, not wrapped: column 3 - 9 ends at column 0, grey 15, and 9
    // rows down ends at row 7.
    EXPECT_TRUE(weapon_step_color(-9, 0));
    EXPECT_TRUE(weapon_step_color(0, 9));
    const uint32_t corner = weapon_palette_color(0, 7);
    EXPECT_EQ(game_sent, (std::vector<std::string>{
                             "colour 7 111 111 111", "colour 7 15 15 15",
                             "colour 7 " + std::to_string(corner & 255) + " " + std::to_string(corner >> 8 & 255) + " " +
                                 std::to_string(corner >> 16 & 255)}));
}

TEST_F(Weapon, BlockTargetIsTheEmptyCellBeforeTheFirstSolidOne) {
    crafted_map_box(110, 111, 120, 120, 50, 62);  // a wall two thick, world heights 1..13
    crafted_map_box(115, 115, 120, 120, 50, 62);  // and one behind it
    // Scales (1, -0.1, 0) to unit length, since 1 + 0.01 = 1.01 is its squared length.
    const float s = 1 / std::sqrt(1.01f);
    struct Case {
        const char* what;
        float origin[3], direction[3];
        bool found;
        Vec3i want;  // world
    };
    // A ray that starts in a solid cell passes through the solid cells joined to it: from 110 it
    // skips 111 and stops before 115, giving 114. The slanted ray from height 10 falls 9 to the
    // floor's top at height 1, which takes 90 blocks of x: 100.5 + 90 lies in cell 190.
    const Case cases[] = {
        {"the floor below", {100.5f, 10.5f, 120.5f}, {0, -1, 0}, true, {100, 1, 120}},
        {"the wall ahead", {100.5f, 5.5f, 120.5f}, {1, 0, 0}, true, {109, 5, 120}},
        {"from inside the wall: before the next block", {110.5f, 5.5f, 120.5f}, {1, 0, 0}, true, {114, 5, 120}},
        {"the floor 90 blocks ahead", {100.5f, 10, 100.5f}, {s, -0.1f * s, 0}, true, {190, 1, 100}},
        {"the floor 190 blocks ahead, beyond the reach", {100.5f, 20, 100.5f}, {s, -0.1f * s, 0}, false, {}},
        {"the sky", {100.5f, 10.5f, 120.5f}, {0, 1, 0}, false, {}},
        {"out of the map sideways", {5.5f, 5.5f, 120.5f}, {-1, 0, 0}, false, {}},
        {"a ray that is no number", {NAN, 5.5f, 120.5f}, {1, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3i got{-1, -1, -1};
        ASSERT_EQ(weapon_block_target(c.origin, c.direction, &got), c.found);
        // On a miss only the return value is checked, not what is left in got.
        if (!c.found) continue;
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.z, c.want.z);
    }
    // The first solid cell itself, in map terms, for the colour pick.
    Vec3i hit;
    const float origin[3] = {100.5f, 5.5f, 120.5f}, east[3] = {1, 0, 0};
    ASSERT_TRUE(weapon_block_hit(origin, east, WEAPON_RAY_RANGE, &hit));
    EXPECT_EQ(hit.x, 110);
    EXPECT_EQ(hit.y, 120);
    // Map z counts downwards: world height 5 is 63 - 5 = 58, and world z 120 becomes map y.
    EXPECT_EQ(hit.z, 58);
    // The wall's face at x 110 is 9.5 blocks from the origin.
    EXPECT_FALSE(weapon_block_hit(origin, east, 5, &hit));  // beyond a reach of 5
}

TEST_F(Weapon, EveryDrawOfTheLocalPlayerIsHeardAsAToolChange) {
    // Static, so that the lambda can reach it without a capture and still convert to a plain
    // function pointer.
    static std::vector<std::pair<int, int>> changes;
    static void (*const record)(uint8_t, uint8_t) = [](uint8_t id, uint8_t tool) { changes.push_back({id, tool}); };
    // A static list survives a repeated run of the test in the same process.
    changes.clear();
    event_subscribe(player_tool_changed, record);
    weapon_switch_tool(TOOL_BLOCK, false, false);
    weapon_switch_tool(TOOL_BLOCK, false, false);  // already held: no draw
    weapon_last_tool(false, false);
    // TearDown does not know this subscription, and removing it takes the same pointer that was
    // subscribed.
    event_unsubscribe(player_tool_changed, record);
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{7, TOOL_BLOCK}, {7, TOOL_GUN}}));
}
