// links: faultlink
// The fault-injecting link: its fault model on arrival times alone (loss, duplicates and
// reordering at their rates, delay within its jitter and in order, the bandwidth cap and
// its queue, blackouts, the same run for the same seed), and the relay itself with real
// datagrams on loopback, each direction spoilt on its own, blacked out and back, and
// refusing any address that is not loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "faultlink.h"

namespace {

// Checks the fault link at two levels. The model tests hand fault_lane_decide made-up arrival
// times and compare the release times it returns, so they need no socket and no waiting; run
// drives a lane through a series of datagrams and sums it up in an Outcome. The relay tests put a
// real link between two loopback sockets and run in real time, with numbered datagrams that show
// what was lost or overtaken.
struct Outcome {
    std::vector<double> at;  // release times of every copy, in decision order
    int dropped = 0;
    FaultCounts counts{};
};

// `n` datagrams of `size` bytes, one every `every` seconds from t = 0.
Outcome run(const FaultSettings& s, int n, uint64_t seed = 7, size_t size = 100, double every = 0.01) {
    FaultLane lane;
    fault_lane_init(&lane, s, seed);
    Outcome r;
    for (int i = 0; i < n; i++) {
        // The last argument is the time a blackout ends, and 0 means there is none.
        const FaultDecision d = fault_lane_decide(&lane, i * every, size, 0);
        // One decision may release no copy, one or two: a second copy is either a duplicate or an
        // earlier datagram that was held back.
        for (int k = 0; k < d.count; k++) r.at.push_back(d.at[k]);
        // A held datagram also has a count of 0 but is not lost, since it comes out with a later
        // decision.
        r.dropped += d.count == 0 && !d.held;
    }
    r.counts = lane.counts;
    return r;
}

TEST(FaultLinkModel, LossDuplicatesAndReorderingComeAtTheirRates) {
    struct Case {
        const char* what;
        FaultSettings s;
        uint64_t FaultCounts::*count;
        double rate;
    } cases[] = {
        {"loss", {.loss = 0.10}, &FaultCounts::lost, 0.10},
        {"duplicates", {.duplicate = 0.01}, &FaultCounts::duplicated, 0.01},
        {"reordering", {.reorder = 0.05}, &FaultCounts::reordered, 0.05},
    };
    constexpr int N = 20000;
    for (const Case& c : cases) {
        const Outcome r = run(c.s, N);
        // The spread of N independent draws. For loss that is 20000 * 0.1 = 2000 expected with a
        // sigma of about 42, so the count may be off by about 170.
        const double expected = c.rate * N, sigma = std::sqrt(N * c.rate * (1 - c.rate));
        EXPECT_NEAR((double)(r.counts.*c.count), expected, 4 * sigma) << c.what;
    }
    const Outcome lossy = run({.loss = 0.10}, N);
    EXPECT_EQ(lossy.at.size() + lossy.dropped, (size_t)N) << "a lost datagram is the only one missing";
}

TEST(FaultLinkModel, DelayVariesWithinItsJitterAndKeepsTheOrder) {
    const FaultSettings s{.delay = 0.120, .jitter = 0.040};
    const Outcome r = run(s, 2000);
    ASSERT_EQ(r.at.size(), 2000u);
    // Starting values outside the possible range of 0.08 to 0.16, so the first datagram replaces
    // both.
    double shortest = 1, longest = 0;
    for (size_t i = 0; i < r.at.size(); i++) {
        const double delay = r.at[i] - i * 0.01;
        shortest = std::min(shortest, delay), longest = std::max(longest, delay);
        if (i) {
            EXPECT_GE(r.at[i], r.at[i - 1]) << "datagram " << i << " overtook the one before";
        }
    }
    EXPECT_GE(shortest, 0.080 - 1e-9);
    EXPECT_LT(shortest, 0.090) << "the jitter reaches down";
    // Order is kept by waiting for the one ahead, which can stretch a delay past 160 ms only
    // by what that one was late.
    EXPECT_LE(longest, 0.160 + 1e-9);
    EXPECT_GT(longest, 0.150) << "and up";
}

TEST(FaultLinkModel, AHeldDatagramComesRightBehindTheOneThatOvertookIt) {
    FaultLane lane;
    // With a reorder rate of 1 a datagram is held whenever none is waiting yet. The second one
    // finds the first still held, so it goes out and takes that one along at 0.1 + 0.01 = 0.11.
    fault_lane_init(&lane, {.delay = 0.01, .reorder = 1.0, .reorder_hold = 0.5}, 1);
    const FaultDecision first = fault_lane_decide(&lane, 0.0, 10, 0);
    EXPECT_TRUE(first.held);
    EXPECT_EQ(first.count, 0);
    const FaultDecision second = fault_lane_decide(&lane, 0.1, 10, 0);
    ASSERT_EQ(second.count, 2);
    EXPECT_TRUE(second.releases_held);
    EXPECT_DOUBLE_EQ(second.at[0], 0.11);
    EXPECT_DOUBLE_EQ(second.at[1], 0.11) << "the held one goes right after (the relay keeps the order of equal times)";
    // With nothing to overtake it, a held datagram goes at its latest time.
    EXPECT_TRUE(fault_lane_decide(&lane, 0.2, 10, 0).held);
    EXPECT_EQ(fault_lane_release_held(&lane, 0.5), 0.0);
    // Held at 0.2 for at most 0.5, plus the delay of 0.01, makes 0.71. The scheduled time is
    // returned, not the time of the call, and 0 stands for nothing due, as at 0.5 and again at
    // 0.9.
    EXPECT_DOUBLE_EQ(fault_lane_release_held(&lane, 0.8), 0.71);
    EXPECT_EQ(fault_lane_release_held(&lane, 0.9), 0.0) << "once";
}

TEST(FaultLinkModel, TheBandwidthCapSpacesDatagramsAndDropsPastItsQueue) {
    // 1000-byte datagrams all at once through 10 kB/s with a quarter second of queue.
    const Outcome r = run({.bandwidth = 10000, .queue = 0.25}, 10, 1, 1000, 0.0);
    // 1000 bytes at 10000 bytes per second take 0.1 s. The third datagram finds 0.2 s of work
    // ahead of it and still fits; the fourth would find 0.3 s, more than the queue of 0.25 s, so
    // seven are dropped.
    ASSERT_EQ(r.at.size(), 3u) << "0.1 s each: three fit before the queue holds 0.25 s";
    for (size_t i = 0; i < r.at.size(); i++) EXPECT_NEAR(r.at[i], 0.1 * (i + 1), 1e-9);
    EXPECT_EQ(r.counts.queue_full, 7u);
    // Below the cap nothing waits.
    const Outcome slow = run({.bandwidth = 10000}, 10, 1, 50, 0.01);
    // 50 bytes take 5 ms, and the next datagram comes after 10 ms. The line is free again by then,
    // so only the datagram's own sending time is added.
    for (size_t i = 0; i < slow.at.size(); i++) EXPECT_NEAR(slow.at[i], i * 0.01 + 0.005, 1e-9);
}

TEST(FaultLinkModel, ABlackoutDropsEverythingUntilItEnds) {
    FaultLane lane;
    fault_lane_init(&lane, {}, 1);
    EXPECT_EQ(fault_lane_decide(&lane, 1.0, 10, 3.0).count, 0);
    EXPECT_EQ(fault_lane_decide(&lane, 2.9, 10, 3.0).count, 0);
    // The end is exclusive: a datagram arriving at exactly 3.0 passes.
    EXPECT_EQ(fault_lane_decide(&lane, 3.0, 10, 3.0).count, 1);
    EXPECT_EQ(lane.counts.blacked_out, 2u);
}

TEST(FaultLinkModel, TheSameSeedRepeatsARunAndAnotherSeedDoesNot) {
    const FaultSettings s{.loss = 0.1, .delay = 0.05, .jitter = 0.02, .duplicate = 0.05, .reorder = 0.05};
    const Outcome a = run(s, 3000, 42), b = run(s, 3000, 42), c = run(s, 3000, 43);
    // Exact equality of doubles is meant here, as the same seed must repeat the same arithmetic.
    EXPECT_EQ(a.at, b.at);
    EXPECT_NE(a.at, c.at);
}

// --- The relay with real datagrams ---

int udp_on_loopback() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one and parallel runs do not collide.
    // port_of asks for it afterwards.
    bind(fd, (sockaddr*)&a, sizeof a);
    return fd;
}
unsigned port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    return ntohs(a.sin_port);
}
void send_to(int fd, unsigned port, uint32_t n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    // The number travels in host byte order, which is enough as both ends are this process.
    sendto(fd, &n, sizeof n, 0, (sockaddr*)&a, sizeof a);
}
// Every datagram arriving within `seconds`, with where it came from.
std::vector<uint32_t> receive(int fd, double seconds, std::vector<unsigned>* from_ports = nullptr) {
    std::vector<uint32_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Worked out anew each round, so arriving datagrams do not prolong the wait. The call
        // lasts the full time even when everything has already come.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (poll(&p, 1, (int)left) <= 0) continue;
        uint32_t n;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // Datagrams of another size are skipped, and a port is stored only along with its number,
        // so both lists keep matching indices.
        if (recvfrom(fd, &n, sizeof n, 0, (sockaddr*)&from, &len) == (ssize_t)sizeof n) {
            got.push_back(n);
            if (from_ports) from_ports->push_back(ntohs(from.sin_port));
        }
    }
    return got;
}

struct Relay {
    // Opened by the member initialisers, which run before the constructor body, so the server's
    // port is known when the link is configured.
    int server = udp_on_loopback(), client = udp_on_loopback();
    FaultLink* link = nullptr;
    explicit Relay(FaultLinkConfig c) {
        c.target_port = port_of(server);
        char error[128];
        link = faultlink_open(c, error, sizeof error);
        if (link) faultlink_start(link);
    }
    ~Relay() {
        // The link is closed before the sockets at its two ends, so it does not run on against
        // closed ones.
        faultlink_close(link);
        close(server);
        close(client);
    }
};

TEST(FaultLinkRelay, CarriesDatagramsBothWaysSpoilingEachDirectionOnItsOwn) {
    FaultLinkConfig c;
    c.down.loss = 0.5;  // server to client only
    Relay r(c);
    ASSERT_NE(r.link, nullptr);
    const unsigned port = faultlink_port(r.link);
    for (uint32_t i = 0; i < 200; i++) send_to(r.client, port, i);
    std::vector<unsigned> ports;
    const std::vector<uint32_t> up = receive(r.server, 0.5, &ports);
    ASSERT_EQ(up.size(), 200u) << "nothing lost on the way up";
    for (uint32_t i = 0; i < 200; i++) EXPECT_EQ(up[i], i);
    // The server answers the port it heard from: the relay's for this client.
    for (uint32_t i = 0; i < 200; i++) send_to(r.server, ports[0], 1000 + i);
    const std::vector<uint32_t> down = receive(r.client, 0.5);
    // About 100 of 200 are expected with a sigma of 7, so the bounds of 60 and 140 are more than
    // five sigma away.
    EXPECT_GT(down.size(), 60u);
    EXPECT_LT(down.size(), 140u) << "about half lost on the way down";
    for (size_t i = 1; i < down.size(); i++) EXPECT_GT(down[i], down[i - 1]);
    // The flag picks the direction, false for down and true for up. Losses and arrivals must add
    // up to the 200 sent, so nothing goes missing unnoticed.
    EXPECT_EQ(faultlink_counts(r.link, false).lost + down.size(), 200u);
    EXPECT_EQ(faultlink_counts(r.link, true).sent, 200u);
}

TEST(FaultLinkRelay, ABlackoutSilencesTheLinkUntilItEnds) {
    FaultLinkConfig c;
    c.up.delay = c.down.delay = 0.02;
    Relay r(c);
    ASSERT_NE(r.link, nullptr);
    const unsigned port = faultlink_port(r.link);
    send_to(r.client, port, 1);
    ASSERT_EQ(receive(r.server, 0.3), std::vector<uint32_t>{1});
    faultlink_blackout(r.link, 0.5);
    EXPECT_TRUE(faultlink_blacked_out(r.link));
    send_to(r.client, port, 2);
    // Listens for 0.2 s, well within the blackout of 0.5 s, so silence here cannot come from
    // waiting too long.
    EXPECT_TRUE(receive(r.server, 0.2).empty()) << "dropped during the blackout";
    while (faultlink_blacked_out(r.link)) usleep(10000);
    send_to(r.client, port, 3);
    EXPECT_EQ(receive(r.server, 0.3), std::vector<uint32_t>{3}) << "through again once it ended";
    EXPECT_GE(faultlink_counts(r.link, true).blacked_out, 1u);
}

TEST(FaultLinkRelay, BindsAndSendsOnLoopbackOnly) {
    // The whole 127 range counts as loopback, but only as a dotted IPv4 address: "localhost" and
    // "::1" are refused although they usually mean this machine.
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {{"127.0.0.1", true}, {"127.1.2.3", true},   {"0.0.0.0", false}, {"10.0.0.1", false},
                 {"192.168.1.1", false}, {"8.8.8.8", false}, {"localhost", false}, {"::1", false},
                 {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(faultlink_loopback(c.host), c.loopback) << c.host;
        // Puts the host on one side at a time while the other keeps its default, so both checks in
        // faultlink_open are exercised separately.
        for (const bool listen : {true, false}) {
            FaultLinkConfig config;
            config.target_port = 9;
            (listen ? config.listen_host : config.target_host) = c.host;
            char error[128] = "";
            FaultLink* link = faultlink_open(config, error, sizeof error);
            EXPECT_EQ(link != nullptr, c.loopback) << c.host << (listen ? " to listen on" : " to send to");
            if (!c.loopback) {
                EXPECT_NE(strstr(error, "loopback"), nullptr) << error;
            }
            faultlink_close(link);
        }
    }
}

}  // namespace
