// links: chunk wiring
// The development server under abuse: a full server (bots and players speaking the
// protocol by hand) where one client floods garbage and another connects and drops again
// and again. The server keeps its tick rate, sends the offender away with a log line
// saying why, and the other players' game goes on as if nothing happened. Then the other
// limits one by one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

#include "../../tools/devserver/devserver_process.h"
#include "devserver_peer.h"
#include "flat_field.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

constexpr int BOTS = 24, WATCHERS = 6;  // with the flooder and the dropper: 32 connections
constexpr double FLOOD_SECONDS = 6.0;
constexpr uint32_t KICKED = 10;

std::string read_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The server's status lines after `from` (a byte offset into its log): ticks per second
// and the most a tick ran late, in milliseconds.
struct TickStatus {
    double per_second, late_ms;
};
std::vector<TickStatus> tick_statuses(const std::string& log, size_t from) {
    std::vector<TickStatus> out;
    const std::regex line(R"(status: ([0-9.]+) ticks/s \(nominal 60\), a tick at most ([0-9]+) ms late)");
    const std::string tail = log.substr(std::min(from, log.size()));
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    return out;
}

// A peer serviced by hand, which sees its own connect and disconnect.
struct RawPeer {
    ENetHost* host = enet_host_create(nullptr, 1, 1, 0, 0);
    ENetPeer* peer = nullptr;
    bool connected = false, gone = false, loaded = false;
    uint32_t reason = 0;
    explicit RawPeer(unsigned port) {
        enet_host_compress_with_range_coder(host);
        connect(port);
    }
    ~RawPeer() { enet_host_destroy(host); }
    void connect(unsigned port) {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = (enet_uint16)port;
        peer = enet_host_connect(host, &a, 1, 3);
        connected = gone = loaded = false;
    }
    void service() {
        ENetEvent e;
        while (enet_host_service(host, &e, 0) > 0) {
            if (e.type == ENET_EVENT_TYPE_CONNECT) connected = true;
            if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                gone = true;
                connected = false;
                reason = e.data;
            }
            if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                if (e.packet->dataLength && e.packet->data[0] == PACKET_STATE_DATA) loaded = true;
                enet_packet_destroy(e.packet);
            }
        }
    }
    void send(const Bytes& b, uint32_t flags) {
        if (connected) enet_peer_send(peer, 0, enet_packet_create(b.data(), b.size(), flags));
    }
};

// Garbage a client of this game never sends: ids no client message has, known ids without
// their payload or with a few bytes of it, and blobs of noise. Never a join or a chat line,
// so that nothing of it could be passed on as a player's doing. (No empty messages: ENet's
// range coder crashes its own sender on one; the fuzz target covers them.)
Bytes garbage(std::mt19937& rng) {
    static const uint8_t known_ids[] = {PACKET_POSITION_DATA, PACKET_ORIENTATION_DATA, PACKET_GRENADE, PACKET_BLOCK_LINE,
                                        PACKET_BLOCK_ACTION};
    Bytes b;
    switch (rng() % 4) {
        case 0: b.resize(1); break;
        case 1: b.resize(2 + rng() % 8); break;
        case 2: b.resize(1 + rng() % 8); break;
        default: b.resize(200 + rng() % 3000); break;
    }
    for (uint8_t& x : b) x = (uint8_t)rng();
    b[0] = b.size() < 10 && (rng() & 1) ? known_ids[rng() % std::size(known_ids)] : (uint8_t)(70 + rng() % 180);
    return b;
}

class DevServerAbuse : public ::testing::Test {
public:
    void start(std::vector<std::string> options) {
        log_path = ::testing::TempDir() + "cw_devserver_abuse_" + std::to_string(getpid()) + ".log";
        options.insert(options.end(), {"--status", "1"});
        server = std::make_unique<DevServerProcess>(devserver_binary(), flat_field("abuse_field.vxl").c_str(), "3", false,
                                                    options, log_path.c_str());
        if (server->pid < 0) GTEST_SKIP() << "devserver not built";
        ASSERT_NE(server->port, 0u) << "devserver did not start";
    }
    // A failed test keeps the server's log for a look.
    void TearDown() override {
        server.reset();
        if (!HasFailure() && !log_path.empty()) std::remove(log_path.c_str());
    }
    std::string log() const { return read_text(log_path); }
    // The line that sent a player away, or "".
    std::string sent_away_line() const {
        const std::string text = log();
        const size_t at = text.find("sent away: ");
        if (at == std::string::npos) return "";
        return text.substr(at, text.find('\n', at) - at);
    }

    std::string log_path;
    std::unique_ptr<DevServerProcess> server;
};

TEST_F(DevServerAbuse, AFloodAndAConnectLoopAmongThirtyTwoPlayersLeaveTheOthersPlaying) {
    start({"--bots", std::to_string(BOTS)});
    if (IsSkipped() || HasFatalFailure()) return;
    const uint8_t colour[3] = {200, 100, 50};
    std::vector<std::unique_ptr<ProtocolPeer>> watchers;
    for (int i = 0; i < WATCHERS; i++) {
        watchers.push_back(std::make_unique<ProtocolPeer>(server->port));
        watchers.back()->join((uint8_t)(i % 2), WEAPON_RIFLE, ("Watcher " + std::to_string(i)).c_str(), colour);
        if (HasFatalFailure()) return;
    }
    RawPeer flooder(server->port);
    ASSERT_TRUE(pump_until([&] {
        for (auto& w : watchers) w->service();
        flooder.service();
        return flooder.loaded;
    }, 10.0)) << "the flooder did not get the map";
    for (auto& w : watchers) w->inbox.clear();
    const size_t log_before = log().size();

    // The flood, the loop of connects and drops, and the others playing meanwhile.
    RawPeer dropper(server->port);
    std::mt19937 rng(27);
    int drops = 0, garbage_sent = 0;
    bool leaving = false;
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)server->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::vector<double>> updates(WATCHERS);
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    while (elapsed() < FLOOD_SECONDS) {
        for (int i = 0; i < WATCHERS; i++) {
            ProtocolPeer& w = *watchers[i];
            const size_t before = w.inbox.size();
            w.service();
            for (size_t k = before; k < w.inbox.size(); k++)
                if (w.inbox[k][0] == PACKET_WORLD_UPDATE) updates[i].push_back(elapsed());
        }
        for (int k = 0; k < 40; k++, garbage_sent++)
            flooder.send(garbage(rng), k % 2 ? ENET_PACKET_FLAG_RELIABLE : 0);
        // Datagrams that are not ENet at all, on the same port.
        for (int k = 0; k < 10; k++) {
            uint8_t noise[64];
            for (uint8_t& b : noise) b = (uint8_t)rng();
            sendto(udp, noise, 1 + rng() % sizeof noise, 0, (sockaddr*)&to, sizeof to);
        }
        flooder.service();
        dropper.service();
        // Every other round drops at once, before the map, without waiting for an answer;
        // the others once the map has come, saying goodbye.
        if (dropper.connected && drops % 2 == 0) {
            enet_peer_disconnect_now(dropper.peer, 0);
            drops++;
            dropper.connect(server->port);
        } else if (dropper.connected && dropper.loaded && !leaving) {
            enet_peer_disconnect(dropper.peer, 0);
            leaving = true;
        } else if (dropper.gone) {
            drops += leaving;
            leaving = false;
            dropper.connect(server->port);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(udp);

    EXPECT_TRUE(flooder.gone) << "the flooder was not sent away";
    EXPECT_EQ(flooder.reason, KICKED);
    const std::string why = sent_away_line();
    EXPECT_NE(why.find("malformed messages"), std::string::npos) << "no log line says why: '" << why << "'";
    EXPECT_GE(drops, 20) << "the dropper got in only " << drops << " times";

    const std::vector<TickStatus> ticks = tick_statuses(log(), log_before);
    ASSERT_GE(ticks.size(), 4u) << "no status lines in the server's log";
    for (const TickStatus& t : ticks) {
        std::printf("server under the flood: %.1f ticks/s, a tick at most %.0f ms late\n", t.per_second, t.late_ms);
        EXPECT_GT(t.per_second, 54.0);
        EXPECT_LT(t.per_second, 66.0);
        EXPECT_LT(t.late_ms, 1000.0);
    }
    ::testing::Test::RecordProperty("ticks_per_second_first", std::to_string(ticks.front().per_second));

    // The others kept playing: world updates every tenth of a second all along, nothing of
    // the flooder, connected to the end.
    for (int i = 0; i < WATCHERS; i++) {
        ProtocolPeer& w = *watchers[i];
        const std::vector<double>& u = updates[i];
        ASSERT_GE(u.size(), 2u) << "watcher " << i << " heard no world updates";
        double gap = u.front();
        for (size_t k = 1; k < u.size(); k++) gap = std::max(gap, u[k] - u[k - 1]);
        gap = std::max(gap, FLOOD_SECONDS - u.back());
        EXPECT_LT(gap, 1.0) << "watcher " << i << " waited that long for a world update";
        EXPECT_GE(u.size(), (size_t)(FLOOD_SECONDS * 10 * 0.6)) << "watcher " << i;
        EXPECT_EQ(w.peer->state, ENET_PEER_STATE_CONNECTED) << "watcher " << i;
        EXPECT_FALSE(w.has([](const Bytes& b) {
            return b[0] == PACKET_CREATE_PLAYER || b[0] == PACKET_EXISTING_PLAYER || b[0] == PACKET_CHAT_MESSAGE ||
                   b[0] == PACKET_PLAYER_LEFT;
        })) << "watcher " << i << " heard of a newcomer, a chat line or a leaver";
    }
    std::printf("%d garbage messages sent, %d connect-and-drop rounds\n", garbage_sent, drops);
}

// Each limit on its own, against well-formed messages from a joined player.
TEST_F(DevServerAbuse, TooManyMessagesOrBytesInASecondSendThePlayerAway) {
    start({});
    if (IsSkipped() || HasFatalFailure()) return;
    struct Case {
        const char* what;
        Bytes message;
        int per_second;
        const char* reason;
    };
    std::vector<uint8_t> orientation, chat_line;
    ASSERT_TRUE(packet_write(PacketOrientationData{{1, 0, 0}}, orientation));
    PacketChatMessage chat{};
    memset(chat.text, 'x', PACKET_CHAT_MAX);
    ASSERT_TRUE(packet_write(chat, chat_line));
    const Case cases[] = {
        {"aim", orientation, 3000, "more than 1000 messages in a second"},
        {"chat", chat_line, 400, "more than 64 KiB in a second"},
    };
    const uint8_t colour[3] = {1, 2, 3};
    ProtocolPeer watcher(server->port);
    watcher.join(0, WEAPON_RIFLE, "Watcher", colour);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProtocolPeer offender(server->port);
        offender.join(1, WEAPON_SMG, c.what, colour);
        if (HasFatalFailure()) return;
        bool gone = false;
        uint32_t reason = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (!gone && std::chrono::steady_clock::now() < until) {
            for (int k = 0; k < c.per_second / 100; k++)
                enet_peer_send(offender.peer, 0, enet_packet_create(c.message.data(), c.message.size(), 0));
            ENetEvent e;
            while (enet_host_service(offender.host, &e, 0) > 0) {
                if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                    gone = true;
                    reason = e.data;
                }
                if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
            }
            watcher.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone);
        EXPECT_EQ(reason, KICKED);
        EXPECT_NE(log().find(std::string("(") + c.what + "): sent away: " + c.reason), std::string::npos) << log();
        EXPECT_TRUE(pump_until([&] {
            watcher.service();
            return watcher.heard<PacketPlayerLeft>([&](const PacketPlayerLeft& p) { return p.player_id == offender.id; });
        }, 3.0)) << "the others were not told that the offender left";
    }
    EXPECT_EQ(watcher.peer->state, ENET_PEER_STATE_CONNECTED);
}

// Browsers' connections to --http that send nothing (or half a request) hold up no tick,
// and a real request among them is still answered.
TEST_F(DevServerAbuse, IdleHttpConnectionsHoldUpNoTick) {
    const int http = free_tcp_port();
    start({"--http", std::to_string(http)});
    if (IsSkipped() || HasFatalFailure()) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)http);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The HTTP port opens just after the game port the server announces.
    auto open_connection = [&] {
        for (int attempt = 0; attempt < 200; attempt++) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(s, (sockaddr*)&to, sizeof to) == 0) return s;
            close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the HTTP port did not open";
        return -1;
    };
    const size_t log_before = log().size();
    std::vector<int> idle;
    for (int i = 0; i < 24; i++) {
        idle.push_back(open_connection());
        if (i % 2) send(idle.back(), "GET /cw/ver", 11, MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int asking = open_connection();
    const char request[] = "GET /cw/version/ HTTP/1.0\r\n\r\n";
    send(asking, request, sizeof request - 1, MSG_NOSIGNAL);
    timeval wait{5, 0};
    setsockopt(asking, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string reply;
    char buf[512];
    for (ssize_t n; (n = recv(asking, buf, sizeof buf, 0)) > 0;) reply.append(buf, (size_t)n);
    close(asking);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK", 0), 0u) << reply;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (int s : idle) close(s);

    const std::vector<TickStatus> ticks = tick_statuses(log(), log_before);
    ASSERT_GE(ticks.size(), 2u) << "no status lines in the server's log";
    for (const TickStatus& t : ticks) {
        EXPECT_GT(t.per_second, 54.0);
        EXPECT_LT(t.late_ms, 300.0) << "the loop waited on a connection";
    }
}

}  // namespace
