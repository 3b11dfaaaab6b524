#include "ping.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "log.h"

ping_setup ping_config;

namespace {

using steady = std::chrono::steady_clock;

constexpr uint16_t DEFAULT_PORT = 32887;
// Receive buffer size; the rest of a longer datagram is cut off.
constexpr size_t DATAGRAM = 512;
constexpr int PING_RECEIVE_BUFFER = 1 << 20;

struct Job {
    std::vector<std::string> identifiers;  // the servers to ping (none for a LAN search)
    int lan_search = LAN_SEARCH_OFF;        // how far a LAN search reaches
};

struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::optional<Job> job;
    bool stop = false;
    int socket = -1;  // the pinger's; a LAN search opens its own for the reach it has
    std::thread thread;
};

Worker pinger, finder;
std::mutex results_lock;
std::vector<ping_result> results;
// Has no lock, so starting, submitting and stopping belong on one thread.
bool started = false;

void report(const ping_result& r) {
    std::lock_guard<std::mutex> g(results_lock);
    results.push_back(r);
}

int open_socket(bool broadcast) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // Room for a long list's replies arriving together (the system may grant less).
    const int buffer = PING_RECEIVE_BUFFER;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Set either way: without SO_BROADCAST the system refuses to broadcast, so a socket not
    // meant to cannot reach the whole network even by mistake.
    const int allow = broadcast ? 1 : 0;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &allow, sizeof allow) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Whether the worker should drop what it does: a newer job waits, or the program ends.
bool interrupted(Worker& w) {
    std::lock_guard<std::mutex> g(w.lock);
    return w.stop || w.job.has_value();
}

int ms_since(steady::time_point t) {
    // Rounded up, so 12.1 ms reports as 13.
    return int(std::ceil(std::chrono::duration<double>(steady::now() - t).count() * 1000));
}

// Whether a datagram waits, within the time left until `until`.
bool readable(int s, steady::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - steady::now()).count();
    if (left <= 0) return false;
    pollfd p{s, POLLIN, 0};
    // Waiting at most 100 ms at a time lets the callers check for an interruption about ten times
    // a second, even when no reply arrives.
    return poll(&p, 1, int(std::min<long long>(left, 100))) > 0;  // wakes to look for a stop
}

// One datagram within the time left until `until`; 0 bytes when nothing came.
ssize_t receive(int s, steady::time_point until, char* buf, sockaddr_in* from) {
    if (!readable(s, until)) return 0;
    socklen_t len = sizeof *from;
    const ssize_t n = recvfrom(s, buf, DATAGRAM, 0, reinterpret_cast<sockaddr*>(from), &len);
    // Errors and empty datagrams both become 0, so the caller just tries again until its time is
    // up.
    return n > 0 ? n : 0;
}

bool resolve(const std::string& host, sockaddr_in* out) {
    // A host without a dot must be a decimal IPv4 number, so plain names without a dot are
    // rejected. Only the address is filled in; family and port are left to the caller.
    if (host.find('.') == std::string::npos) {
        char* end = nullptr;
        const unsigned long long n = strtoull(host.c_str(), &end, 10);
        if (host.empty() || *end || n > 0xFFFFFFFFull) return false;
        // Lowest byte first: the first octet of the dotted form.
        out->sin_addr.s_addr = htonl(uint32_t((n & 0xFF) << 24 | (n >> 8 & 0xFF) << 16 | (n >> 16 & 0xFF) << 8 | n >> 24));
        return true;
    }
    addrinfo hints{}, *found = nullptr;
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    out->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

struct Pending {
    sockaddr_in address;
    std::string identifier;
    steady::time_point sent;
    bool answered;
};

// A reply counts for the pending server it came from, once.
void take_reply(const char* buf, ssize_t n, const sockaddr_in& from, std::vector<Pending>& pending,
                size_t* left) {
    // The length is checked first because the buffer is not cleared and may hold bytes of an
    // earlier datagram.
    if (n < 2 || memcmp(buf, "HI", 2) != 0) return;
    for (Pending& p : pending) {
        // Two identifiers for the same server are each sent a greeting, and each reply settles one
        // of them, because an answered entry is skipped here.
        if (p.answered || p.address.sin_addr.s_addr != from.sin_addr.s_addr || p.address.sin_port != from.sin_port)
            continue;
        ping_result r{};
        snprintf(r.entry.identifier, sizeof r.entry.identifier, "%s", p.identifier.c_str());
        r.entry.ping = ms_since(p.sent);
        report(r);
        p.answered = true;
        --*left;
        return;
    }
}

// Every datagram already waiting on the (non-blocking) socket.
void drain_replies(int s, std::vector<Pending>& pending, size_t* left) {
    char buf[DATAGRAM];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(s, buf, DATAGRAM, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        take_reply(buf, n, from, pending, left);
    }
}

void run_pings(Worker& w, const std::vector<std::string>& identifiers) {
    std::vector<Pending> pending;
    for (const std::string& id : identifiers) {
        std::string host;
        Pending p{};
        uint16_t port = 0;
        // Identifiers that cannot be split or resolved are dropped without a result and do not
        // count as missing replies.
        if (!ping_split_identifier(id.c_str(), &host, &port) || !resolve(host, &p.address)) continue;
        p.address.sin_family = AF_INET;
        p.address.sin_port = htons(port);
        p.identifier = id;
        pending.push_back(p);
    }
    // Must equal the number of unanswered entries; take_reply lowers it, and reaching zero ends
    // the waiting and the retries early.
    size_t left = pending.size();
    for (int attempt = 0; attempt < PING_ATTEMPTS && left > 0; attempt++) {
        // Taken before sending, so the time spent on a long list counts towards the attempt.
        const auto start = steady::now();
        size_t sent = 0;
        for (Pending& p : pending) {
            if (p.answered) continue;
            if (attempt > 0) log_warn("Ping timeout on %s, retrying (%i)", p.identifier.c_str(), attempt);
            // Overwritten on each retry, so the ping is measured from the latest greeting.
            p.sent = steady::now();
            sendto(w.socket, "HELLO", 5, 0, reinterpret_cast<const sockaddr*>(&p.address), sizeof p.address);
            // Replies are read between batches: a long list answering at once would
            // overflow the socket's buffer, and a dropped reply costs a whole attempt.
            if (++sent % PING_SEND_BATCH == 0) drain_replies(w.socket, pending, &left);
        }
        const auto until = start + std::chrono::duration_cast<steady::duration>(
                                       std::chrono::duration<double>(ping_config.attempt_seconds));
        while (left > 0 && steady::now() < until) {
            // Results already reported stay in the list; the remaining servers are abandoned
            // without a warning.
            if (interrupted(w)) return;
            if (readable(w.socket, until)) drain_replies(w.socket, pending, &left);
        }
    }
    if (left > 0) log_warn("Some servers did not reply to ping requests");
}

// The search proper, on the socket opened for its reach.
void search_lan(Worker& w, int s, const ping_lan_plan& plan) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(plan.target);
    const auto start = steady::now();
    for (int port = ping_config.lan_first_port; port <= ping_config.lan_last_port; port++) {
        to.sin_port = htons(uint16_t(port));
        sendto(s, "HELLOLAN", 8, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    const auto until =
        start + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(ping_config.lan_seconds));
    std::set<std::pair<uint32_t, uint16_t>> heard;
    char buf[DATAGRAM];
    while (steady::now() < until && int(heard.size()) < PING_LAN_MAX) {
        if (interrupted(w)) return;
        sockaddr_in from{};
        const ssize_t n = receive(s, until, buf, &from);
        if (n <= 0) continue;
        const auto sender = std::make_pair(from.sin_addr.s_addr, from.sin_port);
        if (heard.count(sender)) continue;  // one entry per server, however often it answers
        ping_result r{};
        r.lan = true;
        if (!serverlist_parse_lan(buf, size_t(n), &r.entry)) continue;
        heard.insert(sender);
        const uint32_t a = ntohl(from.sin_addr.s_addr);
        const uint32_t lowest_first = (a >> 24) | (a >> 8 & 0xFF00) | (a << 8 & 0xFF0000) | (a << 24);
        snprintf(r.entry.identifier, sizeof r.entry.identifier, "cwp://%u:%u", lowest_first, unsigned(ntohs(from.sin_port)));
        r.entry.ping = ms_since(start);
        report(r);
    }
    if (heard.empty()) log_info("No local servers found");
}

void run_discovery(Worker& w, int lan_search) {
    const ping_lan_plan plan = ping_lan_plan_for(lan_search);
    if (!plan.sends) {
        log_info("LAN search is off: no local servers asked");
        return;
    }
    // A socket of its own per search: replies to an earlier search never count for this one.
    const int s = ping_lan_socket(plan);
    if (s < 0) {
        log_error("Could not open the LAN search socket: %s", strerror(errno));
        return;
    }
    search_lan(w, s, plan);
    close(s);
}

void work(Worker* w, bool discovery) {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> g(w->lock);
            w->wake.wait(g, [w] { return w->stop || w->job.has_value(); });
            if (w->stop) return;
            job = std::move(*w->job);
            w->job.reset();
        }
        if (discovery)
            run_discovery(*w, job.lan_search);
        else
            run_pings(*w, job.identifiers);
    }
}

void submit(Worker& w, Job job) {
    if (!started) return;
    std::lock_guard<std::mutex> g(w.lock);
    w.job = std::move(job);
    w.wake.notify_one();
}

}  // namespace

bool ping_split_identifier(const char* identifier, std::string* host, uint16_t* port) {
    if (!identifier) return false;
    // The scheme may stand anywhere in the text, and whatever precedes it is ignored. On failure
    // the host is untouched, but the port may already hold the default.
    const char* at = strstr(identifier, "cwp://");
    if (!at) return false;
    std::string rest(at + 6);
    *port = DEFAULT_PORT;
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        char* end = nullptr;
        const unsigned long p = strtoul(rest.c_str() + colon + 1, &end, 10);
        // Rejects trailing characters, numbers above 65535 and a colon with nothing after it.
        if (*end || p > 65535 || end == rest.c_str() + colon + 1) return false;
        *port = uint16_t(p);
        rest.resize(colon);
    }
    if (rest.empty()) return false;
    *host = rest;
    return true;
}

bool ping_start() {
    if (started) return true;
    pinger.socket = open_socket(false);
    if (pinger.socket < 0) {
        log_error("Could not open the ping socket: %s", strerror(errno));
        return false;
    }
    for (Worker* w : {&pinger, &finder}) w->stop = false;
    pinger.thread = std::thread(work, &pinger, false);
    finder.thread = std::thread(work, &finder, true);
    started = true;
    return true;
}

void ping_submit(const std::vector<std::string>& identifiers) { submit(pinger, {identifiers, LAN_SEARCH_OFF}); }
// Even a search that is off replaces the one running: a player who just turned it off
// hears nothing more from the earlier search.
void ping_discover(int lan_search) { submit(finder, {{}, lan_search}); }

ping_lan_plan ping_lan_plan_for(int lan_search) {
    switch (lan_search) {
        case LAN_SEARCH_OFF: return {false, 0, false};
        case LAN_SEARCH_LOCAL_NETWORK: return {true, INADDR_BROADCAST, true};
        default: return {true, INADDR_LOOPBACK, false};
    }
}

int ping_lan_socket(const ping_lan_plan& plan) { return open_socket(plan.broadcast); }

std::vector<ping_result> ping_take_results() {
    std::lock_guard<std::mutex> g(results_lock);
    // Hands over the list and leaves an empty one, so each result is delivered once.
    return std::exchange(results, {});
}

void ping_stop() {
    if (!started) return;
    for (Worker* w : {&pinger, &finder}) {
        {
            std::lock_guard<std::mutex> g(w->lock);
            w->stop = true;
            w->job.reset();
        }
        w->wake.notify_one();
        w->thread.join();
        if (w->socket >= 0) close(w->socket);
        w->socket = -1;
    }
    started = false;
    std::lock_guard<std::mutex> g(results_lock);
    results.clear();
}
