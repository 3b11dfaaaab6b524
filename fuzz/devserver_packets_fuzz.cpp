// The development server's side of the wire: arbitrary messages from up to two fake peers
// go through the server's own connect, abuse guard and dispatch table (clients_connect,
// clients_receive), between game ticks with two bots, on the end-to-end tests' flat
// field. The peers are never connected as far as ENet is concerned, so everything the
// server answers is written and then dropped. Each input starts from the same round: no
// client, the bots at their spawns, the map as loaded (reloaded when the input edited it).
//
// Input: byte 0 picks the protocol (bit 0: 3 or 4) and whether a second peer connects
// (bit 1); then steps, each a byte `op` followed by what it needs:
//   op & 3 == 0 or 1: a message from peer op & 1, its length the next byte, then its bytes;
//   op & 3 == 2: (op >> 2) + 1 ticks pass, with a world update;
//   op & 3 == 3: peer 0 leaves and connects again.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/network/flat_field.h"
#include "clock.h"
#include "devserver.h"
#include "log.h"
#include "map.h"
#include "physics.h"
#include "player.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

double fuzz_time = 0;
uint32_t field_crc;  // of the map as loaded
float fuzz_clock() { return (float)fuzz_time; }

const std::string& field() {
    static const std::string path = [] {
        log_set_level(LOG_FATAL);  // every refusal logs; the console would dominate
        clock_set_source(fuzz_clock);
        player_init();
        std::string p = flat_field(("/tmp/cw_devserver_fuzz_" + std::to_string(getpid()) + ".vxl").c_str());
        require(clients_load_map(p.c_str()));
        field_crc = server.crc;
        atexit([] { unlink(field().c_str()); });
        return p;
    }();
    return path;
}

ENetPeer peers[2];

int slot_of(const ENetPeer& p) { return p.data ? (int)((Client*)p.data - server.clients) : -1; }

void connect(ENetPeer& p, uint32_t version) {
    p = ENetPeer{};  // never connected: ENet refuses every send to it at once
    clients_connect(&p, version);
}

void reset_round() {
    // A newcomer's greeting may have taken the edits into the stream (and its CRC).
    if (server.map_changed || server.crc != field_crc) {
        map_free(&g_map);
        require(clients_load_map(field().c_str()));
    }
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (client_used(server.clients[i])) player_free((uint8_t)i);
        server.clients[i] = Client{};
    }
    server.grenades.clear();
    server.rng.seed(12345);
    fuzz_time = server.now = 1000.0;
    game_setup();
    // The bots walk and shoot but neither build, dig nor throw: an edit makes the next input
    // reload the map, which would otherwise take most of the fuzzing time.
    bots_add(2);
    for (Client& c : server.clients)
        if (c.bot) c.plan.next_action = c.plan.next_grenade = 1e18;
}

void ticks(int n) {
    for (int i = 0; i < n; i++) {
        fuzz_time = server.now += PHYSICS_TICK;
        bots_tick();
        game_tick();
    }
    clients_world_update();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    field();
    if (size == 0) return 0;
    reset_round();
    const uint32_t version = (data[0] & 1) ? 4 : 3;
    connect(peers[0], version);
    if (data[0] & 2) connect(peers[1], version);
    else peers[1] = ENetPeer{};
    size_t at = 1;
    while (at < size) {
        const uint8_t op = data[at++];
        if ((op & 3) == 2) {
            ticks((op >> 2) + 1);
            continue;
        }
        if ((op & 3) == 3) {
            clients_disconnect(&peers[0]);
            connect(peers[0], version);
            continue;
        }
        if (at >= size) break;
        const size_t length = std::min<size_t>(data[at++], size - at);
        const int id = slot_of(peers[op & 1]);
        if (id >= 0) {
            clients_receive(id, data + at, length);
            const Client& c = server.clients[id];
            require(c.malformed <= ABUSE_MALFORMED_MAX || c.sent_away);
        }
        at += length;
        fuzz_time = server.now += 0.001;
    }
    for (ENetPeer& p : peers)
        if (p.data) clients_disconnect(&p);
    return 0;
}
