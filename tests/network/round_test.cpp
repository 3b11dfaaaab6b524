// links: chunk wiring
// A round on the development server played by the client's own rules: the client under
// test builds a block line with the block tool, shoots the other player (a second player
// speaking the protocol by hand) with the rifle's per-frame rules, sees him die and come
// back, dies itself into the death camera and respawns, and carries the enemy intel home.
// Both sides see the same world change. The map is a flat field (top at map z 60).
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "../../tools/devserver/devserver_process.h"
#include "camera.h"
#include "config.h"
#include "devserver_peer.h"
#include "flat_field.h"
#include "file.h"
#include "matrix.h"
#include "physics.h"
#include "script_server.h"
#include "weapon.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

bool solid_here(int x, int y, int z) {
    map_lock_read();
    const bool s = map_is_solid(&g_map, x, y, z);
    map_unlock_read();
    return s;
}

// CW_DEVSERVER_LOG=1 shows the server's log, with every refusal and why.
class Round : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<DevServerProcess>(devserver_binary(), flat_field("round_field.vxl").c_str(), "both", !getenv("CW_DEVSERVER_LOG"),
                                                    std::vector<std::string>{"--respawn", "0.6"});
        if (server->pid < 0) GTEST_SKIP() << "devserver not built";
        ASSERT_NE(server->port, 0u) << "devserver did not start";
        other = std::make_unique<ProtocolPeer>(server->port);
    }
    void TearDown() override { network_disconnect(); }
    // Runs the client (network, physics of every player, the weapon rules seen from
    // `view`) and the other player until `done` holds.
    bool run(const std::function<bool()>& done, double seconds = 10.0) {
        return pump_until([&] {
            other->service();
            physics_tick();
            if (local_player.in_game && players[local_player.id].alive) weapons_frame(view());
            return done();
        }, seconds);
    }
    void wait(double seconds) { run([] { return false; }, seconds); }
    WeaponView view() const {
        const Player& p = players[local_player.id];
        return {{p.eye.x, p.eye.y + 1.1f, p.eye.z}, looking, true, false};
    }
    // Puts the client's player at a wire position and waits until the server relays it
    // there (the client uploads its position at most once a second).
    bool move_to(Vec3 wire) {
        const uint8_t me = local_player.id;
        players[me].pos = players[me].eye = player_wire_to_world_pos(wire);
        other->inbox.clear();
        return run([&] {
            return other->heard<PacketWorldUpdate>([&](const PacketWorldUpdate& w) {
                for (int i = 0; i < w.count; i++)
                    if (w.entries[i].player_id == me)
                        return std::hypot(w.entries[i].pos.x - wire.x, w.entries[i].pos.y - wire.y) < 0.2f;
                return false;
            });
        });
    }
    std::unique_ptr<DevServerProcess> server;
    std::unique_ptr<ProtocolPeer> other;
    Vec3 looking = {1, 0, 0};
};

TEST_F(Round, BuildShootDieRespawnAndCaptureThroughTheClientsRules) {
    // The other player joins the second team with a rifle as "bee".
    ASSERT_TRUE(pump_until([&] {
        other->service();
        return other->heard<PacketStateData>([&](const PacketStateData& s) { other->id = s.player_id; return true; });
    }, 20.0));
    PacketExistingPlayer join{};
    join.player_id = other->id;
    join.team = TEAM_2;
    join.weapon = WEAPON_RIFLE;
    join.tool = TOOL_GUN;
    strcpy(join.name, "bee");
    other->send(join);

    ASSERT_TRUE(network_connect(server->address().c_str()));
    ASSERT_TRUE(run([&] { return local_player.id != other->id && players[other->id].connected; }, 20.0));
    player_join(TEAM_1, WEAPON_RIFLE, settings.name);
    ASSERT_TRUE(run([] { return local_player.in_game && players[local_player.id].alive; }));
    const uint8_t me = local_player.id, bee = other->id;
    const Vec3 here = {200.5f, 256.5f, STAND_Z};
    ASSERT_TRUE(move_to(here));
    other->send(PacketPositionData{{here.x + 8, here.y, STAND_Z}});
    other->send(PacketOrientationData{{-1, 0, 0}});
    ASSERT_TRUE(run([&] { return std::fabs(players[bee].pos.x - (here.x + 8)) < 0.2f; }));

    // A block line: the press marks the cell in front of the ground ahead, the release
    // the one two cells to the side; the server builds it for both.
    ASSERT_TRUE(weapon_switch_tool(TOOL_BLOCK, false, false));
    wait(0.6);
    const WeaponView v = view();
    looking = {1, -1, 0};
    weapon_secondary_button(true, false, v.camera_pos, looking);
    ASSERT_TRUE(weapon_local.line_active);
    const Vec3i start = weapon_local.line_start;
    looking = {1, -1, 0.9f};
    Vec3i end_world;
    const float o[3] = {v.camera_pos.x, v.camera_pos.y, v.camera_pos.z}, d[3] = {looking.x, looking.y, looking.z};
    ASSERT_TRUE(weapon_block_target(o, d, &end_world));
    const Vec3i end = player_world_block_to_map(end_world);
    weapon_secondary_button(false, false, v.camera_pos, looking);
    map_cell cells[MAP_LINE_MAX];
    const int count = cube_line({start.x, start.y, start.z}, {end.x, end.y, end.z}, cells);
    ASSERT_GE(count, 2);
    EXPECT_EQ(local_player.blocks, PLAYER_START_BLOCKS - count);
    ASSERT_TRUE(run([&] {
        for (int i = 0; i < count; i++)
            if (!solid_here(cells[i].x, cells[i].y, cells[i].z)) return false;
        return true;
    })) << "the client's map has the line";
    EXPECT_TRUE(other->heard<PacketBlockLine>([&](const PacketBlockLine& l) {
        return l.player_id == me && l.start.x == start.x && l.end.y == end.y;
    })) << "and so does the other player";

    // The rifle at the other player's head: the client's hit test sends a head hit and the
    // server kills him.
    ASSERT_TRUE(weapon_switch_tool(TOOL_GUN, false, false));
    wait(0.6);
    auto aim_at_head = [&] {
        const Player& b = players[bee];
        const Vec3 eye = view().camera_pos;
        const Vec3 to = {b.eye.x - eye.x, b.eye.y + 1.1f - eye.y, b.eye.z - eye.z};
        const float l = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
        players[me].orientation = {to.x / l, to.y / l, to.z / l};
    };
    aim_at_head();
    players[me].weapon_input = WEAPON_INPUT_PRIMARY;
    ASSERT_TRUE(run([&] { return !players[bee].alive; }));
    players[me].weapon_input = 0;
    EXPECT_EQ(players[me].score, 1u);
    EXPECT_TRUE(ShownMessages::contains(std::string(players[me].name) + " killed bee (Headshot)"));
    EXPECT_LT(local_player.ammo_clip, 10);

    // He comes back after the respawn time.
    ASSERT_TRUE(run([&] { return players[bee].alive; }));

    // Now he shoots the client: the death camera, then the client's own respawn.
    other->send(PacketPositionData{{here.x + 8, here.y, STAND_Z}});
    wait(0.5);
    other->send(PacketHit{me, HIT_HEAD});
    ASSERT_TRUE(run([&] { return camera_mode == CAMERA_DEATH; }));
    EXPECT_FALSE(players[me].alive);
    ASSERT_TRUE(run([&] { return players[me].alive && camera_mode == CAMERA_FIRST_PERSON; }));
    EXPECT_EQ(local_player.blocks, PLAYER_START_BLOCKS);

    // The enemy intel: touching it picks it up, bringing it to the own base captures.
    const Vec3 intel = gamestate.ctf.intel[TEAM_2].pos, base = gamestate.ctf.base[TEAM_1];
    ASSERT_TRUE(move_to({intel.x, intel.y, STAND_Z}));
    ASSERT_TRUE(run([&] { return (gamestate.ctf.intel_flags & 2) && gamestate.ctf.intel[TEAM_2].carrier == me; }));
    EXPECT_TRUE(ShownMessages::contains(std::string(players[me].name) + " has the " + team_name(TEAM_2) + " Intel"));
    ASSERT_TRUE(move_to({base.x + 1, base.y, STAND_Z}));
    ASSERT_TRUE(run([&] { return gamestate.ctf.score[TEAM_1] == 1; }));
    EXPECT_TRUE(ShownMessages::contains(std::string(players[me].name) + " has captured the " + team_name(TEAM_2) +
                                        " Intel"));
    EXPECT_GE(players[me].score, 11u);
    EXPECT_TRUE(other->heard<PacketIntelCapture>([&](auto& c) { return c.player_id == me; }));
}

}  // namespace
