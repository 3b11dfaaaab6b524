// A UDP relay between game clients and a server on loopback that spoils the link on
// purpose: loss, delay with jitter, reordering, duplication and a bandwidth cap, each
// direction on its own, and blackouts. The dice are seeded, so a run repeats. It binds
// and sends on 127.0.0.0/8 only and refuses any other address.
//
// The fault model (fault_lane_*) is plain arithmetic on arrival times and sizes; the relay
// (faultlink_*) puts it between sockets. A relay is serviced by one thread at a time,
// either the caller's (faultlink_service) or its own (faultlink_start); blackouts and
// statistics may be asked for from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>

// What one direction of the link does to the datagrams that cross it. Fractions are
// 0..1, times seconds.
struct FaultSettings {
    double loss = 0;        // dropped at random
    double delay = 0;       // on the way, each datagram
    double jitter = 0;      // the delay varies by up to this either way (order is kept)
    double duplicate = 0;   // arrive twice
    double reorder = 0;     // held back until the next datagram has passed
    double reorder_hold = 0.05;  // a held datagram goes anyway after this long
    double bandwidth = 0;   // bytes per second through the link, 0 without a cap
    double queue = 0.5;     // seconds of traffic the capped link queues; more is dropped
};

struct FaultCounts {
    uint64_t arrived, sent, bytes_sent;
    uint64_t lost, blacked_out, queue_full;  // dropped, by cause
    uint64_t duplicated, reordered;
};

// One direction's state: its settings, its dice, when the link is free again, the
// datagram held back for reordering.
struct FaultLane {
    FaultSettings settings;
    std::mt19937_64 dice;
    double last_release = 0;   // no datagram leaves before the one ahead of it (but a held one)
    double link_free_at = 0;   // the capped link is busy until then
    bool holding = false;      // a datagram waits to be overtaken
    double held_latest = 0;    // it goes at this time at the latest
    FaultCounts counts{};
};

void fault_lane_init(FaultLane* lane, const FaultSettings& settings, uint64_t seed);
// A datagram of `size` bytes arrives at `now`: how many copies leave (0, 1 or 2) and when,
// in out[] (each at least `now`). A datagram held back for reordering gets no time yet
// (returns 0, *held set); the next datagram's decision releases it right behind itself in
// out[] (its time is then the last one). With blackout_until > now everything is dropped.
struct FaultDecision {
    int count;
    double at[3];
    bool held;              // this datagram is held back; fault_lane_release_held gives its time
    bool releases_held;     // at[count - 1] is the time of the datagram held before this one
};
FaultDecision fault_lane_decide(FaultLane* lane, double now, size_t size, double blackout_until);
// The held datagram's time when nothing came to overtake it by `now`: its latest time once
// that has passed, else 0 (keep holding).
double fault_lane_release_held(FaultLane* lane, double now);

// --- The relay ---
struct FaultLinkConfig {
    const char* listen_host = "127.0.0.1";  // clients send here
    unsigned listen_port = 0;               // 0 picks a free port
    const char* target_host = "127.0.0.1";  // the server
    unsigned target_port = 0;
    FaultSettings up, down;  // client to server, server to client
    uint64_t seed = 1;
};
struct FaultLink;

// Binds the listening socket; null with a reason in `error` when an address is not a
// dotted 127.x.y.z address or the socket cannot be bound.
FaultLink* faultlink_open(const FaultLinkConfig& config, char* error, size_t error_size);
// The bound port clients send to.
unsigned faultlink_port(const FaultLink* link);
// Waits up to timeout_ms for datagrams, relays what arrived and sends what is due.
void faultlink_service(FaultLink* link, int timeout_ms);
// Services the relay on a thread of its own until faultlink_close.
bool faultlink_start(FaultLink* link);
// Drops everything both ways from now for `seconds` (from any thread).
void faultlink_blackout(FaultLink* link, double seconds);
bool faultlink_blacked_out(const FaultLink* link);
// Changes one direction's settings from now on (from any thread); up = client to server.
void faultlink_set(FaultLink* link, bool up, const FaultSettings& settings);
// Counts of all clients so far (from any thread); up = client to server.
FaultCounts faultlink_counts(const FaultLink* link, bool up);
// Stops the thread if it runs, closes every socket.
void faultlink_close(FaultLink* link);

// "127.x.y.z" in dotted form only: the relay's rule for every address it is given.
bool faultlink_loopback(const char* host);
