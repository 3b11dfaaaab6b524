// Server pings and LAN discovery on two worker threads with non-blocking UDP sockets. The
// ping worker sends "HELLO" to every listed server up to three times and takes a reply that
// begins with the two bytes "HI" from the very address it pinged; the LAN worker sends
// "HELLOLAN" on each discovery port where the player's LAN search reaches (this machine:
// 127.0.0.1; the local network: a broadcast, from the only socket allowed to broadcast;
// off: nowhere) and reads JSON replies, at most one per sender and PING_LAN_MAX in all. Results wait in a locked queue
// that the main thread drains each frame (ping_take_results); nothing else is shared.
// ping_submit / ping_discover replace any job still waiting. Start and stop on the main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "serverlist.h"

constexpr int PING_ATTEMPTS = 3;
constexpr int PING_SEND_BATCH = 32;  // "HELLO"s sent before the replies so far are read
constexpr int PING_LAN_MAX = 64;  // LAN replies kept per discovery
constexpr int PING_LAN_FIRST_PORT = 32882, PING_LAN_LAST_PORT = 32891;

// The discovery ports and how long each search waits. Tests narrow them to their own
// responders and shorten the windows.
struct ping_setup {
    int lan_first_port = PING_LAN_FIRST_PORT, lan_last_port = PING_LAN_LAST_PORT;
    float attempt_seconds = 2.5f;  // each ping attempt's reply window
    float lan_seconds = 8.0f;      // the discovery window
};
extern ping_setup ping_config;

struct ping_result {
    bool lan;           // a LAN server found (entry filled) rather than a ping
    ServerEntry entry;  // lan: the whole entry; ping: identifier and ping
};

// Starts both workers (once; false, logged, when a socket cannot be made).
bool ping_start();
// Pings the cwp:// identifiers (host dotted or a name resolved on the worker, or a decimal
// IPv4 address lowest byte first; port 32887 by default). Identifiers of another form are skipped.
void ping_submit(const std::vector<std::string>& identifiers);
// Searches for LAN servers as far as `lan_search` (lan_search_mode) reaches.
void ping_discover(int lan_search);

// Where one LAN search sends, by mode (an unknown mode searches this machine).
struct ping_lan_plan {
    bool sends;       // false: the search is off and nothing is sent
    uint32_t target;  // IPv4, host order
    bool broadcast;   // the search's socket may broadcast
};
ping_lan_plan ping_lan_plan_for(int lan_search);
// A non-blocking UDP socket for the plan, allowed to broadcast only when the plan
// broadcasts; -1 when none can be made.
int ping_lan_socket(const ping_lan_plan& plan);
// Results since the last call, in arrival order.
std::vector<ping_result> ping_take_results();
// Ends both workers and waits for them (at exit, and between tests).
void ping_stop();

// Host and port of a cwp:// identifier; false for another form. A numeric host without
// a dot is the IPv4 address lowest byte first ("cwp://16777343" is 127.0.0.1).
bool ping_split_identifier(const char* identifier, std::string* host, uint16_t* port);
