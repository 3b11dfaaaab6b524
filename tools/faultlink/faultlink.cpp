/*
 * Datagrams are read from non-blocking sockets, given a departure time by the fault model, queued
 * by that time and sent when it comes. In a pass of faultlink_service, read_all finds the client's
 * session, arrive asks fault_lane_decide for the times, and send_due sends what has fallen due.
 * Each session has its own upstream socket and two lanes, so one client's dice and link state
 * don't touch another's. The lock guards sessions, queue and settings; the end of a blackout is an
 * atomic outside it.
 */
#include "faultlink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// Resets the whole lane, counts and a held datagram's mark included; the same seed then gives the
// same rolls again.
void fault_lane_init(FaultLane* lane, const FaultSettings& settings, uint64_t seed) {
    *lane = FaultLane{};
    lane->settings = settings;
    lane->dice.seed(seed);
}

namespace {
double uniform(FaultLane* lane) { return std::uniform_real_distribution<double>(0.0, 1.0)(lane->dice); }
}  // namespace

// Goes through blackout, loss, the capped link's queue, delay, then reordering and duplication. A
// dropped datagram returns early with count 0 and leaves a held one waiting: only one that gets
// through overtakes it.
FaultDecision fault_lane_decide(FaultLane* lane, double now, size_t size, double blackout_until) {
    const FaultSettings& s = lane->settings;
    FaultCounts& c = lane->counts;
    FaultDecision d{};
    c.arrived++;
    // Every datagram rolls the same dice, dropped or not, so that one setting changes
    // nothing in what the others do to a run.
    const double loss = uniform(lane), jitter = uniform(lane) * 2 - 1, dup = uniform(lane), reorder = uniform(lane);
    if (now < blackout_until) {
        c.blacked_out++;
        return d;
    }
    if (loss < s.loss) {
        c.lost++;
        return d;
    }
    double ready = now;
    // The cap turns size into time. At 4000 bytes/s with a queue of 0.5 s, four datagrams of 1000
    // bytes arriving together at 0 would start at 0, 0.25, 0.5 and 0.75; the fourth is dropped and
    // takes no link time.
    if (s.bandwidth > 0) {
        const double start = std::max(now, lane->link_free_at);
        if (start - now > s.queue) {
            c.queue_full++;
            return d;
        }
        lane->link_free_at = start + (double)size / s.bandwidth;
        ready = lane->link_free_at;
    }
    // Delay 0.12 with jitter 0.04 waits 0.08 to 0.16 s; the inner max stops a larger jitter from
    // sending before arrival. The outer one keeps the order: behind a datagram leaving at 1.15, a
    // time of 1.13 becomes 1.15.
    const double at = std::max(ready + std::max(0.0, s.delay + s.jitter * jitter), lane->last_release);
    // A lane holds one datagram at a time, so this roll is ignored while one waits. last_release
    // stays untouched, or the next datagram would queue behind the held one instead of passing it.
    if (!lane->holding && reorder < s.reorder) {
        lane->holding = true;
        lane->held_latest = at + s.reorder_hold;
        c.reordered++;
        d.held = true;
        return d;
    }
    lane->last_release = at;
    d.at[d.count++] = at;
    if (dup < s.duplicate) {
        d.at[d.count++] = at;
        c.duplicated++;
    }
    // The held datagram takes its overtaker's time and the last slot; with a duplicate too, count
    // reaches 3, the size of at.
    if (lane->holding) {
        lane->holding = false;
        d.releases_held = true;
        d.at[d.count++] = at;
    }
    return d;
}

double fault_lane_release_held(FaultLane* lane, double now) {
    if (!lane->holding || now < lane->held_latest) return 0;
    lane->holding = false;
    return lane->held_latest;
}

bool faultlink_loopback(const char* host) {
    in_addr a{};
    if (!host || inet_pton(AF_INET, host, &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

namespace {

// Sessions stay until the link closes, so this caps the clients over its whole life; datagrams
// from further ones are dropped.
constexpr size_t SESSIONS_MAX = 64;
constexpr size_t DATAGRAM_MAX = 65536;

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Expects a host that faultlink_loopback accepted, since the result of inet_pton isn't looked at
// here.
sockaddr_in address_of(const char* host, unsigned port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    a.sin_port = htons((uint16_t)port);
    return a;
}

bool from_loopback(const sockaddr_in& a) { return (ntohl(a.sin_addr.s_addr) >> 24) == 127; }

int udp_socket(const sockaddr_in& bind_to) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, (const sockaddr*)&bind_to, sizeof bind_to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One client: its address, the socket that speaks to the server for it, both lanes, and
// the datagram each lane holds back.
struct Session {
    sockaddr_in client;
    int upstream = -1;
    FaultLane up, down;
    std::vector<uint8_t> held[2];  // [down]
};

// std::greater with this comparison puts the earliest datagram on top. At equal times the lower
// order goes first, which keeps a held datagram behind its overtaker.
struct Pending {
    double at;
    uint64_t order;
    // Stays valid when the sessions vector grows, because that moves the unique_ptrs and not the
    // sessions.
    Session* session;
    bool down;
    std::vector<uint8_t> bytes;
    bool operator>(const Pending& o) const { return at != o.at ? at > o.at : order > o.order; }
};

}  // namespace

struct FaultLink {
    // The host strings are kept as pointers and listen_host is read again for each new session, so
    // they must outlive the link.
    FaultLinkConfig config;
    sockaddr_in target{};
    int listen_fd = -1;
    unsigned port = 0;
    mutable std::mutex lock;
    std::vector<std::unique_ptr<Session>> sessions;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> pending;
    uint64_t order = 0;
    std::atomic<double> blackout_until{0};
    std::thread thread;
    std::atomic<bool> stop{false};
};

FaultLink* faultlink_open(const FaultLinkConfig& config, char* error, size_t error_size) {
    auto fail = [&](const char* what, const char* host) -> FaultLink* {
        snprintf(error, error_size, "%s %s", what, host ? host : "");
        return nullptr;
    };
    if (!faultlink_loopback(config.listen_host)) return fail("not a loopback address (127.x.y.z):", config.listen_host);
    if (!faultlink_loopback(config.target_host)) return fail("not a loopback address (127.x.y.z):", config.target_host);
    if (config.listen_port > 65535 || config.target_port == 0 || config.target_port > 65535)
        return fail("no such port", nullptr);
    auto link = std::make_unique<FaultLink>();
    link->config = config;
    link->target = address_of(config.target_host, config.target_port);
    link->listen_fd = udp_socket(address_of(config.listen_host, config.listen_port));
    if (link->listen_fd < 0) return fail("cannot bind", config.listen_host);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(link->listen_fd, (sockaddr*)&bound, &len);
    link->port = ntohs(bound.sin_port);
    return link.release();
}

unsigned faultlink_port(const FaultLink* link) { return link->port; }

namespace {

// Null when the table is full or no socket could be made; read_all then drops the datagram, and
// the client's next one tries again.
Session* session_of(FaultLink* link, const sockaddr_in& from) {
    for (auto& s : link->sessions)
        if (s->client.sin_addr.s_addr == from.sin_addr.s_addr && s->client.sin_port == from.sin_port) return s.get();
    if (link->sessions.size() >= SESSIONS_MAX) return nullptr;
    auto s = std::make_unique<Session>();
    s->client = from;
    // The server sees each client from a port of its own on the relay's address.
    s->upstream = udp_socket(address_of(link->config.listen_host, 0));
    if (s->upstream < 0) return nullptr;
    // Seeds follow the order in which clients appear: with seed 1 the first gets 1000003 up and
    // 1000004 down, the second 1000005 and 1000006.
    const uint64_t n = link->sessions.size();
    fault_lane_init(&s->up, link->config.up, link->config.seed * 1000003u + 2 * n);
    fault_lane_init(&s->down, link->config.down, link->config.seed * 1000003u + 2 * n + 1);
    link->sessions.push_back(std::move(s));
    return link->sessions.back().get();
}

void schedule(FaultLink* link, Session* s, bool down, double at, std::vector<uint8_t> bytes) {
    link->pending.push({at, link->order++, s, down, std::move(bytes)});
}

void arrive(FaultLink* link, Session* s, bool down, const uint8_t* data, size_t size, double now) {
    FaultLane& lane = down ? s->down : s->up;
    const FaultDecision d = fault_lane_decide(&lane, now, size, link->blackout_until.load());
    const std::vector<uint8_t> bytes(data, data + size);
    if (d.held) {
        s->held[down] = bytes;
        return;
    }
    // With count 3 and a release, at[0] and at[1] are this datagram's copies and at[2] belongs to
    // the held bytes, scheduled last for the higher order.
    const int own = d.releases_held ? d.count - 1 : d.count;
    for (int i = 0; i < own; i++) schedule(link, s, down, d.at[i], bytes);
    if (d.releases_held) schedule(link, s, down, d.at[own], std::move(s->held[down]));
}

// from_server is null for the listening socket, else the session whose upstream is read. Reads
// until recvfrom fails, as it does once the socket is empty; a datagram of 0 bytes is relayed like
// the rest.
void read_all(FaultLink* link, int fd, Session* from_server, double now) {
    static uint8_t buffer[DATAGRAM_MAX];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (sockaddr*)&from, &len);
        if (n < 0) return;
        if (!from_loopback(from)) continue;
        if (from_server) {
            // Only the server's own replies go back to the client.
            if (from.sin_port != link->target.sin_port || from.sin_addr.s_addr != link->target.sin_addr.s_addr) continue;
            arrive(link, from_server, true, buffer, (size_t)n, now);
        } else if (Session* s = session_of(link, from)) {
            arrive(link, s, false, buffer, (size_t)n, now);
        }
    }
}

void send_due(FaultLink* link, double now) {
    for (auto& s : link->sessions)
        for (bool down : {false, true}) {
            FaultLane& lane = down ? s->down : s->up;
            if (const double at = fault_lane_release_held(&lane, now)) schedule(link, s.get(), down, at, std::move(s->held[down]));
        }
    // Checked again on the way out, so datagrams that arrived before a blackout but fall due
    // during it are dropped too.
    const bool dark = now < link->blackout_until.load();
    while (!link->pending.empty() && link->pending.top().at <= now) {
        const Pending& p = link->pending.top();
        FaultLane& lane = p.down ? p.session->down : p.session->up;
        if (dark) {
            lane.counts.blacked_out++;
        } else {
            // Replies leave by the listening socket, so the client gets them from the port it
            // sends to. A failed send is neither counted nor repeated.
            const ssize_t n = p.down ? sendto(link->listen_fd, p.bytes.data(), p.bytes.size(), 0,
                                              (const sockaddr*)&p.session->client, sizeof p.session->client)
                                     : sendto(p.session->upstream, p.bytes.data(), p.bytes.size(), 0,
                                              (const sockaddr*)&link->target, sizeof link->target);
            if (n >= 0) {
                lane.counts.sent++;
                lane.counts.bytes_sent += p.bytes.size();
            }
        }
        // Comes last because p refers to the queue's top element.
        link->pending.pop();
    }
}

double next_due(const FaultLink* link) {
    double next = link->pending.empty() ? INFINITY : link->pending.top().at;
    for (const auto& s : link->sessions)
        for (const FaultLane* lane : {&s->up, &s->down})
            if (lane->holding) next = std::min(next, lane->held_latest);
    return next;
}

}  // namespace

void faultlink_service(FaultLink* link, int timeout_ms) {
    std::vector<pollfd> fds;
    {
        std::lock_guard<std::mutex> hold(link->lock);
        const double wait = next_due(link) - seconds_now();
        // Rounded up so that poll doesn't wake just too early: 3.2 ms waits 4. With nothing queued
        // or held the wait is infinite and the caller's timeout stands.
        if (wait < timeout_ms / 1000.0) timeout_ms = std::max(0, (int)std::ceil(wait * 1000));
        fds.push_back({link->listen_fd, POLLIN, 0});
        for (const auto& s : link->sessions) fds.push_back({s->upstream, POLLIN, 0});
    }
    // Waits without the lock, so faultlink_set and faultlink_counts aren't blocked meanwhile.
    poll(fds.data(), fds.size(), timeout_ms);
    std::lock_guard<std::mutex> hold(link->lock);
    const double now = seconds_now();
    if (fds[0].revents & POLLIN) read_all(link, link->listen_fd, nullptr, now);
    // Sessions are only ever appended, so fds[i] still matches sessions[i - 1]. One created just
    // above has no entry yet and is polled in the next call.
    for (size_t i = 1; i < fds.size() && i <= link->sessions.size(); i++)
        if (fds[i].revents & POLLIN) read_all(link, link->sessions[i - 1]->upstream, link->sessions[i - 1].get(), now);
    // The clock is read afresh, so a datagram stamped with the earlier time and given no delay
    // goes out in this call.
    send_due(link, seconds_now());
}

bool faultlink_start(FaultLink* link) {
    if (link->thread.joinable()) return true;
    link->stop = false;
    link->thread = std::thread([link] {
        while (!link->stop) faultlink_service(link, 5);
    });
    return true;
}

// Replaces the end of a running blackout, so a shorter second call cuts it short.
void faultlink_blackout(FaultLink* link, double seconds) { link->blackout_until = seconds_now() + seconds; }

bool faultlink_blacked_out(const FaultLink* link) { return seconds_now() < link->blackout_until.load(); }

// The config changes too, for sessions still to come. Dice, counts and the times of queued
// datagrams stay.
void faultlink_set(FaultLink* link, bool up, const FaultSettings& settings) {
    std::lock_guard<std::mutex> hold(link->lock);
    (up ? link->config.up : link->config.down) = settings;
    for (auto& s : link->sessions) (up ? s->up : s->down).settings = settings;
}

FaultCounts faultlink_counts(const FaultLink* link, bool up) {
    std::lock_guard<std::mutex> hold(link->lock);
    FaultCounts sum{};
    for (const auto& s : link->sessions) {
        const FaultCounts& c = (up ? s->up : s->down).counts;
        sum.arrived += c.arrived, sum.sent += c.sent, sum.bytes_sent += c.bytes_sent;
        sum.lost += c.lost, sum.blacked_out += c.blacked_out, sum.queue_full += c.queue_full;
        sum.duplicated += c.duplicated, sum.reordered += c.reordered;
    }
    return sum;
}

void faultlink_close(FaultLink* link) {
    if (!link) return;
    link->stop = true;
    // The thread uses the sockets and the link, so it must have ended before either goes.
    if (link->thread.joinable()) link->thread.join();
    for (auto& s : link->sessions)
        if (s->upstream >= 0) close(s->upstream);
    if (link->listen_fd >= 0) close(link->listen_fd);
    delete link;
}
