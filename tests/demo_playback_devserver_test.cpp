// links: wiring demo_recorder
// End to end: a round on the development server with bots is recorded by the client's own
// recorder ("record every game"), then the demo file is played back offline. At the end of the playback the map is the
// one the recording client had (byte for byte as F9 saves it), and the kill feed and the
// chat list hold the same lines.
#include <cstring>
#include <string>
#include <vector>

#include "../tools/devserver/devserver_process.h"
#include "config.h"
#include "demo_playback/demo_playback.h"
#include "demo_recorder.h"
#include "hud/chat.h"
#include "network/devserver_peer.h"
#include "network/flat_field.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

std::vector<uint8_t> map_bytes() {
    network_finish_map_build();
    std::vector<uint8_t> out;
    map_lock_read();
    map_write_buffer(&g_map, &out);
    map_unlock_read();
    return out;
}

// The lines of a list, newest first. The recording client's own lines (its team prompt,
// the recorder's notice) are its screen's, not the game's.
std::vector<std::string> lines(const ChatList& list) {
    std::vector<std::string> out;
    for (const ChatMessage& m : list.slots)
        if (m.text[0] && strncmp(m.text, "Choose team", 11) != 0 && strncmp(m.text, "Recording ", 10) != 0)
            out.push_back(m.text);
    return out;
}

bool has_line(const ChatList& list, const std::string& text) {
    for (const std::string& l : lines(list))
        if (l == text) return true;
    return false;
}

// Runs the client and the other player until `done` holds.
bool run(ProtocolPeer& other, const std::function<bool()>& done, double seconds = 10.0) {
    return pump_until([&] {
        other.service();
        return done();
    }, seconds);
}

TEST(DemoPlaybackDevserver, ARecordedRoundPlaysBackToTheSameMapKillsAndChat) {
    DevServerProcess server(devserver_binary(), flat_field("demo_round.vxl").c_str(), "both", !getenv("CW_DEVSERVER_LOG"),
                            {"--bots", "6", "--respawn", "0.5"});
    if (server.pid < 0) GTEST_SKIP() << "devserver not built";
    ASSERT_NE(server.port, 0u) << "devserver did not start";

    // Recording starts with the connection, so the map stream is in it.
    chat_list = {};
    chat_killfeed = {};
    settings.record_demos = 1;
    ASSERT_TRUE(network_connect(server.address().c_str()));
    settings.record_demos = 0;
    ASSERT_TRUE(demo_recorder_state().recording);
    const std::string path = demo_recorder_state().path;

    // A second player joins, says something and changes teams, which costs a life.
    ProtocolPeer bee(server.port);
    const uint8_t grey[3] = {111, 111, 111};
    ASSERT_NO_FATAL_FAILURE(bee.join(TEAM_2, WEAPON_RIFLE, "bee", grey));
    ASSERT_TRUE(run(bee, [&] { return players[bee.id].connected && players[bee.id].alive; }));
    PacketChatMessage chat{};
    chat.player_id = bee.id;
    chat.chat_type = CHAT_ALL;
    strcpy(chat.text, "hello from bee");
    bee.send(chat);
    bee.send(PacketChangeTeam{.player_id = bee.id, .team = TEAM_1});
    ASSERT_TRUE(run(bee, [&] { return has_line(chat_killfeed, "bee changed teams"); }));
    // The bots build and dig meanwhile.
    run(bee, [] { return false; }, 1.5);

    // What the recording client has at the end, taken between two updates; leaving the
    // server ends the recording.
    const std::vector<uint8_t> live_map = map_bytes();
    const std::vector<std::string> live_chat = lines(chat_list), live_kills = lines(chat_killfeed);
    ASSERT_FALSE(live_chat.empty());
    ASSERT_TRUE(has_line(chat_list, "bee (Green): hello from bee")) << "the chat line was shown live";
    size_t size = 0;
    char* field = file_try_load("demo_round.vxl", &size, 64u << 20);
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(size == live_map.size() && !memcmp(field, live_map.data(), size)) << "the bots changed the map";
    free(field);
    network_disconnect();
    demo_recorder_finish();

    ASSERT_TRUE(demo_playback_open(path.c_str()));
    demo_playback_seek(demo_playback.reader.duration);
    EXPECT_TRUE(demo_playback.ended);
    EXPECT_EQ(demo_playback.played, demo_playback.reader.records);
    const std::vector<uint8_t> played_map = map_bytes();
    EXPECT_TRUE(played_map == live_map) << "the map at the end is the recording client's";
    EXPECT_EQ(lines(chat_killfeed), live_kills);
    EXPECT_EQ(lines(chat_list), live_chat);
    EXPECT_TRUE(has_line(chat_killfeed, "bee changed teams"));
    EXPECT_TRUE(has_line(chat_list, "bee (Green): hello from bee"));
    EXPECT_EQ(players[local_player.id].team, TEAM_SPECTATOR) << "the watcher spectates";
    EXPECT_FALSE(network_is_connected());
    demo_playback_stop();
}

}  // namespace
