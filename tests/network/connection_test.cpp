// links: chunk wiring
// The client against scripted servers on loopback: connect order, refusals, absent and
// silent servers, disconnect reasons, the replies to the server's queries and uploads.
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "../../tools/devserver/devserver_process.h"
#include "config.h"
#include "file.h"
#include "devserver_peer.h"
#include "script_server.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

const Bytes HANDSHAKE = concat(bytes_of({31}), Bytes(300, 0xA5));  // longer than any fixed buffer
const Bytes VERSION_REQUEST = bytes_of({33});
const Bytes EXT_INFO_TWO = bytes_of({60, 2, 0x00, 1, 0xC0, 1});
const Bytes EXT_INFO_SHORT = bytes_of({60, 3, 0x00, 1});  // claims 3 pairs, holds 1
const Bytes VERSION_REPLY = concat(bytes_of({34, 'C', 0, 1, 5}),
                                   concat(Bytes((const uint8_t*)"Cratewar (Windows) 32a8eb",
                                                (const uint8_t*)"Cratewar (Windows) 32a8eb" + 25),
                                          bytes_of({0})));
const Bytes EXT_REPLY = bytes_of({60, 4, 0x00, 1, 0xC0, 1, 0xC1, 1, 0xC2, 1});

struct ClientSession : ::testing::Test {
    void SetUp() override { ShownMessages::list().clear(); }
    void TearDown() override {
        network_disconnect();
        network_set_peer_timeout(0, 0);
    }
};

TEST_F(ClientSession, AnswersHandshakeVersionAndExtensionsByteForByte) {
    ScriptServer s;
    s.on_connect = [](ScriptServer&, ENetPeer* p, uint32_t) {
        ScriptServer::send(p, EXT_INFO_SHORT);  // ignored: no reply
        ScriptServer::send(p, HANDSHAKE);
        ScriptServer::send(p, VERSION_REQUEST);
        ScriptServer::send(p, EXT_INFO_TWO);
        ScriptServer::send(p, VERSION_REQUEST);  // its answer comes after every other answer
        return true;
    };
    s.start();
    ASSERT_TRUE(network_connect(s.address().c_str()));
    EXPECT_EQ(network_protocol_version(), 3);
    ASSERT_TRUE(pump_until([&] { return s.count_with_id(34) == 2; }));
    Bytes echo = HANDSHAKE;
    echo[0] = 32;
    EXPECT_EQ(s.first_with_id(32), echo);
    EXPECT_EQ(s.first_with_id(34), VERSION_REPLY);
    EXPECT_EQ(s.first_with_id(60), EXT_REPLY);
    EXPECT_EQ(s.count_with_id(60), 1);
    EXPECT_EQ(s.seen_versions(), std::vector<uint32_t>{3});
    int in = 0, out = 0;
    for (const NetworkSample& n : network_stats.samples) {
        in += n.bytes_in;
        out += n.bytes_out;
    }
    EXPECT_EQ(in, (int)(EXT_INFO_SHORT.size() + HANDSHAKE.size() + 2 * VERSION_REQUEST.size() + EXT_INFO_TWO.size()));
    EXPECT_EQ(out, (int)(HANDSHAKE.size() + 2 * VERSION_REPLY.size() + EXT_REPLY.size()));
}

// Servers of today refuse protocol 4 at once; a server that refuses 3, or lets a request
// for 3 go unanswered, gets 4 next.
TEST_F(ClientSession, TriesProtocolThreeThenFour) {
    struct Case {
        bool answer3, accept3, accept4;
        bool connects;
        std::vector<uint32_t> attempts;  // answered
        uint32_t refuse3_data;  // why protocol 3 is refused; 4 is always "Wrong protocol"
        const char* shown;      // when both are refused
    };
    // (A server that takes protocol 3 is asked nothing else: see the handshake test.)
    const Case cases[] = {
        {true, false, true, true, {3, 4}, 3, nullptr},
        {true, false, false, false, {3, 4}, 3, "Wrong protocol"},
        {true, false, false, false, {3, 4}, 1, "Banned"},  // the ban, not the protocol it never spoke
        {false, false, true, true, {4}, 3, nullptr},
        {false, false, false, false, {4}, 3, "Wrong protocol"},
    };
    for (const Case& c : cases) {
        ShownMessages::list().clear();
        ScriptServer s;
        if (!c.answer3) s.unanswered_versions = {3};
        s.on_connect = [&](ScriptServer& self, ENetPeer*, uint32_t v) {
            self.refuse_data = v == 3 ? c.refuse3_data : 3;
            return v == 3 ? c.accept3 : c.accept4;
        };
        s.start();
        EXPECT_EQ(network_connect(s.address().c_str()), c.connects);
        EXPECT_EQ(s.seen_versions(), c.attempts);
        EXPECT_EQ(s.ignored_versions(), c.answer3 ? std::vector<uint32_t>{} : std::vector<uint32_t>{3});
        // A refused first attempt is not shown when the second one stands.
        if (c.connects) {
            EXPECT_EQ(network_protocol_version(), (int)c.attempts.back());
            EXPECT_TRUE(ShownMessages::list().empty());
        } else {
            EXPECT_EQ(ShownMessages::list(), std::vector<std::string>{c.shown});
            EXPECT_STREQ(network_connect_status().failure, c.shown);
        }
        network_disconnect();
    }
}

TEST_F(ClientSession, AddressForms) {
    ScriptServer s;
    s.start();
    // 127 + 1 * 2^24, lowest byte first: 127.0.0.1.
    EXPECT_TRUE(network_connect(("cwp://16777343:" + std::to_string(s.port)).c_str()));
    network_disconnect();
    // The last one is 127.0.0.1 + 2^32: more than 32 bits is no address, not the server's.
    const std::string too_long = "cwp://4311744639:" + std::to_string(s.port);
    for (const char* bad : {"127.0.0.1:1234", "http://127.0.0.1", "cwp://", "cwp://127.0.0.1:99999", "cwp://127.0.0.1:x",
                            too_long.c_str()})
        EXPECT_FALSE(network_connect(bad)) << bad;
    EXPECT_EQ(s.seen_versions().size(), 1u);
    // A name the resolver refuses as it stands (an empty label), so no lookup leaves the machine.
    ShownMessages::list().clear();
    EXPECT_FALSE(network_connect("cwp://a..b:1234"));
    EXPECT_EQ(ShownMessages::list(), std::vector<std::string>{"Unknown host"});
}

// Updates as the frames do until the join is over, noting each step (state and protocol)
// and the longest update: a join is steps of the frames, never a wait inside one.
struct JoinTrace {
    std::string steps;
    double longest = 0;
};
JoinTrace follow_join(double seconds = 8.0) {
    using clock = std::chrono::steady_clock;
    JoinTrace t;
    const char* names[] = {"idle", "resolving", "attempting", "confirming", "established", "failed"};
    std::string last;
    auto note = [&] {
        const NetworkConnectStatus& c = network_connect_status();
        const std::string step = std::string(names[c.state]) + " " + std::to_string(c.protocol);
        if (step != last) t.steps += (t.steps.empty() ? "" : ", ") + step;
        last = step;
    };
    note();
    const auto until = clock::now() + std::chrono::duration<double>(seconds);
    while (network_connect_busy() && clock::now() < until) {
        const auto start = clock::now();
        network_update();
        t.longest = std::max(t.longest, std::chrono::duration<double>(clock::now() - start).count());
        note();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return t;
}

// A port nobody listens on any more.
uint16_t closed_port() {
    ScriptServer closed;
    return closed.port;
}

TEST_F(ClientSession, AJoinIsStepsOfTheUpdateAndNeverWaitsInOne) {
    ScriptServer s;
    s.on_connect = [](ScriptServer&, ENetPeer*, uint32_t v) { return v == 4; };
    s.start();
    ASSERT_TRUE(network_connect_start(s.address().c_str()));
    const JoinTrace t = follow_join();
    // ENet may or may not report protocol 3 as accepted before its refusal arrives.
    EXPECT_TRUE(t.steps == "attempting 3, attempting 4, confirming 4, established 4" ||
                t.steps == "attempting 3, confirming 3, attempting 4, confirming 4, established 4")
        << t.steps;
    EXPECT_LT(t.longest, 0.5) << "an update waited for the server";
    EXPECT_EQ(network_protocol_version(), 4);
    EXPECT_STREQ(network_connect_status().address, s.address().c_str());
    EXPECT_EQ(s.seen_versions(), (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(ShownMessages::list().empty());

    // A request for protocol 3 that gets no answer at all is followed by one for 4, and the
    // wait for the answer is steps of the frames too.
    network_disconnect();
    {
        ScriptServer only4;
        only4.unanswered_versions = {3};
        only4.start();
        ASSERT_TRUE(network_connect_start(only4.address().c_str()));
        const JoinTrace unanswered = follow_join();
        EXPECT_EQ(unanswered.steps, "attempting 3, attempting 4, confirming 4, established 4");
        EXPECT_LT(unanswered.longest, 0.5) << "an update waited for the server";
        EXPECT_EQ(only4.ignored_versions(), std::vector<uint32_t>{3});
        EXPECT_EQ(only4.seen_versions(), std::vector<uint32_t>{4});
        EXPECT_TRUE(ShownMessages::list().empty()) << ShownMessages::list()[0];
        network_disconnect();
    }

    // A host name is looked up off the main thread first (where the machine names itself).
    std::ifstream hosts("/etc/hosts");
    const std::string table((std::istreambuf_iterator<char>(hosts)), std::istreambuf_iterator<char>());
    if (table.find("localhost") == std::string::npos) return;
    ASSERT_TRUE(network_connect_start(("cwp://localhost:" + std::to_string(s.port)).c_str()));
    EXPECT_EQ(network_connect_status().state, NETWORK_CONNECT_RESOLVING);
    const JoinTrace named = follow_join();
    EXPECT_EQ(named.steps.rfind("resolving 0, ", 0), 0u) << named.steps;
    EXPECT_EQ(network_connect_status().state, NETWORK_CONNECT_ESTABLISHED) << named.steps;
}

TEST_F(ClientSession, CancelDropsTheJoinAtEachStep) {
    // Waiting for an answer that will not come.
    ASSERT_TRUE(network_connect_start(("cwp://127.0.0.1:" + std::to_string(closed_port())).c_str()));
    network_update();
    EXPECT_EQ(network_connect_status().state, NETWORK_CONNECT_ATTEMPTING);
    network_connect_cancel();
    EXPECT_FALSE(network_connect_busy());
    EXPECT_EQ(network_connect_status().state, NETWORK_CONNECT_IDLE);
    // A name being looked up: its answer is dropped ("a..b" is refused without a query).
    ASSERT_TRUE(network_connect_start("cwp://a..b:1234"));
    network_connect_cancel();
    pump_until([] { return false; }, 0.2);
    EXPECT_EQ(network_connect_status().state, NETWORK_CONNECT_IDLE);
    EXPECT_TRUE(ShownMessages::list().empty()) << ShownMessages::list()[0];
    // Accepted, in its first second: the connection ends at once and the server hears it.
    ScriptServer s;
    s.start();
    ASSERT_TRUE(network_connect_start(s.address().c_str()));
    ASSERT_TRUE(pump_until([] { return network_connect_status().state == NETWORK_CONNECT_CONFIRMING; }));
    network_connect_cancel();
    EXPECT_FALSE(network_is_connected());
    EXPECT_TRUE(pump_until([&] {
        std::lock_guard<std::mutex> l(s.mutex);
        return s.disconnects == 1;
    }));
    EXPECT_EQ(network_connect_status().state, NETWORK_CONNECT_IDLE);
    EXPECT_TRUE(network_connect(s.address().c_str())) << "usable afterwards";
}

TEST_F(ClientSession, AbsentServerSaysNoResponseAndStaysUsable) {
    const uint16_t port = closed_port();
    EXPECT_FALSE(network_connect(("cwp://127.0.0.1:" + std::to_string(port)).c_str()));
    EXPECT_EQ(ShownMessages::list(), std::vector<std::string>{"No response"}) << "once, after protocol 4 too";
    EXPECT_EQ(network_connect_status().protocol, 4);
    EXPECT_EQ(network_connect_status().state, NETWORK_CONNECT_FAILED);
    EXPECT_STREQ(network_connect_status().failure, "No response");
    EXPECT_FALSE(network_is_connected());
    EXPECT_TRUE(network_update());
    ScriptServer s;
    s.start();
    EXPECT_TRUE(network_connect(s.address().c_str()));
}

TEST_F(ClientSession, DisconnectReasons) {
    struct Case {
        const char* chat_reason;  // system chat from 255 before the disconnect, or null
        uint32_t data;
        const char* shown;
    };
    const Case cases[] = {
        {nullptr, 5, "Server shutdown"},
        {nullptr, 10, "Kicked"},
        {nullptr, 7, "Unknown"},
        {"Kicked by admin, far too long a text", 10, "Kicked by admin,"},  // 16 characters kept
    };
    for (const Case& c : cases) {
        ShownMessages::list().clear();
        std::atomic<ENetPeer*> peer{nullptr};
        ScriptServer s;
        s.on_connect = [&](ScriptServer&, ENetPeer* p, uint32_t) {
            peer = p;
            return true;
        };
        s.on_receive = [&](ScriptServer&, ENetPeer* p, const Bytes& b) {
            if (b != bytes_of({17, 0, 0, 'b', 'y', 'e', 0})) return;
            if (c.chat_reason) {
                Bytes chat = bytes_of({17, 255, 2});
                chat.insert(chat.end(), c.chat_reason, c.chat_reason + strlen(c.chat_reason) + 1);
                ScriptServer::send(p, chat);
            }
            enet_peer_disconnect_later(p, c.data);
        };
        s.start();
        ASSERT_TRUE(network_connect(s.address().c_str()));
        local_player.id = 0;
        player_say(CHAT_ALL, "bye");
        bool gone = false;
        pump_until([&] { return gone = gone || !network_is_connected(); });
        EXPECT_FALSE(network_is_connected());
        EXPECT_TRUE(ShownMessages::contains(c.shown)) << c.shown;
        EXPECT_TRUE(network_update());  // usable afterwards
    }
}

TEST_F(ClientSession, SilentServerTimesOut) {
    ScriptServer s;
    s.start();
    network_set_peer_timeout(200, 800);
    ASSERT_TRUE(network_connect(s.address().c_str()));
    s.silent = true;
    EXPECT_TRUE(pump_until([] { return !network_is_connected(); }, 10.0));
    EXPECT_TRUE(ShownMessages::contains("Connection timed out"));
}

TEST_F(ClientSession, DropsEmptyAndUnknownPacketsAndGoesOn) {
    ScriptServer s(false);
    s.on_connect = [](ScriptServer&, ENetPeer* p, uint32_t) {
        ScriptServer::send(p, Bytes{});
        ScriptServer::send(p, bytes_of({200, 1, 2, 3}));
        ScriptServer::send(p, bytes_of({29}));  // a C->S id
        ScriptServer::send(p, VERSION_REQUEST);
        return true;
    };
    s.start();
    ASSERT_TRUE(network_connect(s.address().c_str()));
    EXPECT_TRUE(pump_until([&] { return s.count_with_id(34) == 1; }));
    EXPECT_TRUE(network_is_connected());
}

// A joined, living local player uploads what changed; fire changes wait out a sprint.
TEST_F(ClientSession, UploadsLocalState) {
    ScriptServer s;
    s.on_connect = [](ScriptServer&, ENetPeer* p, uint32_t) {
        // StateData: local id 5, CTF, 52 mode bytes of zero.
        Bytes state = concat(bytes_of({15, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9}), Bytes(20, 'a'));
        state.push_back(0);
        state.insert(state.end(), 52, 0);
        ScriptServer::send(p, state);
        Bytes create = concat(bytes_of({12, 5, 1, 0}), concat(concat(u32le(0x43000000), u32le(0x43000000)), u32le(0x42200000)));
        ScriptServer::send(p, concat(create, bytes_of({'m', 'e', 0})));
        return true;
    };
    s.start();
    ASSERT_TRUE(network_connect(s.address().c_str()));
    ASSERT_TRUE(pump_until([] { return local_player.in_game; }));
    EXPECT_EQ(local_player.id, 5);
    EXPECT_FLOAT_EQ(players[5].pos.x, 128.0f);
    EXPECT_FLOAT_EQ(players[5].pos.y, 63.0f - 40.0f);
    Player& me = players[5];
    me.input_keys = INPUT_SPRINT | INPUT_FORWARD;
    me.weapon_input = WEAPON_INPUT_PRIMARY;
    ASSERT_TRUE(pump_until([&] { return s.count_with_id(3) >= 1; }));
    EXPECT_EQ(s.first_with_id(3), bytes_of({3, 5, INPUT_SPRINT | INPUT_FORWARD}));
    pump_until([] { return false; }, 0.2);
    EXPECT_EQ(s.count_with_id(4), 0);
    me.input_keys = INPUT_FORWARD;
    ASSERT_TRUE(pump_until([&] { return s.count_with_id(4) == 1; }));
    EXPECT_EQ(s.first_with_id(4), bytes_of({4, 5, 1}));
    // The tool starts unknown to the server, so it goes up once.
    EXPECT_EQ(s.first_with_id(7), bytes_of({7, 5, TOOL_GUN}));
    // Positions: at most one a second, and only after a move of more than 0.1 blocks. The
    // client's own byte count marks the moment of a send, so no wait depends on the load.
    ASSERT_EQ(s.count_with_id(0), 1);
    auto bytes_out = [] {
        int n = 0;
        for (const NetworkSample& x : network_stats.samples) n += x.bytes_out;
        return n;
    };
    const int before = bytes_out();
    me.pos.x += 0.5f;
    ASSERT_TRUE(pump_until([&] { return bytes_out() > before; }));  // a second after the first
    const auto sent_at = std::chrono::steady_clock::now();
    const float sent_x = me.pos.x;
    me.pos.x = sent_x + 0.5f;  // far enough, but too soon
    pump_until([] { return false; }, 0.8);
    me.pos.x = sent_x + 0.05f;  // soon no longer, but too close
    pump_until([&] { return std::chrono::steady_clock::now() - sent_at > std::chrono::milliseconds(1300); });
    EXPECT_EQ(bytes_out(), before + 13);
    me.pos.x = sent_x + 0.5f;
    ASSERT_TRUE(pump_until([&] { return s.count_with_id(0) == 3; }));
    // The first position went up as it came down: wire (128, 128, 40).
    EXPECT_EQ(s.first_with_id(0), concat(bytes_of({0}), concat(concat(u32le(0x43000000), u32le(0x43000000)), u32le(0x42200000))));
    // Orientation: team 0 spawns facing +x, which is +x on the wire too.
    Bytes o = s.first_with_id(1);
    ASSERT_EQ(o.size(), 13u);
    float dir[3];
    memcpy(dir, &o[1], 12);
    EXPECT_FLOAT_EQ(dir[0], 1.0f);
    EXPECT_FLOAT_EQ(dir[1], 0.0f);
    EXPECT_FLOAT_EQ(dir[2], 0.0f);
    // Aim changes of half a degree or less stay local; more goes up.
    const int orientations = s.count_with_id(1);
    me.orientation = {std::cos(0.3f * 3.14159265f / 180), std::sin(0.3f * 3.14159265f / 180), 0};
    pump_until([] { return false; }, 0.1);
    EXPECT_EQ(s.count_with_id(1), orientations);
    me.orientation = {std::cos(3.14159265f / 180), std::sin(3.14159265f / 180), 0};
    ASSERT_TRUE(pump_until([&] { return s.count_with_id(1) == orientations + 1; }));
}

}  // namespace

// --- End to end: the client and a plain ENet peer against the development server ---

namespace {

// The development server, from the build directory.
struct DevServer : DevServerProcess {
    DevServer(const char* map_path, const char* protocol) : DevServerProcess(devserver_binary(), map_path, protocol, false) {}
    ~DevServer() { network_disconnect(); }
};

std::string write_test_map() {
    map_store m;
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    for (int x = 60; x < 70; x++) map_set_block(&m, x, 256, 60, 0x336699);
    std::vector<uint8_t> vxl;
    map_write_buffer(&m, &vxl);
    map_free(&m);
    file_write_atomic("e2e.vxl", vxl.data(), vxl.size());
    return "e2e.vxl";
}

uint32_t color_at(int x, int y, int z) {
    map_lock_read();
    uint32_t c = map_get_color(&g_map, x, y, z) & 0xFFFFFF;
    map_unlock_read();
    return c;
}

TEST(DevServerSession, JoinsPlaysWithASecondPlayerAndUsesTheCache) {
    std::string map = write_test_map();
    {
        DevServer server(map.c_str(), "both");
        if (server.pid < 0) GTEST_SKIP() << "devserver not built";
        ASSERT_NE(server.port, 0u) << "devserver did not start";
        int loaded = map_transfer_status.maps_loaded;
        ASSERT_TRUE(network_connect(server.address().c_str()));
        ASSERT_TRUE(pump_until([&] { return map_transfer_status.maps_loaded == loaded + 1; }, 20.0));
        EXPECT_EQ(color_at(65, 256, 60), 0x336699u);
        EXPECT_FALSE(map_transfer_status.from_cache);

        ProtocolPeer other(server.port);
        auto both = [&](const std::function<bool()>& done) {
            return pump_until([&] {
                other.service();
                return done();
            }, 20.0);
        };
        ASSERT_TRUE(both([&] { return other.has([](const Bytes& b) { return b[0] == PACKET_STATE_DATA; }); }));
        other.send(concat(bytes_of({9, 1, 1, 0, 2, 0, 0, 0, 0, 1, 2, 3}), bytes_of({'o', 't', 'h', 'e', 'r', 0})));

        player_join(TEAM_1, WEAPON_SMG, settings.name);
        ASSERT_TRUE(both([] { return local_player.in_game; }));
        EXPECT_EQ(players[local_player.id].weapon, WEAPON_SMG);
        // The other player hears the client's chat and block action (a block on the strip
        // it stands on, with the block tool in hand), and its position.
        player_say(CHAT_ALL, "hello");
        network_send_packet(PacketSetTool{local_player.id, TOOL_BLOCK});
        game_send.block_action(local_player.id, 0, 65, 256, 59);
        uint8_t me = local_player.id;
        ASSERT_TRUE(both([&] {
            return other.has([&](const Bytes& b) { return b.size() > 3 && b[0] == 17 && b[1] == me && !memcmp(&b[3], "hello", 6); }) &&
                   other.has([&](const Bytes& b) { return b.size() == 15 && b[0] == 13 && b[1] == me; }) &&
                   other.has([&](const Bytes& b) {
                       // WorldUpdate entry of the client: its spawn x, on the wire.
                       if (b[0] != 2 || (b.size() - 1) % 24 || (size_t)(me + 1) * 24 >= b.size()) return false;
                       float x;
                       memcpy(&x, &b[1 + me * 24], 4);
                       return x == players[me].pos.x;
                   });
        }));
    }
    {
        // Protocol 4 only, with the map in "cache": it is loaded from there and not streamed.
        std::vector<uint8_t> vxl;
        size_t size = 0;
        char* bytes = file_try_load(map.c_str(), &size, NETWORK_MAX_MAP_BYTES);
        ASSERT_NE(bytes, nullptr);
        uint32_t crc = (uint32_t)libdeflate_crc32(0, bytes, size);
        char name[32];
        snprintf(name, sizeof name, "cache/%02X%02X%02X%02X.vxl", crc & 255, crc >> 8 & 255, crc >> 16 & 255, crc >> 24);
        ASSERT_TRUE(file_write_atomic(name, bytes, size));
        free(bytes);
        DevServer server(map.c_str(), "4");
        int loaded = map_transfer_status.maps_loaded;
        ASSERT_TRUE(network_connect(server.address().c_str()));
        EXPECT_EQ(network_protocol_version(), 4);
        ASSERT_TRUE(pump_until([&] { return map_transfer_status.maps_loaded == loaded + 1 && !map_transfer_status.loading; }, 20.0));
        EXPECT_TRUE(map_transfer_status.from_cache);
        EXPECT_EQ(map_transfer_status.received, 0);
        EXPECT_EQ(color_at(65, 256, 60), 0x336699u);
        remove(name);
    }
}

}  // namespace
