// Play offline as a player does it: from the server browser's "Play offline" dialog and
// from the command line, the bundled server started on loopback with bots, the bots in the
// scoreboard, and the server gone once the player has left the game.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "client_e2e.h"

namespace {

bool button_blue(e2e_rgb p) { return p.b > 80 && p.b > p.r + 40 && p.b > p.g + 15; }
bool red(e2e_rgb p) { return p.r > 190 && p.g < 70 && p.b < 70; }

bool light(e2e_rgb p) { return p.r > 190 && p.g > 190 && p.b > 190; }

// Lines of light text in `r`: bands of rows that hold some.
int text_lines(const e2e_image& image, e2e_rect r) {
    int lines = 0;
    bool in_line = false;
    for (int y = r.y; y < r.y + r.h; y++) {
        const bool text = e2e_count(image, {r.x, y, r.w, 1}, light) > 2;
        lines += text && !in_line;
        in_line = text;
    }
    return lines;
}

// The buttons of one row of the picture, left to right, as runs of the GUI kit's blue.
std::vector<e2e_rect> buttons_on_row(const e2e_image& image, int y, int x0, int x1) {
    std::vector<e2e_rect> found;
    for (int x = x0; x < x1;) {
        if (!button_blue(image.at(x, y))) {
            x++;
            continue;
        }
        int end = x;
        while (end < x1 && button_blue(image.at(end, y))) end++;
        if (end - x > 20) found.push_back({x, y, end - x, 1});
        x = end;
    }
    return found;
}

// The address row's buttons: the first row of blue under the tabs at the panel's right edge.
std::vector<e2e_rect> address_row_buttons(const e2e_image& image) {
    const int x = image.width * 7 / 8 - 12;
    for (int y = 32; y < image.height / 3; y++)
        if (button_blue(image.at(x, y))) return buttons_on_row(image, y + 1, image.width / 8, image.width * 7 / 8);
    return {};
}

struct OfflineE2e : ::testing::Test {
    e2e_client client;
    e2e_image last;

    testing::AssertionResult shows(const char* what, const std::function<bool(const e2e_image&)>& seen,
                                   double seconds = 30) {
        if (e2e_client_wait_picture(&client, seen, seconds, &last)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "not seen: " << what << "; the window showed "
                                           << e2e_keep_picture(last, std::string("offline_") + what) << "\n"
                                           << e2e_client_log(&client);
    }
    // The server's process id, from the client's log line.
    int server_pid() {
        int pid = -1;
        e2e_wait_until(
            [&] {
                const std::string log = e2e_client_log(&client);
                const size_t at = log.find("Offline server started (pid ");
                return at != std::string::npos && sscanf(log.c_str() + at, "Offline server started (pid %d)", &pid) == 1;
            },
            30);
        return pid;
    }
    static bool process_exists(int pid) {
        struct stat st;
        return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
    }
    // Gone or only waiting to be reaped by whoever inherited it.
    static bool process_ended(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t end = stat.rfind(')');
        return stat.empty() || (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z');
    }
    // In game against the bots: the team menu, then the scoreboard under Tab names them.
    void plays_against_bots(int bots) {
        ASSERT_TRUE(shows("team_menu", [](const e2e_image& im) {
            const e2e_rect prompt = e2e_find(im, {0, im.height * 2 / 3, im.width, im.height / 3}, red);
            return prompt.w > im.width / 2;
        }));
        for (int i = 1; i <= bots; i++)
            EXPECT_TRUE(e2e_process_wait_output(&client.process, "Bot " + std::to_string(i) + " joined", 10))
                << e2e_client_log(&client);
        // A line per player under each team's score, the bots split over both teams.
        e2e_client_key_down(&client, "Tab", true);
        EXPECT_TRUE(shows("scoreboard", [&](const e2e_image& im) {
            const int w = im.width, h = im.height;
            const e2e_rect blue{w * 12 / 100, h * 28 / 100, w / 4, h / 5}, green{w * 66 / 100, h * 28 / 100, w / 4, h / 5};
            return text_lines(im, blue) == (bots + 1) / 2 && text_lines(im, green) == bots / 2;
        }));
        e2e_client_key_down(&client, "Tab", false);
    }
    // Escape, then Y: back in the browser, the server stopped and reaped, the client still on.
    void leaves_and_the_server_is_gone(int pid) {
        e2e_client_key(&client, "Escape");
        e2e_client_key(&client, "y");
        EXPECT_TRUE(e2e_process_wait_output(&client.process, "Offline server stopped", 15)) << e2e_client_log(&client);
        EXPECT_TRUE(e2e_wait_until([&] { return !process_exists(pid); }, 10)) << "server " << pid << " still there";
        EXPECT_TRUE(e2e_process_running(&client.process));
        EXPECT_EQ(e2e_client_close(&client), 0) << e2e_client_log(&client);
    }
};

TEST_F(OfflineE2e, FromTheFirstScreen) {
    ASSERT_TRUE(e2e_client_start(&client, {})) << e2e_client_log(&client);
    ASSERT_TRUE(e2e_client_wait_window(&client, 60)) << e2e_client_log(&client);
    ASSERT_TRUE(shows("browser", [](const e2e_image& im) { return e2e_count(im, {0, 0, im.width, 30}, button_blue) > 500; }));
    const std::vector<e2e_rect> row = address_row_buttons(last);
    ASSERT_EQ(row.size(), 3u) << e2e_keep_picture(last, "offline_browser");  // Join, Refresh, Play offline
    e2e_client_click(&client, row[2].x + row[2].w / 2, row[2].y);
    ASSERT_TRUE(shows("dialog", [](const e2e_image& im) {
        return e2e_count(im, {im.width / 4, im.height / 3, im.width / 2, im.height / 3}, button_blue) > 2000;
    }, 10));
    // Start and Cancel: the dialog's lowest row of buttons, found along its bottom edge.
    std::vector<e2e_rect> start_cancel;
    for (int y = last.height * 2 / 3; y > last.height / 3 && start_cancel.size() < 2; y--)
        start_cancel = buttons_on_row(last, y, last.width / 4, last.width * 3 / 4);
    ASSERT_EQ(start_cancel.size(), 2u) << e2e_keep_picture(last, "offline_dialog");
    e2e_client_click(&client, start_cancel[0].x + start_cancel[0].w / 2, start_cancel[0].y - 5);
    const int pid = server_pid();
    ASSERT_GT(pid, 0) << e2e_client_log(&client);
    plays_against_bots(4);
    leaves_and_the_server_is_gone(pid);
}

TEST_F(OfflineE2e, FromTheCommandLine) {
    e2e_client_options options;
    options.args = {"--offline", "--bots", "2"};
    ASSERT_TRUE(e2e_client_start(&client, options)) << e2e_client_log(&client);
    ASSERT_TRUE(e2e_client_wait_window(&client, 60)) << e2e_client_log(&client);
    const int pid = server_pid();
    ASSERT_GT(pid, 0) << e2e_client_log(&client);
    plays_against_bots(2);
    EXPECT_EQ(e2e_client_log(&client).find("Bot 3 joined"), std::string::npos);
    leaves_and_the_server_is_gone(pid);
}

// A client that dies without its exit (killed) takes the server with it.
TEST_F(OfflineE2e, TheServerEndsWithAKilledClient) {
    e2e_client_options options;
    options.args = {"--offline", "--bots", "0"};
    ASSERT_TRUE(e2e_client_start(&client, options)) << e2e_client_log(&client);
    const int pid = server_pid();
    ASSERT_GT(pid, 0) << e2e_client_log(&client);
    ASSERT_TRUE(e2e_process_wait_output(&client.process, "Offline server listening", 30)) << e2e_client_log(&client);
    kill(client.process.pid, SIGKILL);
    EXPECT_TRUE(e2e_process_wait_exit(&client.process, 10));
    EXPECT_TRUE(e2e_wait_until([&] { return process_ended(pid); }, 10)) << "server " << pid << " still runs";
}

}  // namespace
