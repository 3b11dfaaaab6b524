// links: chunk wiring
// The chat: the ten-line history, the line typed through the window's character and key
// paths, completion, how lines from the server are formatted, and what a scripted server
// on loopback receives when the player presses Enter.
#include "hud/chat.h"

#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "game_recorder.h"
#include "hud/hud.h"
#include "hud/input.h"
#include "log.h"
#include "network/script_server.h"
#include "physics.h"
#include "window.h"

namespace {

// The variable exists so that the call runs during static initialisation, before the tests start.
// GoogleTest takes over the environment object and deletes it, so nothing here may.
const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

// Key ids of the bindings the chat answers, and the window's key actions.
enum {
    K_TAB = ACTION_VIEW_SCORE,
    K_ESCAPE = ACTION_QUIT,
    K_YES = ACTION_YES,
    K_CHAT = ACTION_CHAT_GLOBAL,
    K_ENTER = ACTION_ENTER,
    K_BACKSPACE = ACTION_BACKSPACE,
    K_PASTE = ACTION_PASTE,
    K_COMMAND = ACTION_CHAT_COMMAND,
};
// The same values as GLFW's key actions.
constexpr int RELEASE = 0, PRESS = 1, REPEAT = 2;
// Colours carry red in the lowest byte, then green, then blue, so 0x0000FF is red and 0x00FFFF is
// red plus green, which is yellow.
constexpr int WHITE = 0xFFFFFF, RED = 0x0000FF, YELLOW = 0x00FFFF;

float clock_now = 100;
// Filled by the handler that reset() subscribes: the file name, with " at" added when the sound is
// played at a place in the world and not locally.
std::vector<std::string> sounds;

// Release is the default because the chat acts when a key comes up; a press alone changes nothing.
// A repeat also counts for Backspace and Enter, but not for Tab.
void key(int id, int action = RELEASE, int ctrl = 0) { input_on_key(id, action, ctrl, 0); }
void type(const char* text) {
    // The cast keeps a byte above 127 from turning into a negative character code.
    for (const char* p = text; *p; p++) window_hooks.character((unsigned char)*p);
}
std::string line() { return input_state.chat_line; }

// with_screens: also install the screens (hud_init enters the browser, which leaves any
// server, so a test that has just connected passes false).
void reset(bool with_screens = true) {
    player_init();
    snprintf(teams[0].name, sizeof teams[0].name, "Blue");
    snprintf(teams[1].name, sizeof teams[1].name, "Green");
    const uint8_t colours[2][3] = {{10, 20, 30}, {40, 50, 60}};
    memcpy(teams[0].color, colours[0], 3);
    memcpy(teams[1].color, colours[1], 3);
    chat_list = {};
    chat_killfeed = {};
    chat_centre = {};
    input_state = input_record{};
    clock_now = 100;
    clock_set_source([] { return clock_now; });
    event_subscribe(player_sound, [](const char* file, Vec3, bool local) {
        sounds.push_back(std::string(file) + (local ? "" : " at"));
    });
    sounds.clear();
    if (with_screens) hud_init();  // installs the chat's hooks
    // Comes after hud_init, which leaves the browser as the active screen; typed characters reach
    // the chat only while the game's screen is active.
    hud_active = &hud_ingame;
    input_enter();
}

// Writes the player table directly with no packet involved, so a test can also set up a team
// number that does not exist.
void join(uint8_t id, const char* name, uint8_t team) {
    players[id].connected = 1;
    players[id].team = team;
    snprintf(players[id].name, sizeof players[id].name, "%s", name);
}

struct Chat : ::testing::Test {
    void SetUp() override {
        // These tests count on being offline, where for instance a network message also goes to
        // the centre, so a connection left by an earlier test stops them here.
        ASSERT_FALSE(network_is_connected());
        reset();
    }
};

TEST_F(Chat, HistoryKeepsTenLinesNewestFirstWithColourAndTime) {
    for (int i = 0; i < 12; i++) {
        clock_now = 100 + i;
        chat_add(&chat_list, ("line " + std::to_string(i)).c_str(), i);
    }
    for (int s = 0; s < CHAT_SLOTS; s++) {
        EXPECT_EQ(std::string(chat_list.slots[s].text), "line " + std::to_string(11 - s));
        EXPECT_EQ(chat_list.slots[s].colour, 11 - s);
        EXPECT_EQ(chat_list.slots[s].time, 111.0f - s);
    }
    const std::string long_line(400, 'x');
    chat_add(&chat_list, long_line.c_str(), 0);
    EXPECT_EQ(strlen(chat_list.slots[0].text), 255u);
    EXPECT_EQ(std::string(chat_list.slots[1].text), "line 11");
    EXPECT_STREQ(chat_killfeed.slots[0].text, "") << "the kill feed is a list of its own";
}

TEST_F(Chat, LinesShowForTenSecondsOrWhileTyping) {
    chat_add(&chat_list, "said", WHITE);
    struct Case {
        float age;
        // The limit itself is outside: a line is shown at 9.9 s and hidden at exactly 10 s. While
        // typing, age does not matter.
        bool typing, shown;
    } cases[] = {{0, false, true}, {9.9f, false, true}, {10, false, false}, {50, true, true}};
    for (const Case& c : cases) {
        clock_now = 100 + c.age;
        EXPECT_EQ(chat_visible(&chat_list, 0, c.typing), c.shown) << c.age << " " << c.typing;
    }
    EXPECT_FALSE(chat_visible(&chat_list, 1, true)) << "an empty slot never shows";
    // One past the last slot is answered with false, like an empty slot.
    EXPECT_FALSE(chat_visible(&chat_list, CHAT_SLOTS, true));
}

TEST_F(Chat, TypingAppendsPrintableBytesUpTo128AndEditsOnRelease) {
    input_state.chat_mode = INPUT_CHAT_GLOBAL;  // only a connected game opens it by key
    type("hi there");
    window_hooks.character(0x141);  // low byte 'A'
    window_hooks.character(0x10A);  // low byte '\n'
    window_hooks.character(0x100);  // low byte 0
    window_hooks.character(27);
    // Of the four codes above only 0x141 leaves a trace. The low byte is what counts, and those of
    // the others are control bytes, which are dropped.
    EXPECT_EQ(line(), "hi thereA");

    key(K_BACKSPACE, PRESS);
    EXPECT_EQ(line(), "hi thereA");
    key(K_BACKSPACE, RELEASE);
    // The release and the repeat each take one character, from "hi thereA" to "hi ther".
    key(K_BACKSPACE, REPEAT);
    EXPECT_EQ(line(), "hi ther");

    input_state.chat_line[0] = 0;
    // The 127 letters leave room for one more, so "b" becomes the 128th character and "c" is
    // dropped.
    type(std::string(127, 'a').c_str());
    type("bc");
    EXPECT_EQ(line(), std::string(127, 'a') + "b") << "the 129th character does nothing";

    input_state.chat_line[0] = 0;
    hud_active = &hud_serverlist;
    type("z");
    hud_active = &hud_ingame;
    EXPECT_EQ(line(), "") << "another screen takes no characters";

    key(K_ESCAPE, PRESS);
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_GLOBAL);
    key(K_ESCAPE);
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_OFF);
    EXPECT_EQ(line(), "");
    type("x");
    EXPECT_EQ(line(), "") << "closed";
}

TEST_F(Chat, CompletionPicksTheBestScoringCandidate) {
    join(2, "deuce", TEAM_1);
    join(5, "Nade", TEAM_2);
    join(9, "gone", TEAM_1);
    // The slot keeps its name but is no longer connected, so "go" below finds nothing.
    players[9].connected = 0;
    struct Case {
        const char* word;
        const char* want;  // null: nothing
    } cases[] = {
        {"/vo", "/votekick"}, {"/p", "/ping"},  {"DEU", "deuce"},     {"nade", "Nade"}, {"*r", "Green"},
        {"b", "Blue"},        {"go", nullptr},  {"zzz", nullptr},     {"", nullptr},    {"/admin!", "/admin"},
    };
    for (const Case& c : cases) {
        const char* got = chat_complete(c.word);
        if (!c.want)
            EXPECT_EQ(got, nullptr) << c.word << " gave " << got;
        else
            EXPECT_STREQ(got, c.want) << c.word;
    }
    // On a tie the earlier candidate wins: "*i" scores 3 on "tina" and on "/intel".
    join(11, "tina", TEAM_2);
    EXPECT_STREQ(chat_complete("*i"), "tina");

    input_state.chat_mode = INPUT_CHAT_GLOBAL;
    type("ask /vo");
    key(K_TAB, PRESS);
    key(K_TAB, REPEAT);
    EXPECT_EQ(line(), "ask /vo") << "only the release completes";
    key(K_TAB);
    EXPECT_EQ(line(), "ask /votekick");

    // The whole line of 120 characters is added to the 9 of "/votekick", without taking off the 3
    // characters that would be replaced. The sum of 129 is over the limit and the line stays as it
    // was.
    const std::string room = std::string(116, 'x') + " /vo";  // 120 + 9 is not below 128
    snprintf(input_state.chat_line, sizeof input_state.chat_line, "%s", room.c_str());
    key(K_TAB);
    EXPECT_EQ(line(), room);
}

TEST_F(Chat, TypedLineWithCompletionIsSaidOnceWithItsType) {
    join(4, "deuce", TEAM_2);
    // The recorder takes the place of the functions in game_send, so the table is saved here and
    // put back at the end for the tests that really send.
    const game_send_record before = game_send;
    game_recorder_connect();
    input_state.chat_mode = INPUT_CHAT_TEAM;  // offline the keys that open the chat are map keys
    // The line goes from "hi dE" to "hi deuce" on Tab's release, to "hi deuc" by the Backspace,
    // and to "hi deuce!" by the last two characters. Only that final text may be sent, as type 1
    // for the team.
    type("hi dE");
    key(K_TAB, PRESS);
    key(K_TAB);
    key(K_BACKSPACE, REPEAT);
    type("e!");
    key(K_ENTER);
    input_state.chat_mode = INPUT_CHAT_GLOBAL;
    type("/vo");
    key(K_TAB);
    key(K_ENTER, REPEAT);
    const std::vector<std::string> want = {"chat 0 1 hi deuce!", "chat 0 0 /votekick"};
    EXPECT_EQ(game_sent, want);
    game_send = before;
}

TEST_F(Chat, LinesFromTheWireKeepNoControlBytesAndFitTheirSlot) {
    chat_receive(0, CHAT_SYSTEM, "two\nlines\x07 and a bell");
    // Control bytes are removed with nothing put in their place, so the words around the line
    // break join. In the next case only the escape byte goes; the printable "[31m" after it stays.
    EXPECT_STREQ(chat_list.slots[0].text, "twolines and a bell");
    chat_receive(0, 4, "\x1b[31mcentre");
    EXPECT_STREQ(chat_centre.text, "[31mcentre");
    const std::string long_line(400, 'x');
    chat_receive(0, CHAT_SYSTEM, long_line.c_str());
    EXPECT_EQ(strlen(chat_list.slots[0].text), (size_t)CHAT_TEXT_MAX);
}

TEST_F(Chat, ServerLinesAreFormattedBySenderAndType) {
    local_player.id = 1;
    join(1, "me", TEAM_2);
    join(3, "deuce", TEAM_1);
    join(4, "watcher", TEAM_SPECTATOR);
    join(5, "odd", 7);
    // Packs the team colours set in reset() with red lowest: 10, 20, 30 becomes 0x1E140A.
    const int blue = 10 | 20 << 8 | 30 << 16, green = 40 | 50 << 8 | 60 << 16;
    struct Case {
        uint8_t sender, type;
        const char* text;
        const char* want;
        int colour;
    } cases[] = {
        {3, 0, "hi", "deuce (Blue): hi", WHITE},
        {4, 0, "yo", "watcher (Spectator): yo", WHITE},
        {5, 0, "x", ": x", WHITE},
        {6, 0, "nobody", ": nobody", WHITE},
        {3, 1, "push", "deuce (Blue): push", blue},
        {6, 1, "ghost", ": ghost", green},  // not connected: the local player's team
        {4, 1, "watching", "watcher (Spectator): watching", 0},
        {3, 2, "server says", "server says", RED},
        {3, 9, "other", "other", WHITE},
    };
    for (const Case& c : cases) {
        chat_receive(c.sender, c.type, c.text);
        EXPECT_STREQ(chat_list.slots[0].text, c.want);
        EXPECT_EQ(chat_list.slots[0].colour, c.colour) << c.want;
    }
    const std::string longest(PACKET_CHAT_MAX, 'y');
    chat_receive(3, 0, longest.c_str());
    EXPECT_EQ(strlen(chat_list.slots[0].text), 255u);
    // The prefix "deuce (Blue): " takes 14 of the 255 characters and the text is cut at its end,
    // so the sender stays readable.
    EXPECT_EQ(std::string(chat_list.slots[0].text).rfind("deuce (Blue): yyy", 0), 0u);

    // A copy for the byte comparison after the loop, which shows that types 3 to 6 write to the
    // centre alone.
    const ChatList before = chat_list;
    struct Centre {
        uint8_t type;
        int colour;
        const char* sound;
    } centres[] = {{3, RED, nullptr}, {4, WHITE, nullptr}, {5, YELLOW, "wav/beep1.wav"}, {6, RED, "wav/beep2.wav"}};
    for (const Centre& c : centres) {
        sounds.clear();
        chat_receive(3, c.type, "Attention");
        EXPECT_STREQ(chat_centre.text, "Attention");
        EXPECT_EQ(chat_centre.colour, c.colour);
        EXPECT_EQ(chat_centre.until, clock_now + 5);
        EXPECT_EQ(sounds, c.sound ? std::vector<std::string>{c.sound} : std::vector<std::string>{}) << (int)c.type;
    }
    EXPECT_EQ(memcmp(&before, &chat_list, sizeof before), 0) << "centre notices stay out of the list";
}

TEST_F(Chat, AnnouncementsAndOfflineNetworkMessagesReachTheScreen) {
    window_announce(LOG_INFO, RED, "Volume: %i", 7);
    EXPECT_STREQ(chat_list.slots[0].text, "Volume: 7");
    EXPECT_EQ(chat_list.slots[0].colour, RED);
    EXPECT_STREQ(chat_centre.text, "");

    // Offline the message goes to the list and the centre both, and its last value is the number
    // of seconds it stays: until 103 here.
    event_raise(network_message, "No response", RED, 3.0f);
    EXPECT_STREQ(chat_list.slots[0].text, "No response");
    EXPECT_STREQ(chat_centre.text, "No response");
    EXPECT_EQ(chat_centre.until, clock_now + 3);
}

struct Online : ::testing::Test {
    ScriptServer server;
    void SetUp() override {
        // The full reset has to come before connecting, because hud_init enters the browser and
        // that leaves any server. After the join only the smaller reset may run, and the player id
        // is set last so that it is not wiped.
        reset();
        server.start();
        ASSERT_TRUE(network_connect(server.address().c_str()));
        reset(false);  // the join left its traces in the player table
        local_player.id = 7;
    }
    std::vector<Bytes> chats() {
        // The server's thread appends to received, so the chat packets are copied out while the
        // lock is held.
        std::lock_guard<std::mutex> l(server.mutex);
        std::vector<Bytes> out;
        for (const Bytes& b : server.received)
            if (!b.empty() && b[0] == PACKET_CHAT_MESSAGE) out.push_back(b);
        return out;
    }
};

// The chat message as it travels: packet type, player id, chat type, then the text with a closing
// zero byte.
Bytes chat_packet(uint8_t id, uint8_t type, const std::string& text) {
    Bytes b = bytes_of({PACKET_CHAT_MESSAGE, id, type});
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

TEST_F(Online, EnterSendsTheLineWithItsTypeAndClosesTheChat) {
    type("t");  // the character of the T that opens the chat comes before its release
    key(K_CHAT);
    EXPECT_EQ(line(), "");
    type("hello");
    key(K_ENTER, PRESS);
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_GLOBAL) << "a press does nothing";
    key(K_ENTER);
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_OFF);
    // This key opens the team chat, so the line goes out as type 1. K_COMMAND further down opens
    // the global chat with a "/" already in the line, which makes "help" into "/help".
    key(K_YES);
    type("go left");
    key(K_ENTER, REPEAT);
    key(K_COMMAND);
    type("help");
    key(K_ENTER);
    key(K_CHAT);
    key(K_ENTER);  // empty: closes without sending
    key(K_CHAT);
    type("never mind");
    key(K_ESCAPE);
    EXPECT_EQ(input_state.chat_mode, INPUT_CHAT_OFF);

    ASSERT_TRUE(pump_until([&] { return chats().size() >= 3; }));
    // The condition never holds, so this runs on for 0.2 s. A packet wrongly sent for the empty or
    // the cancelled line would arrive in that time and break the exact comparison.
    pump_until([] { return false; }, 0.2);
    const std::vector<Bytes> want = {chat_packet(7, 0, "hello"), chat_packet(7, 1, "go left"), chat_packet(7, 0, "/help")};
    EXPECT_EQ(chats(), want);
}

TEST_F(Online, ServerChatAndDisconnectShowUp) {
    join(3, "deuce", TEAM_1);
    // Atomic because the handler runs on the server's thread. The exchange lets only the first
    // packet through, so the answers and the disconnection are sent once.
    std::atomic<bool> say{true};
    server.on_receive = [&](ScriptServer&, ENetPeer* peer, const Bytes&) {
        if (say.exchange(false)) {
            ScriptServer::send(peer, chat_packet(3, 0, "welcome"));
            ScriptServer::send(peer, chat_packet(255, 2, "Kicked for fun"));
            // ENet delivers the packets already queued before this disconnect takes effect, so
            // both chat lines still arrive.
            enet_peer_disconnect_later(peer, 10);
        }
    };
    // While connected a line from the network goes to the list only.
    event_raise(network_message, "deuce joined the Blue team", RED, 10.0f);
    EXPECT_STREQ(chat_centre.text, "");

    key(K_CHAT);
    type("hi");
    key(K_ENTER);
    ASSERT_TRUE(pump_until([] { return !network_is_connected(); }));
    EXPECT_STREQ(chat_list.slots[1].text, "deuce (Blue): welcome");
    EXPECT_STREQ(chat_list.slots[0].text, "Kicked for fun");
    // A type 2 line by itself goes to the list only. Once the connection has ended, the server's
    // last words also stand in the centre, as the reason.
    EXPECT_STREQ(chat_centre.text, "Kicked for fun");
    EXPECT_EQ(chat_centre.colour, RED);
}

}  // namespace
