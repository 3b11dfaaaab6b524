// The browser against the development server on loopback, as a player uses it offline:
// the LAN search of this machine finds it with no public list, the list from its HTTP
// port fills with it and its ping, and choosing the row joins the game.
#include <GL/glew.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "../../tools/devserver/devserver_process.h"
#include "clock.h"
#include "config.h"
#include "font.h"
#include "hud/browser.h"
#include "hud/gui.h"
#include "hud/hud.h"
#include "network/network.h"
#include "ping.h"
#include "texture.h"
#include "hud/browser_gl.h"
#include "render.h"

namespace {

// The screen, then the network, as the frame loop runs them.
void frame() {
    render_2d_begin(BROWSER_W, BROWSER_H);
    hud_active->draw_ui(hud_active->gui, 1, 1);
    network_update();
    usleep(10000);
}

bool frames_until(const std::function<bool()>& done, int frames = 400) {
    for (int i = 0; i < frames && !done(); i++) frame();
    return done();
}

TEST(BrowserDevserver, FindsItOnTheLanThenListsPingsAndJoinsIt) {
    static run_dir_gl gl;
    browser_gl_open(&gl);
    RUN_DIR_GL_REQUIRE(gl);
    ASSERT_TRUE(network_init());
    event_subscribe(network_established, hud_connection_established);  // as the wiring has it

    const int http = free_tcp_port();
    const std::string build = getenv("CW_BUILD_DIR") ? getenv("CW_BUILD_DIR") : ".";
    DevServerProcess server(build + "/devserver", "default.vxl", "both", true, {"--http", std::to_string(http)});
    ASSERT_NE(server.port, 0u) << "the development server did not start";

    // The player's default LAN search, this machine only: "HELLOLAN" to 127.0.0.1, here on
    // the server's port alone.
    settings.lan_search = LAN_SEARCH_THIS_MACHINE;
    ping_config = {};
    ping_config.lan_first_port = ping_config.lan_last_port = int(server.port);
    ping_config.attempt_seconds = 0.5f;
    ping_config.lan_seconds = 1.0f;
    ASSERT_TRUE(ping_start());
    const std::string id = "cwp://16777343:" + std::to_string(server.port);

    // Every endpoint the browser fetches is named here: whatever else serves on this
    // machine's default port is never asked. First a port where nothing listens.
    auto point_endpoints_at = [](const std::string& base) {
        snprintf(settings.list_endpoint, sizeof settings.list_endpoint, "%s", base.c_str());
        snprintf(settings.version_endpoint, sizeof settings.version_endpoint, "%s", base.c_str());
        snprintf(settings.news_endpoint, sizeof settings.news_endpoint, "%s", base.c_str());
    };
    point_endpoints_at("http://127.0.0.1:1");
    hud_switch(&hud_serverlist);
    ASSERT_TRUE(frames_until([] { return !browser.entries.empty(); })) << "the LAN search found nothing";
    EXPECT_EQ(browser.entries[0].identifier, id);
    EXPECT_STREQ(browser.entries[0].country, "LAN");
    EXPECT_STREQ(browser.entries[0].name, "Development server");
    EXPECT_TRUE(browser.news.empty()) << "no news from a port where nothing listens";

    point_endpoints_at("http://127.0.0.1:" + std::to_string(http));
    hud_switch(&hud_serverlist);
    ASSERT_TRUE(frames_until([] {
        return browser.entries.size() == 1 && browser.entries[0].ping >= 0 && browser.empty_reason[0] == 0 &&
               !browser.news.empty();
    })) << browser.empty_reason;
    EXPECT_EQ(browser.entries[0].identifier, id) << "the list and the LAN name it once";
    EXPECT_FALSE(browser.update_available) << "it serves this client's version";
    ASSERT_EQ(browser.news.size(), 1u);
    EXPECT_STREQ(browser.news[0].entry.caption, "Development server") << "the news is the development server's";

    // Choosing the row joins (row 0 sits below the tabs, the news panel of 0.3 of the
    // height, the address and the headers).
    gui_mouse_move(hud_serverlist.gui, 300, 90 + 0.3f * float(settings.yres));
    frame();
    gui_mouse_button(hud_serverlist.gui, 0, true);
    frame();
    gui_mouse_button(hud_serverlist.gui, 0, false);
    frame();
    EXPECT_TRUE(network_connect_busy());
    ASSERT_TRUE(frames_until([] { return hud_active == &hud_ingame; }, 300)) << network_connect_status().failure;
    EXPECT_TRUE(network_is_connected());
    network_disconnect();
    ping_stop();
}

}  // namespace
