// The ENet host and the one server connection: the join as steps that each update
// advances (look-up, protocol 3, then 4, the first second), the per-frame update, the
// handler table, replies to the server's queries, uploads of the local player's state and
// the traffic statistics.
#include <enet/enet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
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
event<int> network_established;
event<const char*> network_disconnected;
event<> network_map_started;
event<const char*, int, float> network_message;
event<const uint8_t*, size_t> network_message_received;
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
// A server that has sent nothing at all for this long, not even ENet's acknowledgements
// and pings, is gone. ENet itself would give up as soon as one message went unanswered
// six times, which a link losing a tenth of its datagrams each way does every few minutes:
// it only gives up at its maximum (30 s) here, and silence decides.
constexpr double SILENCE_GIVES_UP = 10.0;
constexpr unsigned ENET_TRIES_UNLIMITED = 1u << 16;  // times the first wait: never reached in 30 s
constexpr float POSITION_INTERVAL = 1.0f;
constexpr float ORIENTATION_INTERVAL = 1.0f / 120.0f;
constexpr float ORIENTATION_MIN_ANGLE = 0.008726389f;  // 0.5 degrees

struct NetState {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    int version = 0;
    char disconnect_reason[17] = "";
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
    // The server's messages last flowed: one was delivered, or none waited behind a lost one.
    double last_flow_time = 0;
};
NetState net;

// A host name looked up on a thread of its own: the resolver may wait seconds for a name
// server. Forgotten (not waited for) when the attempt is cancelled.
struct Lookup {
    std::mutex lock;
    bool done = false, ok = false;
    ENetAddress address{};
};

struct Attempt {
    NetworkConnectStatus status{};
    char host[256] = "";
    unsigned port = 0;
    ENetAddress address{};
    std::shared_ptr<Lookup> lookup;
    // Attempting: no answer by then is "No response". Confirming: the connection stands then.
    double deadline = 0;
    char first_refusal[sizeof NetState::last_reason] = "";  // why protocol 3 was turned away
};
Attempt attempt;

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
    if (attempt.status.state == NETWORK_CONNECT_ESTABLISHED) attempt.status.state = NETWORK_CONNECT_IDLE;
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

// --- Joining: one attempt at a time, advanced by every update and never waited for ---

void start_lookup(const char* host) {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name = std::string(host)] {
        ENetAddress a{};
        const bool ok = enet_address_set_host(&a, name.c_str()) == 0;
        std::lock_guard<std::mutex> g(lookup->lock);
        lookup->address = a;
        lookup->ok = ok;
        lookup->done = true;
    }).detach();
    attempt.lookup = std::move(lookup);
}

void attempt_failed(const char* reason, float seconds) {
    attempt.status.state = NETWORK_CONNECT_FAILED;
    snprintf(attempt.status.failure, sizeof attempt.status.failure, "%s", reason);
    show_message(reason, seconds);
}

// Asks the server for a connection with `version` from a fresh host.
void attempt_begin(int version) {
    attempt.status.protocol = version;
    if (!renew_host()) return attempt_failed("No network", 3.0f);
    memset(&network_stats, 0, sizeof network_stats);
    net.disconnect_reason[0] = 0;
    net.peer = enet_host_connect(net.host, &attempt.address, 1, (enet_uint32)version);
    if (!net.peer) {
        log_error("ENet has no peer for a connection");
        return attempt_failed("No network", 3.0f);
    }
    // Time-outs a test or tool asked for keep ENet's rule of tries.
    const bool own_timeouts = net.timeout_min || net.timeout_max;
    enet_peer_timeout(net.peer, own_timeouts ? 0 : ENET_TRIES_UNLIMITED, net.timeout_min, net.timeout_max);
    attempt.status.state = NETWORK_CONNECT_ATTEMPTING;
    attempt.deadline = clock_seconds() + CONNECT_WAIT_MS / 1000.0;
}

void poll_lookup() {
    ENetAddress found{};
    bool ok = false;
    {
        std::lock_guard<std::mutex> g(attempt.lookup->lock);
        if (!attempt.lookup->done) return;
        found = attempt.lookup->address;
        ok = attempt.lookup->ok;
    }
    attempt.lookup.reset();
    if (!ok) {
        log_error("Could not resolve %s", attempt.host);
        return attempt_failed("Unknown host", 3.0f);
    }
    attempt.address = found;
    attempt.address.port = (enet_uint16)attempt.port;
    attempt_begin(3);
}

// The server answered: packets flow from here, but for a second it may still refuse.
void attempt_accepted() {
    net.connected = true;
    net.version = attempt.status.protocol;
    net.last_sent_keys = net.last_sent_fire = 0;
    net.last_sent_tool = 255;
    net.datagrams_seen = net.host->totalReceivedPackets;
    net.last_datagram_time = net.last_flow_time = net.last_stats_shift = clock_seconds();
    attempt.status.state = NETWORK_CONNECT_CONFIRMING;
    attempt.deadline = clock_seconds() + JOIN_SERVICE_SECONDS;
    event_raise(network_connected, net.version);
}

// The server turned the protocol away, at once or within its first second: protocol 4 is
// asked next.
void attempt_refused(const char* reason) {
    log_info("protocol %d refused: %s", attempt.status.protocol, reason);
    if (attempt.status.protocol == 3) {
        snprintf(attempt.first_refusal, sizeof attempt.first_refusal, "%s", reason);
        return attempt_begin(4);
    }
    // A server that turned protocol 3 away for a reason of its own (a ban, a full game)
    // refuses 4 as a protocol it does not speak: its first word is the one to show.
    char shown[sizeof attempt.first_refusal];
    const bool first_says_more = attempt.first_refusal[0] && !strcmp(reason, "Wrong protocol");
    snprintf(shown, sizeof shown, "%s", first_says_more ? attempt.first_refusal : reason);
    log_error("server disconnected! reason: %s", shown);
    attempt_failed(shown, 10.0f);
}

// A server that speaks only protocol 4 may let a request for 3 go unanswered, as it would
// any datagram it cannot read: 4 is asked next, from a host of its own.
void attempt_unanswered() {
    if (net.peer) enet_peer_reset(net.peer);
    net.peer = nullptr;
    if (attempt.status.protocol == 3) {
        log_info("protocol 3 unanswered by %s:%u", attempt.host, attempt.port);
        return attempt_begin(4);
    }
    log_error("No response from %s:%u", attempt.host, attempt.port);
    attempt_failed("No response", 3.0f);
}

void attempt_established() {
    attempt.status.state = NETWORK_CONNECT_ESTABLISHED;
    log_info("Connection to %s successful", attempt.status.address);
    event_raise(network_established, net.version);
}

// The deadlines of the attempt in progress.
void attempt_advance() {
    const double now = clock_seconds();
    if (attempt.status.state == NETWORK_CONNECT_ATTEMPTING && now >= attempt.deadline)
        attempt_unanswered();
    else if (attempt.status.state == NETWORK_CONNECT_CONFIRMING && now >= attempt.deadline)
        attempt_established();
}

void handle_receive(ENetPacket* packet) {
    network_stats.samples[0].bytes_in += (int)packet->dataLength;
    event_raise(network_message_received, (const uint8_t*)packet->data, (size_t)packet->dataLength);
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

bool network_connect_busy() {
    const network_connect_state st = attempt.status.state;
    return st == NETWORK_CONNECT_RESOLVING || st == NETWORK_CONNECT_ATTEMPTING || st == NETWORK_CONNECT_CONFIRMING;
}

const NetworkConnectStatus& network_connect_status() { return attempt.status; }

bool network_connect_start(const char* address) {
    char host[sizeof attempt.host];
    unsigned port = 0;
    if (!parse_address(address, host, sizeof host, &port)) {
        log_error("Not a server address: %s", address);
        return false;
    }
    if (network_connect_busy()) network_connect_cancel();
    log_info("Connecting to %s at port %i", host, (int)port);
    if (net.connected) network_disconnect();
    attempt = Attempt{};
    snprintf(attempt.status.address, sizeof attempt.status.address, "%s", address);
    memcpy(attempt.host, host, sizeof host);
    attempt.port = port;
    // A dotted address needs no name server; anything else is looked up off the main thread.
    if (enet_address_set_host_ip(&attempt.address, host) == 0) {
        attempt.address.port = (enet_uint16)port;
        attempt_begin(3);
    } else {
        attempt.status.state = NETWORK_CONNECT_RESOLVING;
        start_lookup(host);
    }
    return true;
}

void network_connect_cancel() {
    switch (attempt.status.state) {
    case NETWORK_CONNECT_RESOLVING: attempt.lookup.reset(); break;
    case NETWORK_CONNECT_ATTEMPTING:
        if (net.peer) enet_peer_disconnect_now(net.peer, 0);
        net.peer = nullptr;
        break;
    case NETWORK_CONNECT_CONFIRMING:
        // Not waited for: the server hears the one disconnect datagram or times out.
        enet_peer_disconnect_now(net.peer, 0);
        lost_connection("Cancelled");
        break;
    default: return;
    }
    log_info("Connecting to %s cancelled", attempt.status.address);
    attempt.status.state = NETWORK_CONNECT_IDLE;
    attempt.status.protocol = 0;
}

bool network_connect(const char* address) {
    if (!network_connect_start(address)) return false;
    while (network_connect_busy()) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return attempt.status.state == NETWORK_CONNECT_ESTABLISHED;
}

namespace {
bool update_body(double now) {
    if (attempt.status.state == NETWORK_CONNECT_RESOLVING) poll_lookup();
    if (net.connected && now - net.last_stats_shift >= 1.0) {
        shift_stats();
        net.last_stats_shift = now;
    }
    bool delivered = false;
    const auto note_datagrams = [now] {
        if (net.host->totalReceivedPackets == net.datagrams_seen) return;
        net.datagrams_seen = net.host->totalReceivedPackets;
        net.last_datagram_time = now;
    };
    if (net.host) {
        note_datagrams();
        ENetEvent event;
        while (enet_host_service(net.host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                if (attempt.status.state == NETWORK_CONNECT_ATTEMPTING && event.peer == net.peer) attempt_accepted();
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                delivered = true;
                if (net.connected) handle_receive(event.packet);
                else enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                // A server that accepts and refuses at once can have both answers read in
                // one go: ENet then reports only the disconnect, which is a refusal.
                if (attempt.status.state == NETWORK_CONNECT_ATTEMPTING) {
                    net.peer = nullptr;
                    attempt_refused(reason_text(event.data, false));
                    return true;  // the next attempt has a host of its own
                }
                bool heard = net.host->totalReceivedPackets != net.datagrams_seen ||
                             clock_seconds() - net.last_datagram_time < SILENCE_MEANS_TIMEOUT;
                const char* reason = reason_text(event.data, !heard);
                // A refusal while connecting is reported once, when no attempt is left.
                const bool confirming = attempt.status.state == NETWORK_CONNECT_CONFIRMING;
                if (!confirming) log_error("server disconnected! reason: %s", reason);
                snprintf(net.last_reason, sizeof net.last_reason, "%s", reason);
                lost_connection(net.last_reason);
                // Shown after the connection is gone: without one it is also the centre message.
                if (confirming)
                    attempt_refused(net.last_reason);
                else
                    show_message(net.last_reason, 10.0f);
                return false;
            }
        }
    }
    if (net.host) note_datagrams();
    if (net.connected && attempt.status.state == NETWORK_CONNECT_ESTABLISHED && now - net.last_datagram_time > SILENCE_GIVES_UP) {
        snprintf(net.last_reason, sizeof net.last_reason, "Connection timed out");
        log_error("server disconnected! reason: %s", net.last_reason);
        enet_peer_reset(net.peer);
        lost_connection(net.last_reason);
        show_message(net.last_reason, 10.0f);
        return false;
    }
    // Datagrams can keep coming while every message waits for a lost one to be sent again.
    if (net.connected && net.peer && net.peer->channelCount > 0) {
        const bool waiting = !enet_list_empty(&net.peer->channels[0].incomingReliableCommands);
        if (delivered || !waiting) net.last_flow_time = now;
    }
    attempt_advance();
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
    // A connection that stands already is left politely; an attempt is simply dropped.
    if (attempt.status.state == NETWORK_CONNECT_CONFIRMING) attempt.status.state = NETWORK_CONNECT_IDLE;
    if (network_connect_busy()) network_connect_cancel();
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
double network_seconds_stalled() {
    return net.connected ? clock_seconds() - std::min(net.last_datagram_time, net.last_flow_time) : 0;
}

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

// A map played without a server has nobody to judge the player's block edits: they are
// answered here as the server answers them, through the same handler, so digging and
// building change the map (and a saved map keeps them).
template <class T>
void send_or_answer_offline(const T& packet) {
    if (net.connected) {
        network_send_packet(packet);
        return;
    }
    std::vector<uint8_t> message;
    if (packet_write(packet, message)) network_dispatch(message.data(), message.size());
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
        send_or_answer_offline(PacketBlockAction{.player_id = id, .action = action, .pos = {x, y, z}});
    },
    .block_line = [](uint8_t id, const int32_t a[3], const int32_t b[3]) {
        send_or_answer_offline(PacketBlockLine{.player_id = id, .start = {a[0], a[1], a[2]}, .end = {b[0], b[1], b[2]}});
    },
    .hit = [](uint8_t target, uint8_t hit_type) { network_send_packet(PacketHit{.target = target, .hit_type = hit_type}); },
    .grenade = send_grenade,
    .shot_aim = send_shot_aim,
};

void network_on_grenade_burst(uint8_t thrower, Vec3 world_pos) {
    if (net.connected || thrower != local_player.id) return;  // a server answers its own grenades
    const Vec3 w = player_world_to_wire_pos(world_pos);
    const Vec3i cell = {(int)std::floor(w.x), (int)std::floor(w.y), (int)std::floor(w.z)};
    send_or_answer_offline(PacketBlockAction{.player_id = thrower, .action = BLOCK_ACTION_GRENADE, .pos = cell});
}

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
