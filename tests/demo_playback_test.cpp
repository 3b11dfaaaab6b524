// links: wiring
// Playing demos offline: records reach the dispatcher at their times on the playback clock
// (pause, speed, seeking both ways ends in the same world as playing straight through),
// the watcher is a spectator with no menus, nothing is ever sent nor heard as received
// (so never recorded again), and files that are no demo, of another version or cut short
// are handled as the player expects.
#include <cstring>
#include <memory>

#include "camera.h"
#include "clock.h"
#include "config.h"
#include "demo_playback_demos.h"
#include "hud/chat.h"
#include "hud/input.h"
#include "matrix.h"
#include "network/flat_field.h"
#include "network/script_server.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

std::vector<uint8_t> field_vxl() {
    size_t size = 0;
    char* data = file_try_load(flat_field("demo_field.vxl").c_str(), &size, 64u << 20);
    std::vector<uint8_t> v((uint8_t*)data, (uint8_t*)data + size);
    free(data);
    return v;
}

std::vector<uint8_t> map_bytes() {
    std::vector<uint8_t> out;
    map_lock_read();
    map_write_buffer(&g_map, &out);
    map_unlock_read();
    return out;
}

bool solid(int x, int y, int z) {
    map_lock_read();
    const bool s = map_is_solid(&g_map, x, y, z);
    map_unlock_read();
    return s;
}

bool list_has(const ChatList& list, const char* text) {
    int n = 0;
    for (const ChatMessage& m : list.slots) n += !strcmp(m.text, text);
    return n == 1;  // once: a replay must not repeat a line
}

// A short game: the map, the recording player (0) and alice (1) join, alice chats, builds
// a block on the ground and kills the recording player.
constexpr int BX = 100, BY = 100, BZ = GROUND_Z - 1;
std::vector<uint8_t> short_game() {
    DemoBuilder d(0);
    d.add_map(0.0, field_vxl(), 0);
    d.add_player(0.5, 0, TEAM_1, "rec");
    d.add_player(0.5, 1, TEAM_2, "alice");
    PacketChatMessage chat{};
    chat.player_id = 1;
    chat.chat_type = CHAT_ALL;
    strcpy(chat.text, "hello");
    d.add_packet(1.0, chat);
    d.add_packet(2.0, PacketBlockAction{.player_id = 1, .action = 0, .pos = {BX, BY, BZ}});
    d.add_packet(3.0, PacketKillAction{.victim = 0, .killer = 1, .kill_type = KILL_HEADSHOT, .respawn_time = 5});
    return d.bytes;
}

// Plays until the clock reaches `until`, letting the map build finish as frames would.
void play_to(double until) {
    for (int guard = 0; guard < 10000 && demo_playback.time < until && !demo_playback.ended; guard++) {
        demo_playback_update(std::min(0.05, (until - demo_playback.time) / demo_playback.speed));
        network_finish_map_build();
    }
}

class DemoPlayback : public ::testing::Test {
protected:
    void TearDown() override { demo_playback_stop(); }
};

TEST_F(DemoPlayback, RecordsArriveAtTheirTimesAndTheWatcherSpectates) {
    ASSERT_TRUE(demo_playback_start(short_game(), "short.demo", nullptr));
    EXPECT_EQ(hud_active, &hud_demo);
    EXPECT_DOUBLE_EQ(demo_playback.reader.duration, 3.0);
    play_to(0.25);
    // The watcher took a slot nobody in the demo has, as a spectator, without menus.
    EXPECT_EQ(local_player.id, 255);
    EXPECT_EQ(players[255].team, TEAM_SPECTATOR);
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    EXPECT_FALSE(players[0].connected);

    play_to(0.6);
    EXPECT_TRUE(players[0].connected && players[1].connected);
    EXPECT_FALSE(list_has(chat_list, "alice (Green): hello"));
    EXPECT_EQ(camera_mode, CAMERA_SPECTATOR) << "the recording player's spawn is not the watcher's";
    EXPECT_TRUE(camera_is_target(0) && camera_is_target(1)) << "both teams can be followed";

    // Paused, the clock and the world stand still.
    demo_playback_toggle_pause();
    demo_playback_update(5.0);
    EXPECT_DOUBLE_EQ(demo_playback.time, 0.6);
    EXPECT_EQ(demo_playback_world_seconds(0.1), 0.0);
    EXPECT_NE(demo_playback_status().find("PAUSED"), std::string::npos);
    demo_playback_toggle_pause();

    // Twice the speed: half a second of real time is one of the demo.
    demo_playback_change_speed(1);
    EXPECT_DOUBLE_EQ(demo_playback_world_seconds(0.1), 0.2);
    demo_playback_update(0.25);
    EXPECT_DOUBLE_EQ(demo_playback.time, 1.1);
    EXPECT_TRUE(list_has(chat_list, "alice (Green): hello"));
    EXPECT_FALSE(solid(BX, BY, BZ));

    demo_playback_change_speed(10);
    EXPECT_EQ(demo_playback.speed, DEMO_SPEED_MAX);
    play_to(100);
    EXPECT_TRUE(demo_playback.ended);
    EXPECT_DOUBLE_EQ(demo_playback.time, 3.0);
    EXPECT_TRUE(solid(BX, BY, BZ));
    EXPECT_TRUE(list_has(chat_killfeed, "alice killed rec (Headshot)"));
    EXPECT_EQ(demo_playback_status(), "00:03 / 00:03  8x  END OF DEMO");
    EXPECT_EQ(demo_playback_world_seconds(0.1), 0.0) << "the last frame holds";
}

TEST_F(DemoPlayback, SeekingEitherWayEndsInTheWorldOfPlayingStraight) {
    ASSERT_TRUE(demo_playback_start(short_game(), "short.demo", nullptr));
    play_to(100);
    const std::vector<uint8_t> straight = map_bytes();
    camera_pos[0] = 33;  // the watcher's own view survives a seek

    demo_playback_seek(1.5);
    EXPECT_DOUBLE_EQ(demo_playback.time, 1.5);
    EXPECT_FALSE(demo_playback.ended);
    EXPECT_FALSE(solid(BX, BY, BZ)) << "the block of second 2 is not built yet";
    EXPECT_EQ(chat_killfeed.slots[0].text[0], 0) << "the kill of second 3 has not happened";
    EXPECT_TRUE(list_has(chat_list, "alice (Green): hello"));
    EXPECT_EQ(camera_pos[0], 33);
    EXPECT_EQ(hud_active, &hud_demo);

    demo_playback_seek(100);
    EXPECT_TRUE(demo_playback.ended);
    EXPECT_TRUE(map_bytes() == straight);
    EXPECT_TRUE(list_has(chat_list, "alice (Green): hello"));
    EXPECT_TRUE(list_has(chat_killfeed, "alice killed rec (Headshot)"));
}

TEST_F(DemoPlayback, TheDemoKeysDriveThePlaybackAndTheMenusStayShut) {
    ASSERT_TRUE(demo_playback_start(short_game(), "short.demo", nullptr));
    play_to(0.6);
    const auto press = [](int action) { hud_demo.on_key(action, 1, 0, 0); };
    press(ACTION_DEMO_PAUSE);
    EXPECT_TRUE(demo_playback.paused);
    press(ACTION_DEMO_PAUSE);
    EXPECT_FALSE(demo_playback.paused);
    press(ACTION_DEMO_SLOWER);
    press(ACTION_DEMO_SLOWER);
    press(ACTION_DEMO_SLOWER);
    EXPECT_EQ(demo_playback.speed, DEMO_SPEED_MIN);
    press(ACTION_DEMO_FASTER);
    EXPECT_EQ(demo_playback.speed, 0.5);
    press(ACTION_DEMO_FORWARD);
    EXPECT_TRUE(demo_playback.ended) << "ten seconds on is past the end";
    hud_demo.on_key(ACTION_DEMO_BACK, 2, 0, 0);  // held: repeats
    EXPECT_DOUBLE_EQ(demo_playback.time, 0.0);
    play_to(0.6);

    // The team and weapon keys open nothing; the buttons pick players to follow.
    press(ACTION_CHANGE_TEAM);
    hud_demo.on_key(ACTION_CHANGE_TEAM, 0, 0, 0);
    press(ACTION_CHANGE_WEAPON);
    hud_demo.on_key(ACTION_CHANGE_WEAPON, 0, 0, 0);
    EXPECT_EQ(input_state.menu, INPUT_MENU_NONE);
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 0;
    camera_target = 0;
    hud_demo.on_click(0, 0, 2, 0, 0);
    EXPECT_TRUE(camera_follow);
    EXPECT_EQ(camera_target, 1);
    press(ACTION_SNEAK);
    EXPECT_FALSE(camera_follow);
}

// The short game with one more line of alice's at `time`.
std::vector<uint8_t> short_game_and_line(double time, const char* text) {
    std::vector<uint8_t> bytes = short_game();
    PacketChatMessage line{};
    line.player_id = 1;
    line.chat_type = CHAT_ALL;
    strcpy(line.text, text);
    std::vector<uint8_t> m;
    EXPECT_TRUE(packet_write(line, m));
    EXPECT_TRUE(demo_write_record(time, m.data(), m.size(), bytes));
    return bytes;
}

bool shown(const ChatList& list, const char* text) {
    for (int i = 0; i < CHAT_SLOTS; i++)
        if (!strcmp(list.slots[i].text, text)) return chat_visible(&list, i, false);
    return false;
}

TEST_F(DemoPlayback, LinesOlderThanTheirTimeOnScreenAtTheSeekTargetAreNotShown) {
    ASSERT_TRUE(demo_playback_start(short_game_and_line(25.0, "later"), "long.demo", nullptr));
    demo_playback_seek(25.0);
    EXPECT_TRUE(list_has(chat_list, "alice (Green): hello")) << "kept in the history";
    EXPECT_FALSE(shown(chat_list, "alice (Green): hello")) << "said 24 s before";
    EXPECT_FALSE(shown(chat_killfeed, "alice killed rec (Headshot)"));
    EXPECT_TRUE(shown(chat_list, "alice (Green): later"));
    demo_playback_seek(5.0);
    EXPECT_TRUE(shown(chat_list, "alice (Green): hello")) << "said 4 s before";
}

// The game's timers keep the playback's pace: at 8x a line leaves the screen after its ten
// seconds of the demo, not of real time, and stays while paused. The game clock never goes
// back, not when seeking back nor when the demo is left.
TEST_F(DemoPlayback, TheGamesTimersKeepThePlaybacksPace) {
    clock_set_source([] { return 50.0f; });  // real time stands still: only the demo moves
    ASSERT_TRUE(demo_playback_start(short_game_and_line(30.0, "bye"), "long.demo", nullptr));
    const auto hello_shown = [] { return shown(chat_list, "alice (Green): hello"); };
    play_to(1.1);
    ASSERT_TRUE(hello_shown());
    demo_playback_change_speed(3);
    demo_playback_update(1.0);  // eight seconds of the demo
    EXPECT_DOUBLE_EQ(demo_playback.time, 9.1);
    EXPECT_TRUE(hello_shown()) << "said 8 s before";
    demo_playback_toggle_pause();
    demo_playback_update(5.0);
    EXPECT_TRUE(hello_shown()) << "paused, the line stays";
    demo_playback_toggle_pause();
    demo_playback_update(0.25);
    EXPECT_FALSE(hello_shown()) << "said 10 s before";

    float before = clock_now();
    demo_playback_seek(0.5);
    EXPECT_GE(clock_now(), before);
    play_to(1.1);
    EXPECT_TRUE(hello_shown()) << "said again";
    before = clock_now();
    demo_playback_stop();
    EXPECT_GE(clock_now(), before);
    clock_set_source(nullptr);
}

TEST_F(DemoPlayback, NothingIsSentWhilePlaying) {
    ScriptServer server;
    ASSERT_NE(server.port, 0);
    server.start();
    ASSERT_TRUE(network_connect(server.address().c_str()));
    const size_t before = server.received.size();

    // The server's questions are recorded too; the game's verbs are called anyway.
    DemoBuilder d(0);
    d.add_map(0.0, field_vxl(), 0);
    d.add(0.1, {PACKET_HANDSHAKE_INIT, 1, 2, 3, 4});
    d.add(0.1, {PACKET_VERSION_REQUEST});
    d.add(0.1, {PACKET_EXT_INFO, 0});
    static int heard = 0;  // what a recorder would hear: a demo is never recorded again
    heard = 0;
    event_subscribe(network_message_received, [](const uint8_t*, size_t) { heard++; });
    ASSERT_TRUE(demo_playback_start(d.bytes, "questions.demo", nullptr));
    EXPECT_FALSE(network_is_connected()) << "a demo plays offline";
    EXPECT_EQ(game_send.join, nullptr);
    EXPECT_EQ(game_send.chat, nullptr);
    EXPECT_EQ(game_send.block_action, nullptr);
    play_to(100);
    player_say(CHAT_ALL, "anyone?");
    player_join(TEAM_1, WEAPON_RIFLE, "watcher");
    pump_until([] { return false; }, 0.2);
    {
        std::lock_guard<std::mutex> l(server.mutex);
        EXPECT_EQ(server.received.size(), before);
    }
    EXPECT_EQ(network_stats.samples[0].bytes_out, 0);
    EXPECT_EQ(heard, 0);

    demo_playback_stop();
    EXPECT_EQ(game_send.chat, network_game_sender.chat) << "leaving the demo gives the game its network back";
}

TEST_F(DemoPlayback, FilesThatAreNoDemoOrOfAnotherVersionAreRefusedWithTheReason) {
    hud_switch(&hud_serverlist);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {{'V', 'X', 'L', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, "not a demo"},
        {{}, "empty"},
        {DemoBuilder(0, 7).bytes, "version 7"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(demo_playback_start(c.bytes, "bad.demo", &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(demo_playback.active);
        EXPECT_EQ(hud_active, &hud_serverlist);
        EXPECT_NE(std::string(chat_centre.text).find("Cannot play bad.demo"), std::string::npos) << chat_centre.text;
    }
    EXPECT_FALSE(demo_playback_open("no/such/file.demo"));
    EXPECT_EQ(hud_active, &hud_serverlist);
    EXPECT_NE(std::string(chat_centre.text).find("no/such/file.demo"), std::string::npos) << chat_centre.text;
}

TEST_F(DemoPlayback, ADemoCutShortPlaysUpToItsLastWholeRecord) {
    std::vector<uint8_t> bytes = short_game();
    bytes.resize(bytes.size() - 3);  // inside the kill
    ASSERT_TRUE(demo_playback_start(bytes, "cut.demo", nullptr));
    EXPECT_TRUE(demo_playback.reader.truncated);
    play_to(100);
    EXPECT_TRUE(demo_playback.ended);
    EXPECT_DOUBLE_EQ(demo_playback.time, 2.0);
    EXPECT_TRUE(solid(BX, BY, BZ));
    EXPECT_EQ(chat_killfeed.slots[0].text[0], 0);
}

}  // namespace
