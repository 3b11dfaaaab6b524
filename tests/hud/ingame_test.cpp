// The in-game 2D layer drawn into a real GL context (under Xvfb)
// with the run directory's fonts and pictures, read back as pixels: messages appear where
// the player looks for them, in their colours, and vanish when their time is up.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "clock.h"
#include "events.h"
#include "config.h"
#include "font.h"
#include "hud/chat.h"
#include "hud/hud.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "matrix.h"
#include "network/network.h"
#include "physics.h"
#include "player.h"
#include "texture.h"
#include "texture_gl_run.h"
#include "window.h"
#include "render.h"

namespace {

constexpr int W = 800, H = 600;
// Message colours carry red in the low byte, so 0x0000FF comes out as red pixels and 0x00FF00 as
// green.
constexpr int RED = 0x0000FF, GREEN = 0x00FF00;

// The time in seconds that the drawn layer reads. SetUp makes it the clock's source, so a test
// ages a message by adding to it instead of sleeping.
float clock_now = 100;

struct Rgb {
    int r, g, b;
};
using Frame = std::vector<uint8_t>;  // RGBA rows, bottom row first

// Window box [x0, x1) x [y0, y1) with y up, as the layout is written.
struct Box {
    int x0, y0, x1, y1;
};

// Clips the box to the frame first, so a box may reach past an edge without reading outside the
// buffer. The pixel at (11, 90) starts at byte (90 * 800 + 11) * 4 = 288044; its alpha is ignored.
int count(const Frame& f, Box b, const std::function<bool(Rgb)>& is) {
    int n = 0;
    for (int y = std::max(0, b.y0); y < std::min(H, b.y1); y++)
        for (int x = std::max(0, b.x0); x < std::min(W, b.x1); x++) {
            const uint8_t* p = &f[(y * W + x) * 4];
            n += is({p[0], p[1], p[2]});
        }
    return n;
}
// The colour tests use limits rather than exact values, so text pixels that are not drawn at full
// strength still count: (160, 10, 10) is red, (120, 0, 0) is not.
bool red(Rgb c) { return c.r > 150 && c.g < 80 && c.b < 80; }
bool green(Rgb c) { return c.g > 150 && c.r < 80 && c.b < 80; }
bool white(Rgb c) { return c.r > 150 && c.g > 150 && c.b > 150; }
bool yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 100; }
// Anything visibly brighter than black in at least one channel; used mostly to show that an area
// stayed empty.
bool ink(Rgb c) { return c.r > 30 || c.g > 30 || c.b > 30; }

class Ingame : public ::testing::Test {
protected:
    static run_dir_gl gl;
    static void SetUpTestSuite() {
        gl.open(W, H, {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf", "png/splash.png", "png/white.png"});
        if (!gl.problem.empty()) return;
        config_defaults();
        font_init();
        font_set_window_height(H);
        texture_init();
        player_init();
    }
    void SetUp() override {
        RUN_DIR_GL_REQUIRE(gl);
        clock_set_source([] { return clock_now; });
        clock_now = 100;
        chat_list = {};
        chat_killfeed = {};
        chat_centre = {};
        input_state = input_record{};
        map_transfer_status = {};
        memset(action_state, 0, sizeof action_state);
        camera_mode = CAMERA_FIRST_PERSON;
        settings.chat_shadow = 0;
        settings.show_fps = 0;
    }
    // Draws one layer at the given scale into a cleared frame.
    static Frame drawn(void (*layer)(gui_context*, float, float), float scale = 1) {
        gl.win.clear();
        glColor4f(1, 1, 1, 1);
        render_2d_begin(W, H);  // the frame's 2D pass
        layer(nullptr, scale, scale);
        Frame f(W * H * 4);
        glFinish();
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.data());
        return f;
    }
};
run_dir_gl Ingame::gl;

// The band where chat slot i is drawn: top at 0.15 x height - 10 i, text 8 high in face 1.
Box chat_slot(int i, float s = 1) {
    // At scale 1 slot 0 has its top at 90 and covers rows 81 to 90, slot 1 rows 71 to 80, so
    // neighbouring boxes share no row. At 0.75 slot 0 covers rows 61 to 67.
    const int top = (int)(0.15f * H * s - 10 * s * i);
    return {(int)(11 * s), top - (int)(9 * s), (int)(300 * s), top + 1};
}

TEST_F(Ingame, ChatLinesStackNewestOnTopInTheirColours) {
    chat_add(&chat_list, "OLDER LINE IN GREEN", GREEN);
    chat_add(&chat_list, "NEWEST LINE IN RED", RED);
    Frame f = drawn(ingame_draw_ui);
    EXPECT_GT(count(f, chat_slot(0), red), 40);
    // The zero counts matter as much as the others: they fail if the two lines swap places, swap
    // colours or overlap.
    EXPECT_EQ(count(f, chat_slot(0), green), 0);
    EXPECT_GT(count(f, chat_slot(1), green), 40);
    EXPECT_EQ(count(f, chat_slot(1), red), 0);
    EXPECT_EQ(count(f, chat_slot(2), ink), 0);
    // Nothing left of the chat column's start.
    EXPECT_EQ(count(f, {0, 0, 10, H}, ink), 0);
}

TEST_F(Ingame, OldLinesHideUnlessTypingWhichAlsoShowsTheLine) {
    chat_add(&chat_list, "SAID A WHILE AGO", RED);
    // Eleven seconds is past the time a line stays up. The line remains in chat_list, which is why
    // typing can bring it back below with the clock unchanged.
    clock_now += 11;
    EXPECT_EQ(count(drawn(ingame_draw_ui), chat_slot(0), red), 0);

    input_state.chat_mode = INPUT_CHAT_TEAM;
    strcpy(input_state.chat_line, "typed words");
    Frame f = drawn(ingame_draw_ui);
    EXPECT_GT(count(f, chat_slot(0), red), 40);
    // "Team:" one row above the typed line, both white, above the history.
    const int base = (int)(0.15f * H);
    // With base at 90 the label is looked for in rows 99 to 110 and the typed text in rows 89 to
    // 100.
    EXPECT_GT(count(f, {11, base + 9, 60, base + 21}, white), 20);
    EXPECT_GT(count(f, {11, base - 1, 200, base + 11}, white), 40);
}

TEST_F(Ingame, ShadowCoversTheLinesOnlyWhenTheSettingIsOn) {
    chat_add(&chat_list, "A LINE", RED);
    // Between the shadow's left edge (3) and the text (11), over the line's rows.
    const Box beside = {4, (int)(0.15f * H) - 8, 10, (int)(0.15f * H) + 4};
    auto greyish = [](Rgb c) { return c.r == c.g && c.g == c.b; };
    gl.win.clear();
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    render_2d_begin(W, H);
    ingame_draw_ui(nullptr, 1, 1);
    Frame f(W * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.data());
    EXPECT_EQ(count(f, beside, [](Rgb c) { return c.r < 200; }), 0) << "no shadow without the setting";

    settings.chat_shadow = 1;
    glClear(GL_COLOR_BUFFER_BIT);
    render_2d_begin(W, H);
    ingame_draw_ui(nullptr, 1, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.data());
    glClearColor(0, 0, 0, 1);
    EXPECT_EQ(count(f, beside, [&](Rgb c) { return greyish(c) && c.r > 100 && c.r < 155; }), 6 * 12)
        << "white seen through black at half alpha";
}

TEST_F(Ingame, LayoutScalesWithTheWindow) {
    chat_add(&chat_list, "SCALED LINE", RED);
    Frame f = drawn(ingame_draw_ui, 0.75f);  // a 600 x 450 window's layout
    // Smaller glyphs may come out fainter, so this asks for a dominant red instead of a strong
    // one: (100, 20, 20) passes, as 100 is over both 90 and 80.
    auto reddish = [](Rgb c) { return c.r > 90 && c.r > 2 * (c.g + c.b); };
    EXPECT_GT(count(f, chat_slot(0, 0.75f), reddish), 30);
    EXPECT_EQ(count(f, chat_slot(0), reddish), 0);
}

TEST_F(Ingame, CentreMessageShowsUntilItsTimeRunsOut) {
    chat_show_centre("RELOAD", RED, 0.4f);
    const Box middle = {W / 2 - 150, H / 2 - 53, W / 2 + 150, H / 2 + 1};
    Frame f = drawn(ingame_draw_ui);
    const int left = count(f, {0, H / 2 - 53, W / 2, H / 2 + 1}, red);
    const int right = count(f, {W / 2, H / 2 - 53, W, H / 2 + 1}, red);
    EXPECT_GT(left, 200);
    // The halves need not match exactly, since the letters differ: with 400 and 480 red pixels the
    // allowed difference is 220.
    EXPECT_NEAR(left, right, (left + right) / 4) << "centred";
    EXPECT_EQ(count(f, {0, H / 2 + 2, W, H}, red), 0);
    clock_now += 0.5f;
    EXPECT_EQ(count(drawn(ingame_draw_ui), middle, red), 0);
}

TEST_F(Ingame, LoadingSplashShowsProgressAndNothingElse) {
    map_transfer_status.loading = true;
    map_transfer_status.received = 300 * 1024;
    map_transfer_status.total = 600 * 1024;
    chat_add(&chat_list, "HIDDEN WHILE LOADING", RED);
    // An open menu and a chat line would both draw red text, so their absence below shows that
    // loading suppresses them.
    input_state.menu = INPUT_MENU_TEAM;
    Frame f = drawn(ingame_draw_ui);
    const int bar_left = (W - 440) / 2, bar_top = H / 4;
    auto bar_yellow = [](Rgb c) { return c.r == 255 && c.g == 255 && c.b == 50; };
    auto bar_grey = [](Rgb c) { return c.r == 68 && c.g == 68 && c.b == 68; };
    // Half of the 440 pixel bar is 220, so yellow runs from 180 to 400 and grey from there to 620.
    // Two pixels are left out at each edge, and the 216 x 16 inside must match completely.
    EXPECT_EQ(count(f, {bar_left + 2, bar_top - 18, bar_left + 218, bar_top - 2}, bar_yellow), 216 * 16);
    EXPECT_EQ(count(f, {bar_left + 222, bar_top - 18, bar_left + 438, bar_top - 2}, bar_grey), 216 * 16);
    // "Loading Map 300KB/600KB" in grey 69 under the bar's top edge.
    EXPECT_GT(count(f, {200, 130 - 27, 600, 129}, [](Rgb c) { return c.r > 40 && c.r == c.g && c.g == c.b; }), 200);
    // The splash picture fills its box; the chat and prompts are not drawn.
    const int splash_w = (int)(0.7f * H * 4 / 3);
    EXPECT_GT(count(f, {(W - splash_w) / 2, 200, (W + splash_w) / 2, 550}, ink), 100 * 100);
    EXPECT_EQ(count(f, chat_slot(0), red), 0);
    EXPECT_EQ(count(f, {0, 61 - 18, W, 62}, red), 0);

    map_transfer_status.received = 900 * 1024;  // more than announced: the bar stays inside
    f = drawn(ingame_draw_ui);
    // 900 of 600 KB unclamped would make the bar 660 wide, ending at 840; nothing yellow may
    // appear from 620 on.
    EXPECT_EQ(count(f, {bar_left + 440, bar_top - 20, W, bar_top}, bar_yellow), 0);
}

TEST_F(Ingame, SelectionPromptsSitAtTheirQuarters) {
    snprintf(teams[0].name, sizeof teams[0].name, "Blue");
    snprintf(teams[1].name, sizeof teams[1].name, "Green");
    const int top = 61;
    // Looks at 80 columns around the centre, in the one text row whose top is 61. The quarters of
    // the window are at 200, 400 and 600.
    auto at = [&](const Frame& f, int centre) { return count(f, {centre - 40, top - 18, centre + 40, top + 1}, red); };
    for (int menu : {INPUT_MENU_TEAM, INPUT_MENU_WEAPON}) {
        input_state.menu = menu;
        Frame f = drawn(ingame_draw_ui);
        for (int q = 1; q <= 3; q++) EXPECT_GT(at(f, W * q / 4), 100) << "menu " << menu << " quarter " << q;
        EXPECT_EQ(count(f, {0, 0, W, top - 20}, red), 0);
    }
    action_state[ACTION_HIDE_HUD] = 1;  // hide_hud
    // The weapon menu is still open from the loop, so only the hide action can account for the
    // empty frame.
    EXPECT_EQ(count(drawn(ingame_draw_ui), {0, 0, W, H}, ink), 0);
}

TEST_F(Ingame, LongTeamNamesMakeTheTeamPromptsSmallerInsteadOfOverlapping) {
    input_state.menu = INPUT_MENU_TEAM;
    const int top = 61;
    // How many rows hold red at the middle of "Press 3 to spectate": its height as drawn.
    auto ink_rows = [&](const Frame& f) {
        int rows = 0;
        for (int y = top - 25; y <= top + 1; y++) rows += count(f, {W / 2 - 20, y, W / 2 + 20, y + 1}, red) > 0;
        return rows;
    };
    snprintf(teams[0].name, sizeof teams[0].name, "Blue");
    snprintf(teams[1].name, sizeof teams[1].name, "Green");
    const int usual = ink_rows(drawn(ingame_draw_ui));
    // "Press 1 to join Longteam_1" would reach past the middle prompt's start at full size.
    snprintf(teams[0].name, sizeof teams[0].name, "Longteam_1");
    snprintf(teams[1].name, sizeof teams[1].name, "Longteam_2");
    const Frame f = drawn(ingame_draw_ui);
    EXPECT_LT(ink_rows(f), usual);
    for (int q = 1; q <= 3; q++) EXPECT_GT(count(f, {W * q / 4 - 40, top - 20, W * q / 4 + 40, top + 1}, red), 100) << q;
}

TEST_F(Ingame, GunChoiceNamesEachGunOverItsPrompt) {
    const int top = 61 + 22;  // one row over the prompts, under the models
    auto named = [&](const Frame& f, int centre) { return count(f, {centre - 40, top - 18, centre + 40, top + 1}, white); };
    input_state.menu = INPUT_MENU_TEAM;
    Frame f = drawn(ingame_draw_ui);
    for (int q = 1; q <= 3; q++) EXPECT_EQ(named(f, W * q / 4), 0) << "no names over the team choice";
    input_state.menu = INPUT_MENU_WEAPON;
    f = drawn(ingame_draw_ui);
    // "Rifle", "SMG" and "Shotgun": the longest name takes the most pixels.
    const int rifle = named(f, W / 4), smg = named(f, W / 2), shotgun = named(f, W * 3 / 4);
    EXPECT_GT(rifle, 40);
    EXPECT_GT(smg, 40);
    EXPECT_GT(shotgun, rifle);
}

TEST_F(Ingame, BeforeJoiningTheControlsHelpReplacesTheChat) {
    camera_mode = CAMERA_OVERVIEW;
    chat_add(&chat_list, "NOT NOW", RED);
    Frame f = drawn(ingame_draw_ui);
    EXPECT_GT(count(f, {W / 2 - 80, 420 - 27, W / 2 + 80, 421}, yellow), 100) << "CONTROLS";
    // Room for a first line at 393 and 17 more, 18 pixels apart, which reaches down to row 69.
    EXPECT_GT(count(f, {W / 2 - 150, 393 - 18 * 17 - 18, W / 2 + 150, 393}, white), 1000);
    EXPECT_EQ(count(f, chat_slot(0), red), 0);
}

TEST_F(Ingame, ExitPromptAndFrameTime) {
    input_state.exit_prompt = true;
    settings.show_fps = 1;
    Frame f = drawn(ingame_draw_ui);
    EXPECT_GT(count(f, {W / 2 - 200, H / 2, W / 2 + 200, H / 2 + 54}, red), 300) << "EXIT GAME? Y/N";
    EXPECT_GT(count(f, {W / 2 - 150, H / 2 - 27, W / 2 + 150, H / 2}, red), 100) << "Playing for";
    EXPECT_GT(count(f, {11, (int)(0.33f * H) - 20, 80, (int)(0.33f * H) + 1}, white), 30) << "0ms";
    // Each figure says what it is: "ping: 0ms" reaches past where a bare "0ms" ends, and
    // "fps: 0" fills the row below as far.
    EXPECT_GT(count(f, {80, (int)(0.33f * H) - 20, 120, (int)(0.33f * H) + 1}, white), 10) << "ping: 0ms";
    EXPECT_GT(count(f, {40, (int)(0.33f * H) - 40, 80, (int)(0.33f * H) - 20}, white), 10) << "fps: 0";
}

std::vector<std::string> beeps;
void hear(const char* file, Vec3, bool) { beeps.push_back(file); }

TEST_F(Ingame, RespawnCountdownBeepsThreeTwoOneAfterEveryDeath) {
    Player& me = players[local_player.id];
    me.connected = 1;
    me.team = TEAM_1;
    camera_mode = CAMERA_THIRD_PERSON;  // the death camera has come to rest on the body
    event_subscribe(player_sound, hear);
    for (int death = 0; death < 3; death++) {
        beeps.clear();
        me.alive = 0;
        ingame_local_killed({}, false);
        local_player.death_time = clock_now;
        local_player.respawn_time = 5;
        for (int half = 0; half <= 10; half++) {
            drawn(ingame_draw_ui);
            clock_now += 0.5f;
        }
        EXPECT_EQ(beeps, (std::vector<std::string>{"wav/beep1.wav", "wav/beep1.wav", "wav/beep2.wav"}))
            << "death " << death;
        me.alive = 1;
        clock_now += 10;
    }
    event_unsubscribe(player_sound, hear);
}

TEST_F(Ingame, PasteWithControlTakesTheClipboardCutToTheLine) {
    // Pasting reads the clipboard through window.handle, so the test's own context stands in for
    // it until the second key has been handled.
    window.handle = glfwGetCurrentContext();
    glfwSetClipboardString(window.handle, ("two\nlines" + std::string(200, 'x')).c_str());
    input_state.chat_mode = INPUT_CHAT_GLOBAL;
    strcpy(input_state.chat_line, "say ");
    chat_key(35, 0, 0, 0);
    EXPECT_STREQ(input_state.chat_line, "say ") << "V without Control is a letter";
    // The third argument holds the modifier bits, and 2 is GLFW_MOD_CONTROL.
    chat_key(35, 0, 2, 0);
    window.handle = nullptr;
    // The line break is dropped, not turned into a space, and the text follows what was already
    // typed: 4 + 8 + 200 characters before the cut.
    const std::string want = ("say twolines" + std::string(200, 'x')).substr(0, INPUT_CHAT_LINE_MAX);
    EXPECT_EQ(std::string(input_state.chat_line), want);
}

}  // namespace
