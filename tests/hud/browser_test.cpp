// The server browser drawn by the GUI kit into a real GL context (under Xvfb) with the run
// directory's fonts and pictures, read back as pixels, and driven by clicks fed as the
// window feeds them: rows appear with their ping colours, the typed text filters them,
// the headers sort, and a row from the network never opens a local file.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <lodepng.h>
#include <sys/stat.h>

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
#include "texture.h"

namespace {

constexpr int W = BROWSER_W, H = BROWSER_H;

float clock_now = 100;

struct Rgb {
    int r, g, b;
};
using Frame = std::vector<uint8_t>;

// Window box [x0, x1) x [y0, y1), measured from the top left as the GUI lays out.
struct Box {
    int x0, y0, x1, y1;
};

int count(const Frame& f, Box b, const std::function<bool(Rgb)>& is) {
    int n = 0;
    for (int y = std::max(0, b.y0); y < std::min(H, b.y1); y++)
        for (int x = std::max(0, b.x0); x < std::min(W, b.x1); x++) {
            const uint8_t* p = &f[((H - 1 - y) * W + x) * 4];
            n += is({p[0], p[1], p[2]});
        }
    return n;
}
bool green(Rgb c) { return c.g > 150 && c.r < 80 && c.b < 80; }
bool red(Rgb c) { return c.r > 150 && c.g < 80 && c.b < 80; }
bool yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 100; }
bool bright(Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }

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
Box row(int i) { return {100, ROW0 + ROW_STEP * i, 700, ROW0 + ROW_STEP * i + 21}; }

class Browser : public ::testing::Test {
protected:
    static run_dir_gl gl;
    static void SetUpTestSuite() {
        browser_gl_open(&gl);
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
    const int ping_x0 = 100 + int(0.9f * 590);
    EXPECT_GT(count(f, {ping_x0, row(0).y0, 700, row(0).y1}, green), 10) << "50 ms is green";
    EXPECT_GT(count(f, {ping_x0, row(1).y0, 700, row(1).y1}, red), 10) << "250 ms is red";
}

TEST_F(Browser, TypedTextFiltersTheRowsByMap) {
    snprintf(browser.address, sizeof browser.address, "island");
    Frame f = drawn();
    EXPECT_GT(count(f, {100 + int(0.9f * 590), row(0).y0, 700, row(0).y1}, red), 10) << "Bravo moved up";
    EXPECT_EQ(count(f, row(1), bright) + count(f, row(1), green), 0) << "Alpha is filtered out";
}

TEST_F(Browser, HeadersSortTheList) {
    drawn();
    click(300, 65);  // "Name"
    ASSERT_EQ(browser.entries.size(), 2u);
    EXPECT_STREQ(browser.entries[0].name, "Alpha");
    click(650, 65);  // "Ping": smaller first, so Alpha stays first; then Players
    EXPECT_STREQ(browser.entries[0].name, "Alpha");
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
        hud_serverlist.draw_ui(hud_serverlist.gui, 1, 1);
        usleep(10000);
    }
    return done();
}

TEST_F(Browser, FetchesTheListAndTheVersionOverHttp) {
    test_http_server server;
    server.answer = [](const std::string& path) {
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
    ASSERT_TRUE(frames_until([] { return browser.entries.size() == 2 && browser.update_available; }));
    EXPECT_STREQ(browser.entries[0].name, "Big") << "more players first";
    EXPECT_EQ(browser.total_players, 7);
    Frame f = drawn();
    EXPECT_GT(count(f, {200, 180, 600, 400}, bright), 100) << "the update dialog";
}

TEST_F(Browser, AFailedFetchSaysWhyAndRetriesKeepingTheTypedAddress) {
    test_http_server server;
    server.answer = [](const std::string&) { return test_http_server::ok("down", 503); };
    ASSERT_TRUE(server.start());
    snprintf(settings.list_endpoint, sizeof settings.list_endpoint, "%s", server.base().c_str());
    hud_switch(&hud_serverlist);
    ASSERT_TRUE(frames_until([] { return strstr(browser.empty_reason, "unreachable") != nullptr; }))
        << browser.empty_reason;
    const int tried = server.requests;
    snprintf(browser.address, sizeof browser.address, "cwp://typed");
    clock_now += 6;  // past the retry delay
    ASSERT_TRUE(frames_until([&] { return server.requests > tried; }));
    EXPECT_STREQ(browser.address, "cwp://typed");
}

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
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = pixels[i + 3] = 255;
    ASSERT_EQ(lodepng::encode(png, pixels, 16, 16), 0u);
    test_http_server server;
    const std::string news = R"([{"caption":"Red","url":"https://example.org/a b;rm -rf","tilesize":1,"color":16777215,"image":")" +
                             base64(png) + R"("},{"caption":"Local","url":"/tmp/cw_browser_row.vxl","tilesize":1}])";
    server.answer = [&](const std::string& path) {
        return path == "/cw/news/" ? test_http_server::ok(news) : test_http_server::ok("", 404);
    };
    ASSERT_TRUE(server.start());
    snprintf(settings.news_endpoint, sizeof settings.news_endpoint, "%s", server.base().c_str());
    browser.news_loaded = false;
    hud_switch(&hud_serverlist);
    ASSERT_TRUE(frames_until([] { return browser.news_loaded; }));
    ASSERT_EQ(browser.news.size(), 2u);
    Frame f = drawn();
    EXPECT_GT(count(f, {100, 20, 400, 180}, red), 500) << "the picture in the news panel";

    // The opener gets the link as its one argument; here it only writes it down.
    const std::string script = "/tmp/cw_browser_opener.sh", seen = "/tmp/cw_browser_opened.txt";
    remove(seen.c_str());
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$#\" > " << seen << "\n";
    chmod(script.c_str(), 0755);
    browser_link_opener = script.c_str();
    EXPECT_FALSE(browser_open_link("file:///etc/passwd"));
    EXPECT_FALSE(browser_open_link("javascript:alert(1)"));
    ASSERT_TRUE(browser_open_link(browser.news[0].entry.url));
    std::string got;
    for (int i = 0; i < 200 && got.empty(); i++) {
        usleep(10000);
        std::stringstream text;
        text << std::ifstream(seen).rdbuf();
        got = text.str();
    }
    EXPECT_EQ(got, "https://example.org/a b;rm -rf|1");
    browser_link_opener = "xdg-open";
    // A tile naming a local file is neither joined nor opened.
    EXPECT_FALSE(browser_join(browser.news[1].entry.url, "Local", true));
    EXPECT_EQ(hud_active, &hud_serverlist);
}

TEST_F(Browser, ASwitchFromInsideAFrameResetsTheContextOnceTheFrameEnds) {
    gui_context* g = hud_serverlist.gui;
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
    gui_metrics m = gui_metrics_for(1);
    EXPECT_EQ((std::vector<int>{m.padding, m.spacing, m.title_height, m.scrollbar_size, m.thumb_size}),
              (std::vector<int>{5, 4, 24, 12, 8}));
    m = gui_metrics_for(2);
    EXPECT_EQ((std::vector<int>{m.padding, m.spacing, m.title_height, m.scrollbar_size, m.thumb_size}),
              (std::vector<int>{15, 12, 72, 24, 16}));
}

}  // namespace
