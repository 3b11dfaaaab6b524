// The shipped wiring: a new map and the end of a connection reach every component's reset
// through the table, and the game's happenings reach the listeners the game relies on.
#include "wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects.h"
#include "hud/chat.h"
#include "hud/hud.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "network/network.h"
#include "player.h"
#include "sound.h"
#include "weapon.h"
#include "window.h"

namespace {

// A device that plays nothing, chosen before OpenAL's first call reads the drivers.
struct SilentDevice {
    // The constructor of this namespace-scope object runs before main and so before any test. The
    // final 1 replaces a value already present in the environment.
    SilentDevice() { setenv("ALSOFT_DRIVERS", "null", 1); }
} silent_device;

// Puts players, camera and listeners into a known state before each test. The listeners live in
// global tables, so subscribing must be repeatable: if each call added them again, the exact
// particle and source counts below would grow from test to test.
struct Wiring : ::testing::Test {
    void SetUp() override {
        player_init();
        camera_mode = CAMERA_FIRST_PERSON;
        wiring_subscribe();
        wiring_subscribe();  // twice changes nothing
    }
};

TEST_F(Wiring, ANewMapFreesEverySlotTakesTheLocalPlayerOutAndShowsTheOverview) {
    // Every value is first set to the opposite of what is expected, so the checks can pass only if
    // the event changed it. The camera starts in first person from SetUp.
    players[4].connected = players[4].alive = 1;
    players[4].score = 9;
    local_player.in_game = true;
    event_raise(network_map_started);
    EXPECT_FALSE(players[4].connected);
    EXPECT_EQ(players[4].score, 0u);
    EXPECT_FALSE(local_player.in_game);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
}

// Cracks, grenades and particles belong to the map they happened on: a new map and the end
// of the connection both forget them.
TEST_F(Wiring, ANewMapAndADisconnectForgetTheOldMapsBlockDamageAndEffects) {
    // Both ways of leaving a map run through the same body, so whatever one of them forgets the
    // other must forget too.
    const struct {
        const char* what;
        void (*happen)();
    } ends[] = {
        {"a new map", [] { event_raise(network_map_started); }},
        {"a disconnect", [] { event_raise(network_disconnected, "Kicked"); }},
    };
    map_init();
    for (const auto& end : ends) {
        map_set_block(&g_map, 104, 100, 61, 0x808080);  // world (104, 2, 100), in the rifle's path
        // Slot 7 is the local player, standing at x 100.5 and z 100.5 and looking along +x. The
        // shot therefore runs along the row z 100 towards the block at x 104.
        local_player.id = 7;
        Player& p = players[7];
        p.connected = p.alive = 1;
        p.team = TEAM_1;
        p.weapon = WEAPON_RIFLE;
        p.tool = TOOL_GUN;
        p.orientation = {1, 0, 0};
        p.eye = p.pos = {100.5f, 1.4f, 100.5f};
        weapon_gun_shoot();
        // The counts must be above zero before the map ends, otherwise the zeros checked
        // afterwards would prove nothing.
        ASSERT_EQ(weapon_block_damage_count(), 1) << end.what;
        event_raise(player_grenade_thrown, (uint8_t)7, Vec3{12, 30, 12}, Vec3{1, 0, 0}, 2.0f);
        event_raise(weapon_debris, Vec3{10.5f, 30.5f, 10.5f}, 0x102030u, true);
        event_raise(weapon_bullet, (uint8_t)7, Vec3{12, 30, 12}, Vec3{1, 0, 0});
        ASSERT_GT(effects_particle_count(), 0u) << end.what;
        ASSERT_GT(effects_grenade_count(), 0u) << end.what;
        ASSERT_GT(effects_tracer_count(), 0u) << end.what;
        end.happen();
        EXPECT_EQ(weapon_block_damage_count(), 0) << end.what << ": the old map's cracks would darken the next map's blocks";
        EXPECT_EQ(effects_particle_count(), 0u) << end.what;
        EXPECT_EQ(effects_grenade_count(), 0u) << end.what;
        EXPECT_EQ(effects_tracer_count(), 0u) << end.what;
        // Resets the players, so the second way of ending a map starts from the same state as the
        // first.
        player_init();
    }
}

TEST_F(Wiring, TheEndOfAConnectionLeavesTheGameForTheBrowser) {
    // A HUD that is neither the game nor the server list, so arriving at the list must be the
    // event's doing. It is a local object, and the switch on disconnect takes the game off it
    // before it is destroyed.
    Hud elsewhere;
    hud_switch(&elsewhere);
    local_player.in_game = true;
    event_raise(network_disconnected, "Kicked");
    EXPECT_FALSE(local_player.in_game);
    EXPECT_EQ(hud_active, &hud_serverlist);
}

TEST_F(Wiring, AJoinThatStandsEntersTheGame) {
    hud_switch(&hud_serverlist);
    event_raise(network_established, 3);
    EXPECT_EQ(hud_active, &hud_ingame);
    // The active HUD is global; later tests shouldn't begin inside the game.
    hud_switch(&hud_serverlist);
}

TEST_F(Wiring, TheGamesShotsHitsChipsAndGrenadesBecomeEffects) {
    // The counts below are running totals, so the lists must start empty: 8 for the burst, 4 for
    // the chips, 8 for the blood and 1 for the casing give 8, 12, 20 and 21.
    effects_clear();
    players[3].connected = players[3].alive = 1;
    players[3].weapon = WEAPON_SMG;
    players[3].team = TEAM_1;
    event_raise(weapon_debris, Vec3{10.5f, 30.5f, 10.5f}, 0x102030u, true);
    EXPECT_EQ(effects_particle_count(), 8u) << "a destroyed block bursts";
    event_raise(weapon_debris, Vec3{10.5f, 30.5f, 10.5f}, 0x102030u, false);
    EXPECT_EQ(effects_particle_count(), 12u) << "a hit chips";
    event_raise(weapon_player_hit, (uint8_t)3, (uint8_t)4, (int8_t)0, Vec3{12, 30, 12});
    EXPECT_EQ(effects_particle_count(), 20u) << "blood";
    event_raise(player_shot, (uint8_t)3, Vec3{12, 30, 12}, Vec3{1, 0, 0});
    ASSERT_EQ(effects_particle_count(), 21u);
    // Index 20 is the newest of 21 particles. Its kind is the weapon of player 3, found through
    // the shooter's id, since the event itself doesn't carry a weapon.
    EXPECT_EQ(effects_particle(20).kind, WEAPON_SMG) << "the shot's casing";
    event_raise(weapon_bullet, (uint8_t)3, Vec3{12, 30, 12}, Vec3{1, 0, 0});
    ASSERT_EQ(effects_tracer_count(), 1u);
    EXPECT_EQ(effects_tracer(0).weapon, WEAPON_SMG);
    weapon_grenade_add(3, 2.5f, {12, 30, 12}, {0, 0, 0});
    ASSERT_EQ(effects_grenade_count(), 1u);
    // The call passes only the id 3, so the team has to be looked up from that player.
    EXPECT_EQ(effects_grenade(0).team, TEAM_1);
    EXPECT_EQ(effects_grenade(0).fuse, 2.5f);
    effects_clear();
}

TEST_F(Wiring, MessagesOfTheNetworkAndTheWindowReachTheChatList) {
    chat_list = {};
    event_raise(network_message, "No response", 0xFF, 3.0f);
    window_announce(LOG_INFO, 0xFFFFFF, "Saved map as %s", "vxl/1.vxl");
    // New lines enter at slot 0 and push older ones up, so the first message is found in slot 1.
    EXPECT_STREQ(chat_list.slots[1].text, "No response");
    EXPECT_STREQ(chat_list.slots[0].text, "Saved map as vxl/1.vxl");
}

TEST_F(Wiring, KillLinesReachTheKillFeedOnly) {
    // Both lists are emptied first, so a line left by an earlier test can't satisfy or spoil the
    // checks.
    chat_list = {};
    chat_killfeed = {};
    event_raise(network_kill_line, "alice killed bob (Rifle)", 0xFF);
    EXPECT_STREQ(chat_killfeed.slots[0].text, "alice killed bob (Rifle)");
    EXPECT_EQ(chat_killfeed.slots[0].colour, 0xFF);
    EXPECT_STREQ(chat_list.slots[0].text, "");
}

TEST_F(Wiring, TheLocalPlayersLivesMoveTheCamera) {
    event_raise(player_local_spawned, (uint8_t)TEAM_SPECTATOR, Vec3{10, 20, 30});
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    // The spawn height of 20 has to reach the camera, so the event's position is used and not just
    // its team.
    EXPECT_FLOAT_EQ(camera_pos[1], 20.0f);
    event_raise(player_local_killed, Vec3{0, 0, 0}, true);
    EXPECT_EQ(camera_mode, CAMERA_DEATH);
}

// Which sounds start is counted by the sources they take.
TEST_F(Wiring, TheGamesHappeningsAreHeard) {
    const char* run = getenv("CW_RUN_DIR");
    // Falls back to the working directory when the variable isn't set.
    sound_init(10, run ? run : ".");
    // Without a working device no source would start, and the cases that expect 0 would pass for
    // the wrong reason.
    ASSERT_TRUE(sound_enabled);
    const struct {
        const char* what;
        void (*raise)();
        int sources;  // started by it
    } cases[] = {
        {"a new game state", [] { event_raise(player_state_received); }, 1},
        {"the local death", [] { event_raise(player_local_killed, Vec3{1, 2, 3}, false); }, 1},
        {"a footstep", [] { event_raise(player_sound, "wav/footstep2.wav", Vec3{1, 2, 3}, false); }, 1},
        {"an unknown file", [] { event_raise(player_sound, "wav/nothing.wav", Vec3{1, 2, 3}, true); }, 0},
        {"another player's shot", [] {
             players[5].connected = players[5].alive = 1;
             players[5].weapon = WEAPON_SHOTGUN;
             event_raise(player_shot, (uint8_t)5, Vec3{1, 2, 3}, Vec3{1, 0, 0});
         }, 1},
        {"a shot of a weapon beyond the table", [] {
             // Relies on the case before it, which marked slot 5 as connected and alive. Only the
             // weapon changes, so the silence comes from the weapon number.
             players[5].weapon = 9;
             event_raise(player_shot, (uint8_t)5, Vec3{1, 2, 3}, Vec3{1, 0, 0});
         }, 0},
    };
    for (const auto& c : cases) {
        // Sounds of earlier cases may still hold their sources, so each case is judged by the
        // difference it makes.
        int before = sound_live_sources();
        c.raise();
        EXPECT_EQ(sound_live_sources() - before, c.sources) << c.what;
    }
    sound_shutdown();
}

std::vector<int> followed;
// Notes each player whose position the sound system asks for and answers false, leaving both
// vectors unwritten. The false has to end the sound: the second case expects a single 7, and a
// surviving sound of the first case would add another.
bool gone(int key, float[3], float[3]) {
    followed.push_back(key);
    return false;
}

// A player's steps, jumps and landings go where the player goes (and end when the player
// leaves); the local player's own are heard at the listener while the camera is first person.
TEST_F(Wiring, MovementSoundsFollowThePlayerWhoMadeThem) {
    const char* run = getenv("CW_RUN_DIR");
    sound_init(10, run ? run : ".");
    ASSERT_TRUE(sound_enabled);
    // Slot 2 is the local player and slot 7 someone else; both stand at the same place, so only
    // the id and the camera tell the cases apart.
    local_player.id = 2;
    for (uint8_t id : {2, 7}) {
        players[id].connected = players[id].alive = 1;
        players[id].pos = {10, 20, 30};
    }
    const struct {
        const char* what;
        uint8_t id;
        int camera;
        std::vector<int> followed;
    } cases[] = {
        {"another player's landing", 7, CAMERA_FIRST_PERSON, {7}},
        {"another player's landing, seen from behind", 7, CAMERA_THIRD_PERSON, {7}},
        {"the local player's own in first person", 2, CAMERA_FIRST_PERSON, {}},
        {"the local player's own seen from behind", 2, CAMERA_THIRD_PERSON, {2}},
    };
    const SoundListener listener = {{0, 0, 0}, {0, 0, -1}, {0, 0, 0}};
    for (const auto& c : cases) {
        // Set before the event, because the same local sound is followed or not depending on the
        // camera mode.
        camera_mode = c.camera;
        const int before = sound_live_sources();
        event_raise(player_movement_sound, "wav/fallhurt.wav", c.id);  // plays 0.45 s
        EXPECT_EQ(sound_live_sources() - before, 1) << c.what;
        // Cleared right before the update, so the list holds just the players asked for in this
        // one pass.
        followed.clear();
        sound_update(listener, gone);
        EXPECT_EQ(followed, c.followed) << c.what;
    }
    sound_shutdown();
}

}  // namespace
