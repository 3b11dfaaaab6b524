// A small authoritative game server for local play and end-to-end tests. It serves one VXL
// map to clients of protocol 3 and 4 (4: the map's CRC-32, so a cached map is not sent
// again) and runs a capture-the-flag round on it: spawns, hits and kills, block edits on its
// own map (a newcomer receives the map as it is now), grenades, falls, reloads, restocks and
// the intels (devserver_game.cpp), with optional bots (devserver_bots.cpp). Like a real
// server it moves every player with the game's own physics between the player's position
// reports (about one a second), so the positions it relays ten times a second are current.
// It speaks through the client's own packet readers and writers.
//
//   devserver MAP.vxl [options]      (devserver --help lists them)
//
// --port 0 picks a free port; the line "listening on ADDRESS:PORT" tells which. Every
// --status seconds (10) the log says how many ticks ran per second. SIGUSR1 writes the map
// as it is now to --save-map and the teams, players and scores to --save-players (also at
// exit), then tells every client "Map saved" in the chat: what a client has when that
// line arrives is what was saved. The connections and the dispatch of their messages are
// devserver_clients.cpp's.
#include <enet/enet.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "devserver.h"
#include "devserver_http.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "physics.h"
#include "player.h"

namespace {

constexpr double WORLD_UPDATE_INTERVAL = 0.1;
constexpr const char* USAGE =
    "usage: devserver MAP.vxl [--port N] [--bind ADDRESS] [--protocol 3|4|both] [--chunk BYTES]\n"
    "                 [--respawn SECONDS] [--score-limit N] [--bots N] [--seed N]\n"
    "                 [--http PORT] [--status SECONDS] [--save-map PATH] [--save-players PATH]\n"
    "       devserver --help\n";
constexpr const char* HELP =
    "Serves one VXL map over ENet and runs a capture-the-flag round on it.\n"
    "\n"
    "  --port N             game port, UDP (32887; 0 picks a free one, printed as \"listening on\")\n"
    "  --bind ADDRESS       IPv4 address to listen on (127.0.0.1, this machine only)\n"
    "  --protocol 3|4|both  protocol versions accepted (both)\n"
    "  --chunk BYTES        size of the map packets, up to 1048576 (8192)\n"
    "  --respawn SECONDS    respawn delay, up to 255 (5)\n"
    "  --score-limit N      captures that win the round, 1 to 255 (10)\n"
    "  --bots N             server-side players on both teams, up to 31 (0)\n"
    "  --seed N             the bots' dice (12345)\n"
    "  --http PORT          serve the browser's server list, version and news on this TCP port\n"
    "  --status SECONDS     how often the log says how many ticks ran per second (10; 0: never)\n"
    "  --save-map PATH      write the map here (VXL) on SIGUSR1 and at exit\n"
    "  --save-players PATH  write the teams, players and scores here (text) at the same times\n"
    "  --help, -h           this text\n"
    "\n"
    "A client that floods the server or sends malformed messages is sent away (logged).\n"
    "After a save on SIGUSR1 every client is told \"Map saved\" in the chat. Ctrl+C stops the server.\n";

volatile sig_atomic_t stop_requested = 0, save_requested = 0;

void on_signal(int) { stop_requested = 1; }
void on_save_signal(int) { save_requested = 1; }

// The reason ENet's bind failed: the same bind once more on a socket of our own.
int udp_bind_error(const ENetAddress& address) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return errno;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address.host;  // already in network order
    a.sin_port = htons(address.port);
    const int error = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) ? errno : 0;
    close(s);
    return error;
}

// A number option: the range it takes, whether only whole numbers, and where it goes.
struct NumberOption {
    const char* flag;
    double lo, hi;
    bool whole;
    void (*set)(Options* o, double v, const char* text);
};
const NumberOption number_options[] = {
    {"--port", 0, 65535, true, [](Options* o, double v, const char*) { o->port = (unsigned)v; }},
    {"--chunk", 1, 1 << 20, true, [](Options* o, double v, const char*) { o->chunk = (size_t)v; }},
    {"--respawn", 0, 255, false, [](Options* o, double v, const char*) { o->respawn_seconds = (float)v; }},
    {"--score-limit", 1, 255, true, [](Options* o, double v, const char*) { o->score_limit = (int)v; }},
    {"--bots", 0, MAX_CLIENTS - 1, true, [](Options* o, double v, const char*) { o->bots = (int)v; }},
    {"--seed", 0, 4294967295.0, true, [](Options* o, double v, const char*) { o->seed = (unsigned)v; }},
    {"--http", 0, 65535, true, [](Options*, double, const char* text) { devhttp_option("--http", text); }},
    {"--status", 0, 3600, false, [](Options* o, double v, const char*) { o->status_seconds = v; }},
};

// The whole text must be the number: "12abc", "" and "nan" are refused, not read as 12 or 0.
bool read_number(const NumberOption& n, const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = strtod(text, &end);
    if (errno || end == text || *end || !(v >= n.lo && v <= n.hi) || (n.whole && v != (double)(long long)v)) return false;
    *out = v;
    return true;
}

// Says what is wrong with the command line on stderr; false then.
bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            fputs(USAGE, stdout);
            fputs(HELP, stdout);
            exit(0);
        }
        const NumberOption* number = nullptr;
        for (const NumberOption& n : number_options)
            if (!strcmp(a, n.flag)) number = &n;
        const bool takes_value = number || !strcmp(a, "--bind") || !strcmp(a, "--protocol") ||
                                 !strcmp(a, "--save-map") || !strcmp(a, "--save-players");
        if (takes_value && !v) {
            fprintf(stderr, "devserver: %s needs a value\n", a);
            return false;
        }
        if (number) {
            double x;
            if (!read_number(*number, v, &x)) {
                fprintf(stderr, "devserver: %s takes %s from %.0f to %.0f, not '%s'\n", a,
                        number->whole ? "a whole number" : "a number", number->lo, number->hi, v);
                return false;
            }
            number->set(o, x, v);
            i++;
        } else if (!strcmp(a, "--bind")) {
            o->bind = v;
            i++;
        } else if (!strcmp(a, "--save-map")) {
            o->save_map = v;
            i++;
        } else if (!strcmp(a, "--save-players")) {
            o->save_players = v;
            i++;
        } else if (!strcmp(a, "--protocol")) {
            if (strcmp(v, "3") && strcmp(v, "4") && strcmp(v, "both")) {
                fprintf(stderr, "devserver: --protocol takes 3, 4 or both, not '%s'\n", v);
                return false;
            }
            o->accept_v3 = strcmp(v, "4") != 0;
            o->accept_v4 = strcmp(v, "3") != 0;
            i++;
        } else if (a[0] == '-') {
            fprintf(stderr, "devserver: unknown option '%s'\n", a);
            return false;
        } else if (o->map_path) {
            fprintf(stderr, "devserver: one map only ('%s' and '%s')\n", o->map_path, a);
            return false;
        } else {
            o->map_path = a;
        }
    }
    if (!o->map_path) fputs("devserver: no map file given\n", stderr);
    return o->map_path != nullptr;
}

// The round as the server has it, one line each: "team ID SCORE NAME" for both teams,
// then "player ID TEAM KILLS ALIVE NAME" for every player in the game.
std::string players_text() {
    std::string out;
    char line[96];
    for (int t = 0; t < 2; t++) {
        snprintf(line, sizeof line, "team %d %d %s\n", t, server.ctf.score[t], TEAM_NAMES[t]);
        out += line;
    }
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const Client& c = server.clients[i];
        if (!client_used(c) || !c.joined) continue;
        snprintf(line, sizeof line, "player %d %d %u %d %s\n", i, c.team, c.kills, c.alive ? 1 : 0, c.name);
        out += line;
    }
    return out;
}

// Each file whole or not at all (written aside, then renamed over the old one).
void save_round() {
    if (server.opt.save_map) {
        std::vector<uint8_t> vxl;
        map_write_buffer(&g_map, &vxl);
        if (file_write_atomic(server.opt.save_map, vxl.data(), vxl.size())) log_info("map saved to %s", server.opt.save_map);
        else log_error("cannot save the map to %s", server.opt.save_map);
    }
    if (server.opt.save_players) {
        const std::string text = players_text();
        if (!file_write_atomic(server.opt.save_players, text.data(), text.size()))
            log_error("cannot save the players to %s", server.opt.save_players);
    }
}

// The loop's health, logged every status_seconds: ticks run per second against the nominal
// 60 (ticks are caught up, so a slow loop shows as lateness first) and the most a tick ran
// behind its time.
struct LoopStatus {
    double since = 0;
    int ticks = 0;
    double worst_late = 0;
};

void status_update(LoopStatus* s) {
    const double span = server.now - s->since;
    if (server.opt.status_seconds <= 0 || span < server.opt.status_seconds) return;
    int clients = 0, bots = 0;
    for (const Client& c : server.clients) {
        clients += c.peer != nullptr;
        bots += c.bot;
    }
    log_info("status: %.1f ticks/s (nominal %.0f), a tick at most %.0f ms late; %d clients, %d bots", s->ticks / span,
             1.0 / PHYSICS_TICK, s->worst_late * 1000.0, clients, bots);
    *s = LoopStatus{server.now};
}

}  // namespace

const char* listen_failure(int error) {
    switch (error) {
    case EADDRINUSE: return "the port is in use (another server is running there?)";
    case EADDRNOTAVAIL: return "that address is not one of this machine's";
    case EACCES: return "permission denied (ports below 1024 need administrator rights)";
    case 0: return "the network library could not create its host";
    default: return strerror(error);
    }
}

int main(int argc, char** argv) {
    if (!parse_options(argc, argv, &server.opt)) {
        fputs(USAGE, stderr);
        fputs("(devserver --help says what each option does)\n", stderr);
        return 2;
    }
    player_init();
    if (!clients_load_map(server.opt.map_path)) return 1;
    server.rng.seed(server.opt.seed);
    game_setup();
    if (enet_initialize() != 0) return 1;
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, server.opt.bind) != 0) {
        log_error("cannot listen on %s: that is not an IPv4 address (such as 127.0.0.1)", server.opt.bind);
        return 1;
    }
    address.port = (enet_uint16)server.opt.port;
    server.host = enet_host_create(&address, MAX_CLIENTS, 1, 0, 0);
    if (!server.host) {
        log_error("cannot listen on %s:%u: %s", server.opt.bind, server.opt.port, listen_failure(udp_bind_error(address)));
        return 1;
    }
    enet_host_compress_with_range_coder(server.host);
    // ENet's own limits (32 MiB a message, 32 MiB waiting per peer) would let one client
    // fill the server's memory; outgoing map chunks are the largest messages it sends.
    server.host->maximumPacketSize = std::max(ABUSE_MESSAGE_BYTES_MAX, server.opt.chunk + 64);
    server.host->maximumWaitingData = 16 * ABUSE_BYTES_PER_SECOND;
    ENetAddress bound{};
    enet_socket_get_address(server.host->socket, &bound);
    printf("listening on %s:%u\n", server.opt.bind, bound.port);
    fflush(stdout);
    signal(SIGPIPE, SIG_IGN);  // whoever started us may stop reading our output
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGUSR1, on_save_signal);
    if (!devhttp_start()) return 1;
    // The game clock stays the steady one: the players' physics reads it as clock_now.
    server.now = clock_seconds();
    bots_add(server.opt.bots);
    double next_world_update = server.now, next_tick = server.now;
    LoopStatus status{server.now};
    while (!stop_requested) {
        server.now = clock_seconds();
        ENetEvent event;
        int r = enet_host_service(server.host, &event, 10);
        for (; r > 0; r = enet_host_check_events(server.host, &event)) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                clients_connect(event.peer, event.data);
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                if (event.peer->data) {
                    int id = (int)((Client*)event.peer->data - server.clients);
                    clients_receive(id, event.packet->data, event.packet->dataLength);
                }
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                clients_disconnect(event.peer);
            }
        }
        devhttp_poll();
        // A stall of more than a second (a stopped process) is not caught up on.
        server.now = clock_seconds();
        if (server.now - next_tick > 1.0) next_tick = server.now;
        for (; next_tick <= server.now; next_tick += PHYSICS_TICK) {
            status.worst_late = std::max(status.worst_late, server.now - next_tick);
            status.ticks++;
            bots_tick();
            game_tick();
        }
        status_update(&status);
        if (server.now >= next_world_update) {
            clients_world_update();
            next_world_update = server.now + WORLD_UPDATE_INTERVAL;
        }
        if (save_requested) {
            save_requested = 0;
            save_round();
            PacketChatMessage saved{};
            saved.chat_type = CHAT_SYSTEM;
            strcpy(saved.text, "Map saved");
            send_to_all(saved);
        }
    }
    save_round();
    for (Client& c : server.clients)
        if (c.peer) enet_peer_disconnect(c.peer, 5);
    enet_host_flush(server.host);
    enet_host_destroy(server.host);
    map_free(&g_map);
    enet_deinitialize();
    return 0;
}
