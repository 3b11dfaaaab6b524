// What the parts of the development server share: its options, the client and bot slots,
// the round's state, and sending. Slot i is also players[i], which the game's own physics
// moves on g_map. Single-threaded: everything runs in the server's loop.
#pragma once
#include <enet/enet.h>

#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

#include "log.h"
#include "network/packets.h"
#include "player.h"

constexpr int MAX_CLIENTS = 32;
// A client that lets this many edits pass while it has not loaded its map is sent away
// rather than kept in memory without end.
constexpr size_t EDITS_MISSED_MAX = 1 << 16;
// A client of this game sends at most a few hundred small messages a second (its aim at
// 120 Hz, keys, hits, edits, now and then a chat line). One that sends far more, more bytes
// than that, or messages that do not read as their id's layout, is sent away (logged with
// the reason) before it can take the loop's time from the others.
constexpr int ABUSE_MESSAGES_PER_SECOND = 1000;
constexpr size_t ABUSE_BYTES_PER_SECOND = 64u << 10;
constexpr int ABUSE_MALFORMED_MAX = 8;
// No client message comes near this; ENet refuses a larger one before it is reassembled.
constexpr size_t ABUSE_MESSAGE_BYTES_MAX = 4096;
// The disconnect reason a client shows as "Kicked".
constexpr uint32_t DISCONNECT_KICKED = 10;

// The teams' names, as StateData and the saved players file give them.
constexpr const char* TEAM_NAMES[2] = {"Blue", "Green"};

struct Options {
    const char* map_path = nullptr;
    const char* bind = "127.0.0.1";
    unsigned port = 32887;
    bool accept_v3 = true, accept_v4 = true;
    size_t chunk = 8192;
    float respawn_seconds = 5.0f;
    int score_limit = 10;
    int bots = 0;
    unsigned seed = 12345;
    const char* save_map = nullptr;      // written on SIGUSR1 and at exit (VXL)
    const char* save_players = nullptr;  // the same moments: teams, players and scores as text
    double status_seconds = 10;  // between two status lines (tick rate, players); 0: none
};

// A bot's plans; the rest of its state is that of any player.
struct BotPlan {
    double next_think;   // when it next looks around and steers
    double next_action;  // when it next builds or digs
    double tool_back;    // when it takes the gun again after building or digging (0: holds it)
    double stuck_since;  // walking without getting anywhere since then (0: moving)
    double next_grenade; // when it may throw the next one
    int actions;         // count of builds and digs, alternating
    int target;          // the enemy it shoots at, -1 none
    Vec3 goal;           // wire position it walks to
};

struct Client {
    ENetPeer* peer;  // null for a bot and for a free slot
    bool bot;
    int version;
    bool loaded;  // has its map and StateData: hears the game from then on, joined or not
    bool joined;
    uint8_t team, weapon, tool;
    uint8_t color[3];
    char name[PLAYER_NAME_MAX + 1];
    uint8_t handshake[8];
    // The map as it was announced to the client, and the edits made since, which reach it
    // after the map has loaded.
    std::shared_ptr<const std::vector<uint8_t>> map;
    std::vector<std::vector<uint8_t>> edits_missed;
    // The game as the server decides it.
    bool alive;
    int health, blocks, grenades, clip, reserve;
    uint32_t kills;
    double respawn_at;     // while dead and joined: when the next spawn comes
    double shot_time;      // when the current shot's first hit came
    int shot_hits;         // hits counted for that shot (shotgun pellets)
    double reload_start;   // 0: not reloading
    double reload_done;
    double restocked_at;
    BotPlan plan;
    // The abuse guard: this second's messages and bytes, and the malformed ones so far.
    double window_start;
    int window_messages;
    size_t window_bytes;
    int malformed;
    bool sent_away;  // being disconnected: what it still sends is not read
};

struct Grenade {
    uint8_t thrower;
    double explode_at;
    Vec3 pos, velocity;  // wire; velocity in blocks per 1/32 s as on the wire
};

struct Server {
    Options opt;
    ENetHost* host = nullptr;
    std::shared_ptr<const std::vector<uint8_t>> stream;  // the map as sent: zlib of the VXL
    uint32_t crc = 0;
    bool map_changed = false;     // the stream is older than g_map
    char map_name[PACKET_MAP_NAME_MAX + 1] = "";
    Client clients[MAX_CLIENTS] = {};
    CtfState ctf{};
    Vec3 intel_home[2]{};
    std::vector<Grenade> grenades;
    double now = 0;  // seconds since start, updated once per loop turn
    std::mt19937 rng{12345};
};
extern Server server;

inline bool client_used(const Client& c) { return c.peer || c.bot; }
inline bool client_playing(const Client& c) { return client_used(c) && c.joined && player_team_playing(c.team); }

template <class T>
void send_to(Client& c, const T& packet) {
    std::vector<uint8_t> m;
    if (!c.peer || !packet_write(packet, m)) return;
    ENetPacket* p = enet_packet_create(m.data(), m.size(), ENET_PACKET_FLAG_RELIABLE);
    if (p && enet_peer_send(c.peer, 0, p) != 0) enet_packet_destroy(p);
}

// To every client that has the map, or every such client but `except`. A client still
// choosing its team hears the game too, so that it knows who joined meanwhile. A client
// still loading the map keeps the map's edits for later.
template <class T>
void send_to_all(const T& packet, int except = -1) {
    constexpr bool edit = std::is_same_v<T, PacketBlockAction> || std::is_same_v<T, PacketBlockLine>;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        Client& c = server.clients[i];
        if (!c.peer || i == except) continue;
        if (c.loaded) {
            send_to(c, packet);
        } else if (edit && c.map && c.edits_missed.size() < EDITS_MISSED_MAX) {
            std::vector<uint8_t> m;
            if (packet_write(packet, m)) c.edits_missed.push_back(std::move(m));
        } else if (edit && c.map) {
            log_info("player %d: too slow to load the map", i);
            enet_peer_disconnect(c.peer, 0);
        }
    }
}

// Highest solid voxel of a column (map z), the floor when the column is empty.
int top_solid(int x, int y);
// Why a socket could not be bound, in the words a player acts on ("the port is in use").
const char* listen_failure(int error);

// --- The round (devserver_game.cpp) ---
// The intels and bases from the map; once, after it is loaded.
void game_setup();
// The round's part of StateData for a newcomer.
void game_fill_state(PacketStateData* s);
// The ExistingPlayer record of a player in the game.
PacketExistingPlayer game_existing_player(int id);
// A player has chosen its team and weapon (already checked) and enters the game.
void game_join(int id, uint8_t team, uint8_t weapon);
// A player leaves: drops the intel it carried.
void game_leave(int id);
// One 60 Hz tick: movement, falls, respawns, reloads, grenades, the intels and bases.
void game_tick();
// Rules for what a player (client or bot) does. Each checks its input and returns false
// (logged) when it is not allowed; allowed actions reach every client.
bool game_hit(int shooter, int target, uint8_t hit_type);
bool game_block_action(int id, uint8_t action, Vec3i cell);
bool game_block_line(int id, Vec3i start, Vec3i end);
bool game_grenade(int id, float fuse, Vec3 pos, Vec3 velocity);
bool game_reload(int id, int clip, int reserve);
void game_change_team(int id, uint8_t team);
void game_change_weapon(int id, uint8_t weapon);
void game_set_tool(int id, uint8_t tool);
void game_weapon_input(int id, uint8_t fire);

// Client packets of the game's rules, by id, for the server's dispatch table. A handler
// returns false when the payload does not read as its packet (malformed), true when it
// does, whether or not the rules then allow what it asks.
using ClientPayload = std::span<const uint8_t>;
typedef bool (*client_handler)(int id, ClientPayload payload);
void game_register_handlers(client_handler by_id[256]);

// --- Clients (devserver_clients.cpp) ---
// Reads the map newcomers receive; false (logged with the reason) when the file is missing,
// unreadable, too large or no whole 512 x 512 x 64 VXL map.
bool clients_load_map(const char* path);
// A peer connected with this protocol version: takes a free slot and greets it, or refuses.
void clients_connect(ENetPeer* peer, uint32_t version);
// One message from client `id` through the dispatch table, after the abuse guard.
void clients_receive(int id, const uint8_t* data, size_t length);
void clients_disconnect(ENetPeer* peer);
// Every player's place, ten times a second.
void clients_world_update();

// --- Bots (devserver_bots.cpp) ---
// Takes free slots for n bots, half in each team, joined at once.
void bots_add(int n);
// Their thinking, once per tick before the movement.
void bots_tick();
