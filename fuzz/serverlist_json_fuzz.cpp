// Feeds arbitrary bytes to the server browser's JSON readers (list, news and LAN reply) and
// checks that every text stays inside its field and the entries sort under every order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log.h"
#include "serverlist.h"

namespace {
// A field with no terminator makes strnlen return its full size, so equality means the text ran
// off the end. The mode is held to a tighter limit of 7 characters.
void check(const ServerEntry& e) {
    if (strnlen(e.name, sizeof e.name) == sizeof e.name || strnlen(e.map, sizeof e.map) == sizeof e.map ||
        strnlen(e.mode, sizeof e.mode) > 7 || strnlen(e.identifier, sizeof e.identifier) == sizeof e.identifier ||
        strnlen(e.country, sizeof e.country) == sizeof e.country)
        abort();
    const int icon = serverlist_flag_icon(e.country);
    // The accepted icon range is 63 to 314 inclusive.
    if (icon < 63 || icon > 64 + 250) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_set_level(LOG_FATAL);
    const char* text = reinterpret_cast<const char*>(data);
    std::vector<ServerEntry> list;
    int total = 0;
    // The same raw bytes go to each of the three parsers. They carry no terminator, so the size is
    // passed along, and a refusal skips only that parser's checks.
    if (serverlist_parse(text, size, &list, &total)) {
        for (const ServerEntry& e : list) check(e);
        for (serverlist_order o : {SERVERLIST_DEFAULT, SERVERLIST_PLAYERS, SERVERLIST_NAME, SERVERLIST_MAP,
                                   SERVERLIST_MODE, SERVERLIST_PING})
            serverlist_sort(&list, o);
        // front and back exist only in a non-empty list, which an accepted input need not give.
        if (!list.empty()) serverlist_matches(list[0], list.back().name);
    }
    std::vector<NewsEntry> news;
    if (serverlist_parse_news(text, size, &news)) {
        if (news.size() > size_t(SERVERLIST_MAX_NEWS)) abort();
        for (const NewsEntry& n : news)
            if (strnlen(n.caption, sizeof n.caption) == sizeof n.caption || strnlen(n.url, sizeof n.url) == sizeof n.url) abort();
    }
    ServerEntry lan;
    if (serverlist_parse_lan(text, size, &lan)) {
        check(lan);
        // strcmp is non-zero unless the country is exactly LAN.
        if (strcmp(lan.country, "LAN")) abort();
    }
    return 0;
}
