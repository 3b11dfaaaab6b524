// links: chunk wiring
// Two players on the development server see each other: the client under test and a
// second player speaking the protocol through the packet records. The server relays
// joins, positions, aim, keys, tools and block edits; the client's slot for the other
// player follows, and the other player hears where the client is. Between position
// reports the server walks every player by its keys.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "../../tools/devserver/devserver_process.h"
#include "config.h"
#include "file.h"
#include "devserver_peer.h"
#include "script_server.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

// Only the floor, and a pillar of three blocks at x 106, y 201 to build on.
std::string write_map() {
    map_store m;
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    for (int z = 60; z <= 62; z++) map_set_block(&m, 106, 201, z, 0x808080);
    std::vector<uint8_t> vxl;
    map_write_buffer(&m, &vxl);
    map_free(&m);
    file_write_atomic("two_clients.vxl", vxl.data(), vxl.size());
    return "two_clients.vxl";
}

uint32_t colour_of(const uint8_t rgb[3]) { return (uint32_t)rgb[0] << 16 | rgb[1] << 8 | rgb[2]; }

bool near(Vec3 a, Vec3 b, float tolerance = 1e-4f) {
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

// Wire height of a player just above the floor layer of the crafted map: the server's
// physics lets it settle a few hundredths lower.
constexpr float STANDING_Z = 61.7f;
// How far a relayed position may be from the reported one: settling on the floor, and
// the client keeps its own guess of a remote player within this anyway.
constexpr float SETTLE = 0.1f;

// The other player takes its id from StateData and joins `team` with a shotgun as "bee".
void join_other(ProtocolPeer& other, uint8_t team) {
    const uint8_t colour[3] = {0x40, 0x80, 0xC0};
    other.join(team, WEAPON_SHOTGUN, "bee", colour);
}

// The development server on the crafted map, and the other player connected to it.
class TwoClients : public ::testing::Test {
protected:
    void SetUp() override {
        map = write_map();
        // A change of team costs a life; the new one comes without the usual wait.
        server = std::make_unique<DevServerProcess>(devserver_binary(), map.c_str(), "both", true,
                                                    std::vector<std::string>{"--respawn", "0.1"});
        if (server->pid < 0) GTEST_SKIP() << "devserver not built";
        ASSERT_NE(server->port, 0u) << "devserver did not start";
        other_player = std::make_unique<ProtocolPeer>(server->port);
    }
    std::string map;
    std::unique_ptr<DevServerProcess> server;
    std::unique_ptr<ProtocolPeer> other_player;
};

TEST_F(TwoClients, SeeEachOtherJoinMoveBuildAndLeave) {
    ProtocolPeer& other = *other_player;
    // Runs the client and the other player until `done` holds.
    auto run = [&](const std::function<bool()>& done) {
        return pump_until([&] {
            other.service();
            return done();
        }, 20.0);
    };

    // The other player is in the game first: the client learns of it on joining.
    join_other(other, TEAM_2);
    if (HasFatalFailure()) return;

    const int loaded = map_transfer_status.maps_loaded;
    ASSERT_TRUE(network_connect(server->address().c_str()));
    ASSERT_TRUE(run([&] { return map_transfer_status.maps_loaded == loaded + 1 && players[other.id].connected; }));
    const Player& seen = players[other.id];
    EXPECT_STREQ(seen.name, "bee");
    EXPECT_EQ(seen.team, TEAM_2);
    EXPECT_EQ(seen.weapon, WEAPON_SHOTGUN);
    EXPECT_TRUE(seen.alive);
    EXPECT_TRUE(ShownMessages::contains("bee joined the Green team"));

    // While the client still chooses its team, the other player respawns in the other team:
    // the client hears of it like everybody in the game.
    other.send(PacketChangeTeam{other.id, TEAM_1});
    ASSERT_TRUE(run([&] { return seen.team == TEAM_1; }));
    EXPECT_FALSE(local_player.in_game);

    player_join(TEAM_1, WEAPON_RIFLE, settings.name);
    ASSERT_TRUE(run([] { return local_player.in_game; }));
    const uint8_t me = local_player.id;
    ASSERT_NE(me, other.id);
    ASSERT_TRUE(run([&] { return other.heard<PacketCreatePlayer>([&](auto& c) { return c.player_id == me; }); }));

    // The other player walks twice and looks around: the client's slot follows each time.
    for (Vec3 wire : {Vec3{100.5f, 200.5f, STANDING_Z}, Vec3{104.5f, 201.5f, STANDING_Z}}) {
        other.send(PacketPositionData{wire});
        other.send(PacketOrientationData{{0, 0.6f, -0.8f}});
        const Vec3 world = player_wire_to_world_pos(wire);
        // Both may come in separate world updates.
        ASSERT_TRUE(run([&] { return near(seen.pos, world, SETTLE) && near(seen.orientation, {0, 0.8f, 0.6f}); }))
            << "at " << world.x << ", " << world.y << ", " << world.z;
    }
    other.send(PacketInputData{other.id, INPUT_FORWARD | INPUT_CROUCH});
    other.send(PacketSetTool{other.id, TOOL_BLOCK});
    // The respawn reset the colour everywhere; the other player picks its own again.
    EXPECT_EQ(colour_of(seen.block_color), 0x6F6F6Fu);
    other.send(PacketSetColor{other.id, {0x40, 0x80, 0xC0}});
    ASSERT_TRUE(run([&] {
        return seen.input_keys == (INPUT_FORWARD | INPUT_CROUCH) && seen.tool == TOOL_BLOCK &&
               colour_of(seen.block_color) == 0x4080C0u;
    }));

    // A block of the other player's colour appears where it built, beside the pillar.
    PacketBlockAction build{};
    build.player_id = other.id;
    build.action = BLOCK_ACTION_BUILD;
    build.pos = {106, 202, 61};
    other.send(build);
    ASSERT_TRUE(run([] {
        map_lock_read();
        const uint32_t c = map_get_color(&g_map, 106, 202, 61) & 0xFFFFFF;
        map_unlock_read();
        return c == 0x4080C0u;
    }));

    // The other way round: the client's own position reaches the other player.
    players[me].pos = player_wire_to_world_pos({300.5f, 310.5f, STANDING_Z});
    const Vec3 my_wire = player_world_to_wire_pos(players[me].pos);
    ASSERT_TRUE(run([&] {
        return other.heard<PacketWorldUpdate>([&](const PacketWorldUpdate& w) {
            for (int i = 0; i < w.count; i++)
                if (w.entries[i].player_id == me && near(w.entries[i].pos, my_wire, SETTLE)) return true;
            return false;
        });
    }));

    other.leave();
    ASSERT_TRUE(run([&] { return !seen.connected; }));
    EXPECT_TRUE(ShownMessages::contains("bee disconnected"));
    network_disconnect();
}

}  // namespace

namespace {

// The newest position the server relayed for `id`, if any.
bool latest_relayed(const ProtocolPeer& other, uint8_t id, Vec3* pos) {
    static PacketWorldUpdate w;
    bool found = false;
    for (const Bytes& b : other.inbox) {
        if (b[0] != PacketWorldUpdate::id || !packet_read({b.data() + 1, b.size() - 1}, &w)) continue;
        for (int i = 0; i < w.count; i++)
            if (w.entries[i].player_id == id) {
                *pos = w.entries[i].pos;
                found = true;
            }
    }
    return found;
}

// A player reports its position about once a second; the server moves it by its keys in
// between, so the positions it relays ten times a second are where the player is now and
// other clients do not see it stand still and then jump.
TEST_F(TwoClients, ServerWalksPlayersBetweenTheirPositionReports) {
    ProtocolPeer& other = *other_player;
    join_other(other, TEAM_1);
    if (HasFatalFailure()) return;

    struct Case {
        const char* what;
        uint8_t keys;
        Vec3 aim;   // wire direction
        Vec3 step;  // wire direction the player must have moved at least a block in; 0 = stands
        int hops;   // jumps seen at least (a relayed height a block over the floor, then back)
    };
    const Case cases[] = {
        {"no keys, from rest", 0, {1, 0, 0}, {0, 0, 0}, 0},
        {"forward along x", INPUT_FORWARD, {1, 0, 0}, {1, 0, 0}, 0},
        {"backward, aiming along y", INPUT_BACKWARD, {0, 1, 0}, {0, -1, 0}, 0},
        {"sprinting forward along -y", INPUT_FORWARD | INPUT_SPRINT, {0, -1, 0}, {0, -1, 0}, 0},
        // The key is sent once; the player hops again at each landing.
        {"jump held", INPUT_JUMP, {1, 0, 0}, {0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vec3 start = {256.5f, 256.5f, STANDING_Z};
        // The last case's walk comes to a stop first.
        other.send(PacketInputData{other.id, 0});
        pump_until([&] { other.service(); return false; }, 1.0);
        other.inbox.clear();
        other.send(PacketOrientationData{c.aim});
        other.send(PacketPositionData{start});
        ASSERT_TRUE(pump_until([&] {
            other.service();
            Vec3 at{};
            return latest_relayed(other, other.id, &at) && near(at, start, SETTLE);
        }, 5.0));
        // Settled, the player is still.
        pump_until([&] { other.service(); return false; }, 0.3);
        Vec3 settled{};
        ASSERT_TRUE(latest_relayed(other, other.id, &settled));
        other.send(PacketInputData{other.id, c.keys});
        other.inbox.clear();
        // Long enough to walk several blocks; no position report in between.
        int hops = 0;
        bool up = false;
        pump_until([&] {
            other.service();
            Vec3 now{};
            if (latest_relayed(other, other.id, &now) && up != (now.z < settled.z - 1.0f)) {
                up = !up;
                hops += up;
            }
            return false;
        }, c.hops ? 2.5 : 0.8);
        EXPECT_GE(hops, c.hops);
        if (c.hops) continue;
        Vec3 at{};
        ASSERT_TRUE(latest_relayed(other, other.id, &at));
        const Vec3 moved = {at.x - settled.x, at.y - settled.y, at.z - settled.z};
        if (c.step.x == 0 && c.step.y == 0) {
            EXPECT_TRUE(near(at, settled)) << "drifted to " << at.x << ", " << at.y << ", " << at.z;
        } else {
            EXPECT_GT(moved.x * c.step.x + moved.y * c.step.y, 1.0f) << "moved " << moved.x << ", " << moved.y;
            EXPECT_LT(std::fabs(moved.x * c.step.y - moved.y * c.step.x), 0.01f) << "strayed " << moved.x << ", " << moved.y;
            EXPECT_LT(std::fabs(moved.z), 0.01f) << "left the floor by " << moved.z;
        }
    }
    other.leave();
}

}  // namespace
