// links: chunk wiring window
// End to end: the client joined to the development server sees the other player as its
// full voxel model. The other player speaks the protocol by hand and stands in front of
// the camera; the client's players pass draws it from what the server relays, into a
// real GL window (Xvfb, Mesa), and the pixels show it in its team's colour, lower when it
// crouches, with another picture for another tool, and lying long and low as the corpse
// once the client's head shot has killed it.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "../tools/devserver/devserver_process.h"
#include "config.h"
#include "matrix.h"
#include "model.h"
#include "network/devserver_peer.h"
#include "network/flat_field.h"
#include "physics.h"
#include "player_model.h"
#include "players_view.h"
#include "tesselator_gl_window.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

constexpr int W = 256, H = 256;
gl_window window;

// What the camera sees of the players: the screen box of every lit pixel, and how many
// of them are in the other player's team colour (black voxels take it, lit and shaded:
// proportional to it).
struct Picture {
    int team_pixels = 0, lit = 0;
    int left = W, right = -1, bottom = H, top = -1;
    int width() const { return right - left + 1; }
    int height() const { return top - bottom + 1; }
};

// The client's players pass seen from 5 blocks before world point `at` (x along with
// the walking player), looking along world +z (the wiring's camera follows the local
// player otherwise).
Picture look_at(Vec3 at, const uint8_t team_rgb[3]) {
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 1;  // through nobody's eyes: no name tags
    camera_target = PLAYERS_MAX - 1;
    camera_pos[0] = at.x, camera_pos[1] = at.y, camera_pos[2] = at.z - 5;
    camera_yaw = 0;
    camera_tilt = 3.14159265f / 2;
    std::vector<uint8_t> px(size_t(W) * H * 4);
    // Twice: a polygon model shows from its second draw.
    for (int i = 0; i < 2; i++) {
        players_view_setup(W, H);
        player_model_draw_players();
    }
    glFinish();
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    const int team_max = std::max({team_rgb[0], team_rgb[1], team_rgb[2], (uint8_t)1});
    Picture s;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t* c = &px[(size_t(y) * W + x) * 4];
            const int brightest = std::max({c[0], c[1], c[2]});
            if (brightest < 8) continue;
            s.lit++;
            s.left = std::min(s.left, x), s.right = std::max(s.right, x);
            s.bottom = std::min(s.bottom, y), s.top = std::max(s.top, y);
            bool team = brightest > 40;
            for (int k = 0; k < 3; k++) team = team && std::abs(c[k] - team_rgb[k] * brightest / team_max) < 12;
            s.team_pixels += team;
        }
    return s;
}

TEST(PlayerModelDevServer, TheOtherPlayerWalksCrouchesSwitchesToolsAndLiesDeadAsItsModel) {
    GL_WINDOW_OPEN(window, W, H);
    players_load_models();
    if (HasFatalFailure()) return;
    settings.xres = W, settings.yres = H;
    const std::string map = flat_field("players_seen.vxl");
    // The dead stay down long enough to be looked at.
    DevServerProcess server(devserver_binary(), map.c_str(), "both", true, {"--respawn", "5"});
    if (server.pid < 0) GTEST_SKIP() << "devserver not built";
    ASSERT_NE(server.port, 0u) << "devserver did not start";

    ProtocolPeer other(server.port);
    // The client's view of the world goes on between network updates: physics places the
    // other player's eye from its position, and its aim is smoothed.
    auto run = [&](const std::function<bool()>& done, double seconds = 10.0) {
        return pump_until([&] {
            other.service();
            physics_tick();
            player_smooth_remote_aim(PHYSICS_TICK);
            return done();
        }, seconds);
    };
    ASSERT_TRUE(run([&] {
        return other.heard<PacketStateData>([&](const PacketStateData& s) { other.id = s.player_id; return true; });
    }));
    PacketExistingPlayer join{};
    join.player_id = other.id;
    join.team = TEAM_2;
    join.weapon = WEAPON_SMG;
    join.tool = TOOL_GUN;
    strcpy(join.name, "bee");
    other.send(join);
    ASSERT_TRUE(run([&] { return other.heard<PacketCreatePlayer>([&](auto& c) { return c.player_id == other.id; }); }));

    const int loaded = map_transfer_status.maps_loaded;
    ASSERT_TRUE(network_connect(server.address().c_str()));
    const Player& seen = players[other.id];
    ASSERT_TRUE(run([&] { return map_transfer_status.maps_loaded > loaded && seen.connected; }));
    player_join(TEAM_1, WEAPON_RIFLE, settings.name);
    ASSERT_TRUE(run([] { return local_player.in_game; }));
    const uint8_t me = local_player.id;

    // The other player stands on the field a few blocks from where the client spawned
    // (the head shot must be within the rifle's reach), facing world +x, side-on to the
    // camera.
    const Vec3 mine = player_world_to_wire_pos(players[me].pos);
    const Vec3 spot = {std::clamp(std::floor(mine.x), 20.0f, 490.0f) + 0.5f, std::clamp(std::floor(mine.y), 20.0f, 490.0f) + 3.5f, STAND_Z};
    other.send(PacketOrientationData{{1, 0, 0}});
    other.send(PacketPositionData{spot});
    const Vec3 world = player_wire_to_world_pos(spot);
    ASSERT_TRUE(run([&] {
        return std::fabs(seen.pos.x - world.x) < 0.1f && std::fabs(seen.pos.z - world.z) < 0.1f &&
               std::fabs(seen.orientation_smooth.x - 1) < 0.01f && seen.alive;
    }));
    const uint8_t* green = teams[TEAM_2].color;
    const Picture standing = look_at({seen.pos.x, world.y, world.z}, green);
    EXPECT_GT(standing.team_pixels, 300) << "the other player's model, in its team's colour";
    EXPECT_GT(standing.height(), standing.width()) << "standing upright";
    EXPECT_GT(standing.height(), 60);

    // Aiming up raises the gun over the head; aiming down turns it below.
    Picture aims[2];
    for (const int down : {0, 1}) {
        const float up = down ? -1.0f : 1.0f;
        other.send(PacketOrientationData{{0.6f, 0, -0.8f * up}});  // wire z points down
        ASSERT_TRUE(run([&] { return std::fabs(seen.orientation_smooth.y - 0.8f * up) < 0.01f; }));
        aims[down] = look_at({seen.pos.x, world.y, world.z}, green);
    }
    EXPECT_GT(aims[0].top, standing.top + 8) << "aiming up";
    EXPECT_LE(aims[1].top, standing.top) << "aiming down";
    EXPECT_NE(aims[1].lit, standing.lit) << "aiming down";
    other.send(PacketOrientationData{{1, 0, 0}});
    ASSERT_TRUE(run([&] { return std::fabs(seen.orientation_smooth.x - 1) < 0.01f; }));

    // Another tool in hand: the same body, another picture.
    other.send(PacketSetTool{other.id, TOOL_SPADE});
    ASSERT_TRUE(run([&] { return seen.tool == TOOL_SPADE; }));
    const Picture spade = look_at({seen.pos.x, world.y, world.z}, green);
    EXPECT_NE(spade.lit, standing.lit) << "the spade is not the SMG";
    EXPECT_GT(spade.team_pixels, 300);

    // Crouched the body is lower.
    other.send(PacketInputData{other.id, INPUT_CROUCH});
    ASSERT_TRUE(run([&] { return (seen.input_keys & INPUT_CROUCH) != 0; }));
    run([] { return false; }, 0.2);  // the crouch settles
    const Picture crouched = look_at({seen.pos.x, world.y, world.z}, green);
    EXPECT_GT(crouched.team_pixels, 200);
    EXPECT_LT(crouched.top, standing.top - 5) << "the crouched head is lower";
    other.send(PacketInputData{other.id, 0});
    ASSERT_TRUE(run([&] { return std::fabs(seen.eye.y - world.y) < 0.05f; }));  // stood up

    // Walking forward, the model goes along world +x with the relayed positions.
    other.send(PacketInputData{other.id, INPUT_FORWARD});
    ASSERT_TRUE(run([&] { return seen.pos.x > world.x + 1; }, 5.0));
    const Picture walking = look_at({seen.pos.x, world.y, world.z}, green);  // the camera follows along
    EXPECT_GT(walking.team_pixels, 300);
    // Sprinting lowers the arms with the tool.
    other.send(PacketInputData{other.id, INPUT_FORWARD | INPUT_SPRINT});
    ASSERT_TRUE(run([&] { return (seen.input_keys & INPUT_SPRINT) != 0; }));
    const Picture sprinting = look_at({seen.pos.x, world.y, world.z}, green);
    EXPECT_GT(sprinting.team_pixels, 300);
    EXPECT_LT(sprinting.top, walking.top + 1) << "nothing raised";
    EXPECT_NE(sprinting.lit, walking.lit);
    other.send(PacketInputData{other.id, 0});

    // Where it stopped, the client's head shot kills it: it lies as the corpse, long and low.
    ASSERT_TRUE(run([&] { return seen.input_keys == 0; }));
    game_send.hit(other.id, HIT_HEAD);
    ASSERT_TRUE(run([&] { return !seen.alive; }));
    run([] { return false; }, 0.5);  // the body falls to the ground
    const Picture dead = look_at({seen.pos.x, world.y, world.z}, green);
    EXPECT_GT(dead.team_pixels, 50) << "the corpse keeps the team's colour";
    EXPECT_GT(dead.width(), dead.height()) << "lying, not standing";
    EXPECT_LT(dead.top, standing.top - standing.height() / 2) << "on the ground";

    other.leave();
    network_disconnect();
}

}  // namespace
