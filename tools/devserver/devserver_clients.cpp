// The clients' side of the development server: the map stream newcomers receive, the
// greeting of a connecting peer, the dispatch of its messages through one table, and the
// abuse guard in front of that table, which sends away a client that floods the server or
// sends what no client of this game sends. The fuzz target drives these same functions.
#include <enet/enet.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "devserver.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "network/packets.h"
#include "player.h"

Server server;

namespace {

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

}  // namespace

// Until the first edit the file itself is sent, so that its copy in a client's cache is found.
bool clients_load_map(const char* path) {
    if (!file_exists(path)) {
        log_error("map %s: %s", path, file_dir_exists(path) ? "is a directory" : "no such file");
        return false;
    }
    size_t size = 0;
    char* bytes = file_try_load(path, &size, NETWORK_MAX_MAP_BYTES);
    if (!bytes) {
        log_error("map %s: cannot be read, or is larger than a map can be (%zu bytes)", path, NETWORK_MAX_MAP_BYTES);
        return false;
    }
    const std::vector<uint8_t> vxl((uint8_t*)bytes, (uint8_t*)bytes + size);
    free(bytes);
    if (vxl.empty() || !map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, vxl.data(), vxl.size())) {
        log_error("map %s: %s", path,
                  vxl.empty() ? "the file is empty" : "not a whole 512 x 512 x 64 VXL map (cut short or corrupt)");
        map_free(&g_map);
        return false;
    }
    const char* base = strrchr(path, '/');
    snprintf(server.map_name, sizeof server.map_name, "%s", base ? base + 1 : path);
    return set_stream(vxl);
}

namespace {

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

// Answered once: the map is streamed at most once per connection.
bool on_map_cached(int id, Payload payload) {
    Client& c = server.clients[id];
    PacketMapCached m;
    if (!packet_read(payload, &m)) return false;
    if (c.version != 4 || c.loaded) return true;
    log_info("player %d: map %s", id, m.cached ? "cached" : "not cached, streaming it");
    if (!m.cached) send_map(c);
    send_state_data(c, (uint8_t)id);
    return true;
}

bool on_handshake_return(int id, Payload payload) {
    const Client& c = server.clients[id];
    bool same = payload.size() == sizeof c.handshake && !memcmp(payload.data(), c.handshake, sizeof c.handshake);
    log_info("player %d: handshake %s", id, same ? "answered" : "answered wrongly");
    return payload.size() == sizeof c.handshake;
}

bool on_version_info(int id, Payload payload) {
    PacketVersionInfo v;
    if (!packet_read(payload, &v)) return false;
    log_info("player %d: client '%c' %d.%d.%d %s", id, v.client, v.major, v.minor, v.revision, v.text);
    return true;
}

bool on_ext_info(int id, Payload payload) {
    PacketExtInfo e;
    if (!packet_read(payload, &e)) return false;
    log_info("player %d: %d extensions", id, e.count);
    return true;
}

bool on_existing_player(int id, Payload payload) {
    PacketExistingPlayer p;
    if (!packet_read(payload, &p)) return false;
    on_join(id, p);
    return true;
}

// The dead lie where they fell until they spawn again.
bool on_position(int id, Payload payload) {
    PacketPositionData p;
    if (!packet_read(payload, &p)) return false;
    if (server.clients[id].alive) players[id].pos = player_wire_to_world_pos(p.pos);
    return true;
}

bool on_orientation(int id, Payload payload) {
    PacketOrientationData p;
    if (!packet_read(payload, &p)) return false;
    if (server.clients[id].joined) players[id].orientation = player_wire_to_world_dir(p.dir);
    return true;
}

// Passes a joined player's message on under the sender's own id, whatever id it wrote;
// `echo` also sends it back to the sender (chat appears only that way).
template <class T, bool echo>
bool relay(int id, Payload payload) {
    Client& c = server.clients[id];
    T p;
    if (!packet_read(payload, &p)) return false;
    if (!c.joined) return true;
    p.player_id = (uint8_t)id;
    if constexpr (std::is_same_v<T, PacketInputData>) players[id].input_keys = p.keys;
    if constexpr (std::is_same_v<T, PacketSetColor>) memcpy(c.color, p.color, 3);
    if constexpr (std::is_same_v<T, PacketChatMessage>) {
        if (p.chat_type != CHAT_TEAM) p.chat_type = CHAT_ALL;
        log_info("chat %s: %s", c.name, p.text);
    }
    send_to_all(p, echo ? -1 : id);
    return true;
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

// Logged once, with the reason. The player leaves the game at once; its slot is free when
// the disconnect completes (the peer answers or times out).
void send_away(int id, const char* why) {
    Client& c = server.clients[id];
    log_warn("player %d (%s): sent away: %s", id, c.name[0] ? c.name : "not joined", why);
    c.sent_away = true;
    enet_peer_disconnect(c.peer, DISCONNECT_KICKED);
    if (!c.joined) return;
    game_leave(id);
    c.joined = false;
    send_to_all(PacketPlayerLeft{(uint8_t)id});
}

}  // namespace

void clients_receive(int id, const uint8_t* data, size_t length) {
    Client& c = server.clients[id];
    if (!c.peer || c.sent_away) return;
    if (server.now - c.window_start >= 1.0 || server.now < c.window_start) {
        c.window_start = server.now;
        c.window_messages = 0;
        c.window_bytes = 0;
    }
    c.window_messages++;
    c.window_bytes += length;
    char why[128];
    if (c.window_messages > ABUSE_MESSAGES_PER_SECOND) {
        snprintf(why, sizeof why, "more than %d messages in a second", ABUSE_MESSAGES_PER_SECOND);
        return send_away(id, why);
    }
    if (c.window_bytes > ABUSE_BYTES_PER_SECOND) {
        snprintf(why, sizeof why, "more than %zu KiB in a second", ABUSE_BYTES_PER_SECOND >> 10);
        return send_away(id, why);
    }
    bool readable = length > 0;
    if (!readable) {
        log_info("player %d: an empty message", id);
    } else if (client_handler h = handlers.by_id[data[0]]) {
        readable = h(id, Payload(data + 1, length - 1));
    } else {
        log_debug("player %d: packet %s ignored", id, packet_name(data[0]));
    }
    if (!readable && ++c.malformed > ABUSE_MALFORMED_MAX) {
        snprintf(why, sizeof why, "%d malformed messages (the last %s, %zu bytes)", c.malformed,
                 length ? packet_name(data[0]) : "empty", length);
        send_away(id, why);
    }
}

void clients_world_update() {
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

void clients_connect(ENetPeer* peer, uint32_t version) {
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
    // As the client does: a client is given up after ENet's maximum without an answer, not
    // after six tries of one message, which a lossy link fails every few minutes.
    enet_peer_timeout(peer, 1u << 16, 0, 0);
    log_info("player %d connected with protocol %u", id, version);
    greet(c, (uint8_t)id);
}

void clients_disconnect(ENetPeer* peer) {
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

