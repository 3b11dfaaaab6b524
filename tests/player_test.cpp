/*
 * Exercises the player code against global state: coordinate conversion between wire, map and
 * world, the weapon and team tables, slot lifetime, the local player's supplies, aim smoothing and
 * the messages sent on joining. Tests that touch the globals run on a fixture that calls
 * player_init first, so values left by one test do not decide the next. Several of them first fill
 * a slot with junk, then call a reset and check that the junk is gone. The joining test connects a
 * recorder and compares the text lines collected in game_sent with the expected ones.
 */
#include "player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "game_recorder.h"

namespace {
// Compares within a few units of float rounding rather than bit for bit. The checks are non-fatal,
// so one failure still reports the other components; the reported line is in this helper, not in
// the calling test.
void expect_vec(Vec3 got, Vec3 want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
}

class PlayerState : public testing::Test {
protected:
    void SetUp() override { player_init(); }
};
}  // namespace

TEST(PlayerCoordinates, WireAndWorldSwapAxesAndFlipHeight) {
    // The bottom layer (wire z = 63) is world height 0; wire y becomes world z.
    expect_vec(player_wire_to_world_pos({10, 20, 63}), {10, 0, 20});
    // Height is 63 minus wire z, so wire z = 0 gives 63, the opposite end from the line above.
    expect_vec(player_wire_to_world_pos({1.5f, 2.5f, 0}), {1.5f, 63, 2.5f});
    // A direction swaps axes and flips sign like a position but takes no offset of 63: wire z 0.8
    // becomes world y -0.8, not 62.2.
    expect_vec(player_wire_to_world_dir({0.6f, 0, 0.8f}), {0.6f, -0.8f, 0});
    expect_vec(player_world_to_wire_pos({10, 0, 20}), {10, 20, 63});
    expect_vec(player_world_to_wire_dir({0.6f, -0.8f, 0}), {0.6f, 0, 0.8f});

    // The last sample lies off the map on purpose: height 100 becomes 63 - 100 = -37 and must come
    // back as 100, so the conversions may not clamp.
    const Vec3 samples[] = {{0, 0, 0}, {511.9f, 63, 0.25f}, {-3, 100, 7}};
    for (Vec3 s : samples) {
        expect_vec(player_world_to_wire_pos(player_wire_to_world_pos(s)), s);
        expect_vec(player_world_to_wire_dir(player_wire_to_world_dir(s)), s);
    }
}

TEST(PlayerCoordinates, BlocksConvertWithIntegers) {
    // World height 0 maps to z = 63 - 0 = 63, and world z = 7 moves into map y. Integers make the
    // result exact.
    Vec3i map = player_world_block_to_map({5, 0, 7});
    EXPECT_EQ(map.x, 5);
    EXPECT_EQ(map.y, 7);
    EXPECT_EQ(map.z, 63);
    Vec3i back = player_map_block_to_world(map);
    EXPECT_EQ(back.x, 5);
    EXPECT_EQ(back.y, 0);
    EXPECT_EQ(back.z, 7);
}

TEST(PlayerTables, WeaponsOutsideTheTableGiveZeroRounds) {
    struct Case {
        uint8_t weapon;
        int magazine, reserve;
        float delay;
        const char* name;
    } cases[] = {
        {WEAPON_RIFLE, 10, 50, 0.5f, "Rifle"},
        {WEAPON_SMG, 30, 120, 0.1f, "SMG"},
        {WEAPON_SHOTGUN, 6, 48, 1.0f, "Shotgun"},
        {3, 0, 0, 0.5f, "Gun"},
        {255, 0, 0, 0.5f, "Gun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weapon);
        // The magazine size doubles as the validity flag: the rows with 0 rounds, weapons 3 and
        // 255, are the ones that must be refused. They still get a usable delay and name.
        EXPECT_EQ(player_weapon_valid(c.weapon), c.magazine != 0);
        EXPECT_EQ(player_weapon_magazine(c.weapon), c.magazine);
        EXPECT_EQ(player_weapon_reserve(c.weapon), c.reserve);
        EXPECT_FLOAT_EQ(player_weapon_delay(c.weapon), c.delay);
        EXPECT_STREQ(player_weapon_name(c.weapon), c.name);
    }
}

TEST_F(PlayerState, TeamsOtherThanTheTwoAreSpectatorsWithoutColour) {
    strcpy(teams[0].name, "Blue");
    strcpy(teams[1].name, "Green");
    teams[1].color[1] = 200;
    EXPECT_STREQ(team_name(0), "Blue");
    EXPECT_STREQ(team_name(1), "Green");
    // Fatal on purpose, as the next line reads through the pointer.
    ASSERT_NE(team_color(1), nullptr);
    EXPECT_EQ(team_color(1)[1], 200);
    for (int t : {2, 7, 254, 255}) {
        SCOPED_TRACE(t);
        EXPECT_STREQ(team_name((uint8_t)t), "Spectator");
        EXPECT_EQ(team_color((uint8_t)t), nullptr);
        EXPECT_FALSE(player_team_playing((uint8_t)t));
        // 255 is the one value here that is a valid team without being a playing one; 2, 7 and 254
        // are neither.
        EXPECT_EQ(player_team_valid((uint8_t)t), t == 255);
    }
    EXPECT_TRUE(player_tool_valid(TOOL_GRENADE));
    EXPECT_FALSE(player_tool_valid(4));
}

TEST_F(PlayerState, NamesAreCutToSixteenAndTerminated) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"Deuce", "Deuce"},
        {"exactly16charsXX", "exactly16charsXX"},
        {"seventeen chars!!", "seventeen chars!"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        // Leaves no terminator anywhere in the buffer, so the checks pass only if player_set_name
        // writes its own. Even for a short name such as "Deuce", the byte at PLAYER_NAME_MAX must
        // end up 0.
        memset(players[9].name, 'x', sizeof players[9].name);
        player_set_name(9, c.in);
        EXPECT_STREQ(players[9].name, c.want);
        EXPECT_EQ(players[9].name[PLAYER_NAME_MAX], 0);
    }
}

TEST_F(PlayerState, CreateResetsTheSlotAndFacesByTeam) {
    // Dirties the slot first, so that the zeros expected below can come only from the reset.
    Player& p = players[200];
    p.velocity = {1, 2, 3};
    p.input_keys = 0xFF;
    p.weapon_input = 3;
    p.jump_requested = p.airborne = p.wading = 1;
    p.tool = TOOL_SPADE;
    p.block_color[0] = 1;

    player_reset_on_create(200, TEAM_1, WEAPON_SMG, {5, 6, 7}, "a name that is far too long");
    EXPECT_STREQ(p.name, "a name that is f");
    expect_vec(p.pos, {5, 6, 7});
    expect_vec(p.velocity, {0, 0, 0});
    expect_vec(p.orientation, {1, 0, 0});
    expect_vec(p.orientation_smooth, {1, 0, 0});
    EXPECT_EQ(p.tool, TOOL_GUN);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.block_color[0], 111);
    EXPECT_EQ(p.block_color[2], 111);
    // The OR is 0 only if every one of these fields is 0.
    EXPECT_EQ(p.input_keys | p.weapon_input | p.jump_requested | p.airborne | p.wading, 0);
    EXPECT_EQ(p.ammo_clip, 30);
    EXPECT_EQ(p.ammo_reserve, 120);

    // Only team 1 faces +x; team 2, spectators and an unknown team 9 all face -x. Weapon 7 is
    // outside the table, so the ammunition is 0 instead of a stray read.
    for (uint8_t team : {(uint8_t)TEAM_2, (uint8_t)TEAM_SPECTATOR, (uint8_t)9}) {
        player_reset_on_create(3, team, 7, {0, 0, 0}, "x");
        expect_vec(players[3].orientation, {-1, 0, 0});
        EXPECT_EQ(players[3].ammo_clip, 0);
        EXPECT_EQ(players[3].ammo_reserve, 0);
    }
}

TEST_F(PlayerState, MapStartFreesEverySlotAndFreeKeepsTheName) {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        player_reset_on_create((uint8_t)i, TEAM_2, WEAPON_RIFLE, {1, 1, 1}, "p");
        players[i].score = 5;
        players[i].tool = TOOL_BLOCK;
        players[i].velocity = {1, 1, 1};
    }
    // Freeing clears the flags and the score but leaves the name readable afterwards.
    player_free(4);
    EXPECT_EQ(players[4].connected | players[4].alive, 0);
    EXPECT_EQ(players[4].score, 0u);
    EXPECT_STREQ(players[4].name, "p");

    player_reset_all();
    for (const Player& p : players) {
        EXPECT_EQ(p.connected | p.alive | p.score | p.input_keys | p.weapon_input, 0u);
        EXPECT_EQ(p.tool, TOOL_GUN);
        EXPECT_EQ(p.velocity.x, 0);
        EXPECT_EQ(p.block_color[1], 111);
    }
}

TEST_F(PlayerState, RestockKeepsTheMagazineSpawnFillsIt) {
    // The weapon is looked up in players[local_player.id], so the id and that slot must agree
    // before either reset is called.
    local_player.id = 12;
    players[12].weapon = WEAPON_SHOTGUN;
    local_player.health = 1;
    local_player.blocks = 0;
    local_player.grenades = 0;
    local_player.ammo_clip = 2;
    local_player.ammo_reserve = 0;
    local_player.reloading = true;

    local_restock();
    EXPECT_EQ(local_player.health, 100);
    EXPECT_EQ(local_player.blocks, 50);
    EXPECT_EQ(local_player.grenades, 3);
    EXPECT_EQ(local_player.ammo_reserve, 48);
    // Restocking raises the reserve from 0 to 48 but leaves the 2 rounds in the magazine; only the
    // spawn reset below brings them to the shotgun's 6.
    EXPECT_EQ(local_player.ammo_clip, 2);
    EXPECT_FALSE(local_player.reloading);

    local_spawn_reset();
    EXPECT_EQ(local_player.ammo_clip, 6);

    players[12].weapon = 200;
    local_spawn_reset();
    EXPECT_EQ(local_player.ammo_clip, 0);
    EXPECT_EQ(local_player.ammo_reserve, 0);
}

// Nothing creates the player on a map opened from disk: start-up loads the gun it holds.
TEST_F(PlayerState, InitLoadsTheGunInHand) {
    EXPECT_EQ(players[local_player.id].tool, TOOL_GUN);
    EXPECT_EQ(players[local_player.id].weapon, WEAPON_RIFLE);
    EXPECT_EQ(local_player.ammo_clip, 10);
    EXPECT_EQ(local_player.ammo_reserve, 50);
    EXPECT_EQ(local_player.blocks, 50);
    EXPECT_EQ(local_player.grenades, 3);
    EXPECT_EQ(local_player.health, 100);
}

TEST_F(PlayerState, InitGivesTheDefaultFogAndNoTerritories) {
    EXPECT_FLOAT_EQ(local_player.fog_color[0], 0.5f);
    EXPECT_FLOAT_EQ(local_player.fog_color[1], 0.9098f);
    EXPECT_FLOAT_EQ(local_player.fog_color[2], 1.0f);
    EXPECT_FALSE(gamestate_territory_valid(0));
    // Valid indices run from 0 to the count minus one: with 3 territories, 2 is accepted and 3
    // refused.
    gamestate.tc.territory_count = 3;
    EXPECT_TRUE(gamestate_territory_valid(2));
    EXPECT_FALSE(gamestate_territory_valid(3));
}

TEST_F(PlayerState, RemoteAimEasesTowardsOrientationLocalAndFreeSlotsStay) {
    local_player.id = 1;
    for (int i : {0, 1, 2}) {
        player_reset_on_create((uint8_t)i, TEAM_1, WEAPON_RIFLE, {0, 0, 0}, "p");
        // Changes the target only; orientation_smooth stays at the {1, 0, 0} that creation gave
        // team 1, leaving a gap to ease across.
        players[i].orientation = {0, 0, 1};
    }
    player_free(2);

    player_smooth_remote_aim(1.0f / 60);
    // One step at 60 frames a second keeps 0.9 of the old vector and adds 0.1 of the aim. The
    // result is not normalised: its length is about 0.906.
    expect_vec(players[0].orientation_smooth, {0.9f, 0, 0.1f});
    expect_vec(players[1].orientation_smooth, {1, 0, 0});
    expect_vec(players[2].orientation_smooth, {1, 0, 0});

    // Short steps of a fast frame rate: the vector grows but turns towards the aim.
    for (int i = 0; i < 2000; i++) player_smooth_remote_aim(1.0f / 240);
    Vec3 s = players[0].orientation_smooth;
    float len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    EXPECT_TRUE(std::isfinite(len));
    // Divides by the length because only the direction has to converge.
    EXPECT_NEAR(s.z / len, 1.0f, 1e-4f);
}

TEST_F(PlayerState, JoinSendsTheHeldToolColourAndACutNameSpectatorsWithTheRifle) {
    game_recorder_connect();
    local_player.id = 7;
    Player& p = players[7];
    memcpy(p.block_color, "\x10\x20\x30", 3);
    struct Case {
        const char* what;
        uint8_t team, weapon, tool;
        const char* name;
        std::string want;
    };
    // Team and weapon come from the arguments, but tool and colour from the player's slot. The
    // colour bytes 0x10 0x20 0x30 appear in decimal as 16 32 48.
    const Case cases[] = {
        {"a shotgun on team 2", TEAM_2, WEAPON_SHOTGUN, TOOL_BLOCK, "Tester",
         "join 7 team 1 weapon 2 tool 1 colour 16 32 48 name Tester"},
        {"a spectator asks for no gun", TEAM_SPECTATOR, WEAPON_SMG, TOOL_GUN, "Tester",
         "join 7 team 255 weapon 0 tool 2 colour 16 32 48 name Tester"},
        {"a tool the wire does not know goes as the gun", TEAM_1, WEAPON_SMG, 9, "Tester",
         "join 7 team 0 weapon 1 tool 2 colour 16 32 48 name Tester"},
        {"the name is cut to 16", TEAM_1, WEAPON_RIFLE, TOOL_GUN, "abcdefghijklmnopqrstu",
         "join 7 team 0 weapon 0 tool 2 colour 16 32 48 name abcdefghijklmnop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        game_sent.clear();
        p.tool = c.tool;
        player_join(c.team, c.weapon, c.name);
        // Compares the whole list, so a second message would fail as well as a wrong one; this is
        // why the list is cleared for each case.
        EXPECT_EQ(game_sent, std::vector<std::string>{c.want});
    }
    game_sent.clear();
    player_change_team(TEAM_2);
    player_change_weapon(WEAPON_SMG);
    player_say(1, "gg");
    player_say(0, "");  // nothing to say
    EXPECT_EQ(game_sent, (std::vector<std::string>{"team 7 1", "weapon 7 1", "chat 7 1 gg"}));
    game_send = {};
    player_join(TEAM_1, WEAPON_RIFLE, "offline");  // nothing connected: nothing happens
}
