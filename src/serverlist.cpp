/*
 * Turns downloaded JSON into server and news records, then orders, filters and labels them for
 * display. The three parsers share one path: parse_body yields a JSON value, the root type is
 * checked, and copy_text and number move members into fixed-size fields. Results are built in
 * locals and handed over at the end, so a refused body leaves the caller's output as it was. The
 * country text "LAN" links the parts: the LAN parser writes it, the default sort puts it first,
 * and the flag lookup finds it in the country table. No mutable state is kept between calls.
 */
#include "serverlist.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "log.h"

using json = nlohmann::json;

namespace {

// Must stay in strcmp order, because serverlist_flag_icon searches it by halves; "LAN" therefore
// stands between "LA" and "LB". The position is also the icon number, so inserting or removing a
// code shifts the icon of every later one.
const char* const COUNTRIES[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA",
    "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV", "BW", "BY",
    "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS", "CU", "CV", "CX",
    "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK",
    "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR",
    "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR",
    "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA",
    "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH",
    "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC",
    "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL",
    "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD", "SE",
    "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG",
    "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY",
    "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW"};
constexpr int COUNTRY_COUNT = sizeof COUNTRIES / sizeof COUNTRIES[0];
static_assert(COUNTRY_COUNT == 251);

// Failure is reported as a discarded value, which is neither array nor object, so the callers'
// root type check also covers a null body, an oversized one and a syntax error.
json parse_body(const char* body, size_t size) {
    if (!body || size > SERVERLIST_MAX_BODY) return json(json::value_t::discarded);
    if (size >= 3 && !memcmp(body, "\xEF\xBB\xBF", 3)) body += 3, size -= 3;
    return json::parse(body, body + size, nullptr, false);
}

// Absent or non-string members give empty text; longer texts are cut to the field.
template <size_t N>
void copy_text(char (&field)[N], const json& object, const char* key, size_t used = N - 1) {
    field[0] = 0;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return;
    const std::string& s = it->get_ref<const std::string&>();
    // The last bound leaves room for the terminator even if a caller passes a larger limit;
    // game_mode passes 7, so a longer mode is cut there although its field has space.
    const size_t n = std::min({s.size(), used, N - 1});
    memcpy(field, s.data(), n);
    field[n] = 0;
}

// Absent or non-numeric members give 0; numbers are clamped to the int range.
int number(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return 0;
    const double d = it->get<double>();
    if (!(d == d)) return 0;
    // Clamping has to come before the cast, since converting a double outside the int range is
    // undefined. Fractions are cut towards zero: 3.7 gives 3.
    return int(std::clamp(d, double(INT_MIN), double(INT_MAX)));
}

// Fills what list entries and LAN replies have in common; identifier and country are left to the
// caller.
void read_common(const json& o, ServerEntry* e) {
    e->players_current = number(o, "players_current");
    e->players_max = number(o, "players_max");
    copy_text(e->name, o, "name");
    copy_text(e->map, o, "map");
    copy_text(e->mode, o, "game_mode", 7);
    e->ping = -1;
}

bool is_lan(const ServerEntry& e) { return !strcmp(e.country, "LAN"); }

}  // namespace

bool serverlist_parse(const char* body, size_t size, std::vector<ServerEntry>* out, int* total_players) {
    const json root = parse_body(body, size);
    if (!root.is_array()) {
        log_warn("Server list is not a JSON array (%zu bytes)", size);
        return false;
    }
    std::vector<ServerEntry> list;
    // Summed in a wider type because each count may be as large as INT_MAX: two servers claiming
    // 2000000000 players give 4000000000, which is clamped to 2147483647 at the end.
    long long total = 0;
    for (const json& o : root) {
        if (!o.is_object()) continue;
        ServerEntry e;
        read_common(o, &e);
        copy_text(e.identifier, o, "identifier");
        copy_text(e.country, o, "country");
        total += e.players_current;
        list.push_back(e);
    }
    *out = std::move(list);
    *total_players = int(std::clamp(total, (long long)INT_MIN, (long long)INT_MAX));
    return true;
}

// The reply's own address is not read, so *out is overwritten with an empty identifier and the
// caller has to fill it in afterwards.
bool serverlist_parse_lan(const char* body, size_t size, ServerEntry* out) {
    const json root = parse_body(body, size);
    if (!root.is_object()) return false;
    ServerEntry e;
    read_common(root, &e);
    strcpy(e.country, "LAN");
    *out = e;
    return true;
}

bool serverlist_base64(const std::string& text, std::string* out) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    // At most two trailing '=' are dropped; a third, or one in the middle, reaches the loop and is
    // refused. Their number is not compared with the text length.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) end--;
    for (size_t i = 0; i < end; i++) {
        const char c = text[i];
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else return false;
        // Four characters of 6 bits make three bytes: "TWFu" gives 19, 22, 5, 46, together
        // 0x4D616E, which is "Man".
        bits = bits << 6 | uint32_t(v);
        if (++count == 4) {
            bytes.push_back(char(bits >> 16));
            bytes.push_back(char(bits >> 8));
            bytes.push_back(char(bits));
            bits = 0;
            count = 0;
        }
    }
    // One leftover character carries only 6 bits, too few for a byte. Two carry 12 and three carry
    // 18, so the lowest 4 or 2 bits are shifted out unchecked: "TQ" gives 1232, and 1232 >> 4 is
    // 77, "M".
    if (count == 1) return false;
    if (count == 2) bytes.push_back(char(bits >> 4));
    if (count == 3) {
        bytes.push_back(char(bits >> 10));
        bytes.push_back(char(bits >> 2));
    }
    *out = std::move(bytes);
    return true;
}

bool serverlist_parse_news(const char* body, size_t size, std::vector<NewsEntry>* out) {
    const json root = parse_body(body, size);
    if (!root.is_array()) {
        log_warn("News is not a JSON array (%zu bytes)", size);
        return false;
    }
    std::vector<NewsEntry> news;
    for (const json& o : root) {
        // Counts the tiles kept, so skipped elements do not use up the limit.
        if (int(news.size()) == SERVERLIST_MAX_NEWS) break;
        if (!o.is_object()) continue;
        NewsEntry n;
        copy_text(n.caption, o, "caption");
        copy_text(n.url, o, "url");
        auto t = o.find("tilesize");
        if (t != o.end() && t->is_number()) n.tilesize = std::clamp(t->get<float>(), 0.0f, 16.0f);
        n.color = number(o, "color");
        auto image = o.find("image");
        // A picture that fails to decode costs only the picture; the tile stays with its caption
        // and link.
        if (image != o.end() && image->is_string() && !serverlist_base64(image->get_ref<const std::string&>(), &n.png)) {
            log_warn("News picture of '%s' is not Base64", n.caption);
            n.png.clear();
        }
        news.push_back(std::move(n));
    }
    *out = std::move(news);
    return true;
}

void serverlist_sort(std::vector<ServerEntry>* list, serverlist_order order) {
    // The stable sort keeps equal entries in their earlier order, so sorting by name and then by
    // players leaves equal counts in name order. Each comparison has to be strict, false for equal
    // entries, as the standard sort requires.
    auto by = [&](auto less) { std::stable_sort(list->begin(), list->end(), less); };
    switch (order) {
        case SERVERLIST_DEFAULT:
            by([](const ServerEntry& a, const ServerEntry& b) {
                if (is_lan(a) != is_lan(b)) return is_lan(a);
                if (a.players_current != b.players_current) return a.players_current > b.players_current;
                if (a.ping != b.ping) return a.ping < b.ping;
                return strcmp(a.name, b.name) < 0;
            });
            break;
        case SERVERLIST_PLAYERS:
            by([](const ServerEntry& a, const ServerEntry& b) { return a.players_current > b.players_current; });
            break;
        case SERVERLIST_NAME: by([](const ServerEntry& a, const ServerEntry& b) { return strcmp(a.name, b.name) < 0; }); break;
        case SERVERLIST_MAP: by([](const ServerEntry& a, const ServerEntry& b) { return strcmp(a.map, b.map) < 0; }); break;
        case SERVERLIST_MODE: by([](const ServerEntry& a, const ServerEntry& b) { return strcmp(a.mode, b.mode) < 0; }); break;
        // Unmeasured entries hold -1 and so come before every measured one.
        case SERVERLIST_PING: by([](const ServerEntry& a, const ServerEntry& b) { return a.ping < b.ping; }); break;
    }
}

// The match is case-sensitive and looks in one field at a time. Both forms of the address are
// tried, so typing either the number or the dotted form finds the server.
bool serverlist_matches(const ServerEntry& e, const char* filter) {
    if (!filter || !filter[0]) return true;
    char address[SERVERLIST_ADDRESS_MAX];
    serverlist_readable_address(e.identifier, address, sizeof address);
    for (const char* field : std::initializer_list<const char*>{e.name, e.identifier, address, e.map, e.mode})
        if (strstr(field, filter)) return true;
    return false;
}

void serverlist_readable_address(const char* identifier, char* out, size_t size) {
    if (!size) return;
    // The plain copy is made first, so each early return below leaves a finished result. The
    // identifier is read again afterwards, so out must not overlap it.
    snprintf(out, size, "%s", identifier ? identifier : "");
    const char* host = identifier ? strstr(identifier, "cwp://") : nullptr;
    if (!host) return;
    host += 6;
    const size_t digits = strspn(host, "0123456789");
    // A dotted host stops the digit run at its first '.', and a name has no digits or goes on with
    // other characters, so both keep the plain copy. Ten digits are enough for 4294967295 and
    // cannot overflow strtoull.
    if (digits == 0 || digits > 10 || (host[digits] && host[digits] != ':')) return;
    const unsigned long long v = strtoull(host, nullptr, 10);
    if (v > 0xFFFFFFFFull) return;
    // The number holds the address lowest byte first.
    snprintf(out, size, "%.*scwp://%llu.%llu.%llu.%llu%s", int(host - 6 - identifier), identifier, v & 255,
             v >> 8 & 255, v >> 16 & 255, v >> 24, host + digits);
}

// The scheme must open the text, whereas serverlist_readable_address finds it at any position.
bool serverlist_is_server_address(const char* address) { return address && !strncmp(address, "cwp://", 6); }

int serverlist_flag_icon(const char* country) {
    auto less = [](const char* a, const char* b) { return strcmp(a, b) < 0; };
    const char* const* end = COUNTRIES + COUNTRY_COUNT;
    const char* const* it = std::lower_bound(COUNTRIES, end, country, less);
    // The search gives the first code not below the wanted one, which may be the end or merely a
    // neighbour, so equality is tested too. "AE" at index 1 gives 65; an empty or lower-case code
    // gives 63.
    if (it == end || strcmp(*it, country)) return 63;
    return 64 + int(it - COUNTRIES);
}
