// links: chunk wiring
// What received round and gun packets do, through the real dispatcher: grenades, the
// objectives of both modes with their lines, sounds and centre messages, reloads, weapon
// changes, player properties, restock, the block sounds and debris, and weapon and tool
// bytes outside their tables.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "script_server.h"
#include "weapon.h"

namespace {

// Registered while statics are initialised, so the environment is in place before RUN_ALL_TESTS
// starts. GoogleTest takes ownership of the pointer, so nothing here may delete it.
const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

// What the subscribed callbacks heard, in order of arrival. They are globals because the callbacks
// are plain static functions with no fixture pointer, and SetUp empties them so that nothing leaks
// from one test to the next.
std::vector<std::string> lines, sounds, centres, effects;
// The time the game reads while a test runs. It has static storage so that the captureless lambda
// given to clock_set_source can return it.
float fake_now = 0;

// Serialises the struct and hands the bytes to the dispatcher, so the packet's writer and reader
// are exercised along with its handler. A failed ASSERT_TRUE returns from this helper only; the
// calling test carries on.
template <class T>
void dispatch(const T& packet) {
    std::vector<uint8_t> m;
    ASSERT_TRUE(packet_write(packet, m));
    network_dispatch(m.data(), m.size());
}
// For messages that are spelled out byte by byte, such as one cut short or one with a weapon or
// tool number outside its table.
void dispatch_bytes(const Bytes& b) { network_dispatch(b.data(), b.size()); }

constexpr uint8_t ME = 3;

// Builds the same small round for each test: an empty map, a fixed clock and four players, ids 1
// to 4, with ME as the local one. Tests send packets through dispatch, then compare the recorded
// text and the game's global state.
struct GameEvents : ::testing::Test {
    void SetUp() override {
        lines.clear();
        sounds.clear();
        centres.clear();
        effects.clear();
        event_subscribe(network_message, record_line);
        event_subscribe(network_centre, record_centre);
        event_subscribe(player_sound, record_sound);
        event_subscribe(player_grenade_thrown, record_grenade);
        event_subscribe(weapon_debris, record_debris);
        clock_set_source([] { return fake_now; });
        // Reset for each test, so times stamped by handlers can be compared exactly with fake_now.
        fake_now = 50;
        player_init();
        // The map is replaced under its write lock. A fresh one is needed because building over an
        // existing block is silent, so a block left by an earlier test would change what is heard.
        map_lock_write();
        map_free(&g_map);
        map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        map_unlock_write();
        // This id decides whose packets count as our own: a reload for 3 fills local_player, while
        // one for 2 fills players[2].
        local_player.id = ME;
        strcpy(teams[0].name, "Blue");
        strcpy(teams[1].name, "Green");
        join(ME, TEAM_1, "me");
        join(1, TEAM_1, "ann");
        join(2, TEAM_2, "bob");
        join(4, TEAM_SPECTATOR, "sam");
        // Cleared a second time because the joins above went through the dispatcher with
        // record_line already subscribed; the tests compare whole vectors and must start from
        // none.
        lines.clear();
    }
    // Takes back each subscription made in SetUp, and the clock source with them; a new event
    // recorded above needs its line in both places.
    void TearDown() override {
        event_unsubscribe(network_message, record_line);
        event_unsubscribe(network_centre, record_centre);
        event_unsubscribe(player_sound, record_sound);
        event_unsubscribe(player_grenade_thrown, record_grenade);
        event_unsubscribe(weapon_debris, record_debris);
        clock_set_source(nullptr);
    }
    static void record_line(const char* text, int, float) { lines.push_back(text); }
    // Joins text, colour and whole seconds into one string, as in "Blue Team Wins! 255 5". The
    // cast drops any fraction of a second.
    static void record_centre(const char* text, int colour, float seconds) {
        centres.push_back(std::string(text) + " " + std::to_string(colour) + " " + std::to_string((int)seconds));
    }
    // Keeps the local flag as "here" or "there" and ignores the position, so the tests do not
    // check where a sound is placed.
    static void record_sound(const char* file, Vec3, bool local) {
        sounds.push_back(std::string(file) + (local ? " here" : " there"));
    }
    // Formats with fixed decimals, so floats are compared as rounded text. A negated zero shows up
    // as "-0.0", which the expected strings have to repeat.
    static void record_grenade(uint8_t thrower, Vec3 pos, Vec3 v, float fuse) {
        char line[96];
        snprintf(line, sizeof line, "grenade %d %.2f at %.1f %.1f %.1f v %.1f %.1f %.1f", thrower, fuse, pos.x, pos.y,
                 pos.z, v.x, v.y, v.z);
        effects.push_back(line);
    }
    // The mask keeps the low 24 bits, so whatever the top byte of the colour holds does not affect
    // the comparison.
    static void record_debris(Vec3 at, uint32_t colour, bool destroyed) {
        EXPECT_TRUE(destroyed) << "a block the server removes bursts";
        char line[64];
        snprintf(line, sizeof line, "debris %.1f %.1f %.1f %06X", at.x, at.y, at.z, colour & 0xFFFFFF);
        effects.push_back(line);
    }
    static void join(uint8_t id, uint8_t team, const char* name, uint8_t weapon = WEAPON_RIFLE) {
        PacketExistingPlayer e{};
        e.player_id = id;
        e.team = team;
        e.weapon = weapon;
        e.tool = TOOL_GUN;
        snprintf(e.name, sizeof e.name, "%s", name);
        dispatch(e);
    }
    static void ctf() {
        gamestate.mode = GAMEMODE_CTF;
        gamestate.ctf = {};
    }
    // Only the first `count` territories are in play. The array itself is longer, which lets a
    // test look at an entry beyond the count and see that it was left alone.
    static void tc(int count) {
        gamestate.mode = GAMEMODE_TC;
        gamestate.tc = {};
        gamestate.tc.territory_count = (uint8_t)count;
    }
};

}  // namespace

TEST_F(GameEvents, GrenadesFlyForTheirThrowerWithTheirFuseClamped) {
    dispatch(PacketGrenade{.player_id = 2, .fuse = 2.5f, .pos = {10, 20, 60}, .velocity = {1, 2, 3}});
    dispatch(PacketGrenade{.player_id = 1, .fuse = 1000.0f, .pos = {0, 0, 0}, .velocity = {0, 0, 0}});
    dispatch(PacketGrenade{.player_id = 1, .fuse = -4.0f, .pos = {0, 0, 0}, .velocity = {0, 0, 0}});
    // The packet's z points down and the game's y points up: y = 63 - z, and the packet's y
    // becomes z. So {10, 20, 60} arrives as 10, 3, 20 and velocity {1, 2, 3} as 1, -3, 2. Fuses
    // are held between 0 and 3 seconds: 1000 gives 3.00 and -4 gives 0.00.
    EXPECT_EQ(effects, (std::vector<std::string>{"grenade 2 2.50 at 10.0 3.0 20.0 v 1.0 -3.0 2.0",
                                                 "grenade 1 3.00 at 0.0 63.0 0.0 v 0.0 -0.0 0.0",
                                                 "grenade 1 0.00 at 0.0 63.0 0.0 v 0.0 -0.0 0.0"}));
}

TEST_F(GameEvents, IntelIsTakenDroppedMovedAndCaptured) {
    ctf();
    dispatch(PacketIntelPickup{.player_id = 2});  // bob (team 1) takes team 0's intel
    // Bit 0 stands for team 0's intel being carried, and intel[0].carrier names who has it. The
    // drop below clears the bit again.
    EXPECT_EQ(gamestate.ctf.intel_flags, 1);
    EXPECT_EQ(gamestate.ctf.intel[0].carrier, 2);
    dispatch(PacketIntelPickup{.player_id = 4});  // a spectator changes nothing
    EXPECT_EQ(lines, std::vector<std::string>{"bob has the Blue Intel"});
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/pickup.wav here"});

    dispatch(PacketIntelDrop{.player_id = 2, .pos = {100, 200, 30}});
    EXPECT_EQ(gamestate.ctf.intel_flags, 0);
    // Objectives keep the packet's own axes: y stays 200, with none of the turning that grenades
    // get.
    EXPECT_EQ(gamestate.ctf.intel[0].pos.y, 200);
    EXPECT_EQ(lines.back(), "bob has dropped the Blue Intel");

    dispatch(PacketMoveObject{.object_id = 1, .team = 0, .pos = {5, 6, 7}});
    EXPECT_EQ(gamestate.ctf.intel[1].pos.x, 5);
    dispatch(PacketMoveObject{.object_id = 3, .team = 0, .pos = {8, 9, 10}});
    EXPECT_EQ(gamestate.ctf.base[1].z, 10);
    dispatch(PacketMoveObject{.object_id = 9, .team = 0, .pos = {1, 1, 1}});  // no such object

    sounds.clear();
    const uint32_t score = players[1].score;
    // Nobody carries the intel at this point, yet the capture counts: the handler goes by the
    // player's team, adding 1 to the team's score and 10 to the player's.
    dispatch(PacketIntelCapture{.player_id = 1, .winning = 0});
    EXPECT_EQ(gamestate.ctf.score[0], 1);
    EXPECT_EQ(players[1].score, score + 10);
    EXPECT_EQ(lines.back(), "ann has captured the Green Intel");
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/pickup.wav here"});
    EXPECT_TRUE(centres.empty());
    dispatch(PacketIntelCapture{.player_id = 2, .winning = 1});
    EXPECT_EQ(gamestate.ctf.score[0], 0) << "a win starts the scores again";
    EXPECT_EQ(gamestate.ctf.score[1], 0);
    EXPECT_EQ(sounds.back(), "wav/horn.wav here");
    EXPECT_EQ(centres, std::vector<std::string>{"Green Team Wins! 255 5"});

    // In the other mode none of this applies.
    tc(2);
    lines.clear();
    dispatch(PacketIntelPickup{.player_id = 2});
    dispatch(PacketIntelCapture{.player_id = 2, .winning = 1});
    // The earlier lines were cleared, so an empty vector shows that both intel packets were
    // ignored, not merely that their state was unchanged.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(gamestate.ctf.intel_flags, 0);
}

TEST_F(GameEvents, TerritoriesChangeHandsWithTheirSectorNamed) {
    tc(2);
    // Sectors are 64 units wide, lettered along x and numbered from 1 along y: 130 / 64 is 2, the
    // third letter C, and 470 / 64 is 7, so number 8.
    gamestate.tc.territory[1].pos = {130, 470, 40};  // sector C8
    dispatch(PacketTerritoryCapture{.territory = 1, .winning = 0, .team = TEAM_2});
    EXPECT_EQ(gamestate.tc.territory[1].owner, TEAM_2);
    EXPECT_EQ(lines, std::vector<std::string>{"Green have captured C8"});
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/pickup.wav here"});
    // An owner that is neither team is stored as it came. No line is posted and no centre message
    // appears, but the winning horn still sounds.
    dispatch(PacketTerritoryCapture{.territory = 1, .winning = 1, .team = 200});  // to neither team
    EXPECT_EQ(gamestate.tc.territory[1].owner, 200);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(sounds.back(), "wav/horn.wav here");
    dispatch(PacketTerritoryCapture{.territory = 0, .winning = 1, .team = TEAM_1});
    EXPECT_EQ(centres, std::vector<std::string>{"Blue Team Wins! 255 5"});
    // With a count of 2 the valid indices are 0 and 1, so 2 is the first one refused.
    dispatch(PacketTerritoryCapture{.territory = 2, .winning = 1, .team = TEAM_1});  // beyond the count
    EXPECT_EQ(centres.size(), 1u);

    // In this mode the object id is a territory index and the move also sets its owner. Index 5 is
    // past the count, so its owner stays 0.
    dispatch(PacketMoveObject{.object_id = 0, .team = TEAM_2, .pos = {1, 2, 3}});
    EXPECT_EQ(gamestate.tc.territory[0].owner, TEAM_2);
    dispatch(PacketMoveObject{.object_id = 5, .team = TEAM_2, .pos = {1, 2, 3}});
    EXPECT_EQ(gamestate.tc.territory[5].owner, 0);

    // Progress is capped at 1, so 1.7 is stored as 1.0, while the negative rate is kept. The start
    // time comes from the clock. The next packet names territory 7, which is out of play, and
    // leaves the bar as it was.
    dispatch(PacketProgressBar{.territory = 1, .team = TEAM_1, .rate = -3, .progress = 1.7f});
    EXPECT_EQ(progressbar.territory, 1);
    EXPECT_EQ(progressbar.progress, 1.0f);
    EXPECT_EQ(progressbar.rate, -3.0f);
    EXPECT_EQ(progressbar.start_time, fake_now);
    dispatch(PacketProgressBar{.territory = 7, .team = TEAM_1, .rate = 1, .progress = 0.5f});
    EXPECT_EQ(progressbar.territory, 1);
}

TEST_F(GameEvents, ReloadsAndWeaponChangesOfEachSide) {
    local_player.ammo_clip = 1;
    // For the local player the server's numbers are taken as sent and no sound is made.
    dispatch(PacketWeaponReload{.player_id = ME, .ammo_clip = 10, .ammo_reserve = 33});
    EXPECT_EQ(local_player.ammo_clip, 10);
    EXPECT_EQ(local_player.ammo_reserve, 33);
    EXPECT_TRUE(sounds.empty());

    dispatch(PacketChangeWeapon{.player_id = 2, .weapon = WEAPON_SHOTGUN});
    EXPECT_EQ(players[2].weapon, WEAPON_SHOTGUN);
    players[2].ammo_clip = 0;
    // For anyone else the packet's 1 and 1 are ignored: the clip and reserve become the shotgun's
    // full 6 and 48, and the reload is heard at a distance.
    dispatch(PacketWeaponReload{.player_id = 2, .ammo_clip = 1, .ammo_reserve = 1});
    EXPECT_EQ(players[2].ammo_clip, 6) << "another player's gun is drawn full";
    EXPECT_EQ(players[2].ammo_reserve, 48);
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/shotgunreload.wav there"});

    dispatch(PacketChangeWeapon{.player_id = ME, .weapon = WEAPON_SMG});
    EXPECT_EQ(players[ME].weapon, WEAPON_RIFLE) << "the server does not change ours this way";
    dispatch_bytes(bytes_of({PACKET_CHANGE_WEAPON, 2, 3}));  // outside the table
    EXPECT_EQ(players[2].weapon, WEAPON_SHOTGUN);

    // Outside the table in the join and the spawn: the slot keeps the weapon it had.
    dispatch_bytes(bytes_of({PACKET_EXISTING_PLAYER, 2, 1, 200, 2, 0, 0, 0, 0, 0, 0, 0, 'b', 0}));
    EXPECT_EQ(players[2].weapon, WEAPON_SHOTGUN);
    EXPECT_EQ(players[2].ammo_clip, 6);
    PacketCreatePlayer c{.player_id = 2, .weapon = 77, .team = TEAM_2, .pos = {1, 2, 3}, .name = "bob"};
    dispatch(c);
    EXPECT_EQ(players[2].weapon, WEAPON_SHOTGUN);
    // Tool 4 is outside the table, so the player goes on holding the gun.
    dispatch_bytes(bytes_of({PACKET_SET_TOOL, 2, 4}));
    EXPECT_EQ(players[2].tool, TOOL_GUN);
}

TEST_F(GameEvents, PlayerPropertiesRestockAndHurt) {
    Bytes props = bytes_of({PACKET_PLAYER_PROPERTIES, 0, ME, 80, 12, 2, 7, 21});
    dispatch_bytes(concat(props, bytes_of({0, 0})));  // 10 payload bytes: too short
    EXPECT_EQ(local_player.health, 100);
    // After the sub-id and player id come health, blocks, grenades, clip and reserve, one byte
    // apiece, then the score as four bytes, lowest first. The score lands in players[], the rest
    // of ours in local_player.
    dispatch_bytes(concat(props, u32le(17)));
    EXPECT_EQ(local_player.health, 80);
    EXPECT_EQ(local_player.blocks, 12);
    EXPECT_EQ(local_player.grenades, 2);
    EXPECT_EQ(local_player.ammo_clip, 7);
    EXPECT_EQ(local_player.ammo_reserve, 21);
    EXPECT_EQ(players[ME].score, 17u);
    dispatch_bytes(concat(bytes_of({PACKET_PLAYER_PROPERTIES, 0, 2, 80, 12, 2, 4, 5}), u32le(9)));
    EXPECT_EQ(players[2].ammo_clip, 4);
    EXPECT_EQ(players[2].score, 9u);
    EXPECT_EQ(local_player.ammo_clip, 7);
    dispatch_bytes(concat(bytes_of({PACKET_PLAYER_PROPERTIES, 1, ME, 1, 1, 1, 1, 1}), u32le(1)));  // another sub-id
    EXPECT_EQ(local_player.health, 80);

    local_player.reloading = true;
    // Refills blocks, grenades and the rifle's reserve of 50, and cancels a reload in progress.
    // The exact sound list also shows that the property packets before it were silent.
    dispatch(PacketRestock{.player_id = ME});
    EXPECT_EQ(local_player.blocks, 50);
    EXPECT_EQ(local_player.grenades, 3);
    EXPECT_EQ(local_player.ammo_reserve, 50);
    EXPECT_FALSE(local_player.reloading);
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/switch.wav here"});
    dispatch(PacketSetHP{.health = 40, .damage_type = 1, .source = {3, 4, 5}});
    EXPECT_EQ(sounds.back(), "wav/hitplayer.wav here");
    EXPECT_EQ(local_player.damage_time, fake_now);
}

TEST_F(GameEvents, BuiltBlocksSoundAndDestroyedOnesBurst) {
    dispatch_bytes(bytes_of({PACKET_SET_COLOR, 1, 0x30, 0x20, 0x10}));
    dispatch(PacketBlockAction{.player_id = 1, .action = BLOCK_ACTION_BUILD, .pos = {10, 20, 50}});
    EXPECT_EQ(sounds, std::vector<std::string>{"wav/build.wav there"});
    dispatch(PacketBlockAction{.player_id = 1, .action = BLOCK_ACTION_BUILD, .pos = {10, 20, 50}});
    EXPECT_EQ(sounds.size(), 1u) << "over an existing block: silent";
    dispatch(PacketBlockAction{.player_id = 1, .action = BLOCK_ACTION_DESTROY, .pos = {10, 20, 50}});
    // The block at {10, 20, 50} has its corner at y = 63 - 50 = 13, and the burst starts from its
    // centre, half a unit further on each axis. The colour bytes 30 20 10 read back as 102030, the
    // first byte sent being the lowest.
    EXPECT_EQ(effects, std::vector<std::string>{"debris 10.5 13.5 20.5 102030"});
    dispatch(PacketBlockLine{.player_id = 1, .start = {0, 0, 40}, .end = {4, 0, 40}});
    EXPECT_EQ(sounds.back(), "wav/build.wav there");
}
