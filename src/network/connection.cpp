// The ENet host and the one server connection: connect with protocol 3 then 4, the
// per-frame update, the handler table, replies to the server's queries, uploads of the
// local player's state and the traffic statistics.
#include <enet/enet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "clock.h"
#include "config.h"
#include "log.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "network/packets.h"
#include "player.h"
#include "version.h"

NetworkStats network_stats;
event<int> network_connected;
event<const char*> network_disconnected;
event<> network_map_started;
event<const char*, int, float> network_message;
event<const char*, int> network_kill_line;
event<uint8_t, uint8_t, const char*> network_chat;
event<const char*, int, float> network_centre;

namespace {

typedef void (*packet_handler)(const uint8_t* payload, size_t length);

constexpr unsigned CONNECT_WAIT_MS = 2500;
constexpr unsigned DISCONNECT_WAIT_MS = 3000;
constexpr double JOIN_SERVICE_SECONDS = 1.0;
// A disconnect that no datagram brought in this update, after this much silence, is
// ENet giving up on a server that stopped answering.
constexpr double SILENCE_MEANS_TIMEOUT = 0.1;
constexpr float POSITION_INTERVAL = 1.0f;
constexpr float ORIENTATION_INTERVAL = 1.0f / 120.0f;
constexpr float ORIENTATION_MIN_ANGLE = 0.008726389f;  // 0.5 degrees

struct NetState {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    int version = 0;
    char disconnect_reason[17] = "";
    bool connecting = false;  // inside network_connect
    char last_reason[32] = "";
    packet_handler handlers[256] = {};
    std::vector<uint8_t> send_buffer;
    uint8_t last_sent_keys = 0, last_sent_fire = 0, last_sent_tool = 255;
    Vec3 last_sent_pos{}, last_sent_orientation{};
    double last_pos_time = 0, last_orientation_time = 0;
    double last_stats_shift = 0;
    unsigned timeout_min = 0, timeout_max = 0;
    uint32_t datagrams_seen = 0;
    double last_datagram_time = 0;
};
NetState net;

void show_message(const char* text, float seconds) { event_raise(network_message, text, NETWORK_RED, seconds); }

const char* reason_text(uint32_t data, bool timed_out) {
    if (net.disconnect_reason[0]) return net.disconnect_reason;
    switch (data) {
    case 1: return "Banned";
    case 2: return "Connection limit";
    case 3: return "Wrong protocol";
    case 4: return "Server full";
    case 5: return "Server shutdown";
    case 10: return "Kicked";
    case 20: return "Invalid name";
    default: break;
    }
    if (data == 0 && timed_out) return "Connection timed out";
    return "Unknown";
}

void send_ext_info() {
    PacketExtInfo e{};
    e.count = 4;
    e.ext[0] = {0x00, 1};
    e.ext[1] = {0xC0, 1};
    e.ext[2] = {0xC1, 1};
    e.ext[3] = {0xC2, 1};
    network_send_packet(e);
}

void fill_handlers() {
    net.handlers[PACKET_SHORT_PLAYER_DATA] = read_PacketShortPlayerData;
    net.handlers[PACKET_CREATE_PLAYER] = read_PacketCreatePlayer;
    net.handlers[PACKET_STATE_DATA] = read_PacketStateData;
    net.handlers[PACKET_CHAT_MESSAGE] = read_PacketChatMessage;
    net.handlers[PACKET_MAP_START] = read_PacketMapStart;
    net.handlers[PACKET_MAP_CHUNK] = read_PacketMapChunk;
    net.handlers[PACKET_HANDSHAKE_INIT] = read_PacketHandshakeInit;
    net.handlers[PACKET_VERSION_REQUEST] = read_PacketVersionRequest;
    net.handlers[PACKET_EXT_INFO] = read_PacketExtInfo;
    net.handlers[PACKET_POSITION_DATA] = read_PacketPositionData;
    net.handlers[PACKET_ORIENTATION_DATA] = read_PacketOrientationData;
    net.handlers[PACKET_WORLD_UPDATE] = read_PacketWorldUpdate;
    net.handlers[PACKET_INPUT_DATA] = read_PacketInputData;
    net.handlers[PACKET_WEAPON_INPUT] = read_PacketWeaponInput;
    net.handlers[PACKET_SET_HP] = read_PacketSetHP;
    net.handlers[PACKET_SET_TOOL] = read_PacketSetTool;
    net.handlers[PACKET_SET_COLOR] = read_PacketSetColor;
    net.handlers[PACKET_EXISTING_PLAYER] = read_PacketExistingPlayer;
    net.handlers[PACKET_BLOCK_ACTION] = read_PacketBlockAction;
    net.handlers[PACKET_BLOCK_LINE] = read_PacketBlockLine;
    net.handlers[PACKET_KILL_ACTION] = read_PacketKillAction;
    net.handlers[PACKET_PLAYER_LEFT] = read_PacketPlayerLeft;
    net.handlers[PACKET_RESTOCK] = read_PacketRestock;
    net.handlers[PACKET_FOG_COLOR] = read_PacketFogColor;
    net.handlers[PACKET_GRENADE] = read_PacketGrenade;
    net.handlers[PACKET_MOVE_OBJECT] = read_PacketMoveObject;
    net.handlers[PACKET_TERRITORY_CAPTURE] = read_PacketTerritoryCapture;
    net.handlers[PACKET_PROGRESS_BAR] = read_PacketProgressBar;
    net.handlers[PACKET_INTEL_CAPTURE] = read_PacketIntelCapture;
    net.handlers[PACKET_INTEL_PICKUP] = read_PacketIntelPickup;
    net.handlers[PACKET_INTEL_DROP] = read_PacketIntelDrop;
    net.handlers[PACKET_WEAPON_RELOAD] = read_PacketWeaponReload;
    net.handlers[PACKET_CHANGE_WEAPON] = read_PacketChangeWeapon;
    net.handlers[PACKET_PLAYER_PROPERTIES] = read_PacketPlayerProperties;
}

void shift_stats() {
    memmove(&network_stats.samples[1], &network_stats.samples[0],
            sizeof(NetworkSample) * (NETWORK_STATS_SAMPLES - 1));
    network_stats.samples[0] = NetworkSample{0, 0, (net.connected && net.peer) ? (int)net.peer->roundTripTime : 0};
}

// Every end of a standing connection goes through here; the others reset through the event.
void end_connection(const char* reason) {
    map_transfer_abort();
    net.connected = false;
    net.version = 0;
    event_raise(network_disconnected, reason);
}

void lost_connection(const char* reason) {
    end_connection(reason);
    if (net.peer) net.peer->data = nullptr;
    net.peer = nullptr;
}

// Uploads what changed of the local player's input, tool, position and orientation.
void upload_local_state() {
    const Player& me = players[local_player.id];
    if (me.input_keys != net.last_sent_keys) {
        PacketInputData p{local_player.id, me.input_keys};
        network_send_packet(p);
        net.last_sent_keys = me.input_keys;
    }
    // While sprinting, fire changes wait until the sprint ends.
    if (me.weapon_input != net.last_sent_fire && !(me.input_keys & INPUT_SPRINT)) {
        PacketWeaponInput p{local_player.id, (uint8_t)(me.weapon_input & (WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY))};
        network_send_packet(p);
        net.last_sent_fire = me.weapon_input;
    }
    if (me.tool != net.last_sent_tool) {
        PacketSetTool p{local_player.id, me.tool};
        network_send_packet(p);
        net.last_sent_tool = me.tool;
    }
    double now = clock_seconds();
    float dx = me.pos.x - net.last_sent_pos.x, dy = me.pos.y - net.last_sent_pos.y, dz = me.pos.z - net.last_sent_pos.z;
    if (now - net.last_pos_time > POSITION_INTERVAL && dx * dx + dy * dy + dz * dz > 0.01f) {
        PacketPositionData p{player_world_to_wire_pos(me.pos)};
        network_send_packet(p);
        net.last_sent_pos = me.pos;
        net.last_pos_time = now;
    }
    const Vec3& o = me.orientation;
    const Vec3& l = net.last_sent_orientation;
    float dot = o.x * l.x + o.y * l.y + o.z * l.z;
    float angle = std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot)));
    if (now - net.last_orientation_time > ORIENTATION_INTERVAL && angle > ORIENTATION_MIN_ANGLE) {
        PacketOrientationData p{player_world_to_wire_dir(o)};
        network_send_packet(p);
        net.last_sent_orientation = o;
        net.last_orientation_time = now;
    }
}

// Copies at most `size - 1` characters of the host part; false when there is none.
bool parse_address(const char* address, char* host, size_t size, unsigned* port) {
    const char* scheme = strstr(address, "cwp://");
    if (!scheme) return false;
    const char* start = scheme + 6;
    const char* colon = strchr(start, ':');
    size_t n = colon ? (size_t)(colon - start) : strlen(start);
    if (n == 0 || n >= size) return false;
    memcpy(host, start, n);
    host[n] = 0;
    *port = NETWORK_DEFAULT_PORT;
    if (colon) {
        char* end = nullptr;
        unsigned long p = strtoul(colon + 1, &end, 10);
        if (end == colon + 1 || p == 0 || p > 65535) return false;
        *port = (unsigned)p;
    }
    // A host without a dot that is all digits is a 32-bit address, lowest byte first; a
    // longer number is no address at all rather than whichever one its low bits name.
    if (!strchr(host, '.') && strspn(host, "0123456789") == n) {
        errno = 0;
        unsigned long long v = strtoull(host, nullptr, 10);
        if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
        snprintf(host, size, "%llu.%llu.%llu.%llu", v & 255, (v >> 8) & 255, (v >> 16) & 255, (v >> 24) & 255);
    }
    return true;
}

enum attempt_result { ATTEMPT_OK, ATTEMPT_NO_RESPONSE, ATTEMPT_REFUSED };

// Every attempt gets a socket of its own. While a peer connects, ENet cannot tell a packet
// of an earlier connection from the new server's answer (the session is not known yet), so
// a refusal the last server sent again would end the new attempt before it began.
bool renew_host() {
    if (net.host) enet_host_destroy(net.host);
    net.peer = nullptr;
    net.host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!net.host) {
        log_error("Could not create the network host");
        return false;
    }
    enet_host_compress_with_range_coder(net.host);
    return true;
}

attempt_result connect_attempt(const char* host, unsigned port, int version) {
    ENetAddress address{};
    if (enet_address_set_host(&address, host) != 0) {
        log_error("Could not resolve %s", host);
        show_message("Unknown host", 3.0f);
        return ATTEMPT_NO_RESPONSE;
    }
    address.port = (enet_uint16)port;
    if (!renew_host()) return ATTEMPT_NO_RESPONSE;
    memset(&network_stats, 0, sizeof network_stats);
    net.disconnect_reason[0] = 0;
    net.peer = enet_host_connect(net.host, &address, 1, (enet_uint32)version);
    if (!net.peer) {
        log_error("ENet has no peer for a connection");
        return ATTEMPT_NO_RESPONSE;
    }
    enet_peer_timeout(net.peer, 0, net.timeout_min, net.timeout_max);
    ENetEvent event{};
    int got = enet_host_service(net.host, &event, CONNECT_WAIT_MS);
    // A server that accepts and refuses at once can have both answers read in one go: ENet
    // then reports only the disconnect, which is a refusal, not silence.
    if (got > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT) {
        const char* reason = reason_text(event.data, false);
        log_info("protocol %d refused: %s", version, reason);
        snprintf(net.last_reason, sizeof net.last_reason, "%s", reason);
        net.peer = nullptr;
        return ATTEMPT_REFUSED;
    }
    if (got <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        log_error("No response from %s:%u", host, port);
        show_message("No response", 3.0f);
        enet_peer_reset(net.peer);
        net.peer = nullptr;
        return ATTEMPT_NO_RESPONSE;
    }
    net.connected = true;
    net.version = version;
    net.last_sent_keys = net.last_sent_fire = 0;
    net.last_sent_tool = 255;
    net.datagrams_seen = net.host->totalReceivedPackets;
    net.last_datagram_time = net.last_stats_shift = clock_seconds();
    event_raise(network_connected, version);
    double until = clock_seconds() + JOIN_SERVICE_SECONDS;
    while (clock_seconds() < until) {
        if (!network_update()) {
            if (net.peer) enet_peer_reset(net.peer);
            net.peer = nullptr;
            return ATTEMPT_REFUSED;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ATTEMPT_OK;
}

void handle_receive(ENetPacket* packet) {
    network_stats.samples[0].bytes_in += (int)packet->dataLength;
    network_dispatch(packet->data, packet->dataLength);
    enet_packet_destroy(packet);
}

}  // namespace

bool network_init() {
    if (enet_initialize() != 0) {
        log_error("ENet could not be initialised");
        return false;
    }
    if (!renew_host()) return false;
    fill_handlers();
    return true;
}

void network_set_peer_timeout(unsigned minimum_ms, unsigned maximum_ms) {
    net.timeout_min = minimum_ms;
    net.timeout_max = maximum_ms;
    if (net.peer) enet_peer_timeout(net.peer, 0, minimum_ms, maximum_ms);
}

bool network_connect(const char* address) {
    if (!net.host) return false;
    char host[256];
    unsigned port = 0;
    if (!parse_address(address, host, sizeof host, &port)) {
        log_error("Not a server address: %s", address);
        return false;
    }
    log_info("Connecting to %s at port %i", host, (int)port);
    if (net.connected) network_disconnect();
    net.connecting = true;
    attempt_result r = connect_attempt(host, port, 3);
    // Nobody answering protocol 3 will answer protocol 4 either.
    if (r == ATTEMPT_REFUSED) {
        char first_reason[sizeof net.last_reason];
        memcpy(first_reason, net.last_reason, sizeof first_reason);
        r = connect_attempt(host, port, 4);
        // A server that turned protocol 3 away for a reason of its own (a ban, a full game)
        // refuses 4 as a protocol it does not speak: its first word is the one to show.
        if (r == ATTEMPT_REFUSED && !strcmp(net.last_reason, "Wrong protocol"))
            memcpy(net.last_reason, first_reason, sizeof first_reason);
    }
    net.connecting = false;
    if (r == ATTEMPT_REFUSED) {
        log_error("server disconnected! reason: %s", net.last_reason);
        show_message(net.last_reason, 10.0f);
    }
    if (r != ATTEMPT_OK) net.connected = false;
    return r == ATTEMPT_OK;
}

namespace {
bool update_body(double now) {
    if (net.connected && now - net.last_stats_shift >= 1.0) {
        shift_stats();
        net.last_stats_shift = now;
    }
    if (net.host) {
        if (net.host->totalReceivedPackets != net.datagrams_seen) {
            net.datagrams_seen = net.host->totalReceivedPackets;
            net.last_datagram_time = now;
        }
        ENetEvent event;
        while (enet_host_service(net.host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                handle_receive(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                bool heard = net.host->totalReceivedPackets != net.datagrams_seen ||
                             clock_seconds() - net.last_datagram_time < SILENCE_MEANS_TIMEOUT;
                const char* reason = reason_text(event.data, !heard);
                // A refusal while connecting is reported once, when no attempt is left.
                if (net.connecting) log_info("protocol %d refused: %s", net.version, reason);
                else log_error("server disconnected! reason: %s", reason);
                snprintf(net.last_reason, sizeof net.last_reason, "%s", reason);
                lost_connection(net.last_reason);
                // Shown after the connection is gone: without one it is also the centre message.
                if (!net.connecting) show_message(net.last_reason, 10.0f);
                return false;
            }
        }
    }
    map_transfer_poll();
    if (net.connected && local_player.in_game && players[local_player.id].team != TEAM_SPECTATOR &&
        players[local_player.id].alive) {
        upload_local_state();
    }
    return true;
}
}  // namespace

bool network_update() {
    double start = clock_seconds();
    bool result = update_body(start);
    network_stats.longest_update_seconds = std::max(network_stats.longest_update_seconds, clock_seconds() - start);
    return result;
}

void network_dispatch(const uint8_t* data, size_t length) {
    if (length == 0) {
        log_warn("Empty packet dropped");
        return;
    }
    uint8_t id = data[0];
    packet_handler h = net.handlers[id];
    if (!h) {
        log_error("Invalid packet id %i, length: %i", id, (int)(length - 1));
        return;
    }
    log_debug("Packet id %i", id);
    h(data + 1, length - 1);
}

void network_send(uint8_t id, const void* payload, size_t length) {
    if (!net.connected || !net.peer) return;
    net.send_buffer.resize(length + 1);
    net.send_buffer[0] = id;
    if (length) memcpy(net.send_buffer.data() + 1, payload, length);
    network_stats.samples[0].bytes_out += (int)(length + 1);
    ENetPacket* packet = enet_packet_create(net.send_buffer.data(), length + 1, ENET_PACKET_FLAG_RELIABLE);
    CHECK_ALLOCATION_ERROR(packet);
    if (enet_peer_send(net.peer, 0, packet) != 0) enet_packet_destroy(packet);
}

void network_send_message(const std::vector<uint8_t>& message) {
    if (message.empty()) return;
    network_send(message[0], message.data() + 1, message.size() - 1);
}

void network_disconnect() {
    if (!net.connected || !net.peer) return;
    enet_peer_disconnect(net.peer, 0);
    end_connection("Left the server");
    ENetEvent event;
    bool gone = false;
    double until = clock_seconds() + DISCONNECT_WAIT_MS / 1000.0;
    while (!gone && clock_seconds() < until) {
        int r = enet_host_service(net.host, &event, 50);
        if (r < 0) break;
        if (r == 0) continue;
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        if (event.type == ENET_EVENT_TYPE_DISCONNECT) gone = true;
    }
    if (!gone) enet_peer_reset(net.peer);
    net.peer = nullptr;
}

bool network_is_connected() { return net.connected; }
int network_protocol_version() { return net.connected ? net.version : 0; }

void network_set_disconnect_reason(const char* text) {
    strncpy(net.disconnect_reason, text, sizeof net.disconnect_reason - 1);
    net.disconnect_reason[sizeof net.disconnect_reason - 1] = 0;
}

// --- What the game layer sends ---

namespace {

void send_join(uint8_t player_id, uint8_t team, uint8_t weapon, uint8_t tool, const uint8_t rgb[3], const char* name) {
    PacketExistingPlayer p{};
    p.player_id = player_id;
    p.team = team;
    p.weapon = weapon;
    p.tool = tool;
    memcpy(p.color, rgb, 3);
    memcpy(p.name, name, strnlen(name, PLAYER_NAME_MAX));
    network_send_packet(p);
}

void send_chat(uint8_t player_id, uint8_t chat_type, const char* text) {
    PacketChatMessage p{};
    p.player_id = player_id;
    p.chat_type = chat_type;
    strncpy(p.text, text, PACKET_CHAT_MAX);
    p.text[PACKET_CHAT_MAX] = 0;
    network_send_packet(p);
}

void send_grenade(uint8_t player_id, float fuse, const float pos[3], const float velocity[3]) {
    network_send_packet(PacketGrenade{.player_id = player_id,
                                      .fuse = fuse,
                                      .pos = {pos[0], pos[1], pos[2]},
                                      .velocity = {velocity[0], velocity[1], velocity[2]}});
}

// The server judges the shot by the buttons and the aim it has, so both go out first.
void send_shot_aim(uint8_t player_id, uint8_t fire_bits, const float direction[3]) {
    if (fire_bits != net.last_sent_fire) {
        network_send_packet(PacketWeaponInput{.player_id = player_id, .fire = fire_bits});
        net.last_sent_fire = fire_bits;
    }
    const Vec3 d = {direction[0], direction[1], direction[2]};
    network_send_packet(PacketOrientationData{.dir = d});
    net.last_sent_orientation = player_wire_to_world_dir(d);
}

void send_color(uint8_t player_id, const uint8_t rgb[3]) {
    PacketSetColor p{.player_id = player_id, .color = {}};
    memcpy(p.color, rgb, 3);
    network_send_packet(p);
}

}  // namespace

const game_send_record network_game_sender = {
    .join = send_join,
    .change_team = [](uint8_t id, uint8_t team) { network_send_packet(PacketChangeTeam{.player_id = id, .team = team}); },
    .change_weapon = [](uint8_t id, uint8_t weapon) {
        network_send_packet(PacketChangeWeapon{.player_id = id, .weapon = weapon});
    },
    .chat = send_chat,
    .color = send_color,
    .weapon_reload = [](uint8_t id, uint8_t clip, uint8_t reserve) {
        network_send_packet(PacketWeaponReload{.player_id = id, .ammo_clip = clip, .ammo_reserve = reserve});
    },
    .block_action = [](uint8_t id, uint8_t action, int32_t x, int32_t y, int32_t z) {
        network_send_packet(PacketBlockAction{.player_id = id, .action = action, .pos = {x, y, z}});
    },
    .block_line = [](uint8_t id, const int32_t a[3], const int32_t b[3]) {
        network_send_packet(PacketBlockLine{.player_id = id, .start = {a[0], a[1], a[2]}, .end = {b[0], b[1], b[2]}});
    },
    .hit = [](uint8_t target, uint8_t hit_type) { network_send_packet(PacketHit{.target = target, .hit_type = hit_type}); },
    .grenade = send_grenade,
    .shot_aim = send_shot_aim,
};

// --- Replies to the server's queries ---

// The payload goes back as it stands, whatever its length.
void read_PacketHandshakeInit(const uint8_t* payload, size_t length) {
    PacketHandshakeReturn r{};
    r.data = {payload, length};
    network_send_packet(r);
}

void read_PacketVersionRequest(const uint8_t*, size_t) {
    PacketVersionInfo v{};
    v.client = CLIENT_ID;
    v.major = CLIENT_VERSION_MAJOR;
    v.minor = CLIENT_VERSION_MINOR;
    v.revision = CLIENT_VERSION_REVISION;
    snprintf(v.text, sizeof v.text, "%s", CLIENT_BUILD_TEXT);
    network_send_packet(v);
}

void read_PacketExtInfo(const uint8_t* payload, size_t length) {
    PacketExtInfo e;
    if (!packet_read({payload, length}, &e)) return;
    if (e.count == 0) {
        log_info("Server does not support extensions");
    } else {
        log_info("Server supports the following extensions:");
        for (int i = 0; i < e.count; i++)
            log_info("Extension 0x%02X of version %i%s", e.ext[i].id, e.ext[i].version,
                     e.ext[i].id >= 192 ? " (which is packetless)" : "");
    }
    send_ext_info();
}

bool network_address_valid(const char* address) {
    char host[256];
    unsigned port = 0;
    return parse_address(address, host, sizeof host, &port);
}
