// The connection to one game server over ENet: the join (protocol 3, then 4), advanced a
// step by every update and never waited for; the per-frame update that routes every
// received packet through the handler table, the replies to the server's queries, uploads
// of the local player's state, the map transfer and the traffic statistics. Main thread
// only; the one map build this module runs on its own worker hands its result back
// through network_update, never touching the live map, and a host name is looked up on a
// short-lived thread whose answer the update takes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "colour.h"
#include "events.h"
#include "game.h"
#include "network/packets.h"

constexpr int NETWORK_DEFAULT_PORT = 32887;
constexpr int NETWORK_STATS_SAMPLES = 40;
// The largest 512 x 512 x 64 VXL: per column at most one 4-byte colour per voxel and one
// 4-byte span header per voxel plus the last. A map stream that inflates past this is corrupt.
constexpr size_t NETWORK_MAX_MAP_BYTES = 512u * 512u * (64u * 8u + 4u);
constexpr int NETWORK_RED = COLOUR_TEXT_RED;  // of every line the network shows

// One second of traffic; samples[0] is the second being counted.
struct NetworkSample {
    int bytes_out;
    int bytes_in;
    int ping;  // round trip in ms when the second began, 0 when not connected
};
struct NetworkStats {
    NetworkSample samples[NETWORK_STATS_SAMPLES];
    double longest_update_seconds;  // the slowest network_update since the last connect
};
extern NetworkStats network_stats;

// The map transfer as the HUD and benchmarks see it.
struct MapTransferStatus {
    bool loading;        // between PacketMapStart and PacketStateData
    bool building;       // a received or cached map is being inflated and read off-thread
    bool from_cache;     // this transfer's map came from "cache"
    int received;        // compressed bytes so far ("Loading Map %iKB/%iKB")
    int total;           // as announced; need not match what arrives
    int maps_loaded;     // maps that replaced the world since start-up
    int maps_rejected;   // corrupt or oversize streams (the previous map stayed)
    double last_join_seconds;     // PacketMapStart to map replaced, of the last map
    double last_inflate_seconds;  // of the last streamed map
    size_t last_map_bytes;        // inflated size of the last map
};
extern MapTransferStatus map_transfer_status;

// --- Events of the connection (main thread) ---
// Others hear the connection only through these; the network always logs too.
// A server accepted an attempt (protocol version 3 or 4): packets flow from here. Within
// its first second it may still refuse (network_disconnected follows, then protocol 4).
extern event<int> network_connected;
// The connection has stood its first second: the join is complete (protocol 3 or 4).
extern event<int> network_established;
// The connection that stood has ended: the server ended it, it timed out, or
// network_disconnect left. The reason as logged ("Kicked", "Connection timed out", ...).
extern event<const char*> network_disconnected;
// A server announced a new map (PacketMapStart): what belonged to the old one goes.
extern event<> network_map_started;
// A line for the player: no response, refusal, disconnect reason, join and leave lines;
// text colour 0xBBGGRR, to be shown `seconds` when it stands alone.
extern event<const char*, int, float> network_message;
// Every message the server sent, as received (id byte first, valid for the call), raised
// right before it is dispatched. A demo being played dispatches without it.
extern event<const uint8_t*, size_t> network_message_received;
// A kill line ("alice killed bob (Rifle)", "bob fell too far"): text, colour 0xBBGGRR.
extern event<const char*, int> network_kill_line;
// A chat packet: sender id, chat type, text.
extern event<uint8_t, uint8_t, const char*> network_chat;
// A centre message for the player (a team won the round): text, colour 0xBBGGRR, seconds.
extern event<const char*, int, float> network_centre;

// Once at start-up: ENet, the client host (1 peer, 1 channel, range coder), the handler
// table. False (logged) when ENet or the host cannot be brought up.
bool network_init();
// --- Joining a server, never blocking a frame ---
enum network_connect_state {
    NETWORK_CONNECT_IDLE,         // nothing asked, cancelled, or the connection has ended
    NETWORK_CONNECT_RESOLVING,    // a host name is being looked up off the main thread
    NETWORK_CONNECT_ATTEMPTING,   // waiting up to 2.5 s for the server to answer `protocol`
    NETWORK_CONNECT_CONFIRMING,   // accepted, connected; the server may still refuse for 1 s
    NETWORK_CONNECT_ESTABLISHED,  // the connection stands
    NETWORK_CONNECT_FAILED,       // `failure` says why (also shown through network_message)
};
struct NetworkConnectStatus {
    network_connect_state state = NETWORK_CONNECT_IDLE;
    char address[128] = "";  // as given to network_connect_start
    int protocol = 0;        // being tried, or the one that stands; 0 before the first attempt
    char failure[32] = "";   // "No response", "Unknown host", the server's refusal, ...
};
// "cwp://host[:port]" (host dotted, a name, or a decimal 32-bit address lowest byte first).
// Drops an attempt in progress, leaves a standing connection (up to 3 s), then starts: a
// dotted address is asked for protocol 3 at once, a name is first looked up on a thread
// of its own. Every network_update advances it: a refusal of protocol 3, or no answer to it
// within 2.5 s, tries 4; no answer to 4 within 2.5 s fails ("No response"); accepted, the
// connection is serviced for a second and then stands (network_established). False, with
// nothing started, when the address has no such form.
bool network_connect_start(const char* address);
// Drops the attempt in progress (a connection in its first second ends at once); the
// status becomes idle. Nothing when no attempt runs.
void network_connect_cancel();
// An attempt is resolving, attempting or confirming.
bool network_connect_busy();
const NetworkConnectStatus& network_connect_status();
// network_connect_start, then updates until the attempt is over: blocks for seconds. For
// tests and tools. True when the connection stands.
bool network_connect(const char* address);
// Whether network_connect would accept the address's form (nothing is resolved or sent).
bool network_address_valid(const char* address);
// Once per frame: the connection attempt, statistics, every pending ENet event, the
// finished map build, uploads of the local player. False when a connection that stood
// ended in this call.
bool network_update();
// One reliable message on channel 0: id byte then payload. Nothing when not connected.
void network_send(uint8_t id, const void* payload, size_t length);
// A message already framed by a packet writer (id byte first).
void network_send_message(const std::vector<uint8_t>& message);
// Writes a packet record and sends it; nothing when the record cannot be written.
template <class T>
void network_send_packet(const T& packet) {
    std::vector<uint8_t> message;
    if (packet_write(packet, message)) network_send_message(message);
}
// Leaves politely (up to 3 s), then resets the peer; an attempt still in progress is dropped.
void network_disconnect();
bool network_is_connected();
// Seconds the connection has stood still, as of the last update: no datagram from the
// server (ENet's own pings and acknowledgements count), or datagrams but none of its
// messages delivered while some wait behind a lost one. 0 while no connection stands.
double network_seconds_stalled();
// Protocol version of the connection that stands (3 or 4), 0 when none.
int network_protocol_version();
// Routes one received message (id byte first) like a receive event does; an empty
// message is dropped before its id is read. For the update, tests and the fuzzer.
void network_dispatch(const uint8_t* data, size_t length);
// ENet's peer time-outs, for tests and tools (0 = ENet's defaults, with ENet's rule of
// tries). Without them a connection ends when the server has sent nothing for 10 s, or
// when a message has gone unanswered for ENet's maximum of 30 s.
void network_set_peer_timeout(unsigned minimum_ms, unsigned maximum_ms);

// The game layer's senders as packets on this connection; main puts it in game_send. While
// no connection stands (a map opened from disk), block edits and block lines are answered
// at once as a server would answer them: the map changes as it would in a game.
extern const game_send_record network_game_sender;
// A grenade burst (the effects' event): without a connection, one the local player threw
// takes the blocks around it as a server's answer would. Nothing while connected.
void network_on_grenade_burst(uint8_t thrower, Vec3 world_pos);

// --- Map transfer ---
// Inflates a zlib map stream into *out, never past max_bytes of output. False (out
// cleared) when the stream is corrupt or would inflate past max_bytes.
bool network_inflate_map(const uint8_t* data, size_t length, std::vector<uint8_t>* out,
                         size_t max_bytes = NETWORK_MAX_MAP_BYTES);
// The zlib stream a server would send for these VXL bytes (what network_inflate_map
// reads). False (out empty) when it cannot be made.
bool network_deflate_map(const uint8_t* data, size_t length, std::vector<uint8_t>* out);
// The cache file of the map with this CRC-32: "cache/%02X%02X%02X%02X.vxl", lowest byte first.
void network_cache_path(uint32_t crc, char* out, size_t size);
// Blocks until the pending map build (if any) has finished and is applied: block edits call
// it, so that none lands on the map being replaced; also tests, tools.
void network_finish_map_build();

// --- Handlers of the table: payload = the bytes after the id ---
void read_PacketMapStart(const uint8_t* payload, size_t length);
void read_PacketMapChunk(const uint8_t* payload, size_t length);
void read_PacketStateData(const uint8_t* payload, size_t length);
void read_PacketCreatePlayer(const uint8_t* payload, size_t length);
void read_PacketChatMessage(const uint8_t* payload, size_t length);
void read_PacketShortPlayerData(const uint8_t* payload, size_t length);
void read_PacketHandshakeInit(const uint8_t* payload, size_t length);
void read_PacketVersionRequest(const uint8_t* payload, size_t length);
void read_PacketExtInfo(const uint8_t* payload, size_t length);
// Players and block edits (events_players.cpp)
void read_PacketPositionData(const uint8_t* payload, size_t length);
void read_PacketOrientationData(const uint8_t* payload, size_t length);
void read_PacketWorldUpdate(const uint8_t* payload, size_t length);
void read_PacketInputData(const uint8_t* payload, size_t length);
void read_PacketWeaponInput(const uint8_t* payload, size_t length);
void read_PacketSetHP(const uint8_t* payload, size_t length);
void read_PacketSetTool(const uint8_t* payload, size_t length);
void read_PacketSetColor(const uint8_t* payload, size_t length);
void read_PacketExistingPlayer(const uint8_t* payload, size_t length);
void read_PacketBlockAction(const uint8_t* payload, size_t length);
void read_PacketBlockLine(const uint8_t* payload, size_t length);
void read_PacketKillAction(const uint8_t* payload, size_t length);
void read_PacketPlayerLeft(const uint8_t* payload, size_t length);
void read_PacketRestock(const uint8_t* payload, size_t length);
void read_PacketFogColor(const uint8_t* payload, size_t length);
// Grenades, objectives, reloads, weapon changes, properties (events_game.cpp)
void read_PacketGrenade(const uint8_t* payload, size_t length);
void read_PacketMoveObject(const uint8_t* payload, size_t length);
void read_PacketTerritoryCapture(const uint8_t* payload, size_t length);
void read_PacketProgressBar(const uint8_t* payload, size_t length);
void read_PacketIntelCapture(const uint8_t* payload, size_t length);
void read_PacketIntelPickup(const uint8_t* payload, size_t length);
void read_PacketIntelDrop(const uint8_t* payload, size_t length);
void read_PacketWeaponReload(const uint8_t* payload, size_t length);
void read_PacketChangeWeapon(const uint8_t* payload, size_t length);
void read_PacketPlayerProperties(const uint8_t* payload, size_t length);
