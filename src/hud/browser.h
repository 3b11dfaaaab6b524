// The server browser, the first screen: tabs, the typed address with Join and Refresh,
// the servers with their columns, sort orders and filter, the notice of a join in progress
// and of the last disconnection. Main thread only (the list is the screen's own; nothing else touches it).
#pragma once
#include <vector>

#include "serverlist.h"

struct gui_context;
struct Texture;

struct BrowserNews {
    NewsEntry entry;
    Texture* picture = nullptr;  // null when the tile has none
};

struct BrowserState {
    std::vector<BrowserNews> news;
    bool news_loaded = false;  // fetched once per run unless the fetch fails
    std::vector<ServerEntry> entries;
    int total_players = 0;
    char address[128] = {};  // also the filter of the list
    // Why the list is empty when nothing can fill it (shown instead of "Fetching servers...").
    char empty_reason[96] = {};
    bool update_available = false;  // the version endpoint named another version
};
extern BrowserState browser;

void browser_enter();
void browser_draw_ui(gui_context* gui, float scale_x, float scale_y);
Texture* browser_icon_texture(int icon_id, bool* square);
// The screen's keys: Escape cancels a join in progress, as its notice's Cancel does.
void browser_on_key(int key_id, int action, int ctrl, int raw_key);

// Opens a web link with the system's opener (xdg-open) as one argument, never through a
// shell; only http:// and https:// links. False when refused or the opener did not start.
bool browser_open_link(const char* url);
// The program that opens links (tests put a harmless one here).
extern const char* browser_link_opener;

// Joins what the player chose: a typed address may name a local map file (opened without a
// server); anything else must be a cwp:// address, to which a connection attempt starts
// (the screen shows its progress with a Cancel button, and the reason when it fails).
// from_network: the address came from a list row or a news tile, which may only name a
// server. False when nothing was opened or started.
bool browser_join(const char* address, const char* name, bool from_network);
