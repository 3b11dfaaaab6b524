// The server browser drawn by the GUI kit into a real GL context (under Xvfb) with the run
// directory's fonts and pictures, read back as pixels, and driven by clicks fed as the
// window feeds them: rows appear with their ping colours, the typed text filters them,
// the headers sort, and a row from the network never opens a local file.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <lodepng.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "clock.h"
#include "config.h"
#include "font.h"
#include <imgui.h>

#include "hud/browser.h"
#include "hud/chat.h"
#include "hud/gui.h"
#include "hud/hud.h"
#include "map.h"
#include "http_server.h"
#include "hud/browser_gl.h"
#include "network/network.h"
#include "../network/script_server.h"
#include "texture.h"
#include "render.h"

namespace {

constexpr int W = BROWSER_W, H = BROWSER_H;

// The clock the screen sees. SetUp installs it as the clock source and starts it at 100; drawn()
// moves it by 1/60 s, and a test adds seconds by hand to reach a delay. The real-time loops
// further down leave it standing.
float clock_now = 100;

struct Rgb {
    int r, g, b;
};
using Frame = std::vector<uint8_t>;

// Window box [x0, x1) x [y0, y1), measured from the top left as the GUI lays out.
struct Box {
    int x0, y0, x1, y1;
};

// Counts the pixels in the box that pass the test. glReadPixels delivers the bottom row first, so
// window row y sits at H - 1 - y: the top row 0 is row 599 of the data. The box is cut to the
// window first, so one that reaches past an edge reads nothing outside the frame.
int count(const Frame& f, Box b, const std::function<bool(Rgb)>& is) {
    int n = 0;
    for (int y = std::max(0, b.y0); y < std::min(H, b.y1); y++)
        for (int x = std::max(0, b.x0); x < std::min(W, b.x1); x++) {
            const uint8_t* p = &f[((H - 1 - y) * W + x) * 4];
            n += is({p[0], p[1], p[2]});
        }
    return n;
}
// The four colour tests exclude one another: green needs r below 80 where the rest need it above
// 150, red needs g below 80, and yellow needs b below 100 where bright needs it above 200. Blended
// glyph edges may match none, so the tests compare counts with low minimums, not exact numbers.
bool green(Rgb c) { return c.g > 150 && c.r < 80 && c.b < 80; }
bool red(Rgb c) { return c.r > 150 && c.g < 80 && c.b < 80; }
bool yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 100; }
bool bright(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }

// Builds a row as a fetched list would hold it. The mode and the 32 places are the same for each
// row; the texts are cut to their fields by snprintf.
ServerEntry entry(const char* name, const char* map, const char* id, int players, int ping, const char* country = "DE") {
    ServerEntry e;
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.map, sizeof e.map, "%s", map);
    snprintf(e.mode, sizeof e.mode, "ctf");
    snprintf(e.identifier, sizeof e.identifier, "%s", id);
    snprintf(e.country, sizeof e.country, "%s", country);
    e.players_current = players;
    e.players_max = 32;
    e.ping = ping;
    return e;
}

// Rows of the list at 800 x 600 (the default style): tabs, address row, headers, then rows
// one frame height (text 16 + padding 5) plus spacing 4 apart.
constexpr int ROW0 = 80, ROW_STEP = 25;
// The box of row i without the gap below it: row 0 covers y 80 to 101 and row 1 covers 105 to 126,
// so pixels of one are not counted for the other.
Box row(int i) { return {100, ROW0 + ROW_STEP * i, 700, ROW0 + ROW_STEP * i + 21}; }

class Browser : public ::testing::Test {
protected:
    static run_dir_gl gl;
    static void SetUpTestSuite() {
        browser_gl_open(&gl);
        if (!gl.problem.empty()) return;
        ASSERT_TRUE(network_init());
        // As the wiring has it: the network's lines reach the chat, a join that stands the game.
        event_subscribe(network_message, chat_network_message);
        event_subscribe(network_established, hud_connection_established);
    }
    void SetUp() override {
        RUN_DIR_GL_REQUIRE(gl);
        // Nothing answers here: the rows the tests put in stay.
        snprintf(settings.list_endpoint, sizeof settings.list_endpoint, "http://127.0.0.1:1");
        snprintf(settings.version_endpoint, sizeof settings.version_endpoint, "http://127.0.0.1:1");
        snprintf(settings.news_endpoint, sizeof settings.news_endpoint, "http://127.0.0.1:1");
        clock_set_source([] { return clock_now; });
        clock_now = 100;
        chat_centre = {};
        hud_switch(&hud_serverlist);
        browser.entries = {entry("Alpha", "hallway", "cwp://16777343:32887", 5, 50),
                           entry("Bravo", "island", "cwp://16777343:32888", 3, 250)};
        browser.total_players = 8;
    }
    static Frame drawn() {
        gl.win.clear();
        glColor4f(1, 1, 1, 1);
        clock_now += 1.0f / 60;
        render_2d_begin(W, H);  // the frame's 2D pass
        hud_serverlist.draw_ui(hud_serverlist.gui, 1, 1);
        Frame f(W * H * 4);
        glFinish();
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.data());
        return f;
    }
    // A left click as the window delivers it: move, press in one frame, release in the next.
    static void click(int x, int y) {
        gui_mouse_move(hud_serverlist.gui, x, y);
        drawn();
        gui_mouse_button(hud_serverlist.gui, 0, true);
        drawn();
        gui_mouse_button(hud_serverlist.gui, 0, false);
        drawn();
    }
};
run_dir_gl Browser::gl;

TEST_F(Browser, ShowsTheTabsTheCountAndEachRowWithItsPingColour) {
    Frame f = drawn();
    EXPECT_GT(count(f, {100, 0, 250, 30}, yellow), 30) << "the Servers tab";
    EXPECT_GT(count(f, {450, 0, 700, 30}, bright), 30) << "the player count";
    // The ping column takes the last tenth of the 590 pixels of columns that begin at x = 100, so
    // it starts at about 631. Keeping the box to that column leaves the name and map out of the
    // count.
    const int ping_x0 = 100 + int(0.9f * 590);
    EXPECT_GT(count(f, {ping_x0, row(0).y0, 700, row(0).y1}, green), 10) << "50 ms is green";
    EXPECT_GT(count(f, {ping_x0, row(1).y0, 700, row(1).y1}, red), 10) << "250 ms is red";
}

// The rows where the tests without news have them, whatever an earlier test loaded.
struct WithoutNews {
    // As an object it switches the news back on at each way out of the test, also when a failed
    // ASSERT returns early. It has to be made before the first frame whose row positions matter.
    WithoutNews() { settings.show_news = 0; }
    ~WithoutNews() { settings.show_news = 1; }
};

// The first and last columns in the box holding a bright pixel (-1 for none).
std::pair<int, int> bright_span(const Frame& f, Box b) {
    int first = -1, last = -1;
    for (int x = b.x0; x < b.x1; x++)
        if (count(f, {x, b.y0, x + 1, b.y1}, bright)) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

// How wide the ink of a text is as the GUI kit draws it on the browser's screen: the text
// alone in a frame of its own, read back.
int text_width(const char* text) {
    gui_context* g = hud_serverlist.gui;
    for (int frame = 0; frame < 2; frame++) {  // a new window shows from its second frame
        glClear(GL_COLOR_BUFFER_BIT);
        gui_frame_begin(g, W, H, 1.0f / 60);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(W, 40));
        ImGui::Begin("reference", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImGui::TextUnformatted(text);
        ImGui::End();
        gui_frame_end(g);
    }
    Frame f(W * H * 4);
    glFinish();
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.data());
    const auto [first, last] = bright_span(f, {0, 0, W, 40});
    return last - first;
}

TEST_F(Browser, TheCountSaysServerAndPlayerForOne) {
    browser.entries.resize(1);
    browser.total_players = 1;
    const auto [first, last] = bright_span(drawn(), {420, 0, 700, 30});
    EXPECT_NEAR(last - first, text_width("1 player on 1 server"), 1);
    browser.total_players = 8;
    browser.entries.push_back(ServerEntry{});  // a row the list left without name or address
    const auto [first2, last2] = bright_span(drawn(), {420, 0, 700, 30});
    EXPECT_NEAR(last2 - first2, text_width("8 players on 2 servers"), 1);
}

TEST_F(Browser, PointingAtARowShowsItsAddressAsAPlayerReadsIt) {
    WithoutNews no_news;
    const Box below = {250, row(1).y1 + 2, 700, row(1).y1 + 40};
    EXPECT_EQ(count(drawn(), below, bright), 0);
    gui_mouse_move(hud_serverlist.gui, 300, row(1).y0 + 10);  // Bravo, cwp://16777343:32888
    drawn();
    const Frame f = drawn();
    EXPECT_GT(count(f, below, bright), 50) << "the address by the cursor";
    const auto [first, last] = bright_span(f, below);
    EXPECT_NEAR(last - first, text_width("cwp://127.0.0.1:32888"), 1);
    gui_mouse_move(hud_serverlist.gui, 10, 590);
    drawn();
}

// The line under the list says how far the LAN search looks: its text, in the notes' grey,
// as long as each mode's words.
TEST_F(Browser, SaysWhereTheLanSearchLooks) {
    struct Case {
        int mode;
        const char* words;
    } cases[] = {{LAN_SEARCH_OFF, "LAN search: off"},
                 {LAN_SEARCH_THIS_MACHINE, "LAN search: this machine only"},
                 {LAN_SEARCH_LOCAL_NETWORK, "LAN search: local network"}};
    const Box line{100, H - 30, 700, H};
    const auto note = [](Rgb c) { return c.r > 120 && c.r < 200 && std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12; };
    std::vector<int> widths;
    for (const Case& c : cases) {
        settings.lan_search = c.mode;
        const Frame f = drawn();
        int right = 0;
        for (int x = line.x0; x < line.x1; x++)
            if (count(f, {x, line.y0, x + 1, line.y1}, note) > 0) right = x;
        EXPECT_GT(count(f, line, note), 30) << c.words;
        widths.push_back(right - line.x0);
    }
    settings.lan_search = LAN_SEARCH_THIS_MACHINE;
    // The font's letters are of one width: each line is as long as its text.
    for (size_t i = 0; i < widths.size(); i++) {
        const float expected = float(widths[1]) * float(strlen(cases[i].words)) / float(strlen(cases[1].words));
        EXPECT_NEAR(float(widths[i]), expected, 0.1f * expected) << cases[i].words;
    }
}

TEST_F(Browser, TypedTextFiltersTheRowsByMap) {
    snprintf(browser.address, sizeof browser.address, "island");
    Frame f = drawn();
    EXPECT_GT(count(f, {100 + int(0.9f * 590), row(0).y0, 700, row(0).y1}, red), 10) << "Bravo moved up";
    // Bright would be Alpha's text and green its 50 ms ping. With neither found in row 1, only
    // Bravo is left, and it stands in row 0.
    EXPECT_EQ(count(f, row(1), bright) + count(f, row(1), green), 0) << "Alpha is filtered out";
}

TEST_F(Browser, HeadersSortTheList) {
    drawn();
    click(300, 65);  // "Name"
    ASSERT_EQ(browser.entries.size(), 2u);
    EXPECT_STREQ(browser.entries[0].name, "Alpha");
    click(650, 65);  // "Ping": smaller first, so Alpha stays first; then Players
    EXPECT_STREQ(browser.entries[0].name, "Alpha");
    // Puts Bravo with its 3 players first, so that the click on Players has to bring Alpha with 5
    // back to the top.
    std::swap(browser.entries[0], browser.entries[1]);
    click(130, 65);  // "Players": more first
    EXPECT_STREQ(browser.entries[0].name, "Alpha");
}

TEST_F(Browser, WithNothingListedSaysWhyAndARowFromTheNetworkNeverOpensAFile) {
    browser.entries.clear();
    snprintf(browser.empty_reason, sizeof browser.empty_reason, "No public server list: type an address");
    Frame f = drawn();
    EXPECT_GT(count(f, {100, 80, 700, 105}, bright), 50) << "the reason stands where rows would";
    EXPECT_STREQ(hud_active == &hud_serverlist ? "browser" : "other", "browser");

    map_init();
    // The map file really exists and can be loaded, so the click below is turned down because of
    // where the name came from, not because opening failed. The same path then opens through
    // browser_join with false as its last argument, which marks an address typed by the player.
    ASSERT_TRUE(map_save_file("/tmp/cw_browser_row.vxl"));
    browser.entries = {entry("Trap", "x", "/tmp/cw_browser_row.vxl", 5, 50)};
    click(300, row(0).y0 + 10);
    EXPECT_EQ(hud_active, &hud_serverlist) << "a listed file name is ignored";
    EXPECT_TRUE(browser_join("/tmp/cw_browser_row.vxl", nullptr, false)) << "a typed one opens";
    EXPECT_EQ(hud_active, &hud_ingame);
    hud_switch(&hud_serverlist);
}

// Frames until the condition holds (each frame polls the requests), at most 3 s.
bool frames_until(const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); i++) {
        render_2d_begin(W, H);
        hud_serverlist.draw_ui(hud_serverlist.gui, 1, 1);
        usleep(10000);
    }
    return done();
}

TEST_F(Browser, FetchesTheListAndTheVersionOverHttp) {
    test_http_server server;
    server.answer = [](const std::string& path) {
        // The smaller server comes first in the answer and the larger one lacks map, mode and
        // country. Both must be listed, with the order turned round and 1 + 6 = 7 players in
        // total.
        if (path == "/serverlist.json")
            return test_http_server::ok(
                R"([{"name":"Small","identifier":"cwp://16777343:32887","map":"m","game_mode":"ctf",)"
                R"("country":"DE","players_current":1,"players_max":8},)"
                R"({"name":"Big","identifier":"cwp://16777343:32888","players_current":6,"players_max":8}])");
        if (path == "/cw/version/") return test_http_server::ok("v0.1.5\n");  // a newline makes it differ
        return test_http_server::ok("", 404);
    };
    ASSERT_TRUE(server.start());
    snprintf(settings.list_endpoint, sizeof settings.list_endpoint, "%s", server.base().c_str());
    snprintf(settings.version_endpoint, sizeof settings.version_endpoint, "%s", server.base().c_str());
    hud_switch(&hud_serverlist);
    // The list and the version are separate requests that may end in either order, so the wait
    // asks for both results.
    ASSERT_TRUE(frames_until([] { return browser.entries.size() == 2 && browser.update_available; }));
    EXPECT_STREQ(browser.entries[0].name, "Big") << "more players first";
    EXPECT_EQ(browser.total_players, 7);
    Frame f = drawn();
    EXPECT_GT(count(f, {200, 180, 600, 400}, bright), 100) << "the update dialog";
}

TEST_F(Browser, AFailedFetchSaysWhyAndRetriesKeepingTheTypedAddress) {
    test_http_server server;
    // Only the list endpoint points at this server, the others stay on the closed port. Its
    // request counter therefore counts tries for the list alone.
    server.answer = [](const std::string&) { return test_http_server::ok("down", 503); };
    ASSERT_TRUE(server.start());
    snprintf(settings.list_endpoint, sizeof settings.list_endpoint, "%s", server.base().c_str());
    hud_switch(&hud_serverlist);
    ASSERT_TRUE(frames_until([] { return strstr(browser.empty_reason, "unreachable") != nullptr; }))
        << browser.empty_reason;
    // Noted before the clock jumps, so that a higher count proves a new request. The address is
    // typed in between and has to survive that retry.
    const int tried = server.requests;
    snprintf(browser.address, sizeof browser.address, "cwp://typed");
    clock_now += 6;  // past the retry delay
    ASSERT_TRUE(frames_until([&] { return server.requests > tried; }));
    EXPECT_STREQ(browser.address, "cwp://typed");
}

// Turns each three bytes into four characters of six bits. Bytes missing at the end count as zero
// and their characters become '='. A single byte 0xFF gives v = 0xFF0000, then the indices 63 and
// 48, so the result is "/w==". Empty input gives an empty string.
std::string base64(const std::vector<unsigned char>& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += i + 1 < bytes.size() ? abc[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? abc[v & 63] : '=';
    }
    return out;
}

TEST_F(Browser, NewsTilesShowTheirPicturesAndOnlyWebLinksOpen) {
    std::vector<unsigned char> pixels(16 * 16 * 4), png;
    // The vector starts zeroed, so setting the first and fourth byte of each pixel makes an opaque
    // pure red picture that the red test recognises.
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 3] = 255;
    ASSERT_EQ(lodepng::encode(png, pixels, 16, 16), 0u);
    test_http_server server;
    // The first link holds a space and a semicolon, which a shell would split or run; it has to
    // reach the opener unchanged. The second tile names a local file and has no picture.
    const std::string news = R"([{"caption":"Red","url":"https://example.org/a b;rm -rf","tilesize":1,"color":16777215,"image":")" +
                             base64(png) + R"("},{"caption":"Local","url":"/tmp/cw_browser_row.vxl","tilesize":1}])";
    server.answer = [&](const std::string& path) {
        return path == "/cw/news/" ? test_http_server::ok(news) : test_http_server::ok("", 404);
    };
    ASSERT_TRUE(server.start());
    snprintf(settings.news_endpoint, sizeof settings.news_endpoint, "%s", server.base().c_str());
    // Cleared by hand so that the wait below cannot be met by news loaded earlier.
    browser.news_loaded = false;
    hud_switch(&hud_serverlist);
    ASSERT_TRUE(frames_until([] { return browser.news_loaded; }));
    ASSERT_EQ(browser.news.size(), 2u);
    Frame f = drawn();
    // The box ends at x = 400, left of the ping column, so the red of Bravo's 250 ms cannot be
    // taken for the picture.
    EXPECT_GT(count(f, {100, 20, 400, 180}, red), 500) << "the picture in the news panel";

    // The opener gets the link as its one argument; here it only writes it down.
    const std::string script = "/tmp/cw_browser_opener.sh", seen = "/tmp/cw_browser_opened.txt";
    // A file left by an earlier run would end the wait below at once with old text.
    remove(seen.c_str());
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > " << seen << "\n";
    chmod(script.c_str(), 0755);
    browser_link_opener = script.c_str();
    EXPECT_FALSE(browser_open_link("file:///etc/passwd"));
    EXPECT_FALSE(browser_open_link("javascript:alert(1)"));
    ASSERT_TRUE(browser_open_link(browser.news[0].entry.url));
    std::string got;
    // The script's output may appear after browser_open_link has returned, so the file is read
    // again for up to 200 x 10 ms = 2 s. Each try uses a new stringstream, because copying from a
    // missing or empty file sets its fail bit.
    for (int i = 0; i < 200 && got.empty(); i++) {
        usleep(10000);
        std::stringstream text;
        text << std::ifstream(seen).rdbuf();
        got = text.str();
    }
    // The 1 after the bar is the script's argument count: the link arrived whole, not split at its
    // space.
    EXPECT_EQ(got, "https://example.org/a b;rm -rf|1");
    browser_link_opener = "xdg-open";
    // A tile naming a local file is neither joined nor opened.
    EXPECT_FALSE(browser_join(browser.news[1].entry.url, "Local", true));
    EXPECT_EQ(hud_active, &hud_serverlist);
}

// Frames as the main loop runs them (the screen, then the network) until `done` holds or
// `seconds` pass; the longest of them.
double frames_while(const std::function<bool()>& going, double seconds) {
    using clock = std::chrono::steady_clock;
    double longest = 0;
    const auto until = clock::now() + std::chrono::duration<double>(seconds);
    while (going() && clock::now() < until) {
        const auto start = clock::now();
        render_2d_begin(W, H);
        hud_serverlist.draw_ui(hud_serverlist.gui, 1, 1);
        network_update();
        longest = std::max(longest, std::chrono::duration<double>(clock::now() - start).count());
        usleep(5000);
    }
    return longest;
}

// The connecting notice: 300 x 100 at (250, 250), title bar 24 high, the Cancel button
// below the address and the step.
constexpr Box NOTICE_TITLE = {250, 250, 550, 274};
constexpr int CANCEL_X = 280, CANCEL_Y = 329;

TEST_F(Browser, JoiningKeepsTheFramesGoingBehindAConnectingNoticeThatCancels) {
    WithoutNews no_news;
    // The temporary server lives only until the end of this statement. Its port was free a moment
    // ago and nobody answers on it, so the attempt stays pending while the test looks at the
    // notice.
    const std::string nobody = "cwp://127.0.0.1:" + std::to_string(ScriptServer().port);  // closed again
    ASSERT_TRUE(browser_join(nobody.c_str(), "Nobody", true));
    const double longest = frames_while([] { return true; }, 0.3);
    EXPECT_LT(longest, 0.5) << "a frame waited for the server";
    ASSERT_EQ(network_connect_status().state, NETWORK_CONNECT_ATTEMPTING);
    Frame f = drawn();
    EXPECT_GT(count(f, NOTICE_TITLE, bright), 40) << "Connecting…";
    EXPECT_GT(count(f, {255, 279, 545, 315}, bright), 150) << "the address and the protocol tried";
    // Row 1 is Bravo with an address of its own. Had the click reached the list, the address of
    // the attempt would have changed.
    click(300, row(1).y0 + 10);
    EXPECT_STREQ(network_connect_status().address, nobody.c_str()) << "the list waits behind the notice";
    click(CANCEL_X, CANCEL_Y);
    EXPECT_FALSE(network_connect_busy());
    ASSERT_TRUE(browser_join(nobody.c_str(), "Nobody", true));
    hud_serverlist.on_key(0, GLFW_PRESS, 0, GLFW_KEY_ESCAPE);
    EXPECT_FALSE(network_connect_busy()) << "Escape cancels too";
    EXPECT_EQ(hud_active, &hud_serverlist);
    f = drawn();
    EXPECT_EQ(count(f, NOTICE_TITLE, bright), 0) << "the notice went with the attempt";
    EXPECT_GT(count(f, {100 + int(0.9f * 590), row(0).y0, 700, row(0).y1}, green), 10) << "the list is back";
    chat_centre = {};
    // Gives a late message from the cancelled attempt time to arrive before the centre text is
    // checked.
    frames_while([] { return true; }, 0.1);
    EXPECT_EQ(chat_centre.text[0], 0) << "a cancelled join says nothing";
}

TEST_F(Browser, TheConnectingNoticeShowsTheAddressDotted) {
    WithoutNews no_news;
    const std::string port = std::to_string(ScriptServer().port);  // closed again
    const std::string number = "cwp://16777343:" + port, dotted = "cwp://127.0.0.1:" + port;
    ASSERT_TRUE(browser_join(number.c_str(), "Nobody", true));
    const auto [first, last] = bright_span(drawn(), {255, 279, 545, 296});
    EXPECT_NEAR(last - first, text_width(dotted.c_str()), 1);
    EXPECT_STREQ(network_connect_status().address, number.c_str()) << "joined as listed";
    network_connect_cancel();
}

TEST_F(Browser, ARefusedJoinSaysWhyAndKeepsTheListAndTheTypedAddress) {
    WithoutNews no_news;
    ScriptServer s;
    s.refuse_data = 1;  // banned, whatever the protocol
    // Turns down each protocol version, so no further attempt can succeed and the join ends with
    // the server's reason.
    s.on_connect = [](ScriptServer&, ENetPeer*, uint32_t) { return false; };
    s.start();
    snprintf(browser.address, sizeof browser.address, "%s", s.address().c_str());
    ASSERT_TRUE(browser_join(browser.address, nullptr, false));
    frames_while(network_connect_busy, 5);
    EXPECT_STREQ(network_connect_status().failure, "Banned");
    EXPECT_STREQ(chat_centre.text, "Banned");
    Frame f = drawn();
    EXPECT_GT(count(f, {250, 250, 550, 350}, bright), 100) << "the disconnection notice with the reason";
    EXPECT_EQ(browser.entries.size(), 2u);
    EXPECT_EQ(std::string(browser.address), s.address());
}

TEST_F(Browser, AServerRefusingProtocolThreeIsJoinedWithFourWithoutHoldingAFrame) {
    ScriptServer s;
    s.on_connect = [](ScriptServer&, ENetPeer*, uint32_t v) { return v == 4; };
    s.start();
    ASSERT_TRUE(browser_join(s.address().c_str(), "Script", true));
    // The loop ends when the screen changes, which the network_established event brings about
    // through the handler subscribed in SetUpTestSuite. The refusal of version 3 and the second
    // attempt with 4 both happen within these frames.
    const double longest = frames_while([] { return hud_active == &hud_serverlist; }, 5);
    EXPECT_EQ(hud_active, &hud_ingame) << network_connect_status().failure;
    EXPECT_EQ(network_protocol_version(), 4);
    EXPECT_LT(longest, 0.5) << "a frame waited for the server";
    EXPECT_EQ(s.seen_versions(), (std::vector<uint32_t>{3, 4}));
    network_disconnect();
    hud_switch(&hud_serverlist);
}

TEST_F(Browser, ASwitchFromInsideAFrameResetsTheContextOnceTheFrameEnds) {
    gui_context* g = hud_serverlist.gui;
    // The context must stay the same until the frame is closed: ImGui::End and gui_frame_end still
    // work on it, so replacing it inside the frame would pull it from under them. The switch only
    // leaves a pending reset, which gui_frame_end carries out and clears.
    ImGuiContext* before = g->imgui;
    gui_frame_begin(g, W, H, 1.0f / 60);
    ImGui::Begin("inside");
    hud_switch(&hud_serverlist);  // as a failed join's disconnection does
    EXPECT_EQ(g->imgui, before) << "not while it draws";
    ImGui::End();
    gui_frame_end(g);
    EXPECT_FALSE(g->reset_pending);
    Frame f = drawn();
    EXPECT_GT(count(f, {100, 0, 250, 30}, yellow), 30) << "the fresh context draws the screen";
}

TEST(BrowserStyle, MetricsFollowTheWindowHeight) {
    // From 1 to 2 the padding, spacing and title height triple (5 to 15, 4 to 12, 24 to 72) while
    // the scrollbar and thumb double, so no single factor gives them all. The padding of 5 and
    // spacing of 4 at 1 are what ROW_STEP above is built on.
    gui_metrics m = gui_metrics_for(1);
    EXPECT_EQ((std::vector<int>{m.padding, m.spacing, m.title_height, m.scrollbar_size, m.thumb_size}),
              (std::vector<int>{5, 4, 24, 12, 8}));
    m = gui_metrics_for(2);
    EXPECT_EQ((std::vector<int>{m.padding, m.spacing, m.title_height, m.scrollbar_size, m.thumb_size}),
              (std::vector<int>{15, 12, 72, 24, 16}));
}

}  // namespace
