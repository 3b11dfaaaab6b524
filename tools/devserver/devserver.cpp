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
// --port 0 picks a free port; the line "listening on ADDRESS:PORT" tells which. SIGUSR1
// writes the map as it is now to --save-map and the teams, players and scores to
// --save-players (also at exit), then tells every client "Map saved" in the chat: what
// a client has when that line arrives is what was saved.
#include <enet/enet.h>
#include <libdeflate.h>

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
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "devserver.h"
#include "devserver_http.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "network/packets.h"
#include "physics.h"
#include "player.h"

namespace {

constexpr double WORLD_UPDATE_INTERVAL = 0.1;
constexpr const char* TEAM_NAMES[2] = {"Blue", "Green"};
constexpr const char* USAGE =
    "usage: devserver MAP.vxl [--port N] [--bind ADDRESS] [--protocol 3|4|both] [--chunk BYTES]\n"
    "                 [--respawn SECONDS] [--score-limit N] [--bots N] [--seed N]\n"
    "                 [--http PORT] [--save-map PATH] [--save-players PATH]\n"
    "       devserver --help\n";
constexpr const char* HELP =
    "Serves one VXL map over ENet and runs a capture-the-flag round on it.\n"
    "\n"
    "  --port N             game port, UDP (32887; 0 picks a free one, printed as \"listening on\")\n"
    "  --bind ADDRESS       IPv4 address to listen on (127.0.0.1, this machine only)\n"
    "  --protocol 3|4|both  protocol versions accepted (both)\n"
    "  --chunk BYTES        size of the map packets (8192)\n"
    "  --respawn SECONDS    respawn delay (5)\n"
    "  --score-limit N      captures that win the round (10)\n"
    "  --bots N             server-side players on both teams, up to 31 (0)\n"
    "  --seed N             the bots' dice (12345)\n"
    "  --http PORT          serve the browser's server list, version and news on this TCP port\n"
    "  --save-map PATH      write the map here (VXL) on SIGUSR1 and at exit\n"
    "  --save-players PATH  write the teams, players and scores here (text) at the same times\n"
    "  --help, -h           this text\n"
    "\n"
    "After a save on SIGUSR1 every client is told \"Map saved\" in the chat. Ctrl+C stops the server.\n";

}  // namespace

Server server;

namespace {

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

// The stream newcomers receive: these VXL bytes compressed, with their CRC-32.
bool set_stream(const std::vector<uint8_t>& vxl) {
    std::vector<uint8_t> stream;
    if (!network_deflate_map(vxl.data(), vxl.size(), &stream)) return false;
    const size_t n = stream.size();
    server.stream = std::make_shared<const std::vector<uint8_t>>(std::move(stream));
    server.crc = (uint32_t)libdeflate_crc32(0, vxl.data(), vxl.size());
    server.map_changed = false;
    log_info("map %s: %zu bytes, %zu compressed, crc32 0x%08X (cache file cache/%02X%02X%02X%02X.vxl)",
             server.map_name, vxl.size(), n, server.crc, server.crc & 0xFF, (server.crc >> 8) & 0xFF,
             (server.crc >> 16) & 0xFF, server.crc >> 24);
    return true;
}

// After edits: g_map as it is now.
bool refresh_stream() {
    std::vector<uint8_t> vxl;
    map_write_buffer(&g_map, &vxl);
    return set_stream(vxl);
}

// Until the first edit the file itself is sent, so that its copy in a client's cache is found.
bool load_map(const char* path) {
    size_t size = 0;
    char* bytes = file_try_load(path, &size, NETWORK_MAX_MAP_BYTES);
    if (!bytes) return false;
    const std::vector<uint8_t> vxl((uint8_t*)bytes, (uint8_t*)bytes + size);
    free(bytes);
    if (!map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, vxl.data(), vxl.size())) {
        log_error("%s is not a whole 512 x 512 x 64 VXL map", path);
        return false;
    }
    const char* base = strrchr(path, '/');
    snprintf(server.map_name, sizeof server.map_name, "%s", base ? base + 1 : path);
    return set_stream(vxl);
}

void send_state_data(Client& c, uint8_t id) {
    PacketStateData s{};
    s.player_id = id;
    const uint8_t fog[3] = {128, 232, 255}, blue[3] = {0, 0, 255}, green[3] = {0, 255, 0};
    memcpy(s.fog_color, fog, 3);
    memcpy(s.team_color[0], blue, 3);
    memcpy(s.team_color[1], green, 3);
    strcpy(s.team_name[0], TEAM_NAMES[0]);
    strcpy(s.team_name[1], TEAM_NAMES[1]);
    game_fill_state(&s);
    send_to(c, s);
    c.loaded = true;
    // Those already in the game, so the newcomer sees them.
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const Client& o = server.clients[i];
        if (client_used(o) && o.joined && i != id) send_to(c, game_existing_player(i));
    }
    // Edits made since the client's copy of the map was taken.
    for (const std::vector<uint8_t>& m : c.edits_missed) {
        ENetPacket* p = enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE);
        if (p && enet_peer_send(c.peer, 0, p) != 0) enet_packet_destroy(p);
    }
    c.edits_missed.clear();
}

void send_map(Client& c) {
    const std::vector<uint8_t>& stream = *c.map;
    for (size_t at = 0; at < stream.size(); at += server.opt.chunk) {
        PacketMapChunk m{};
        m.data = std::span<const uint8_t>(stream).subspan(at, std::min(server.opt.chunk, stream.size() - at));
        send_to(c, m);
    }
}

void greet(Client& c, uint8_t id) {
    // What servers send in the first second, interleaved with the map.
    for (uint8_t& b : c.handshake) b = (uint8_t)server.rng();
    PacketHandshakeInit h{};
    h.data = c.handshake;
    send_to(c, h);
    send_to(c, PacketVersionRequest{});
    PacketExtInfo e{};
    e.count = 2;
    e.ext[0] = {0x00, 1};
    e.ext[1] = {0xC0, 1};
    send_to(c, e);
    // The map as it is now; later edits are kept for the client until it has loaded it.
    if (server.map_changed) refresh_stream();
    c.map = server.stream;
    PacketMapStart m{};
    m.size = (uint32_t)c.map->size();
    if (c.version == 4) {
        m.has_crc = true;
        m.crc = server.crc;
        memcpy(m.name, server.map_name, sizeof m.name);
        send_to(c, m);  // the map follows the client's PacketMapCached
        return;
    }
    send_to(c, m);
    send_map(c);
    send_state_data(c, id);
}

// A team byte outside 0, 1 and 255 joins as a spectator; a weapon byte outside the table
// is no choice at all and the join is ignored.
void on_join(int id, const PacketExistingPlayer& p) {
    Client& c = server.clients[id];
    if (c.joined) return;  // later choices come as ChangeTeam and ChangeWeapon
    const uint8_t team = player_team_valid(p.team) ? p.team : (uint8_t)TEAM_SPECTATOR;
    if (!player_weapon_valid(p.weapon)) {
        log_info("player %d: join with weapon %d ignored", id, p.weapon);
        return;
    }
    snprintf(c.name, sizeof c.name, "%s", p.name[0] ? p.name : "Deuce");
    game_join(id, team, p.weapon);
}

using Payload = ClientPayload;

void on_map_cached(int id, Payload payload) {
    Client& c = server.clients[id];
    PacketMapCached m;
    if (c.version != 4 || !packet_read(payload, &m)) return;
    log_info("player %d: map %s", id, m.cached ? "cached" : "not cached, streaming it");
    if (!m.cached) send_map(c);
    send_state_data(c, (uint8_t)id);
}

void on_handshake_return(int id, Payload payload) {
    const Client& c = server.clients[id];
    bool same = payload.size() == sizeof c.handshake && !memcmp(payload.data(), c.handshake, sizeof c.handshake);
    log_info("player %d: handshake %s", id, same ? "answered" : "answered wrongly");
}

void on_version_info(int id, Payload payload) {
    PacketVersionInfo v;
    if (packet_read(payload, &v)) log_info("player %d: client '%c' %d.%d.%d %s", id, v.client, v.major, v.minor, v.revision, v.text);
}

void on_ext_info(int id, Payload payload) {
    PacketExtInfo e;
    if (packet_read(payload, &e)) log_info("player %d: %d extensions", id, e.count);
}

void on_existing_player(int id, Payload payload) {
    PacketExistingPlayer p;
    if (packet_read(payload, &p)) on_join(id, p);
}

// The dead lie where they fell until they spawn again.
void on_position(int id, Payload payload) {
    PacketPositionData p;
    if (server.clients[id].alive && packet_read(payload, &p)) players[id].pos = player_wire_to_world_pos(p.pos);
}

void on_orientation(int id, Payload payload) {
    PacketOrientationData p;
    if (server.clients[id].joined && packet_read(payload, &p)) players[id].orientation = player_wire_to_world_dir(p.dir);
}

// Passes a joined player's message on under the sender's own id, whatever id it wrote;
// `echo` also sends it back to the sender (chat appears only that way).
template <class T, bool echo>
void relay(int id, Payload payload) {
    Client& c = server.clients[id];
    T p;
    if (!c.joined || !packet_read(payload, &p)) return;
    p.player_id = (uint8_t)id;
    if constexpr (std::is_same_v<T, PacketInputData>) players[id].input_keys = p.keys;
    if constexpr (std::is_same_v<T, PacketSetColor>) memcpy(c.color, p.color, 3);
    if constexpr (std::is_same_v<T, PacketChatMessage>) {
        if (p.chat_type != CHAT_TEAM) p.chat_type = CHAT_ALL;
        log_info("chat %s: %s", c.name, p.text);
    }
    send_to_all(p, echo ? -1 : id);
}

struct HandlerTable {
    client_handler by_id[256] = {};
    HandlerTable() {
        by_id[PACKET_POSITION_DATA] = on_position;
        by_id[PACKET_ORIENTATION_DATA] = on_orientation;
        by_id[PACKET_INPUT_DATA] = relay<PacketInputData, false>;
        by_id[PACKET_SET_COLOR] = relay<PacketSetColor, false>;
        by_id[PACKET_EXISTING_PLAYER] = on_existing_player;
        by_id[PACKET_CHAT_MESSAGE] = relay<PacketChatMessage, true>;
        by_id[PACKET_MAP_CACHED] = on_map_cached;
        by_id[PACKET_HANDSHAKE_RETURN] = on_handshake_return;
        by_id[PACKET_VERSION_INFO] = on_version_info;
        by_id[PACKET_EXT_INFO] = on_ext_info;
        game_register_handlers(by_id);
    }
};
const HandlerTable handlers;

void on_receive(int id, const uint8_t* data, size_t length) {
    if (length == 0) return;
    if (client_handler h = handlers.by_id[data[0]]) h(id, Payload(data + 1, length - 1));
    else log_debug("player %d: packet %s ignored", id, packet_name(data[0]));
}

void send_world_update() {
    PacketWorldUpdate w{};
    int top = -1;
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (client_used(server.clients[i]) && server.clients[i].joined) top = i;
    if (top < 0) return;
    w.count = (uint16_t)(top + 1);
    for (int i = 0; i <= top; i++) {
        w.entries[i].player_id = (uint8_t)i;
        w.entries[i].pos = player_world_to_wire_pos(players[i].pos);
        w.entries[i].dir = player_world_to_wire_dir(players[i].orientation);
    }
    send_to_all(w);
}

void on_connect(ENetPeer* peer, uint32_t version) {
    bool accepted = (version == 3 && server.opt.accept_v3) || (version == 4 && server.opt.accept_v4);
    int id = -1;
    for (int i = 0; i < MAX_CLIENTS && id < 0; i++)
        if (!client_used(server.clients[i])) id = i;
    if (!accepted || id < 0) {
        log_info("refusing a client of protocol %u", version);
        enet_peer_disconnect(peer, accepted ? 4 : 3);
        return;
    }
    Client& c = server.clients[id];
    c = Client{};
    c.peer = peer;
    c.version = (int)version;
    peer->data = &c;
    log_info("player %d connected with protocol %u", id, version);
    greet(c, (uint8_t)id);
}

void on_disconnect(ENetPeer* peer) {
    Client* c = (Client*)peer->data;
    if (!c) return;
    int id = (int)(c - server.clients);
    const bool was_joined = c->joined;
    if (was_joined) game_leave(id);
    *c = Client{};
    player_free((uint8_t)id);
    peer->data = nullptr;
    log_info("player %d left", id);
    if (was_joined) send_to_all(PacketPlayerLeft{(uint8_t)id});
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

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            fputs(USAGE, stdout);
            fputs(HELP, stdout);
            exit(0);
        } else if (!strcmp(a, "--port") && v) {
            o->port = (unsigned)strtoul(v, nullptr, 10);
            i++;
        } else if (!strcmp(a, "--bind") && v) {
            o->bind = v;
            i++;
        } else if (!strcmp(a, "--protocol") && v) {
            o->accept_v3 = strcmp(v, "4") != 0;
            o->accept_v4 = strcmp(v, "3") != 0;
            i++;
        } else if (!strcmp(a, "--chunk") && v) {
            o->chunk = std::max<size_t>(1, strtoul(v, nullptr, 10));
            i++;
        } else if (!strcmp(a, "--respawn") && v) {
            o->respawn_seconds = std::clamp(strtof(v, nullptr), 0.0f, 255.0f);
            i++;
        } else if (!strcmp(a, "--score-limit") && v) {
            o->score_limit = (int)std::clamp(strtol(v, nullptr, 10), 1L, 255L);
            i++;
        } else if (!strcmp(a, "--bots") && v) {
            o->bots = (int)std::clamp(strtol(v, nullptr, 10), 0L, (long)MAX_CLIENTS - 1);
            i++;
        } else if (!strcmp(a, "--seed") && v) {
            o->seed = (unsigned)strtoul(v, nullptr, 10);
            i++;
        } else if (!strcmp(a, "--save-map") && v) {
            o->save_map = v;
            i++;
        } else if (!strcmp(a, "--save-players") && v) {
            o->save_players = v;
            i++;
        } else if (devhttp_option(a, v)) {
            i++;
        } else if (a[0] != '-' && !o->map_path) {
            o->map_path = a;
        } else {
            return false;
        }
    }
    return o->map_path && o->port <= 65535;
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
    if (!load_map(server.opt.map_path)) return 1;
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
    while (!stop_requested) {
        server.now = clock_seconds();
        ENetEvent event;
        int r = enet_host_service(server.host, &event, 10);
        for (; r > 0; r = enet_host_check_events(server.host, &event)) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                on_connect(event.peer, event.data);
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                if (event.peer->data) {
                    int id = (int)((Client*)event.peer->data - server.clients);
                    on_receive(id, event.packet->data, event.packet->dataLength);
                }
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                on_disconnect(event.peer);
            }
        }
        devhttp_poll();
        // A stall of more than a second (a stopped process) is not caught up on.
        server.now = clock_seconds();
        if (server.now - next_tick > 1.0) next_tick = server.now;
        for (; next_tick <= server.now; next_tick += PHYSICS_TICK) {
            bots_tick();
            game_tick();
        }
        if (server.now >= next_world_update) {
            send_world_update();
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
