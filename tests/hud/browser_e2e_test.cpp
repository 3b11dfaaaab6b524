// The server browser as a player meets it: the client program started with no argument
// against the development server's list, news and version over HTTP, looked at only
// through its pixels and driven only through the X server's mouse and keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_e2e.h"

namespace {

bool yellow(e2e_rgb p) { return p.r > 200 && p.g > 200 && p.b < 100; }
bool green(e2e_rgb p) { return p.g > 180 && p.r < 80 && p.b < 80; }
bool red(e2e_rgb p) { return p.r > 190 && p.g < 70 && p.b < 70; }
bool light(e2e_rgb p) { return p.r > 190 && p.g > 190 && p.b > 190; }
// The GUI kit's buttons and headers: its blue over the dark panel.
bool button_blue(e2e_rgb p) { return p.b > 80 && p.b > p.r + 40 && p.b > p.g + 15; }

// The three tab buttons along the top, found as runs of button colour across one row.
std::vector<e2e_rect> tabs_of(const e2e_image& image) {
    std::vector<e2e_rect> tabs;
    const int y = 7;
    for (int x = 0; x < image.width && tabs.size() < 3;) {
        if (!button_blue(image.at(x, y))) {
            x++;
            continue;
        }
        int end = x;
        while (end < image.width && button_blue(image.at(end, y))) end++;
        if (end - x > 30) tabs.push_back({x, 0, end - x, 30});
        x = end;
    }
    return tabs;
}

// The screen whose tab is drawn in yellow (0 Servers, 1 Settings, 2 Controls), or -1.
int current_tab(const e2e_image& image) {
    const std::vector<e2e_rect> tabs = tabs_of(image);
    if (tabs.size() != 3) return -1;
    int current = -1;
    for (int i = 0; i < 3; i++)
        if (e2e_count(image, tabs[i], yellow) > 20) current = current < 0 ? i : -2;
    return current < 0 ? -1 : current;
}

e2e_rect below_tabs(const e2e_image& image) { return {image.width / 8, 30, image.width * 3 / 4, image.height - 30}; }

struct BrowserE2e : ::testing::Test {
    e2e_devserver server;
    e2e_client client;
    e2e_image last;

    void SetUp() override {
        ASSERT_TRUE(e2e_devserver_start(&server, {"--http", "0", "--bots", "2"})) << e2e_process_output(&server.process);
        e2e_client_options options;
        options.config = {{"list_endpoint", server.http_url()},
                          {"version_endpoint", server.http_url()},
                          {"news_endpoint", server.http_url()}};
        ASSERT_TRUE(e2e_client_start(&client, options)) << e2e_client_log(&client);
        ASSERT_TRUE(e2e_client_wait_window(&client, 60)) << e2e_client_log(&client);
    }
    // Waits for the picture; on failure says where the last one was kept.
    testing::AssertionResult shows(const char* what, const std::function<bool(const e2e_image&)>& seen,
                                   double seconds = 30) {
        return e2e_client_shows(&client, std::string("browser_") + what, seen, seconds, &last);
    }
    void click_tab(int i) {
        const std::vector<e2e_rect> tabs = tabs_of(last);
        ASSERT_EQ(tabs.size(), 3u);
        e2e_client_click(&client, tabs[i].x + tabs[i].w / 2, 15);
    }
};

// What a player meets first: the tabs, the development server's row with its ping, a
// click on the row that joins it and opens the team menu, and the way back.
TEST_F(BrowserE2e, ListsTheServerWithItsPingAndJoinsItOnAClick) {
    e2e_rect ping{};
    ASSERT_TRUE(shows("servers", [&](const e2e_image& im) {
        // The row: the ping in green under the Ping header, the server's name in light text.
        ping = e2e_find(im, below_tabs(im), green);
        return current_tab(im) == 0 && ping.w > 8 && ping.h > 5 &&
               e2e_count(im, {im.width / 8, ping.y, ping.x - im.width / 8, ping.h}, light) > 100;
    }));
    EXPECT_GT(e2e_count(last, {0, 0, last.width, 30}, light), 100) << "the player count beside the tabs";

    e2e_client_click(&client, ping.x + ping.w / 2, ping.y + ping.h / 2);
    // In game: the world instead of the menus, and the team menu's line of red choices
    // ("Press 1 to join ...") across the lower part of the window.
    EXPECT_TRUE(shows("team_menu", [](const e2e_image& im) {
        const e2e_rect prompt = e2e_find(im, {0, im.height * 2 / 3, im.width, im.height / 3}, red);
        return current_tab(im) < 0 && prompt.w > im.width / 2 && prompt.h < 40;
    }));
    // Leaving the game comes back to the browser, drawn after the world's frames too.
    e2e_client_key(&client, "Escape");
    e2e_client_key(&client, "y");
    EXPECT_TRUE(shows("browser_after_game", [](const e2e_image& im) {
        return current_tab(im) == 0 && e2e_count(im, below_tabs(im), button_blue) > 2000;
    }));
    EXPECT_EQ(e2e_client_close(&client), 0) << e2e_client_log(&client);
}

// The Settings and Controls screens draw their widgets: tabs, headers with their texts.
TEST_F(BrowserE2e, EveryTabDrawsItsWidgets) {
    ASSERT_TRUE(shows("servers_tab", [](const e2e_image& im) { return current_tab(im) == 0; }));
    click_tab(1);
    ASSERT_TRUE(shows("settings_tab", [](const e2e_image& im) {
        return current_tab(im) == 1 && e2e_count(im, below_tabs(im), button_blue) > 2000 &&
               e2e_count(im, below_tabs(im), light) > 100;
    }));
    // Its "All settings" header opens onto the rows of every setting.
    const int closed = e2e_count(last, below_tabs(last), light);
    e2e_client_click(&client, last.width / 2, 40);
    ASSERT_TRUE(shows("settings_rows", [&](const e2e_image& im) {
        return current_tab(im) == 1 && e2e_count(im, below_tabs(im), light) > 5 * closed;
    }));
    click_tab(2);
    ASSERT_TRUE(shows("controls_tab", [](const e2e_image& im) {
        return current_tab(im) == 2 && e2e_count(im, below_tabs(im), button_blue) > 2000 &&
               e2e_count(im, below_tabs(im), light) > 100;
    }));
    // Its first group's header opens onto the group's bindings with their key names.
    const int groups = e2e_count(last, below_tabs(last), light);
    e2e_client_click(&client, last.width / 2, 40);
    ASSERT_TRUE(shows("controls_rows", [&](const e2e_image& im) {
        return current_tab(im) == 2 && e2e_count(im, below_tabs(im), light) > 2 * groups;
    }));
    click_tab(0);
    ASSERT_TRUE(shows("servers_again", [](const e2e_image& im) { return current_tab(im) == 0; }));
    EXPECT_EQ(e2e_client_close(&client), 0) << e2e_client_log(&client);
}

}  // namespace
