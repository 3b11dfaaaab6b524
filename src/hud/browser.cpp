/*
 * Runs the screen where a player picks a server. browser_enter resets the shared browser state and
 * starts the HTTP requests for the server list, the version and the news; browser_draw_ui then
 * builds the widgets from that state each frame. Only after the widgets does it poll the requests
 * and take the ping workers' results, so no answer replaces a vector while it is being drawn.
 * Rows, server tiles and the typed address lead to browser_join, which tells local maps from
 * server addresses, while other tile links go to browser_open_link. browser_enter has to come
 * first, since nothing else here starts the version and news requests.
 */
#include "hud/browser.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "clock.h"
#include "config.h"
#include "file.h"
#include "hud/chat.h"
#include "hud/gui.h"
#include "hud/controls.h"
#include "hud/hud.h"
#include "hud/offline.h"
#include "hud/settings.h"
#include "http.h"
#include "log.h"
#include "network/network.h"
#include "ping.h"
#include "texture.h"
#include "version.h"
#include "window.h"

BrowserState browser;
const char* browser_link_opener = "xdg-open";

// POSIX leaves this declaration to the program; browser_open_link passes it on so that the opener
// inherits the game's environment.
extern char** environ;

namespace {

bool cancel_join = false;  // Cancel clicked this frame: the join is dropped once it is drawn

// A failed list fetch is tried again after this long; the list and the typed text stay.
constexpr float LIST_RETRY_SECONDS = 5;
constexpr size_t VERSION_MAX_BODY = 4096;
// 31 tiles with their Base64 pictures.
constexpr size_t NEWS_MAX_BODY = size_t(8) << 20;

// The work in flight between frames. A null pointer means no such request is running; each poll
// function frees its request and nulls the slot once it has ended, which is also what lets Refresh
// work again.
struct Requests {
    http_request* list = nullptr;
    http_request* version = nullptr;
    http_request* news = nullptr;
    float list_retry_at = -1;  // clock time of the next try after a failure; -1: none due
    bool discover = false;     // LAN discovery is due with the next frame
};
Requests requests;

// Each slot owns at most one request: whatever it still holds is freed before the new one starts,
// so entering the screen again drops an unfinished fetch. The slot ends up null when http_start
// refuses the URL, and the poll functions then skip it.
void start_request(http_request** slot, const char* base, const char* path, size_t max_body) {
    http_free(*slot);
    std::string url = std::string(base) + path;
    *slot = http_start(url.c_str(), max_body);
}

void start_list_fetch() {
    start_request(&requests.list, settings.list_endpoint, "/serverlist.json", SERVERLIST_MAX_BODY);
    // Clears the due time, or poll_list would start another fetch as soon as this one had ended.
    requests.list_retry_at = -1;
    if (!requests.list) {
        // With no request and no retry time, poll_list stays idle, so this reason stands until the
        // screen is entered again. The cut at 40 characters keeps the whole sentence within the 96
        // bytes: 24 + 40 + 23 and the terminator make 88.
        snprintf(browser.empty_reason, sizeof browser.empty_reason,
                 "No public server list: '%.40s' is no http(s) address", settings.list_endpoint);
    }
}

// One step of the list's cycle per frame: wait for a due retry, or advance the request and, once
// it ends, take the answer or plan the next try. Only a failed request sets a retry time; an
// answer that arrives but does not parse keeps the entries as they were and is not asked for
// again.
void poll_list() {
    if (!requests.list) {
        if (requests.list_retry_at >= 0 && clock_now() >= requests.list_retry_at) start_list_fetch();
        return;
    }
    const http_state state = http_poll(requests.list);
    if (state == HTTP_RUNNING) return;
    if (state == HTTP_DONE) {
        const std::string& body = http_body(requests.list);
        std::vector<ServerEntry> list;
        int total = 0;
        // Parsing goes into locals, so an unreadable answer cannot leave the shown list half
        // replaced.
        if (serverlist_parse(body.data(), body.size(), &list, &total)) {
            browser.entries = std::move(list);
            browser.total_players = total;
            serverlist_sort(&browser.entries, SERVERLIST_DEFAULT);
            browser.empty_reason[0] = 0;
            std::vector<std::string> identifiers;
            for (const ServerEntry& e : browser.entries) identifiers.push_back(e.identifier);
            ping_submit(identifiers);
            requests.discover = true;  // the new list dropped what the LAN said before
            if (browser.entries.empty())
                snprintf(browser.empty_reason, sizeof browser.empty_reason, "The public list has no servers");
        } else {
            snprintf(browser.empty_reason, sizeof browser.empty_reason, "The public server list could not be read");
        }
        // body refers to the request's own string, so the request may go only after the last use
        // of it.
        http_free(requests.list);
        requests.list = nullptr;
        return;
    }
    log_warn("Server list from %s failed: %s", settings.list_endpoint, http_error(requests.list));
    // The reason is read from the request before it is freed below. Its cut at 48 characters lets
    // the text fit with ", retrying" intact: 32 + 48 + 11 and the terminator make 92 of 96 bytes.
    snprintf(browser.empty_reason, sizeof browser.empty_reason, "Public server list unreachable (%.48s), retrying",
             http_error(requests.list));
    http_free(requests.list);
    requests.list = nullptr;
    requests.list_retry_at = clock_now() + LIST_RETRY_SECONDS;
}

// Pings and LAN servers the workers found since the last frame.
void take_worker_results() {
    // poll_list runs just before this in the frame, so a list that has just replaced the LAN rows
    // gets its new search at once.
    if (requests.discover) {
        ping_discover(settings.lan_search);
        requests.discover = false;
    }
    bool changed = false;
    for (const ping_result& r : ping_take_results()) {
        ServerEntry* known = nullptr;
        for (ServerEntry& e : browser.entries)
            if (!strcmp(e.identifier, r.entry.identifier)) known = &e;
        // A LAN answer only adds a server the list does not have, and an ordinary answer only
        // updates the ping of one it has; the other two cases change nothing. So a server that is
        // both public and on the LAN keeps one row, and a late ping for a row that is gone is
        // dropped. The push_back may move the vector, which is harmless because known is null in
        // that branch.
        if (r.lan && !known) {
            browser.entries.push_back(r.entry);
            // An unknown player count is negative and adds nothing to the total.
            browser.total_players += std::max(r.entry.players_current, 0);
        } else if (!r.lan && known) {
            known->ping = r.entry.ping;
        }
        changed = true;
    }
    if (changed) serverlist_sort(&browser.entries, SERVERLIST_DEFAULT);
}

// The news list owns its textures: the GPU texture is deleted first, then the Texture object
// holding its id.
void clear_news() {
    for (BrowserNews& n : browser.news) {
        if (n.picture) texture_delete(n.picture);
        delete n.picture;
    }
    browser.news.clear();
}

// Tiles are replaced only by an answer that parsed. After any other outcome the old ones stay and
// news_loaded is not set, so an unloaded list is asked for again at the next browser_enter.
void poll_news() {
    if (!requests.news) return;
    const http_state state = http_poll(requests.news);
    if (state == HTTP_RUNNING) return;
    std::vector<NewsEntry> items;
    const std::string& body = http_body(requests.news);
    if (state == HTTP_DONE && serverlist_parse_news(body.data(), body.size(), &items)) {
        clear_news();
        for (NewsEntry& e : items) {
            BrowserNews n;
            if (!e.png.empty()) {
                auto* t = new Texture{};
                // A picture that does not decode costs only the picture: the tile keeps its
                // caption and link with a null texture.
                if (texture_load_memory(t, e.png.data(), e.png.size())) {
                    texture_filter_linear(t->id);
                    n.picture = t;
                } else {
                    delete t;
                }
            }
            // The encoded bytes have served once the texture exists; without them, the copy
            // draw_news makes of a clicked entry stays small.
            e.png.clear();
            n.entry = std::move(e);
            browser.news.push_back(std::move(n));
        }
        browser.news_loaded = true;
    }
    http_free(requests.news);
    requests.news = nullptr;
}

void draw_news(gui_context* gui) {
    if (!browser.news_loaded || !settings.show_news || browser.news.empty()) return;
    const float panel_h = 0.3f * float(settings.yres);
    ImGui::BeginChild("News", ImVec2(0, panel_h), false, ImGuiWindowFlags_HorizontalScrollbar);
    // The picture gets what the panel leaves after about four text lines for the caption and
    // scrollbar. With yres 600 and a 16 pixel line that is 180 - 66 = 114 pixels, and a tilesize
    // of 2 makes the tile 228 wide. The floor of 1 keeps the size positive in a tiny window.
    const float h = std::max(1.0f, panel_h - 4.125f * ImGui::GetTextLineHeight());
    for (size_t i = 0; i < browser.news.size(); i++) {
        const BrowserNews& n = browser.news[i];
        const float w = std::max(1.0f, h * n.entry.tilesize);
        ImGui::BeginGroup();
        char id[32];
        snprintf(id, sizeof id, "news%zu", i);
        // The icon number carries the tile's index, which browser_icon_texture turns back into the
        // picture, so both must use the same order of browser.news.
        const bool clicked = gui_icon_button(gui, id, GUI_ICON_NEWS + int(i), w, h);
        // Red sits in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
        const int c = n.entry.color;
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF, 255));
        ImGui::TextUnformatted(n.entry.caption);
        ImGui::PopStyleColor();
        ImGui::EndGroup();
        ImGui::SameLine();
        if (!clicked) continue;
        const NewsEntry chosen = n.entry;  // joining may replace the news
        if (serverlist_is_server_address(chosen.url))
            browser_join(chosen.url, chosen.caption, true);
        else
            browser_open_link(chosen.url);
        // Leaves the loop without touching n again, yet still reaches EndChild, which must match
        // BeginChild.
        break;
    }
    ImGui::EndChild();
}

void poll_version() {
    if (!requests.version) return;
    const http_state state = http_poll(requests.version);
    if (state == HTTP_RUNNING) return;
    if (state == HTTP_DONE) {
        const std::string& body = http_body(requests.version);
        log_info("newest game version: %.32s", body.c_str());
        log_info("current game version: %s", CLIENT_VERSION);
        // Any difference counts, not just a higher number: the whole body has to equal
        // CLIENT_VERSION byte for byte. A failed request leaves the flag as it was.
        browser.update_available = body != CLIENT_VERSION;
    }
    http_free(requests.version);
    requests.version = nullptr;
}

ImVec2 text_size(const char* text) { return ImGui::CalcTextSize(text); }

void draw_address_row() {
    const float join_w = 2 * text_size("Join").x, refresh_w = 1.6f * text_size("Refresh").x;
    const float offline_w = 1.2f * text_size("Play offline").x;
    const ImGuiStyle& style = ImGui::GetStyle();
    // The field takes what the three buttons and the three gaps between the four widgets leave
    // over.
    const float field_w =
        ImGui::GetContentRegionAvail().x - join_w - refresh_w - offline_w - 3 * style.ItemSpacing.x;
    // ImGui reads a zero or negative width as a request for its own layout, so a narrow window
    // falls back to 1 pixel.
    ImGui::SetNextItemWidth(field_w > 1 ? field_w : 1);
    const bool entered = ImGui::InputText("##address", browser.address, sizeof browser.address,
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine();
    const float h = ImGui::GetFrameHeight();
    const bool join = ImGui::Button("Join", ImVec2(join_w, h));
    ImGui::SameLine();
    const bool refresh = ImGui::Button("Refresh", ImVec2(refresh_w, h));
    ImGui::SameLine();
    offline_button(offline_w);
    if (entered || join) browser_join(browser.address, nullptr, false);
    // Refresh re-enters the whole screen, which also empties the typed address; it is ignored
    // while a list fetch is still running.
    if (refresh && !requests.list) browser_enter();
}

ImU32 grey(int b) { return IM_COL32(b, b, b, 255); }
// A note beside the list: readable on the panel, quieter than the rows.
const ImU32 BROWSER_NOTE_GREY = grey(170);

// Green up to 109 ms, yellow from 110 to 199, red from 200; b is the brightness, lower for rows
// that are dimmed.
ImU32 ping_colour(int ping, int b) {
    if (ping < 110) return IM_COL32(0, b, 0, 255);
    if (ping >= 200) return IM_COL32(b, 0, 0, 255);
    return IM_COL32(b, b, 0, 255);
}

// A frameless cell of a row: clicking it chooses the row.
bool cell(const char* text, float width, ImU32 colour, bool centred) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(centred ? 0.5f : 0.0f, 0.5f));
    const bool clicked = ImGui::Button(text, ImVec2(width > 1 ? width : 1, 0));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    // Each cell leaves the cursor on its own line for the next one, so the caller has to end the
    // row with NewLine.
    ImGui::SameLine();
    return clicked;
}

// Under the list: where the LAN search looks, so that a player knows what goes out.
void draw_lan_search_line() {
    char line[64];
    snprintf(line, sizeof line, "LAN search: %s", config_lan_search_text(settings.lan_search));
    ImGui::PushStyleColor(ImGuiCol_Text, BROWSER_NOTE_GREY);
    ImGui::TextUnformatted(line);
    ImGui::PopStyleColor();
}

void draw_servers(gui_context* gui) {
    // The list leaves one line below it for the LAN search.
    ImGui::BeginChild("Servers", ImVec2(0, -ImGui::GetTextLineHeightWithSpacing()), false);
    const float l = ImGui::GetContentRegionAvail().x;
    // The first four columns take 87.5 percent of the width, and Ping gets the rest minus the four
    // gaps. At 1000 pixels with a spacing of 8 they are 120, 418, 220, 117 and 125 - 32 = 93.
    const float widths[5] = {0.12f * l, 0.418f * l, 0.22f * l, 0.117f * l,
                             l - (0.12f + 0.418f + 0.22f + 0.117f) * l - 4 * ImGui::GetStyle().ItemSpacing.x};
    const char* headers[5] = {"Players", "Name", "Map", "Mode", "Ping"};
    const serverlist_order orders[5] = {SERVERLIST_PLAYERS, SERVERLIST_NAME, SERVERLIST_MAP, SERVERLIST_MODE,
                                        SERVERLIST_PING};
    for (int i = 0; i < 5; i++) {
        // Sorting happens before the rows are walked, so the new order shows in the same frame and
        // no reference into the vector is held meanwhile.
        if (ImGui::Button(headers[i], ImVec2(widths[i] > 1 ? widths[i] : 1, 0))) serverlist_sort(&browser.entries, orders[i]);
        if (i < 4) ImGui::SameLine();
    }
    if (browser.entries.empty()) {
        const char* text = browser.empty_reason[0] ? browser.empty_reason : "Fetching servers...";
        ImGui::SetCursorPosX((l - text_size(text).x) / 2);
        ImGui::TextUnformatted(text);
        ImGui::EndChild();
        return;
    }
    // Makes the cells' button background transparent. It is pushed after the header row, which
    // keeps its frames, and after the early return above, which therefore has nothing to pop.
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    const float flag_w = ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().FramePadding.x;
    for (const ServerEntry& e : browser.entries) {
        if (!serverlist_matches(e, browser.address)) continue;
        ImGui::PushID(e.identifier);
        // And its place: a list may repeat an identifier or leave it and the name empty.
        ImGui::PushID(int(&e - browser.entries.data()));
        // Servers that can be joined and have company are bright; empty, full and unknown ones are
        // dimmed. 5/32 is drawn at 230, while 0/32 and 32/32 are drawn at 115.
        const bool lively = e.players_current > 0 && e.players_current < e.players_max;
        const int b = lively ? 230 : 115;
        char players[32], ping[16];
        if (e.players_current < 0)
            snprintf(players, sizeof players, "-");
        else
            snprintf(players, sizeof players, "%i/%i", e.players_current, e.players_max);
        if (e.ping < 0)
            snprintf(ping, sizeof ping, "?");
        else
            snprintf(ping, sizeof ping, "%ims", e.ping);
        // The top left corner has to be taken before the first cell moves the cursor; the bottom
        // edge comes from the last cell, and together they span the row for the tooltip.
        const ImVec2 row_min = ImGui::GetCursorScreenPos();
        // The clicks are gathered with |= rather than ||, which would skip drawing the remaining
        // cells after a hit.
        bool chosen = cell(players, widths[0], grey(b), true);
        chosen |= gui_icon_button(gui, "flag", serverlist_flag_icon(e.country), flag_w, ImGui::GetFrameHeight());
        ImGui::SameLine();
        chosen |= cell(e.name, widths[1] - flag_w - 2 * ImGui::GetStyle().ItemSpacing.x, grey(b), false);
        chosen |= cell(e.map, widths[2], grey(b), false);
        chosen |= cell(e.mode, widths[3], grey(b), true);
        chosen |= cell(ping, widths[4], ping_colour(e.ping, lively ? 255 : 127), true);
        // Pointing at a row tells where it joins (not through a dialog over it, nor while joining).
        if (!network_connect_busy() && ImGui::IsWindowHovered() &&
            ImGui::IsMouseHoveringRect(row_min, ImVec2(row_min.x + l, ImGui::GetItemRectMax().y))) {
            char address[SERVERLIST_ADDRESS_MAX];
            serverlist_readable_address(e.identifier, address, sizeof address);
            ImGui::SetTooltip("%s", address);
        }
        ImGui::NewLine();
        ImGui::PopID();
        ImGui::PopID();
        if (chosen) {
            // Joining replaces the list; nothing more of it is drawn this frame.
            const ServerEntry row = e;
            ImGui::PopStyleColor();
            ImGui::EndChild();
            browser_join(row.identifier, row.name, true);
            return;
        }
    }
    ImGui::PopStyleColor();
    ImGui::EndChild();
}

// A fixed dialog centred across the window, w x h at top y (800 x 600 units), above the rest.
void begin_dialog(const char* title, float w, float h, float y, float scale_y) {
    // Both sizes scale by scale_y, so the dialog keeps its shape on wide windows while its centre
    // follows the real width. A width of 300 at scale 1.8 in a 1920 pixel window gives 540 pixels,
    // starting at (1920 - 540) / 2 = 690. The caller closes it with ImGui::End.
    ImGui::SetNextWindowPos(ImVec2((float(settings.xres) - w * scale_y) / 2, y * scale_y));
    ImGui::SetNextWindowSize(ImVec2(w * scale_y, h * scale_y));
    // Asked for every frame, so that a click on the screen behind cannot raise it over the dialog.
    ImGui::SetNextWindowFocus();
    ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
}

// While a join runs (the rest of the screen waits behind it): where to, how far, and Cancel.
void draw_connecting(float scale_y) {
    const NetworkConnectStatus& c = network_connect_status();
    begin_dialog("Connecting…", 300, 100, 250, scale_y);
    char address[sizeof c.address + 8];  // a dotted address is at most 5 characters longer
    serverlist_readable_address(c.address, address, sizeof address);
    ImGui::TextUnformatted(address);
    if (c.state == NETWORK_CONNECT_RESOLVING)
        ImGui::TextUnformatted("Looking up the host name");
    else if (c.state == NETWORK_CONNECT_ATTEMPTING)
        ImGui::Text("Trying protocol %d", c.protocol);
    else
        ImGui::TextUnformatted("Joining the game");
    if (ImGui::Button("Cancel")) cancel_join = true;
    ImGui::End();
}

// Shows the chat's centre message, which also carries network messages while no connection stands,
// until its display time runs out.
void draw_disconnect_notice(float scale_y) {
    if (!chat_centre.text[0] || clock_now() >= chat_centre.until) return;
    begin_dialog("Disconnected from server", 300, 100, 250, scale_y);
    ImGui::TextUnformatted("Reason:");
    ImGui::TextUnformatted(chat_centre.text);
    ImGui::End();
}

void draw_update_dialog(float scale_y) {
    if (!browser.update_available) return;
    begin_dialog("NEW CLIENT VERSION AVAILABLE!", 350, 200, 200, scale_y);
    ImGui::TextWrapped("Your game is outdated and should be updated immediately.");
    ImGui::NewLine();
    ImGui::TextWrapped("Get the newest version from the project's website.");
    if (ImGui::Button("Go to website")) browser_open_link(settings.website);
    ImGui::SameLine();
    // Closing lasts until the next browser_enter, whose version request may raise the flag again.
    if (ImGui::Button("Close")) browser.update_available = false;
    ImGui::End();
}

}  // namespace

void browser_enter() {
    // A join in progress (from the command line, say) goes on behind its notice.
    if (network_is_connected() && !network_connect_busy()) network_disconnect();
    offline_browser_entered();
    window_set_title(CLIENT_TITLE);
    if (window.handle) glfwSetInputMode(window.handle, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    browser.entries.clear();
    browser.total_players = 0;
    browser.address[0] = 0;
    // Has to be cleared before start_list_fetch, which may write a new reason straight away.
    browser.empty_reason[0] = 0;
    browser.update_available = false;
    // Called only to empty the queue: a LAN answer left in it would otherwise be added to the
    // fresh list.
    ping_take_results();  // answers to the previous list
    requests.discover = true;  // with the first frame, whatever the public list does
    start_list_fetch();
    start_request(&requests.version, settings.version_endpoint, "/cw/version/", VERSION_MAX_BODY);
    // Unlike the list, the news outlives a visit to the game, so it is fetched only while no fetch
    // has succeeded.
    if (!browser.news_loaded) start_request(&requests.news, settings.news_endpoint, "/cw/news/", NEWS_MAX_BODY);
}

void browser_draw_ui(gui_context* gui, float, float scale_y) {
    if (!gui) return;
    char count[64];
    if (browser.entries.empty())
        snprintf(count, sizeof count, "No servers");
    else
        snprintf(count, sizeof count, "%i player%s on %zu server%s", browser.total_players,
                 browser.total_players == 1 ? "" : "s", browser.entries.size(), browser.entries.size() == 1 ? "" : "s");
    menu_begin(gui, &hud_serverlist, false, count, MENU_TONE_PLAIN);
    const bool joining = network_connect_busy() || offline_busy();
    // The dialogs below are drawn outside this block, so that Cancel can be clicked while the
    // list, the address row and the news are inert.
    ImGui::BeginDisabled(joining);
    draw_news(gui);
    draw_address_row();
    draw_servers(gui);
    draw_lan_search_line();
    ImGui::EndDisabled();
    draw_update_dialog(scale_y);
    offline_draw(scale_y);
    // Asked anew rather than taken from joining, because a click in the rows above may have
    // started a join in this very frame.
    if (network_connect_busy())
        draw_connecting(scale_y);
    else
        draw_disconnect_notice(scale_y);
    const bool left = menu_end(gui);
    // Handled before the early return, so that a Cancel click is not carried over to a later
    // frame.
    if (cancel_join) {
        cancel_join = false;
        network_connect_cancel();
    }
    if (left) return;
    // Skipped when the menu was left this frame. The list is polled before the worker results are
    // taken, so pings and LAN servers are matched against the newest entries.
    poll_news();
    poll_version();
    poll_list();
    take_worker_results();
}

// Reacts to the press alone, not to repeats or the release. It calls both cancels without asking
// which kind of join is running.
void browser_on_key(int, int action, int, int raw_key) {
    if (raw_key != GLFW_KEY_ESCAPE || action != GLFW_PRESS) return;
    network_connect_cancel();
    offline_cancel();
}

// Maps an icon number to its texture, null when there is none. square is only ever set to true, so
// the caller has to start it at false.
Texture* browser_icon_texture(int icon_id, bool* square) {
    switch (icon_id) {
        case GUI_ICON_CHECK: return &texture_ui_box_check;
        case GUI_ICON_COLLAPSED: return &texture_ui_collapsed;
        case GUI_ICON_EXPANDED: return &texture_ui_expanded;
        case GUI_ICON_JOIN: *square = true; return &texture_ui_join;
        case GUI_ICON_WAIT: *square = true; return &texture_ui_wait;
        default: break;
    }
    // Numbers from GUI_ICON_NEWS upwards are tile indices. The bounds check covers an index past
    // the end, such as one kept from a longer list, and a tile without a picture also yields null.
    const int n = icon_id - GUI_ICON_NEWS;
    if (n >= 0 && n < int(browser.news.size())) return browser.news[size_t(n)].picture;
    return nullptr;
}

bool browser_open_link(const char* url) {
    if (!url || (strncmp(url, "http://", 7) && strncmp(url, "https://", 8))) {
        log_warn("Not opening '%.64s': only http:// and https:// links open", url ? url : "");
        return false;
    }
    // One argument to the opener itself: no shell ever sees the link.
    char* const argv[] = {const_cast<char*>(browser_link_opener), const_cast<char*>(url), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program and returns an error number instead of setting
    // errno, hence the test against 0.
    if (posix_spawnp(&pid, browser_link_opener, nullptr, nullptr, argv, environ) != 0) {
        log_warn("Could not start %s to open %.64s", browser_link_opener, url);
        return false;
    }
    // The opener returns at once; it is reaped in the background so that no zombie stays.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

// Sorts out the address in a fixed order: an existing file opens as a local map, but only when
// typed, then the checks for a server address apply. An empty address does nothing, so Join on an
// empty field is quietly ignored.
bool browser_join(const char* address, const char* name, bool from_network) {
    if (!address || !address[0]) return false;
    // A typed name that matches a file wins over reading it as an address. An entry from the
    // network skips this line, so a list cannot make the game open a local file.
    if (!from_network && file_exists(address)) return hud_open_local_map(address);
    if (from_network && !serverlist_is_server_address(address)) {
        log_warn("Ignored a server entry that is no cwp:// address: %.64s", address);
        return false;
    }
    if (!network_address_valid(address)) {
        log_error("'%.64s' is neither a map file nor a cwp:// address", address);
        return false;
    }
    // A long server name is cut to fit; snprintf keeps the title terminated.
    char title[128];
    if (name && name[0])
        snprintf(title, sizeof title, "Cratewar %s - %s", CLIENT_VERSION, name);
    else
        snprintf(title, sizeof title, "%s", CLIENT_TITLE);
    window_set_title(title);
    // The screen turns to the game once the connection stands (network_established).
    return network_connect_start(address);
}
