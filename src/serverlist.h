// The server browser's data: the entries of the public list and of the LAN, read from
// untrusted JSON (non-throwing parse; every text cut to its field, wrong types read as
// empty or 0), the sort orders and the typed filter. Plain functions on plain records, no
// locks: the screen owns the list and guards it where threads reach it.
#pragma once
#include <string>
#include <vector>

struct ServerEntry {
    int players_current = 0;  // -1 shows as "-"
    int players_max = 0;
    char name[32] = {};
    char map[21] = {};
    char mode[11] = {};  // up to 7 characters used
    int ping = -1;       // milliseconds; -1 while not measured
    char identifier[32] = {};  // "cwp://host[:port]"
    char country[4] = {};      // two letters, or "LAN"
};

enum serverlist_order { SERVERLIST_DEFAULT, SERVERLIST_PLAYERS, SERVERLIST_NAME, SERVERLIST_MAP, SERVERLIST_MODE, SERVERLIST_PING };

// Larger bodies are refused before parsing (a list of thousands of servers stays far below).
constexpr size_t SERVERLIST_MAX_BODY = size_t(4) << 20;

// Reads a list body: the root must be an array of objects (a leading UTF-8 byte order
// mark is skipped). False (logged at WARN) for anything else, leaving *out untouched;
// elements that are not objects are skipped. *total_players: sum of players_current.
bool serverlist_parse(const char* body, size_t size, std::vector<ServerEntry>* out, int* total_players);
// Reads a LAN reply: a JSON object with name, game_mode, map, players_current and
// players_max; false when it is not one.
bool serverlist_parse_lan(const char* body, size_t size, ServerEntry* out);

// One news tile as the feed describes it; the picture stays PNG bytes until the screen
// makes a texture of it (through the texture module's size limits).
struct NewsEntry {
    char caption[65] = {};
    char url[129] = {};  // a cwp:// address or a web link
    float tilesize = 0;
    int color = 0;       // 0xBBGGRR
    std::string png;     // decoded "image"; empty when absent or not Base64
};
constexpr int SERVERLIST_MAX_NEWS = 31;  // icon ids 32 + n stop short of the flags at 63

// Reads a news body (root array of objects), at most SERVERLIST_MAX_NEWS tiles; false for
// anything else.
bool serverlist_parse_news(const char* body, size_t size, std::vector<NewsEntry>* out);
// Standard Base64 (padding optional, no other characters); false on anything else.
bool serverlist_base64(const std::string& text, std::string* out);

// Sorts by one of the orders: default = LAN first, more players, smaller ping (-1 first),
// name in byte order; Players = more first; Name / Map / Mode ascending; Ping smaller first.
void serverlist_sort(std::vector<ServerEntry>* list, serverlist_order order);
// Whether the typed text appears in the name, identifier (also as it reads), map or mode
// (empty: every entry).
bool serverlist_matches(const ServerEntry& e, const char* filter);
// An address as a player reads it: a host given as one number (the IPv4 address lowest byte
// first, as LAN replies and some lists give it) becomes the dotted address, "cwp://N:port"
// -> "cwp://a.b.c.d:port" (at most 5 characters longer); any other text is copied as it is.
// Always terminated, cut to size. SERVERLIST_ADDRESS_MAX holds any identifier's.
constexpr size_t SERVERLIST_ADDRESS_MAX = sizeof(ServerEntry::identifier) + 8;
void serverlist_readable_address(const char* identifier, char* out, size_t size);
// Whether an address from the network (a list row, a news tile) may be joined: only a
// cwp:// address, never a local file.
bool serverlist_is_server_address(const char* address);
// The flag icon of a country code: 64 + its index in the country table, or 63 if unknown.
int serverlist_flag_icon(const char* country);
