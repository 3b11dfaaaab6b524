#include "devserver_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devserver.h"
#include "log.h"
#include "version.h"

namespace {

int http_port = -1;  // -1: no HTTP
int listener = -1;

// A request must arrive whole within this time and size; of more connections than this
// at once the oldest is closed.
constexpr double REQUEST_SECONDS = 2.0;
constexpr size_t REQUEST_BYTES_MAX = 8192;
constexpr size_t PENDING_MAX = 16;

int players_now() {
    int n = 0;
    for (const Client& c : server.clients) n += client_used(c);
    return n;
}

// The description both the list and the LAN answer carry.
nlohmann::json describe() {
    return {{"name", "Development server"},
            {"map", server.map_name},
            {"game_mode", "ctf"},
            {"players_current", players_now()},
            {"players_max", MAX_CLIENTS}};
}

std::string identifier() {
    in_addr a{};
    inet_pton(AF_INET, server.opt.bind, &a);
    const uint32_t h = ntohl(a.s_addr);
    const uint32_t lowest_first = (h >> 24) | (h >> 8 & 0xFF00) | (h << 8 & 0xFF0000) | (h << 24);
    ENetAddress bound{};
    enet_socket_get_address(server.host->socket, &bound);
    return "cwp://" + std::to_string(lowest_first) + ":" + std::to_string(bound.port);
}

std::string answer_for(const std::string& path) {
    std::string body, type = "application/json";
    if (path == "/serverlist.json") {
        nlohmann::json self = describe();
        self["identifier"] = identifier();
        self["country"] = "LAN";
        body = nlohmann::json::array({self}).dump();
    } else if (path == "/cw/version/") {
        body = CLIENT_VERSION;
        type = "text/plain";
    } else if (path == "/cw/news/") {
        body = nlohmann::json::array({{{"caption", "Development server"}, {"url", identifier()}, {"tilesize", 1}, {"color", 0xFFFFFF}}}).dump();
    } else {
        return "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    }
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A connection whose request has not all come yet. The loop never waits on one: what has
// arrived is read each turn, so a client that connects and says nothing holds up no tick.
struct Pending {
    int fd;
    double since;
    std::string request;
};
std::vector<Pending> pending;

// Reads what has arrived; true when the request is whole, too long or will come no further.
bool read_request(Pending& p) {
    char buf[1024];
    for (;;) {
        const ssize_t n = recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        p.request.append(buf, size_t(n));
        if (p.request.size() >= REQUEST_BYTES_MAX || p.request.find("\r\n\r\n") != std::string::npos) return true;
    }
}

// The answers are a few hundred bytes: they fit the socket's buffer at once.
void answer(int c, const std::string& request) {
    std::string path;
    if (request.compare(0, 4, "GET ") == 0) path = request.substr(4, request.find(' ', 4) - 4);
    const std::string out = answer_for(path.substr(0, path.find('?')));
    for (size_t sent = 0; sent < out.size();) {
        const ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += size_t(n);
    }
}

// Raw datagrams on the game port that are no ENet traffic: the browser's ping and LAN call.
int intercept(ENetHost* host, ENetEvent*) {
    // Returning 1 tells ENet the datagram is dealt with; 0 lets it parse the packet as usual.
    const size_t n = host->receivedDataLength;
    const char* d = reinterpret_cast<const char*>(host->receivedData);
    std::string reply;
    if (n == 5 && !memcmp(d, "HELLO", 5))
        reply = "HI";
    else if (n == 8 && !memcmp(d, "HELLOLAN", 8))
        reply = describe().dump();
    else
        return 0;
    ENetBuffer b{.data = reply.data(), .dataLength = reply.size()};
    enet_socket_send(host->socket, &host->receivedAddress, &b, 1);
    return 1;
}

}  // namespace

bool devhttp_option(const char* flag, const char* value) {
    if (strcmp(flag, "--http") || !value) return false;
    // 70000 becomes 65535; text without a number becomes 0, which lets the system choose a port.
    http_port = int(std::clamp(strtol(value, nullptr, 10), 0L, 65535L));
    return true;
}

bool devhttp_start() {
    server.host->intercept = intercept;
    if (http_port < 0) return true;
    listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(http_port));
    socklen_t len = sizeof a;
    if (listener < 0 || inet_pton(AF_INET, server.opt.bind, &a.sin_addr) != 1 ||
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) || listen(listener, 16) ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len)) {
        log_error("cannot serve HTTP on %s:%d: %s", server.opt.bind, http_port, listen_failure(errno));
        return false;
    }
    printf("http on %s:%u\n", server.opt.bind, unsigned(ntohs(a.sin_port)));
    fflush(stdout);
    return true;
}

void devhttp_poll() {
    if (listener < 0) return;
    for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
        if (pending.size() == PENDING_MAX) {
            auto oldest = std::min_element(pending.begin(), pending.end(),
                                           [](const Pending& a, const Pending& b) { return a.since < b.since; });
            close(oldest->fd);
            pending.erase(oldest);
        }
        pending.push_back({c, server.now, {}});
    }
    for (size_t i = 0; i < pending.size();) {
        Pending& p = pending[i];
        const bool whole = read_request(p);
        if (!whole && server.now - p.since < REQUEST_SECONDS) {
            i++;
            continue;
        }
        if (whole) answer(p.fd, p.request);
        close(p.fd);
        pending[i] = std::move(pending.back());
        pending.pop_back();
    }
}
