// Pings and LAN discovery against UDP responders on loopback (never another address): what
// counts as a reply, retries, the window, deduplication, what each LAN search mode sends
// and the identifier forms.
#include "ping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A UDP socket on 127.0.0.1 that answers each datagram through `reply` (n-th datagram, bytes).
struct responder {
    // A value of -1 means no open socket; the destructor closes only a descriptor that is zero or
    // above.
    int s = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    // Atomic because the responder's thread increments it while the test thread reads it.
    std::atomic<int> heard{0};
    // Runs on the responder's own thread and must be set before the first datagram arrives, since
    // calling an empty std::function throws. Each returned string goes out as its own datagram; an
    // empty vector means silence.
    std::function<std::vector<std::string>(int n, const std::string& got)> reply;
    std::thread thread;

    // On `at` (0: any free port); false when that port is taken.
    bool start(uint16_t at = 0) {
        s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(at);
        socklen_t len = sizeof a;
        // On failure the descriptor is closed and reset and no thread is started, so the
        // destructor has nothing left to undo.
        if (bind(s, (sockaddr*)&a, sizeof a) != 0) {
            close(s);
            s = -1;
            return false;
        }
        // With `at` 0 the kernel picks the port at bind, so the real number has to be read back.
        getsockname(s, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        // The thread holds `this`, so a running responder must stay at one address; the discovery
        // test therefore keeps its responders behind unique_ptr.
        thread = std::thread([this] {
            char buf[600];
            while (!stop) {
                pollfd p{s, POLLIN, 0};
                // The 10 ms timeout lets the loop notice `stop` even when no datagram arrives.
                if (poll(&p, 1, 10) <= 0) continue;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(s, buf, sizeof buf, 0, (sockaddr*)&from, &fl);
                if (n <= 0) continue;
                // The post-increment passes the old count, so the first datagram is n = 0 and the
                // second n = 1.
                for (const std::string& out : reply(heard++, std::string(buf, size_t(n))))
                    sendto(s, out.data(), out.size(), 0, (sockaddr*)&from, fl);
            }
        });
        return true;
    }
    std::string identifier() const { return "cwp://16777343:" + std::to_string(port); }
    // The thread is joined before the socket is closed, so it never polls a closed descriptor.
    ~responder() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (s >= 0) close(s);
    }
};

// Polls for the whole time instead of returning at the first result, so late or duplicate results
// are seen too.
std::vector<ping_result> collect(float seconds) {
    std::vector<ping_result> all;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<float>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        for (const ping_result& r : ping_take_results()) all.push_back(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

class Ping : public ::testing::Test {
protected:
    void SetUp() override {
        // ping_config outlives a single test, so it is reset first; otherwise the port range set
        // by one test would carry over to the next.
        ping_config = {};
        ping_config.attempt_seconds = 0.3f;
        ping_config.lan_seconds = 0.4f;
        ASSERT_TRUE(ping_start());
    }
    void TearDown() override { ping_stop(); }
};

TEST_F(Ping, OnlyAnHiFromThePingedAddressCountsAndRetriesAreMeasuredFromTheirOwnSend) {
    responder quick, short_reply, second, silent;
    quick.reply = [](int, const std::string& got) { return std::vector<std::string>{got == "HELLO" ? "HI" : ""}; };
    short_reply.reply = [](int, const std::string&) { return std::vector<std::string>{"H"}; };
    // Answers only the second datagram, and with three bytes, so it covers both a retry and a
    // reply longer than "HI".
    second.reply = [](int n, const std::string&) { return n == 1 ? std::vector<std::string>{"HI!"} : std::vector<std::string>{}; };
    silent.reply = [](int, const std::string&) { return std::vector<std::string>{}; };
    for (responder* r : {&quick, &short_reply, &second, &silent}) ASSERT_TRUE(r->start());
    ping_submit({quick.identifier(), short_reply.identifier(), second.identifier(), silent.identifier(), "vxl/x.vxl"});
    auto got = collect(1.2f);
    // Keyed by identifier, so the size checked below counts servers, not results.
    std::map<std::string, int> pings;
    for (const ping_result& r : got) {
        EXPECT_FALSE(r.lan);
        pings[r.entry.identifier] = r.entry.ping;
    }
    EXPECT_EQ(pings.size(), 2u);
    ASSERT_TRUE(pings.count(quick.identifier()));
    ASSERT_TRUE(pings.count(second.identifier()));
    EXPECT_LT(pings[quick.identifier()], 100);
    // A time counted from the first send would include the 0.3 s attempt before it and exceed 200
    // ms.
    EXPECT_LT(pings[second.identifier()], 200) << "measured from the second send, not the first";
    EXPECT_EQ(silent.heard, PING_ATTEMPTS);
    EXPECT_EQ(short_reply.heard, PING_ATTEMPTS) << "a one-byte answer is no reply";
}

TEST_F(Ping, DiscoveryTakesOneValidReplyPerSenderOnEachPort) {
    // Two neighbouring ports, so that the discovery range holds nothing else.
    std::unique_ptr<responder> pa, pb;
    for (int tries = 0; tries < 20 && !pb; tries++) {
        pa = std::make_unique<responder>();
        ASSERT_TRUE(pa->start());
        auto next = std::make_unique<responder>();
        // Port 65535 is skipped because adding 1 would wrap to 0, which asks for any free port
        // instead of the neighbour.
        if (pa->port < 65535 && next->start(uint16_t(pa->port + 1))) pb = std::move(next);
    }
    ASSERT_TRUE(pb) << "no two neighbouring free ports";
    responder& a = *pa;
    responder& b = *pb;
    const std::string json = R"({"name":"Home","game_mode":"ctf","map":"island","players_current":2,"players_max":16})";
    // Assigned while the thread already runs; the thread reads `reply` only when a datagram comes
    // in, and none is sent before ping_discover.
    a.reply = [&](int, const std::string& got) {
        if (got != "HELLOLAN") return std::vector<std::string>{};
        // The invalid first answer must not use up the sender's single entry, and the three equal
        // ones must collapse into one.
        return std::vector<std::string>{"not json", json, json, json};
    };
    // Valid JSON, but an array rather than an object, so it must give no entry.
    b.reply = [&](int, const std::string&) { return std::vector<std::string>{"[1,2]"}; };
    ping_config.lan_first_port = a.port;
    ping_config.lan_last_port = b.port;
    ping_discover(LAN_SEARCH_THIS_MACHINE);
    auto got = collect(0.6f);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].lan);
    EXPECT_EQ(got[0].entry.identifier, a.identifier());
    EXPECT_STREQ(got[0].entry.country, "LAN");
    EXPECT_STREQ(got[0].entry.name, "Home");
    EXPECT_GE(got[0].entry.ping, 0);
    // Shows that the last port belongs to the range and is sent to once.
    EXPECT_EQ(b.heard, 1);
}

// What each LAN search mode sends, seen by a listener on this machine: the "this machine"
// search reaches it, "off" sends nothing at all.
TEST_F(Ping, TheLanSearchModeDecidesWhetherHelloLanIsSent) {
    struct Case {
        int mode;
        int datagrams;
    } cases[] = {{LAN_SEARCH_THIS_MACHINE, 1}, {LAN_SEARCH_OFF, 0}};
    for (const Case& c : cases) {
        responder listener;
        std::vector<std::string> got;
        std::mutex got_lock;
        listener.reply = [&](int, const std::string& bytes) {
            // `got` is filled on the listener's thread and read on the test thread.
            std::lock_guard<std::mutex> g(got_lock);
            got.push_back(bytes);
            return std::vector<std::string>{};
        };
        ASSERT_TRUE(listener.start());
        ping_config.lan_first_port = ping_config.lan_last_port = listener.port;
        ping_discover(c.mode);
        // The results are dropped; the call serves as a wait longer than the 0.4 s window, without
        // which a count of 0 would prove nothing.
        collect(0.5f);
        std::lock_guard<std::mutex> g(got_lock);
        ASSERT_EQ(int(got.size()), c.datagrams) << "mode " << c.mode;
        if (c.datagrams) {
            EXPECT_EQ(got[0], "HELLOLAN");
        }
    }
}

// Where each mode would send, and whether its socket may broadcast. The local network is
// only looked at here: no test ever broadcasts.
TEST(PingLanPlan, EachModeHasItsTargetAndOnlyTheLocalNetworkMayBroadcast) {
    struct Case {
        int mode;
        bool sends;
        uint32_t target;
        bool broadcast;
    } cases[] = {
        {LAN_SEARCH_OFF, false, 0, false},
        {LAN_SEARCH_THIS_MACHINE, true, INADDR_LOOPBACK, false},
        {LAN_SEARCH_LOCAL_NETWORK, true, INADDR_BROADCAST, true},
        {7, true, INADDR_LOOPBACK, false},  // out of range: the safe default
    };
    for (const Case& c : cases) {
        const ping_lan_plan plan = ping_lan_plan_for(c.mode);
        EXPECT_EQ(plan.sends, c.sends) << c.mode;
        if (!c.sends) continue;
        // The INADDR constants are in host byte order, so the plan's target is too.
        EXPECT_EQ(plan.target, c.target) << c.mode;
        EXPECT_EQ(plan.broadcast, c.broadcast) << c.mode;
        const int s = ping_lan_socket(plan);
        ASSERT_GE(s, 0);
        int allowed = -1;
        socklen_t len = sizeof allowed;
        ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_BROADCAST, &allowed, &len), 0);
        // Compared with zero because a set option may read back as any nonzero number.
        EXPECT_EQ(allowed != 0, c.broadcast) << c.mode;
        close(s);
    }
}

// A missing port gives 32887, but a colon with no digits after it is rejected, as is 99999, which
// exceeds the 16-bit limit of 65535.
TEST(PingIdentifier, Forms) {
    struct Case {
        const char* id;
        bool ok;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"cwp://16777343:32887", true, "16777343", 32887},
        {"cwp://example.org", true, "example.org", 32887},
        {"cwp://1.2.3.4:80", true, "1.2.3.4", 80},
        {"cwp://1.2.3.4:99999", false, "", 0},
        {"cwp://1.2.3.4:", false, "", 0},
        {"cwp://", false, "", 0},
        {"default.vxl", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        ASSERT_EQ(ping_split_identifier(c.id, &host, &port), c.ok) << c.id;
        // For a rejected identifier only the return value is checked, not what host and port hold.
        if (!c.ok) continue;
        EXPECT_EQ(host, c.host) << c.id;
        EXPECT_EQ(port, c.port) << c.id;
    }
}

}  // namespace
