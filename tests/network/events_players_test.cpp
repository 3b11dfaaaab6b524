// links: camera chunk wiring
// What received player and block packets do to the game state, through the real
// dispatcher: join, spawn, movement, aim, input, death, leave, counters and block edits,
// including hostile ids, tools, coordinates and lengths.
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera.h"
#include "clock.h"
#include "matrix.h"
#include "physics.h"
#include "script_server.h"

namespace {

// Feeds packets, typed or as raw bytes, to network_dispatch and reads the effect back from the
// globals it changes: players, local_player, the camera and g_map. The fixture gives a test a new
// map, a clock that stands still until the test moves it, and recorders for chat lines, kill lines
// and removed blocks. Positions go out in wire order, with z growing downwards, and are checked in
// game order: wire {1, 2, 3} becomes {1, 63 - 3, 2} = {1, 60, 2}. Later tests also drive the
// client's own send calls and check the wider set of game events in their order.
const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

struct Line {
    std::string text;
    int colour;
};
std::vector<Line> lines;
std::vector<Line> kill_lines;  // the kill feed's
std::vector<Vec3i> removed;  // game (x, height, z) handed to the collapse hook
// The fixture's clock source returns this value, so a test moves time by assigning to it. Time
// stamps can then be compared exactly.
float clock_now = 0;

template <class T>
void dispatch(const T& packet) {
    std::vector<uint8_t> m;
    ASSERT_TRUE(packet_write(packet, m));
    network_dispatch(m.data(), m.size());
}
// Skips packet_write, which lets a test send cut lengths and values outside the enums.
void dispatch_bytes(const Bytes& b) { network_dispatch(b.data(), b.size()); }

constexpr uint8_t ME = 3;
constexpr int RED = 255;
constexpr uint8_t TEAM0_RGB[3] = {10, 20, 200}, TEAM1_RGB[3] = {30, 210, 40};
// Text colours carry red in the lowest byte: 10 | 20 << 8 | 200 << 16 is 0xC8140A, and RED is 255
// in the same packing. Map colours are the other way round, with red in the highest of the three
// bytes.
constexpr int TEAM0_COLOUR = 10 | 20 << 8 | 200 << 16, TEAM1_COLOUR = 30 | 210 << 8 | 40 << 16;

struct PlayerEvents : ::testing::Test {
    void SetUp() override {
        lines.clear();
        kill_lines.clear();
        removed.clear();
        event_subscribe(network_message, record_line);
        event_subscribe(network_kill_line, record_kill_line);
        event_subscribe(map_block_removed, record_removal);
        clock_set_source([] { return clock_now; });
        clock_now = 100;
        // Runs before the local id and the team data are written, so nothing it sets can overwrite
        // them.
        player_init();
        map_lock_write();  // a fresh empty map with its floor
        map_free(&g_map);
        // Created without map data, which leaves only the floor at map z 63. Blocks found
        // elsewhere were put there by the test itself. Free and create share one write lock, so no
        // reader can meet the map between the two.
        map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        map_unlock_write();
        local_player.id = ME;
        // The kill line tests expect these colours, and the join lines expect the names set below.
        memcpy(teams[0].color, TEAM0_RGB, 3);
        memcpy(teams[1].color, TEAM1_RGB, 3);
        strcpy(teams[0].name, "Blue");
        strcpy(teams[1].name, "Green");
        camera_mode = CAMERA_OVERVIEW;  // the view follows spawns and deaths through the events
    }
    // Undoes the subscriptions of SetUp with the same function pointers. Left in place, the
    // recorders would go on collecting events raised by other tests in the same process.
    void TearDown() override {
        event_unsubscribe(network_message, record_line);
        event_unsubscribe(network_kill_line, record_kill_line);
        event_unsubscribe(map_block_removed, record_removal);
        clock_set_source(nullptr);
    }
    static void record_line(const char* text, int colour, float) { lines.push_back({text, colour}); }
    static void record_kill_line(const char* text, int colour) { kill_lines.push_back({text, colour}); }
    // The event reports map coordinates. They are stored as (x, height, y), so map (100, 100, 50)
    // is recorded as {100, 13, 100}.
    static void record_removal(int x, int y, int z) { removed.push_back({x, map_height_of(z), y}); }
    // A connected, alive player through ExistingPlayer.
    static void join(uint8_t id, uint8_t team, const char* name, uint8_t weapon = WEAPON_RIFLE) {
        // Zeroed first, so kills and block colour are 0 unless a test builds the packet itself.
        PacketExistingPlayer e{};
        e.player_id = id;
        e.team = team;
        e.weapon = weapon;
        e.tool = TOOL_GUN;
        snprintf(e.name, sizeof e.name, "%s", name);
        dispatch(e);
    }
    // Takes the position in wire order and leaves the conversion to the handler under test. The
    // weapon is fixed to the SMG, which is why ammunition and weapon events after a create are
    // those of weapon 1.
    static void create(uint8_t id, uint8_t team, Vec3 wire_pos, const char* name) {
        PacketCreatePlayer c{};
        c.player_id = id;
        c.team = team;
        c.weapon = WEAPON_SMG;
        c.pos = wire_pos;
        snprintf(c.name, sizeof c.name, "%s", name);
        dispatch(c);
    }
    static uint32_t color_at(int x, int y, int z) {
        map_lock_read();
        // The mask drops the top byte, so that results compare directly with 0xRRGGBB values. The
        // read lock is taken here, so a caller must not hold the write lock.
        uint32_t c = map_get_color(&g_map, x, y, z) & 0xFFFFFF;
        map_unlock_read();
        return c;
    }
    // Takes map coordinates, where a larger z is deeper: z 63 is the floor and z - 1 is the block
    // above z.
    static bool solid(int x, int y, int z) {
        map_lock_read();
        bool s = map_is_solid(&g_map, x, y, z);
        map_unlock_read();
        return s;
    }
};

// Exact comparison on purpose: the expected positions and directions are values a float holds
// exactly. A NaN equals nothing, itself included, so a NaN that slipped into a position fails the
// check.
bool same(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

TEST_F(PlayerEvents, ExistingPlayerJoinsOnceAndLeaves) {
    PacketExistingPlayer e{};
    e.player_id = 7;
    e.team = TEAM_2;
    e.weapon = 9;  // outside the weapon table: ignored, the slot keeps its shotgun
    e.tool = TOOL_BLOCK;
    // Set before the packet so that the 6 and 48 rounds checked below prove that ammunition is
    // filled from the weapon the slot kept, not from the refused number 9.
    players[7].weapon = WEAPON_SHOTGUN;
    e.kills = 12;
    e.color[0] = 1, e.color[1] = 2, e.color[2] = 3;
    // 16 characters, the longest name the client keeps; strcpy adds the terminator as a 17th byte.
    strcpy(e.name, "sixteen_chars_ok");
    // Leftovers of an earlier user of the slot. A join must clear the keys and the velocity but
    // leave the position, which other packets set.
    players[7].pos = {5, 6, 7};
    players[7].input_keys = 0xFF;
    players[7].velocity = {1, 1, 1};
    dispatch(e);
    const Player& p = players[7];
    EXPECT_TRUE(p.connected && p.alive);
    EXPECT_EQ(p.team, TEAM_2);
    EXPECT_EQ(p.tool, TOOL_BLOCK);
    EXPECT_EQ(p.score, 12u);
    EXPECT_EQ(p.weapon, WEAPON_SHOTGUN);
    EXPECT_EQ(p.ammo_clip, 6);
    EXPECT_EQ(p.ammo_reserve, 48);
    EXPECT_EQ(p.block_color[2], 3);
    EXPECT_EQ(p.input_keys, 0);
    EXPECT_TRUE(same(p.velocity, {0, 0, 0}));
    EXPECT_TRUE(same(p.pos, {5, 6, 7})) << "position is not the join's business";
    EXPECT_STREQ(p.name, "sixteen_chars_ok");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "sixteen_chars_ok joined the Green team");
    EXPECT_EQ(lines[0].colour, RED);

    // The slot is connected by now, so the same packet acts as an update: the new weapon brings
    // its own clip of 30, but no second join line appears.
    e.weapon = WEAPON_SMG;
    dispatch(e);
    EXPECT_EQ(lines.size(), 1u) << "an update of a used slot is silent";
    EXPECT_EQ(players[7].ammo_clip, 30);

    // A name that is not terminated on the wire keeps 16 characters.
    Bytes raw = bytes_of({9, 8, 77, 0, 2, 0, 0, 0, 0, 0, 0, 0});
    // Forty bytes with no zero among them, so the reader has to stop by count and add the
    // terminator itself. Team 77 in the header is no real team and is reported as Spectator.
    for (int i = 0; i < 40; i++) raw.push_back('n');
    dispatch_bytes(raw);
    EXPECT_EQ(strlen(players[8].name), 16u);
    EXPECT_EQ(lines.back().text, "nnnnnnnnnnnnnnnn joined the Spectator team");

    dispatch(PacketPlayerLeft{7});
    EXPECT_FALSE(players[7].connected || players[7].alive);
    EXPECT_EQ(players[7].score, 0u);
    // The line still carries the name although the slot has been emptied, so the handler has to
    // read the name before it clears the player.
    EXPECT_EQ(lines.back().text, "sixteen_chars_ok disconnected");
    EXPECT_EQ(lines.back().colour, RED);
}

TEST_F(PlayerEvents, CreatingTheLocalPlayerPicksTheSpawnCamera) {
    // Set to something other than the gun, so that the reset on spawning is visible.
    physics_previous_tool = TOOL_SPADE;
    create(ME, TEAM_2, {100, 200, 40}, "me");
    EXPECT_TRUE(local_player.in_game);
    EXPECT_EQ(camera_mode, CAMERA_FIRST_PERSON);
    // 4.71225 is three times 1.57075. The first team gets 1.57075 further down, so the two teams
    // spawn half a turn apart, facing each other's way.
    EXPECT_FLOAT_EQ(camera_yaw, 4.71225f);
    EXPECT_FLOAT_EQ(camera_tilt, 1.57075f);
    EXPECT_EQ(physics_previous_tool, TOOL_GUN);
    EXPECT_EQ(local_player.ammo_clip, 30);
    EXPECT_EQ(lines.at(0).text, "me joined the Green team");

    // The same slot is created again as a spectator. The camera goes to the spawn point itself,
    // wire {100, 200, 40} giving height 63 - 40 = 23, and since the slot was already connected
    // there is no new join line.
    create(ME, TEAM_SPECTATOR, {100, 200, 40}, "me");
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    EXPECT_FLOAT_EQ(camera_pos[0], 100);
    EXPECT_FLOAT_EQ(camera_pos[1], 23);
    EXPECT_FLOAT_EQ(camera_pos[2], 200);
    EXPECT_EQ(lines.size(), 1u);

    create(ME, TEAM_1, {1, 2, 3}, "me");
    EXPECT_FLOAT_EQ(camera_yaw, 1.57075f);

    // Another player's creation leaves the camera alone.
    camera_mode = CAMERA_THIRD_PERSON;
    create(9, TEAM_1, {1, 2, 3}, "other");
    EXPECT_EQ(camera_mode, CAMERA_THIRD_PERSON);
    EXPECT_TRUE(same(players[9].pos, {1, 60, 2}));
}

TEST_F(PlayerEvents, WorldUpdateMovesLivingRemotePlayersOnly) {
    join(1, TEAM_1, "a");
    join(2, TEAM_2, "b");
    join(ME, TEAM_1, "me");
    join(5, TEAM_1, "dead");
    // Cleared by hand rather than by a kill packet, so the slot stays connected and only the
    // missing life can keep it from moving.
    players[5].alive = 0;
    for (int id : {1, 2, (int)ME, 5}) players[id].pos = {10, 50, 10};
    players[6].pos = {10, 50, 10};  // never joined

    // Id form: 25 bytes per entry. Player 1 moves by less than 0.1, player 2 by 1.
    PacketWorldUpdate w{};
    w.with_ids = true;
    w.count = 6;
    const uint8_t ids[6] = {1, 2, ME, 5, 6, 1};
    // The height is written as 63 - 50 so that the entry lands on the players' present height of
    // 50. The aim {0, 1, 0} on the wire becomes {0, 0, 1} in the game.
    for (int i = 0; i < 6; i++) w.entries[i] = {ids[i], {10, 10, 63 - 50.0f}, {0, 1, 0}};
    // Off by 0.05, under the threshold of 0.1. The next entry is off by a whole block and must be
    // applied.
    w.entries[0].pos = {10.05f, 10, 13};
    w.entries[1].pos = {11, 10, 13};
    // Sends the first two entries only. The entries of the local, the dead and the unjoined slot
    // follow in the next packet.
    w.count = 2;
    dispatch(w);
    EXPECT_TRUE(same(players[1].pos, {10, 50, 10})) << "a move below 0.1 blocks is not applied";
    EXPECT_TRUE(same(players[1].orientation, {0, 0, 1})) << "the aim is always taken";
    EXPECT_TRUE(same(players[2].pos, {11, 50, 10}));

    w.count = 5;
    // A move of 30 blocks is far above the threshold, so if these three slots stay put it is
    // because of who they are: the local player, a dead one and one that never joined.
    for (int i = 2; i < 5; i++) w.entries[i].pos = {40, 40, 20};
    dispatch(w);
    for (int id : {(int)ME, 5, 6}) EXPECT_TRUE(same(players[id].pos, {10, 50, 10})) << "slot " << id;

    // The plain form: entry i is player i. 600 bytes is a multiple of 24 and 25: 25 entries.
    Bytes plain = {PACKET_WORLD_UPDATE};
    // The x of an entry is its own index, which shows which entry reached which player: player 2
    // must end at x 2, with height 63 - 30 = 33 and z 20. A reader that took this length for the
    // 25-byte form would pick up shifted floats.
    for (int i = 0; i < 25; i++) {
        const float e[6] = {(float)i, 20, 30, 1, 0, 0};
        plain.insert(plain.end(), (const uint8_t*)e, (const uint8_t*)e + 24);
    }
    dispatch_bytes(plain);
    EXPECT_TRUE(same(players[2].pos, {2, 33, 20}));
    EXPECT_TRUE(same(players[2].orientation, {1, 0, 0}));

    // Neither form, or a float that is not a number: nothing moves.
    const Vec3 before = players[2].pos;
    // The payload is 73 bytes, one more than three plain entries, and a multiple of neither 24 nor
    // 25.
    Bytes odd(1 + 24 * 3 + 1, 0);
    odd[0] = PACKET_WORLD_UPDATE;
    dispatch_bytes(odd);
    Bytes nan_entry = {PACKET_WORLD_UPDATE};
    const float bad[6] = {NAN, 1, 1, 1, 0, 0};
    // Three entries are needed to reach player 2, the living remote player whose position is
    // checked. At 72 bytes the length fits only the plain form, so the packet is refused for its
    // contents and not for its size.
    for (int i = 0; i < 3; i++) nan_entry.insert(nan_entry.end(), (const uint8_t*)bad, (const uint8_t*)bad + 24);
    dispatch_bytes(nan_entry);
    EXPECT_TRUE(same(players[2].pos, before));
    EXPECT_TRUE(std::isfinite(players[0].pos.x));
}

TEST_F(PlayerEvents, LocalPositionOrientationAndInputs) {
    join(ME, TEAM_1, "me");
    join(4, TEAM_2, "other");
    dispatch(PacketPositionData{{1, 2, 3}});
    EXPECT_TRUE(same(players[ME].pos, {1, 60, 2}));
    dispatch(PacketOrientationData{{0, 1, 0.5f}});
    // Directions swap axes like positions but have no 63 to subtract from: wire (x, y, z) becomes
    // (x, -z, y), so {0, 1, 0.5} gives {0, -0.5, 1}.
    EXPECT_TRUE(same(players[ME].orientation, {0, -0.5f, 1}));

    // The local player's keys are its own; the server's jump bit still makes it jump.
    players[ME].input_keys = INPUT_FORWARD;
    dispatch(PacketInputData{ME, INPUT_JUMP | INPUT_BACKWARD});
    EXPECT_EQ(players[ME].input_keys, INPUT_FORWARD);
    EXPECT_EQ(players[ME].jump_requested, 1);
    dispatch(PacketInputData{4, INPUT_CROUCH | INPUT_SPRINT});
    EXPECT_EQ(players[4].input_keys, INPUT_CROUCH | INPUT_SPRINT);
    EXPECT_EQ(players[4].jump_requested, 0);

    // Fire bits replace the two low bits only; the press times are now.
    players[4].weapon_input = 0xF0 | WEAPON_INPUT_SECONDARY;
    // The upper six bits are set on the wire and must be masked off. The slot had 0xF0, so bits 2
    // and 3 would turn up in the result if the byte were copied whole.
    dispatch(PacketWeaponInput{4, 0xFC | WEAPON_INPUT_PRIMARY});
    EXPECT_EQ(players[4].weapon_input, 0xF0 | WEAPON_INPUT_PRIMARY);
    EXPECT_EQ(players[4].primary_since, 100);
    // The secondary button was released by this packet, not pressed, so its press time stays
    // untouched.
    EXPECT_EQ(players[4].secondary_since, 0);
    players[ME].weapon_input = 0;
    // Like the movement keys, the local player's fire buttons are its own, and the server's echo
    // must not press them.
    dispatch(PacketWeaponInput{ME, WEAPON_INPUT_PRIMARY});
    EXPECT_EQ(players[ME].weapon_input, 0);

    dispatch(PacketSetTool{4, TOOL_SPADE});
    EXPECT_EQ(players[4].tool, TOOL_SPADE);
    dispatch_bytes(bytes_of({PACKET_SET_TOOL, 4, 4}));  // no tool 4
    EXPECT_EQ(players[4].tool, TOOL_SPADE);
    dispatch_bytes(bytes_of({PACKET_SET_COLOR, ME, 1, 2, 3}));  // B, G, R on the wire
    EXPECT_EQ(players[ME].block_color[0], 3);
    EXPECT_EQ(players[ME].block_color[2], 1);

    dispatch_bytes(bytes_of({PACKET_SET_TOOL, 4}));  // cut short
    dispatch_bytes(bytes_of({PACKET_INPUT_DATA}));
    EXPECT_EQ(players[4].tool, TOOL_SPADE);
}

TEST_F(PlayerEvents, LocalCounters) {
    join(ME, TEAM_1, "me", WEAPON_SMG);
    PacketSetHP hp{};
    hp.health = 250;
    hp.damage_type = 1;
    hp.source = {7, 8, 9};
    // Damage type 1 marks a hit: it stamps the time and keeps the x and y of the source, the two
    // horizontal wire axes.
    dispatch(hp);
    EXPECT_EQ(local_player.health, 100) << "health beyond 100 is held at 100";
    EXPECT_EQ(local_player.damage_time, 100);
    EXPECT_EQ(local_player.damage_source[0], 7);
    EXPECT_EQ(local_player.damage_source[1], 8);
    // The clock moves on so that a wrongly renewed stamp would read 200. Damage type 0 changes the
    // health but must leave the time of the last hit at 100.
    clock_now = 200;
    hp.health = 40;
    hp.damage_type = 0;
    dispatch(hp);
    EXPECT_EQ(local_player.health, 40);
    EXPECT_EQ(local_player.damage_time, 100);

    // Spoilt beforehand so that each value the restock puts back differs from what was there. The
    // reserve of 120 is that of the SMG given in the join.
    local_player.blocks = 1;
    local_player.reloading = true;
    dispatch(PacketRestock{200});  // the id is not read
    EXPECT_EQ(local_player.health, 100);
    EXPECT_EQ(local_player.blocks, 50);
    EXPECT_EQ(local_player.ammo_reserve, 120);
    EXPECT_FALSE(local_player.reloading);

    // Red is the last byte and blue the second after the packet id: 255 / 255 = 1, 51 / 255 = 0.2
    // and 0.
    dispatch_bytes(bytes_of({PACKET_FOG_COLOR, 0, 0, 51, 255}));
    EXPECT_FLOAT_EQ(local_player.fog_color[0], 1.0f);
    EXPECT_FLOAT_EQ(local_player.fog_color[1], 0.2f);
    EXPECT_FLOAT_EQ(local_player.fog_color[2], 0.0f);
}

TEST_F(PlayerEvents, KillMessagesScoresAndColours) {
    join(1, TEAM_1, "alice", WEAPON_SHOTGUN);
    join(2, TEAM_2, "bob");
    join(ME, TEAM_1, "me");
    join(9, TEAM_SPECTATOR, "ghost");
    // A weapon number with no name, which makes the last case fall back to "Gun".
    players[9].weapon = 200;
    lines.clear();  // the join lines
    // The line takes the killer's team colour, or RED when the local player is the killer or the
    // victim. For a fall or a change of team the killer is the victim, so the colour is that of
    // the victim's own team.
    struct Case {
        uint8_t victim, killer, type;
        const char* text;  // null: no line
        int colour;
    } cases[] = {
        {2, 1, KILL_WEAPON, "alice killed bob (Shotgun)", TEAM0_COLOUR},
        {1, 2, KILL_HEADSHOT, "bob killed alice (Headshot)", TEAM1_COLOUR},
        {2, 1, KILL_SPADE, "alice killed bob (Spade)", TEAM0_COLOUR},
        {ME, 2, KILL_GRENADE, "bob killed me (Grenade)", RED},
        {2, ME, KILL_WEAPON, "me killed bob (Rifle)", RED},
        {2, 2, KILL_FALL, "bob fell too far", TEAM1_COLOUR},
        {1, 1, KILL_TEAM_CHANGE, "alice changed teams", TEAM0_COLOUR},
        {2, 2, KILL_WEAPON_CHANGE, "bob changed weapons", TEAM1_COLOUR},
        {2, 9, KILL_WEAPON, nullptr, 0},  // a killer in neither team: no line
        {ME, 9, KILL_WEAPON, "ghost killed me (Gun)", RED},
    };
    for (const Case& c : cases) {
        kill_lines.clear();
        // The cases share their players, so the victim is revived and given pressed keys each
        // time. Otherwise the checks for death and cleared input would pass on what the previous
        // case left.
        players[c.victim].alive = 1;
        players[c.victim].input_keys = INPUT_FORWARD;
        players[c.victim].weapon_input = WEAPON_INPUT_PRIMARY;
        const uint32_t score = players[c.killer].score;
        dispatch(PacketKillAction{c.victim, c.killer, c.type, 5});
        EXPECT_EQ(players[c.victim].alive, 0) << c.type;
        EXPECT_EQ(players[c.victim].input_keys | players[c.victim].weapon_input, 0);
        // The comparison adds 1 for a kill and 0 for a death by one's own hand. The point is
        // counted even when no line is shown, as for the spectator who kills bob.
        EXPECT_EQ(players[c.killer].score, score + (c.victim != c.killer)) << c.type;
        if (!c.text) {
            EXPECT_TRUE(kill_lines.empty());
            continue;
        }
        ASSERT_EQ(kill_lines.size(), 1u) << c.text;
        EXPECT_EQ(kill_lines[0].text, c.text);
        EXPECT_EQ(kill_lines[0].colour, c.colour) << c.text;
    }
    EXPECT_TRUE(lines.empty()) << "kill lines belong to the kill feed, not the chat list";
    // Kill type 7 does nothing at all.
    players[2].alive = 1;
    kill_lines.clear();
    dispatch_bytes(bytes_of({PACKET_KILL_ACTION, 2, 1, 7, 5}));
    EXPECT_EQ(players[2].alive, 1);
    EXPECT_TRUE(kill_lines.empty());
}

TEST_F(PlayerEvents, LocalDeathStartsTheDeathCamera) {
    join(ME, TEAM_1, "me");
    join(2, TEAM_2, "bob");
    camera_mode = CAMERA_FIRST_PERSON;
    // The killer stands at {10, 40, 16}, so the way from him to the camera is {0, 0, 4}. At length
    // 1 and times 3 that is {0, 0, 3}, the velocity expected below.
    camera_pos[0] = 10, camera_pos[1] = 40, camera_pos[2] = 20;
    players[2].pos = {10, 40, 16};
    clock_now = 42;
    dispatch(PacketKillAction{ME, 2, KILL_WEAPON, 7});
    EXPECT_EQ(camera_mode, CAMERA_DEATH);
    EXPECT_EQ(camera_target, ME);
    EXPECT_EQ(local_player.death_time, 42);
    EXPECT_EQ(local_player.respawn_time, 7);
    EXPECT_EQ(local_player.damage_time, 42);
    EXPECT_EQ(local_player.damage_source[0], 10);
    // The source is kept as two horizontal values, so the second one is the killer's game z of 16
    // and not his height of 40. This matches the wire x and y that a health packet stores.
    EXPECT_EQ(local_player.damage_source[1], 16);
    // Away from the killer at 3 blocks per second.
    EXPECT_NEAR(death_velocity[0], 0, 1e-5);
    EXPECT_NEAR(death_velocity[2], 3, 1e-5);

    // A self-kill flies along the camera position itself; no damage source.
    local_player.damage_time = 0;
    // A vector of length 5, from 4 and 3, which makes the direction {0, 0.8, 0.6}.
    camera_pos[0] = 0, camera_pos[1] = 4, camera_pos[2] = 3;
    // The local player is already dead from the kill above, yet the packet is handled in full and
    // sets a new camera velocity.
    dispatch(PacketKillAction{ME, ME, KILL_FALL, 7});
    EXPECT_EQ(local_player.damage_time, 0);
    EXPECT_NEAR(death_velocity[1], 3 * 0.8f, 1e-5);
    EXPECT_NEAR(death_velocity[2], 3 * 0.6f, 1e-5);

    // A killer standing where the camera is gives no direction away from him: the camera
    // takes the self-kill's, never a normalised zero.
    players[2].pos = {0, 4, 3};
    dispatch(PacketKillAction{ME, 2, KILL_WEAPON, 7});
    EXPECT_NEAR(death_velocity[0], 0, 1e-5);
    EXPECT_NEAR(death_velocity[1], 3 * 0.8f, 1e-5);
    EXPECT_NEAR(death_velocity[2], 3 * 0.6f, 1e-5);
}

TEST_F(PlayerEvents, BlockActionsEditTheMapInsideItsBounds) {
    join(1, TEAM_1, "builder");
    dispatch_bytes(bytes_of({PACKET_SET_COLOR, 1, 0x30, 0x20, 0x10}));
    // The position is passed on unchecked, since the far cases below need to reach the handler as
    // they are.
    auto act = [](uint8_t action, int x, int y, int z) {
        PacketBlockAction a{};
        a.player_id = 1;
        a.action = action;
        a.pos = {x, y, z};
        dispatch(a);
    };
    act(BLOCK_ACTION_BUILD, 100, 100, 50);
    EXPECT_EQ(color_at(100, 100, 50), 0x102030u);
    // A column of five with the spade's target in the middle, so that one block at either end must
    // outlive the blow.
    for (int z = 40; z <= 44; z++) act(BLOCK_ACTION_BUILD, 200, 200, z);
    // Building must not call the removal hook, or the counts further down would start too high.
    ASSERT_TRUE(removed.empty());

    act(BLOCK_ACTION_DESTROY, 100, 100, 50);
    EXPECT_FALSE(solid(100, 100, 50));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].x, 100);
    EXPECT_EQ(removed[0].y, 13);  // height = 63 - z
    EXPECT_EQ(removed[0].z, 100);
    act(BLOCK_ACTION_DESTROY, 5, 5, 63);  // the floor stays
    EXPECT_TRUE(solid(5, 5, 63));

    // The spade takes the block and those directly above and below.
    removed.clear();
    act(BLOCK_ACTION_SPADE, 200, 200, 42);
    // Hitting z 42 clears 41 to 43, and the blocks at 40 and 44 remain.
    for (int z = 40; z <= 44; z++) EXPECT_EQ(solid(200, 200, z), z < 41 || z > 43) << z;
    EXPECT_EQ(removed.size(), 3u);

    // The grenade: the 3 x 3 x 3 cube, never below map z 61.
    for (int x = 299; x <= 301; x++)
        for (int z = 59; z <= 62; z++) act(BLOCK_ACTION_BUILD, x, 300, z);
    removed.clear();
    // The cube around z 61 spans 60 to 62, and the lowest layer is exempt. Layer 59 lies outside
    // the cube and so remains as well.
    act(BLOCK_ACTION_GRENADE, 300, 300, 61);
    for (int x = 299; x <= 301; x++) {
        EXPECT_TRUE(solid(x, 300, 59));
        EXPECT_FALSE(solid(x, 300, 60));
        EXPECT_FALSE(solid(x, 300, 61));
        EXPECT_TRUE(solid(x, 300, 62));
    }
    // Only the row y = 300 was built, so six solid blocks vanished. The hook still runs for all 18
    // cells, the empty ones at y 299 and 301 included, and a listener must expect that.
    EXPECT_EQ(removed.size(), 18u);  // 3 x 3 x 2 cells above z 62

    // Beyond the reach of every action, at the edges of int: nothing happens.
    removed.clear();
    // One step past what the cube can touch: from x -2 it reaches -1, and from 513 it reaches 512,
    // both still outside 0 to 511. From z 64 the spade and the grenade do reach the floor at 63,
    // which must hold. At the limits of int a plain pos + 1 or pos - 1 would overflow.
    const int far[][3] = {{-2, 0, 10}, {513, 0, 10}, {0, 513, 10}, {0, 0, -3}, {0, 0, 64},
                          {INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MIN}};
    for (const auto& f : far)
        for (uint8_t a : {BLOCK_ACTION_BUILD, BLOCK_ACTION_DESTROY, BLOCK_ACTION_SPADE, BLOCK_ACTION_GRENADE})
            act(a, f[0], f[1], f[2]);
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(solid(0, 0, 63));
}

struct Heard {
    std::string file;
    Vec3 where;
    bool own;
};
// Not reset by the fixture, so whoever subscribes hear must clear it before counting.
std::vector<Heard> heard;
void hear(const char* file, Vec3 where, bool own) { heard.push_back({file, where, own}); }

TEST_F(PlayerEvents, CountersAndBlocksAreHeard) {
    join(ME, TEAM_1, "me");
    join(1, TEAM_1, "builder");
    players[ME].pos = {7, 8, 9};
    event_subscribe(player_sound, hear);
    const Heard own_hit = {"wav/hitplayer.wav", {7, 8, 9}, true}, restock = {"wav/switch.wav", {7, 8, 9}, true};
    // The cases depend on their order: the block is built, then coloured again, then removed, and
    // only the first makes a sound. Block (10, 20, 50) has its centre at x 10.5, height 63 - 50 +
    // 0.5 = 13.5 and z 20.5. The line's ends average to (101.5, 101, 39), which with the same half
    // added gives {102, 24.5, 101.5}.
    const struct {
        const char* what;
        std::function<void()> packet;
        std::vector<Heard> sounds;
    } cases[] = {
        {"damage", [] { dispatch(PacketSetHP{.health = 50, .damage_type = 1, .source = {}}); }, {own_hit}},
        {"a health change that is no hit", [] { dispatch(PacketSetHP{.health = 60, .damage_type = 0, .source = {}}); }, {}},
        {"restock", [] { dispatch(PacketRestock{ME}); }, {restock}},
        {"a block built at its centre", [] { dispatch(PacketBlockAction{.player_id = 1, .action = BLOCK_ACTION_BUILD, .pos = {10, 20, 50}}); },
         {{"wav/build.wav", {10.5f, 13.5f, 20.5f}, false}}},
        {"a block coloured again", [] { dispatch(PacketBlockAction{.player_id = 1, .action = BLOCK_ACTION_BUILD, .pos = {10, 20, 50}}); }, {}},
        {"a block removed", [] { dispatch(PacketBlockAction{.player_id = 1, .action = BLOCK_ACTION_DESTROY, .pos = {10, 20, 50}}); }, {}},
        {"a line, once at its middle", [] { dispatch(PacketBlockLine{.player_id = 1, .start = {100, 100, 40}, .end = {103, 102, 38}}); },
         {{"wav/build.wav", {102.0f, 24.5f, 101.5f}, false}}},
    };
    for (const auto& c : cases) {
        heard.clear();
        c.packet();
        // Has to stop the test on a mismatch, because the loop below indexes the expected sounds
        // by the number heard.
        ASSERT_EQ(heard.size(), c.sounds.size()) << c.what;
        for (size_t i = 0; i < heard.size(); i++) {
            EXPECT_EQ(heard[i].file, c.sounds[i].file) << c.what;
            EXPECT_TRUE(same(heard[i].where, c.sounds[i].where))
                << c.what << ": " << heard[i].where.x << " " << heard[i].where.y << " " << heard[i].where.z;
            EXPECT_EQ(heard[i].own, c.sounds[i].own) << c.what;
        }
    }
    event_unsubscribe(player_sound, hear);
}

TEST_F(PlayerEvents, BlockLinesFillEmptyCellsAlongTheLine) {
    join(1, TEAM_1, "builder");
    dispatch_bytes(bytes_of({PACKET_SET_COLOR, 1, 0x33, 0x22, 0x11}));
    auto line = [](Vec3i a, Vec3i b) {
        PacketBlockLine l{};
        l.player_id = 1;
        l.start = a;
        l.end = b;
        dispatch(l);
    };
    // A straight line keeps the blocks that were there.
    map_lock_write();
    // A block of another colour in the way of the line, placed directly in the map. The write lock
    // is given back before the packet is dispatched, as color_at and solid take the lock
    // themselves.
    map_set_block(&g_map, 13, 20, 50, 0xABCDEF);
    map_unlock_write();
    line({10, 20, 50}, {15, 20, 50});
    for (int x = 10; x <= 15; x++) EXPECT_EQ(color_at(x, 20, 50), x == 13 ? 0xABCDEFu : 0x112233u) << x;
    EXPECT_FALSE(solid(16, 20, 50));
    EXPECT_FALSE(solid(9, 20, 50));

    // A diagonal: a connected staircase from start to end, every cell one step from the last.
    line({100, 100, 40}, {103, 102, 38});
    // The box is one cell wider than the line on each side, so that stray blocks next to it are
    // counted too.
    int cells = 0;
    for (int x = 99; x <= 104; x++)
        for (int y = 99; y <= 103; y++)
            for (int z = 37; z <= 41; z++) cells += solid(x, y, z);
    // The start, then one cell per step on each axis: 3 in x, 2 in y and 2 in z, eight in all. A
    // line that moved along two axes at once would have fewer.
    EXPECT_EQ(cells, 1 + 3 + 2 + 2);
    EXPECT_TRUE(solid(100, 100, 40));
    EXPECT_TRUE(solid(103, 102, 38));

    // Start = end: one block, set even over an existing one.
    line({13, 20, 50}, {13, 20, 50});
    EXPECT_EQ(color_at(13, 20, 50), 0x112233u);

    // Longer than 64: cut after 64 blocks. Leaving the map: stops at the border.
    line({0, 300, 30}, {300, 300, 30});
    EXPECT_TRUE(solid(63, 300, 30));
    EXPECT_FALSE(solid(64, 300, 30));
    line({508, 400, 30}, {600, 400, 30});
    EXPECT_TRUE(solid(511, 400, 30));
    EXPECT_FALSE(solid(0, 400, 30)) << "no wrap to the other edge";

    // Ends at the limits of int are clamped into the map before any arithmetic: no
    // overflow, and the line runs from the border.
    line({INT_MIN, INT_MIN, INT_MIN}, {INT_MAX, INT_MAX, INT_MAX});
    EXPECT_TRUE(solid(0, 0, 0));
    // Runs downwards from the clamped x of 511. The 64 blocks are 511 to 448, so 447 is the first
    // one left empty.
    line({INT_MAX, 0, 0}, {INT_MIN, 0, 0});
    EXPECT_TRUE(solid(511, 0, 0));
    EXPECT_TRUE(solid(448, 0, 0));
    EXPECT_FALSE(solid(447, 0, 0)) << "64 blocks from the clamped start";
    line({0, 5, 0}, {INT_MAX, 6, -5});
    EXPECT_TRUE(solid(0, 5, 0)) << "cells of such a line inside the map are still built";
}

}  // namespace

namespace {
// What the game's events carried, one line per raise.
std::vector<std::string> raised;
void note(const std::string& s) { raised.push_back(s); }
std::string ids(int a, int b) { return std::to_string(a) + " " + std::to_string(b); }

// The lambdas capture nothing and are kept as static function pointers, so the call that
// unsubscribes passes the very pointers the earlier call subscribed. Lambdas written out
// separately in the two branches would be different functions, and the removal would not match.
void listen_to_game_events(bool on) {
    static void (*const joined)(uint8_t, uint8_t) = [](uint8_t id, uint8_t team) { note("joined " + ids(id, team)); };
    static void (*const left)(uint8_t) = [](uint8_t id) { note("left " + std::to_string(id)); };
    static void (*const spawned)(uint8_t, uint8_t, uint8_t, Vec3) = [](uint8_t id, uint8_t team, uint8_t weapon, Vec3 p) {
        // Only the height is noted, cut to a whole number, which is enough to show that the
        // position was converted: wire z 60 gives 3.
        note("spawned " + ids(id, team) + " " + std::to_string(weapon) + " y " + std::to_string((int)p.y));
    };
    static void (*const killed)(uint8_t, uint8_t, uint8_t) = [](uint8_t v, uint8_t k, uint8_t type) {
        note("killed " + ids(v, k) + " " + std::to_string(type));
    };
    static void (*const team)(uint8_t, uint8_t) = [](uint8_t id, uint8_t t) { note("team " + ids(id, t)); };
    static void (*const weapon)(uint8_t, uint8_t) = [](uint8_t id, uint8_t w) { note("weapon " + ids(id, w)); };
    static void (*const tool)(uint8_t, uint8_t) = [](uint8_t id, uint8_t t) { note("tool " + ids(id, t)); };
    static void (*const set)(int, int, int, uint32_t) = [](int x, int y, int z, uint32_t c) {
        char s[64];
        // The colour is printed as six hex digits with red first, and the position stays in map
        // coordinates.
        snprintf(s, sizeof s, "set %d %d %d %06X", x, y, z, c);
        note(s);
    };
    if (on) {
        event_subscribe(player_joined, joined);
        event_subscribe(player_left, left);
        event_subscribe(player_spawned, spawned);
        event_subscribe(player_killed, killed);
        event_subscribe(player_team_changed, team);
        event_subscribe(player_weapon_changed, weapon);
        event_subscribe(player_tool_changed, tool);
        event_subscribe(map_block_set, set);
    } else {
        event_unsubscribe(player_joined, joined);
        event_unsubscribe(player_left, left);
        event_unsubscribe(player_spawned, spawned);
        event_unsubscribe(player_killed, killed);
        event_unsubscribe(player_team_changed, team);
        event_unsubscribe(player_weapon_changed, weapon);
        event_unsubscribe(player_tool_changed, tool);
        event_unsubscribe(map_block_set, set);
    }
}
}  // namespace

// On a map opened from disk nobody answers the player's block requests but the client
// itself: they edit the map as the server's answers would.
TEST_F(PlayerEvents, BlockRequestsWithoutAConnectionAreAnsweredAtOnce) {
    // With a connection the requests would go to a server and nothing here would answer them, so
    // the test stops if one is open.
    ASSERT_FALSE(network_is_connected());
    players[ME].connected = 1;
    const uint8_t rgb[3] = {0x11, 0x22, 0x33};
    // The block colour is held as red, green, blue, so these bytes appear in the map as 0x112233.
    memcpy(players[ME].block_color, rgb, 3);
    map_lock_write();
    for (int z = 40; z <= 45; z++) map_set_block(&g_map, 200, 200, z, 0x808080);
    map_unlock_write();

    game_send.block_action(ME, BLOCK_ACTION_SPADE, 200, 200, 42);  // the block and those above and below
    for (int z = 40; z <= 45; z++) EXPECT_EQ(solid(200, 200, z), z < 41 || z > 43) << z;
    // Aims at z 44, a block the spade left standing, so that this removal is seen on its own.
    game_send.block_action(ME, BLOCK_ACTION_DESTROY, 200, 200, 44);
    EXPECT_FALSE(solid(200, 200, 44));
    game_send.block_action(ME, BLOCK_ACTION_BUILD, 200, 200, 42);
    EXPECT_EQ(color_at(200, 200, 42), 0x112233u);
    const int32_t a[3] = {10, 20, 50}, b[3] = {14, 20, 50};
    game_send.block_line(ME, a, b);
    for (int x = 10; x <= 14; x++) EXPECT_EQ(color_at(x, 20, 50), 0x112233u) << x;
    EXPECT_FALSE(solid(15, 20, 50));

    // The local player's grenade takes the blocks around where it burst; another's nothing.
    map_lock_write();
    for (int x = 299; x <= 303; x++) map_set_block(&g_map, x, 300, 50, 0x808080);
    map_unlock_write();
    // The burst is reported in game coordinates, hence the conversion. It lies in block (301, 300,
    // 50), so the cube covers x 300 to 302, and the blocks at 299 and 303 show where it ends.
    network_on_grenade_burst(ME + 1, player_wire_to_world_pos({301.5f, 300.5f, 50.5f}));
    for (int x = 299; x <= 303; x++) EXPECT_TRUE(solid(x, 300, 50)) << x;
    network_on_grenade_burst(ME, player_wire_to_world_pos({301.5f, 300.5f, 50.5f}));
    for (int x = 299; x <= 303; x++) EXPECT_EQ(solid(x, 300, 50), x < 300 || x > 302) << x;
}

TEST_F(PlayerEvents, EveryHappeningIsRaisedOnceWithItsValues) {
    raised.clear();
    listen_to_game_events(true);
    join(9, TEAM_1, "nine");                                   // a free slot: joined
    join(9, TEAM_1, "nine", WEAPON_SHOTGUN);                   // the same slot, another gun
    // One packet with three changes at once: the team, then the weapon, then the spawn must be
    // raised in that order, so a listener to the spawn already knows the new team and weapon.
    create(9, TEAM_2, {10, 20, 60}, "nine");                   // spawned on the other team, SMG
    dispatch(PacketSetTool{.player_id = 9, .tool = TOOL_SPADE});
    dispatch(PacketSetTool{.player_id = 9, .tool = TOOL_SPADE});  // no change: nothing
    dispatch(PacketKillAction{.victim = 9, .killer = ME, .kill_type = KILL_HEADSHOT, .respawn_time = 5});
    const uint8_t colour[3] = {0x11, 0x22, 0x33};
    // Written straight into the player, so no colour packet is involved and the list holds only
    // what the packets below raise.
    memcpy(players[9].block_color, colour, 3);
    dispatch(PacketBlockAction{.player_id = 9, .action = BLOCK_ACTION_BUILD, .pos = {30, 40, 50}});
    dispatch(PacketPlayerLeft{.player_id = 9});
    // Stops listening before the comparison. The list is compared whole, so a missing, repeated or
    // misplaced event fails the test.
    listen_to_game_events(false);
    EXPECT_EQ(raised, (std::vector<std::string>{
                          "joined 9 0",
                          "weapon 9 2",
                          "team 9 1",
                          "weapon 9 1",
                          "spawned 9 1 1 y 3",
                          "tool 9 0",
                          "killed 9 3 1",
                          "set 30 40 50 112233",
                          "left 9",
                      }));
}
