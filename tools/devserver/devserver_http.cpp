#include "devserver_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "devserver.h"
#include "log.h"
#include "version.h"

namespace {

int http_port = -1;  // -1: no HTTP
int listener = -1;

// A request line must arrive this quickly; the server's loop waits no longer for it.
constexpr int REQUEST_WAIT_MS = 200;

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

void serve(int c) {
    std::string request;
    char buf[1024];
    while (request.size() < 8192 && request.find("\r\n\r\n") == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (poll(&p, 1, REQUEST_WAIT_MS) <= 0) break;
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
    }
    std::string path;
    if (request.compare(0, 4, "GET ") == 0) path = request.substr(4, request.find(' ', 4) - 4);
    const std::string out = answer_for(path.substr(0, path.find('?')));
    for (size_t sent = 0; sent < out.size();) {
        const ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
}

// Raw datagrams on the game port that are no ENet traffic: the browser's ping and LAN call.
int intercept(ENetHost* host, ENetEvent*) {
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
    for (int i = 0; i < 8; i++) {
        const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        serve(c);
        close(c);
    }
}
