// A small game server for local play and end-to-end tests. It serves one VXL map to
// clients of protocol 3 and 4 (4: the map's CRC-32, so a cached map is not sent again),
// answers the join with PacketCreatePlayer, echoes block actions and chat, and relays
// positions. Like a real server it moves every player with the game's own physics between
// the player's position reports (about one a second), so the positions it relays ten
// times a second are current. It speaks through the client's own packet readers and writers.
//
//   devserver MAP.vxl [--port N] [--bind ADDRESS] [--protocol 3|4|both] [--chunk BYTES]
//
// --port 0 picks a free port; the line "listening on ADDRESS:PORT" tells which.
#include <enet/enet.h>
#include <libdeflate.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

#include "clock.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "network/packets.h"
#include "physics.h"
#include "player.h"

namespace {

constexpr int MAX_CLIENTS = 32;
constexpr double WORLD_UPDATE_INTERVAL = 0.1;

struct Options {
    const char* map_path = nullptr;
    const char* bind = "127.0.0.1";
    unsigned port = NETWORK_DEFAULT_PORT;
    bool accept_v3 = true, accept_v4 = true;
    size_t chunk = 8192;
};

struct Client {
    ENetPeer* peer;
    int version;
    bool loaded;  // has its map and StateData: hears the game from then on, joined or not
    bool joined;
    uint8_t team, weapon, tool;
    uint8_t color[3];
    char name[PLAYER_NAME_MAX + 1];
    uint8_t handshake[8];
};

struct Server {
    Options opt;
    ENetHost* host = nullptr;
    std::vector<uint8_t> vxl, stream;
    uint32_t crc = 0;
    char map_name[PACKET_MAP_NAME_MAX + 1] = "";
    // Position, aim, keys and tool of client i are players[i], moved by the physics on g_map.
    Client clients[MAX_CLIENTS] = {};
    std::mt19937 rng{12345};
};
Server server;
volatile sig_atomic_t stop_requested = 0;

void on_signal(int) { stop_requested = 1; }

template <class T>
void send_to(Client& c, const T& packet) {
    std::vector<uint8_t> m;
    if (!packet_write(packet, m)) return;
    ENetPacket* p = enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE);
    if (p && enet_peer_send(c.peer, 0, p) != 0) enet_packet_destroy(p);
}

// To every client that has the map, or every such client but `except`. A client still
// choosing its team hears the game too, so that it knows who joined meanwhile.
template <class T>
void send_to_all(const T& packet, int except = -1) {
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (server.clients[i].peer && server.clients[i].loaded && i != except) send_to(server.clients[i], packet);
}

bool load_map(const char* path) {
    size_t size = 0;
    char* bytes = file_try_load(path, &size, NETWORK_MAX_MAP_BYTES);
    if (!bytes) return false;
    server.vxl.assign((uint8_t*)bytes, (uint8_t*)bytes + size);
    free(bytes);
    if (!map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, server.vxl.data(), server.vxl.size())) {
        log_error("%s is not a whole 512 x 512 x 64 VXL map", path);
        return false;
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    CHECK_ALLOCATION_ERROR(c);
    server.stream.resize(libdeflate_zlib_compress_bound(c, size));
    size_t n = libdeflate_zlib_compress(c, server.vxl.data(), size, server.stream.data(), server.stream.size());
    libdeflate_free_compressor(c);
    if (n == 0) return false;
    server.stream.resize(n);
    server.crc = (uint32_t)libdeflate_crc32(0, server.vxl.data(), size);
    const char* base = strrchr(path, '/');
    snprintf(server.map_name, sizeof server.map_name, "%s", base ? base + 1 : path);
    log_info("map %s: %zu bytes, %zu compressed, crc32 0x%08X (cache file cache/%02X%02X%02X%02X.vxl)",
             server.map_name, size, n, server.crc, server.crc & 0xFF, (server.crc >> 8) & 0xFF,
             (server.crc >> 16) & 0xFF, server.crc >> 24);
    return true;
}

void send_state_data(Client& c, uint8_t id) {
    PacketStateData s{};
    s.player_id = id;
    const uint8_t fog[3] = {128, 232, 255}, blue[3] = {0, 0, 255}, green[3] = {0, 255, 0};
    memcpy(s.fog_color, fog, 3);
    memcpy(s.team_color[0], blue, 3);
    memcpy(s.team_color[1], green, 3);
    strcpy(s.team_name[0], "Blue");
    strcpy(s.team_name[1], "Green");
    s.mode = GAMEMODE_CTF;
    s.ctf.score_limit = 10;
    s.ctf.intel[0].pos = {64, 256, 40};
    s.ctf.intel[1].pos = {448, 256, 40};
    s.ctf.base[0] = {32, 256, 40};
    s.ctf.base[1] = {480, 256, 40};
    send_to(c, s);
    c.loaded = true;
    // Those already in the game, so the newcomer sees them.
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const Client& o = server.clients[i];
        if (!o.peer || !o.joined || i == id) continue;
        PacketExistingPlayer e{};
        e.player_id = (uint8_t)i;
        e.team = o.team;
        e.weapon = o.weapon;
        e.tool = o.tool;
        memcpy(e.color, o.color, 3);
        memcpy(e.name, o.name, sizeof e.name);
        send_to(c, e);
    }
}

void send_map(Client& c) {
    for (size_t at = 0; at < server.stream.size(); at += server.opt.chunk) {
        PacketMapChunk m{};
        m.data = std::span<const uint8_t>(server.stream).subspan(at, std::min(server.opt.chunk, server.stream.size() - at));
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
    PacketMapStart m{};
    m.size = (uint32_t)server.stream.size();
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

int top_solid(int x, int y) {
    int z = 0;
    while (z < MAP_DEPTH - 1 && !map_is_solid(&g_map, x, y, z)) z++;
    return z;
}

// On the highest solid voxel of the team's base column, in wire coordinates. A base in a
// lake (only the floor layer below it) moves towards the middle of the map until it finds
// dry land, so that nobody starts in the water.
Vec3 spawn_point(uint8_t team) {
    const int base = team == 0 ? 64 : 448, step = team == 0 ? 1 : -1, y = 256;
    int x = base;
    for (int k = 0; k < MAP_WIDTH / 2; k++) {
        const int cx = base + step * k;
        if (top_solid(cx, y) < MAP_DEPTH - 1) {
            x = cx;
            break;
        }
    }
    return {x + 0.5f, y + 0.5f, top_solid(x, y) - 2.4f};
}

void respawn(int id);

void on_join(int id, const PacketExistingPlayer& p) {
    Client& c = server.clients[id];
    c.joined = true;
    c.team = player_team_valid(p.team) ? p.team : (uint8_t)TEAM_SPECTATOR;
    c.weapon = player_weapon_valid(p.weapon) ? p.weapon : (uint8_t)WEAPON_RIFLE;
    c.tool = TOOL_GUN;
    snprintf(c.name, sizeof c.name, "%s", p.name[0] ? p.name : "Deuce");
    log_info("player %d (%s) joined team %d with weapon %d", id, c.name, c.team, c.weapon);
    respawn(id);
}

// Puts the player at its team's spawn and tells everyone, the player included.
void respawn(int id) {
    Client& c = server.clients[id];
    const Vec3 pos = c.team == TEAM_SPECTATOR ? Vec3{256, 256, 10} : spawn_point(c.team);
    player_reset_on_create((uint8_t)id, c.team, c.weapon, player_wire_to_world_pos(pos), c.name);
    // Every client resets the player's block colour on CreatePlayer; so does the server, or
    // those who join later would be told another colour than everybody else uses.
    memset(c.color, PLAYER_DEFAULT_BLOCK_GREY, sizeof c.color);
    PacketCreatePlayer cp{};
    cp.player_id = (uint8_t)id;
    cp.weapon = c.weapon;
    cp.team = c.team;
    cp.pos = pos;
    memcpy(cp.name, c.name, sizeof cp.name);
    send_to_all(cp);
}

using Payload = std::span<const uint8_t>;
typedef void (*client_handler)(int id, Payload payload);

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

// A change of team or weapon takes effect at once with a new spawn, as a real server
// does it after the respawn time.
void on_change_team(int id, Payload payload) {
    Client& c = server.clients[id];
    PacketChangeTeam p;
    if (!c.joined || !packet_read(payload, &p)) return;
    c.team = p.team;
    log_info("player %d (%s) changed to team %d", id, c.name, c.team);
    respawn(id);
}

void on_change_weapon(int id, Payload payload) {
    Client& c = server.clients[id];
    PacketChangeWeapon p;
    if (!c.joined || !packet_read(payload, &p)) return;
    c.weapon = p.weapon;
    log_info("player %d (%s) changed to weapon %d", id, c.name, c.weapon);
    respawn(id);
}

void on_position(int id, Payload payload) {
    PacketPositionData p;
    if (server.clients[id].joined && packet_read(payload, &p)) players[id].pos = player_wire_to_world_pos(p.pos);
}

void on_orientation(int id, Payload payload) {
    PacketOrientationData p;
    if (server.clients[id].joined && packet_read(payload, &p)) players[id].orientation = player_wire_to_world_dir(p.dir);
}

// Passes a joined player's message on under the sender's own id, whatever id it wrote;
// `echo` also sends it back to the sender (block edits and chat appear only that way).
template <class T, bool echo>
void relay(int id, Payload payload) {
    Client& c = server.clients[id];
    T p;
    if (!c.joined || !packet_read(payload, &p)) return;
    p.player_id = (uint8_t)id;
    if constexpr (std::is_same_v<T, PacketInputData>) players[id].input_keys = p.keys;
    if constexpr (std::is_same_v<T, PacketWeaponInput>) players[id].weapon_input = p.fire;
    if constexpr (std::is_same_v<T, PacketSetTool>) c.tool = players[id].tool = p.tool;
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
        by_id[PACKET_WEAPON_INPUT] = relay<PacketWeaponInput, false>;
        by_id[PACKET_SET_TOOL] = relay<PacketSetTool, false>;
        by_id[PACKET_SET_COLOR] = relay<PacketSetColor, false>;
        by_id[PACKET_EXISTING_PLAYER] = on_existing_player;
        by_id[PACKET_CHANGE_TEAM] = on_change_team;
        by_id[PACKET_CHANGE_WEAPON] = on_change_weapon;
        by_id[PACKET_BLOCK_ACTION] = relay<PacketBlockAction, true>;
        by_id[PACKET_BLOCK_LINE] = relay<PacketBlockLine, true>;
        by_id[PACKET_CHAT_MESSAGE] = relay<PacketChatMessage, true>;
        by_id[PACKET_MAP_CACHED] = on_map_cached;
        by_id[PACKET_HANDSHAKE_RETURN] = on_handshake_return;
        by_id[PACKET_VERSION_INFO] = on_version_info;
        by_id[PACKET_EXT_INFO] = on_ext_info;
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
        if (server.clients[i].peer && server.clients[i].joined) top = i;
    if (top < 0) return;
    w.count = (uint16_t)(top + 1);
    for (int i = 0; i <= top; i++) {
        w.entries[i].player_id = (uint8_t)i;
        w.entries[i].pos = player_world_to_wire_pos(players[i].pos);
        w.entries[i].dir = player_world_to_wire_dir(players[i].orientation);
    }
    send_to_all(w);
}

// One physics tick of every player on a team. Spectators fly their own camera; the spot the
// server gave them stays. A held jump key jumps whenever the player stands, as the player's
// own client does: the key is sent once, not at every landing.
void step_players() {
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const Client& c = server.clients[i];
        if (!c.peer || !c.joined || c.team == TEAM_SPECTATOR) continue;
        Player& p = players[i];
        if ((p.input_keys & INPUT_JUMP) && !p.airborne) p.jump_requested = 1;
        physics_player_step(i);
    }
}

void on_connect(ENetPeer* peer, uint32_t version) {
    bool accepted = (version == 3 && server.opt.accept_v3) || (version == 4 && server.opt.accept_v4);
    int id = -1;
    for (int i = 0; i < MAX_CLIENTS && id < 0; i++)
        if (!server.clients[i].peer) id = i;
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
    bool was_joined = c->joined;
    *c = Client{};
    player_free((uint8_t)id);
    peer->data = nullptr;
    log_info("player %d left", id);
    if (was_joined) send_to_all(PacketPlayerLeft{(uint8_t)id});
}

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--port") && v) {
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
        } else if (a[0] != '-' && !o->map_path) {
            o->map_path = a;
        } else {
            return false;
        }
    }
    return o->map_path && o->port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse_options(argc, argv, &server.opt)) {
        fprintf(stderr, "usage: devserver MAP.vxl [--port N] [--bind ADDRESS] [--protocol 3|4|both] [--chunk BYTES]\n");
        return 2;
    }
    if (!load_map(server.opt.map_path)) return 1;
    player_init();
    if (enet_initialize() != 0) return 1;
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, server.opt.bind) != 0) {
        log_error("%s is not an IP address", server.opt.bind);
        return 1;
    }
    address.port = (enet_uint16)server.opt.port;
    server.host = enet_host_create(&address, MAX_CLIENTS, 1, 0, 0);
    if (!server.host) {
        log_error("cannot listen on %s:%u", server.opt.bind, server.opt.port);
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
    // The game clock stays the steady one: the players' physics reads it.
    double next_world_update = clock_seconds(), next_tick = clock_seconds();
    while (!stop_requested) {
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
        // A stall of more than a second (a stopped process) is not caught up on.
        if (clock_seconds() - next_tick > 1.0) next_tick = clock_seconds();
        for (; next_tick <= clock_seconds(); next_tick += PHYSICS_TICK) step_players();
        if (clock_seconds() >= next_world_update) {
            send_world_update();
            next_world_update = clock_seconds() + WORLD_UPDATE_INTERVAL;
        }
    }
    for (Client& c : server.clients)
        if (c.peer) enet_peer_disconnect(c.peer, 5);
    enet_host_flush(server.host);
    enet_host_destroy(server.host);
    map_free(&g_map);
    enet_deinitialize();
    return 0;
}
