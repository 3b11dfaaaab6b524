// The in-game status drawn into a real GL context (under Xvfb) at 800 x 600 and at a larger
// window, read back as pixels: the crosshair and the scope, health and ammunition, the
// palette's chosen colour, the scoreboard's order, a teammate on the minimap and the
// network graph, each where the layout puts it for that window size.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "clock.h"
#include "config.h"
#include "effects.h"
#include "hitbox.h"
#include "font.h"
#include "hud/chat.h"
#include "hud/draw.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network/network.h"
#include "player.h"
#include "player_model.h"
#include "texture.h"
#include "texture_gl_run.h"
#include "weapon.h"
#include "window.h"
#include "render.h"

namespace {

// One GL surface of this size serves both window sizes, so each entry in the Sizes list must fit
// inside it.
constexpr int MAX_W = 1280, MAX_H = 960;

// Seconds handed out by the clock source that SetUp installs. Tests move it by hand, so blinking
// and expiry do not depend on real time.
float clock_now = 100;

struct Rgb {
    int r, g, b;
};

struct Size {
    int w, h;
};

class Status : public ::testing::TestWithParam<Size> {
protected:
    static run_dir_gl gl;
    int W = 0, H = 0;
    float s = 1;  // sy: window height / 600
    std::vector<uint8_t> frame;

    static void SetUpTestSuite() {
        gl.open(MAX_W, MAX_H, {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf", "png/target.png", "png/semi.png"});
        if (!gl.problem.empty()) return;
        config_defaults();
        font_init();
        texture_init();
        map_init();
        model_init();
    }
    void SetUp() override {
        RUN_DIR_GL_REQUIRE(gl);
        W = GetParam().w;
        H = GetParam().h;
        s = H / 600.0f;
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        font_set_window_height(H);
        clock_set_source([] { return clock_now; });
        clock_now = 100;
        player_init();
        chat_list = {};
        chat_killfeed = {};
        chat_centre = {};
        input_state = input_record{};
        map_transfer_status = {};
        network_stats = {};
        memset(action_state, 0, sizeof action_state);
        camera_mode = CAMERA_FIRST_PERSON;
        camera_follow = false;
        camera_target = 0;
        player_crosshair = {0, HITBOX_NONE, 1e30f};
        camera_pos[0] = 300;
        camera_pos[1] = 40;
        camera_pos[2] = 200;
        settings.chat_shadow = 0;
        settings.show_fps = 0;
        local_player.id = 3;
        spawn(3, TEAM_1, 0);
        local_player.health = 100;
        local_player.ammo_clip = 10;
        local_player.ammo_reserve = 50;
        local_player.last_shot_time = 0;
        local_player.damage_time = -100;
        const uint8_t blue[3] = {0, 0, 255}, green[3] = {0, 255, 0};
        memcpy(teams[0].color, blue, 3);
        memcpy(teams[1].color, green, 3);
    }
    static void spawn(uint8_t id, uint8_t team, uint32_t score) {
        Player& p = players[id];
        p.connected = p.alive = 1;
        p.team = team;
        p.score = score;
        p.tool = TOOL_GUN;
        p.weapon = WEAPON_RIFLE;
        p.pos = {camera_pos[0], camera_pos[1], camera_pos[2]};
        p.orientation = {0, 0, -1};
        snprintf(p.name, sizeof p.name, "p%d", id);
    }
    void draw(float grey = 0) {
        glClearColor(grey, grey, grey, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0, 0, 0, 1);
        render_2d_begin(W, H);  // the frame's 2D pass
        ingame_draw_ui(nullptr, W / 800.0f, H / 600.0f);
        frame.assign(size_t(W) * H * 4, 0);
        glFinish();
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    }
    // The 3D overlay over a grey background (twice: a polygon model shows from its second draw).
    void draw_scene() {
        settings.xres = W;
        settings.yres = H;
        for (int i = 0; i < 2; i++) {
            glClearColor(0.5f, 0.5f, 0.5f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ingame_draw_scene();
        }
        glClearColor(0, 0, 0, 1);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, W, 0, H, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        frame.assign(size_t(W) * H * 4, 0);
        glFinish();
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    }
    Rgb at(int x, int y) const {
        const uint8_t* p = &frame[(size_t(y) * W + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Pixels of the box [x0, x1) x [y0, y1) (window pixels, y up) that pass `is`.
    int count(float x0, float y0, float x1, float y1, const std::function<bool(Rgb)>& is) const {
        int n = 0;
        for (int y = std::max(0, (int)y0); y < std::min(H, (int)y1); y++)
            for (int x = std::max(0, (int)x0); x < std::min(W, (int)x1); x++) n += is(at(x, y));
        return n;
    }
};
run_dir_gl Status::gl;

bool white(Rgb c) { return c.r > 240 && c.g > 240 && c.b > 240; }
bool red(Rgb c) { return c.r > 150 && c.g < 80 && c.b < 80; }
bool yellow(Rgb c) { return c.r > 200 && c.g > 200 && c.b < 100; }
// Equal channels from 141 to 164, around 60% of 255 = 153; the scoreboard test expects it for a
// dead player.
bool grey60(Rgb c) { return c.r == c.g && c.g == c.b && c.r > 140 && c.r < 165; }
bool bright(Rgb c) { return c.r > 200 || c.g > 200 || c.b > 200; }
bool blue(Rgb c) { return c.b > 200 && c.r < 60 && c.g < 60; }
bool green(Rgb c) { return c.g > 200 && c.r < 60 && c.b < 60; }
bool cyan(Rgb c) { return c.g > 200 && c.b > 200 && c.r < 60; }
bool black(Rgb c) { return c.r < 20 && c.g < 20 && c.b < 20; }

TEST_P(Status, CrosshairSitsAtTheCentre) {
    draw();
    EXPECT_TRUE(white(at(W / 2, H / 2))) << "the centre dot";
    EXPECT_GT(count(W / 2 - 8, H / 2 - 8, W / 2 + 8, H / 2 + 8, white), 40);
    // At 1280 x 960 a crosshair scaled by 1.6 would be 25.6 pixels wide and reach 12.8 from the
    // centre, into this box, which starts at 10.
    EXPECT_EQ(count(W / 2 - 30, H / 2 + 10, W / 2 + 30, H / 2 + 40, white), 0) << "16 pixels, not scaled";
}

TEST_P(Status, SightsUpShowTheScopeWithItsEdgesStretched) {
    players[3].weapon_input = WEAPON_INPUT_SECONDARY;
    draw(0.5f);
    EXPECT_TRUE(black(at(5, H / 2))) << "the strip beside the scope";
    // The scope is a square as high as the window. At 800 x 600 it spans x from 100 to 700, so (5,
    // 300) above lies in the side strip, (105, 595) in the picture's corner and (520, 360) in the
    // lens.
    EXPECT_TRUE(black(at(W / 2 - H / 2 + 5, H - 5))) << "the scope's own dark corner";
    EXPECT_FALSE(black(at(W / 2 + (int)(0.2f * H), H / 2 + (int)(0.1f * H)))) << "the view through it";
    EXPECT_EQ(count(W / 2 - 8, H / 2 + 10, W / 2 + 8, H / 2 + 16, white), 0) << "no crosshair";

    players[3].weapon_input = 0;
    draw(0.5f);
    EXPECT_FALSE(black(at(5, H / 2)));
}

TEST_P(Status, HealthAndAmmunitionDigitsTurnRedWhenLow) {
    const float digits_top = 53 * s;
    draw();
    // Health right-aligned at the middle, the magazine count at the ammunition picture.
    EXPECT_GT(count(W / 2 - 100 * s, 0, W / 2, digits_top, white), 100);
    EXPECT_GT(count(W - 250 * s, 0, W - 32 * s, digits_top, yellow), 100);
    EXPECT_EQ(count(W / 2 - 100 * s, 0, W / 2, digits_top, red), 0);

    // Low values must replace the colour, not add to it: each box is checked for red being there
    // and for its former white or yellow being gone.
    local_player.health = 20;
    local_player.ammo_clip = 0;
    draw();
    EXPECT_GT(count(W / 2 - 100 * s, 0, W / 2, digits_top, red), 100);
    EXPECT_EQ(count(W / 2 - 100 * s, 0, W / 2, digits_top, white), 0);
    EXPECT_GT(count(W - 250 * s, 0, W - 32 * s, digits_top, red), 100);
    EXPECT_EQ(count(W - 250 * s, 0, W - 32 * s, digits_top, yellow), 0);
}

TEST_P(Status, PaletteMarksTheChosenColourBlinking) {
    players[3].tool = TOOL_BLOCK;
    const int column = 3, row = 2;
    const uint32_t c = weapon_palette_color(column, row);
    players[3].block_color[0] = c & 0xFF;
    players[3].block_color[1] = (c >> 8) & 0xFF;
    players[3].block_color[2] = (c >> 16) & 0xFF;
    // The cell's swatch and the one-unit strip left of it where the marker shows.
    const float swatch_left = W - 64 * s + 8 * column * s, swatch_top = (64 - 8 * row) * s;
    // At 800 x 600, column 3 and row 2 give swatch_left = 760, swatch_top = 48 and strip_x0 = 759:
    // a strip one pixel wide and four high, of which more than two pixels must match.
    const float strip_x0 = W + (8 * column - 65) * s;
    auto strip = [&](const std::function<bool(Rgb)>& is) {
        return count(strip_x0, swatch_top - 5 * s, swatch_left, swatch_top - s, is);
    };
    clock_now = 100.25f;  // quarter seconds odd: white
    draw(0.5f);
    const Rgb in = at((int)(swatch_left + 3 * s), (int)(swatch_top - 3 * s));
    EXPECT_EQ(in.r, players[3].block_color[0]);
    EXPECT_EQ(in.g, players[3].block_color[1]);
    EXPECT_EQ(in.b, players[3].block_color[2]);
    EXPECT_GT(strip(white), 2);
    // 100.5 is 402 quarter seconds, an even number, against 401 at 100.25. Over the grey
    // background, black pixels in the strip must have been drawn.
    clock_now = 100.5f;
    draw(0.5f);
    EXPECT_EQ(strip(white), 0);
    EXPECT_GT(strip(black), 2);

    players[3].block_color[0] = 1;  // not in the palette: no marker anywhere
    clock_now = 100.25f;
    draw(0.5f);
    EXPECT_EQ(count(W - 66 * s, 0, W, 66 * s, white), 0);
}

TEST_P(Status, ScoreboardRowsGoByScoreWithTheirColours) {
    // By id the first team would read 3, 5, 7; by score it reads 5, 7, 3, so the two orders cannot
    // be confused. Player 7 keeps his row although dead.
    spawn(5, TEAM_1, 9);
    spawn(7, TEAM_1, 5);
    players[7].alive = 0;
    players[3].score = 2;
    spawn(8, TEAM_2, 1);
    uint8_t ids[PLAYERS_MAX];
    ASSERT_EQ(ingame_scoreboard_rows(TEAM_1, ids), 3);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[1], 7);
    EXPECT_EQ(ids[2], 3);
    EXPECT_EQ(ingame_scoreboard_rows(TEAM_2, ids), 1);

    action_state[ACTION_VIEW_SCORE] = 1;
    draw();
    auto row = [&](int r, const std::function<bool(Rgb)>& is) {
        // Rows are 18 units apart and the box is 16 high, so neighbours do not overlap: at 800 x
        // 600 row 1 covers y 393 to 409 and row 2 covers 375 to 391.
        const float top = (427 - 18 * r) * s;
        return count(W / 4 - 60 * s, top - 16 * s, W / 4 + 70 * s, top, is);
    };
    EXPECT_GT(row(0, white), 30) << "score 9, alive";
    EXPECT_GT(row(1, grey60), 30) << "score 5, dead";
    EXPECT_EQ(row(1, white), 0);
    EXPECT_GT(row(2, yellow), 30) << "the local player, score 2";
    EXPECT_EQ(row(3, bright), 0);
    // The second team's column at three quarters of the width.
    EXPECT_GT(count(W * 3 / 4 - 60 * s, (427 - 16) * s, W * 3 / 4 + 70 * s, 427 * s, white), 30);
}

// Equal scores keep the lower id first, in a full server's column as in a short one.
TEST(Scoreboard, EqualScoresGoByIdInEveryColumn) {
    player_init();
    const uint8_t teams[] = {TEAM_1, TEAM_2, TEAM_SPECTATOR};
    for (int i = 0; i < PLAYERS_MAX; i++) {
        if (i % 5 == 4) continue;  // free slots between
        Player& p = players[i];
        p.connected = 1;
        p.team = teams[i % 3];
        p.score = (uint32_t)((i * 7) % 4);  // few values, so most scores are shared
    }
    for (uint8_t team : teams) {
        uint8_t ids[PLAYERS_MAX];
        const int n = ingame_scoreboard_rows(team, ids);
        ASSERT_GT(n, 40) << "a column long enough that an unstable sort would reorder it";
        for (int r = 1; r < n; r++) {
            const Player &above = players[ids[r - 1]], &below = players[ids[r]];
            EXPECT_EQ(above.team, team);
            EXPECT_TRUE(above.score > below.score || (above.score == below.score && ids[r - 1] < ids[r]))
                << "row " << r << ": #" << (int)ids[r - 1] << " (" << above.score << ") above #" << (int)ids[r] << " ("
                << below.score << ")";
        }
    }
    player_init();
}

TEST_P(Status, MinimapShowsATeammateWhereHeStands) {
    spawn(9, TEAM_1, 0);
    players[9].pos = {310, 40, 215};
    spawn(10, TEAM_2, 0);  // an enemy stays hidden
    players[10].pos = {280, 40, 190};
    draw();
    // 128 columns around the camera at one pixel per column per unit of sy.
    const float left = W - 143 * s, top = 585 * s;
    // At 800 x 600 the map's top left corner is (657, 585); 74 columns right and 79 rows down put
    // the teammate at (731, 506).
    const float mate_x = left + (310 - 236) * s, mate_y = top - (215 - 136) * s;
    EXPECT_GT(count(mate_x - 6 * s, mate_y - 6 * s, mate_x + 6 * s, mate_y + 6 * s, blue), 10);
    EXPECT_EQ(count(left, top - 128 * s, left + 128 * s, top, green), 0) << "enemies are not shown";
    const float me_x = left + 64 * s, me_y = top - 64 * s;
    EXPECT_GT(count(me_x - 6 * s, me_y - 6 * s, me_x + 6 * s, me_y + 6 * s, cyan), 10);
    // The local player is in the same team, so a blue marker for him would raise the left-hand
    // count. The box is a unit wider than the one above, to take in the whole rim of the
    // teammate's marker.
    EXPECT_EQ(count(left, top - 128 * s, left + 128 * s, top, blue),
              count(mate_x - 7 * s, mate_y - 7 * s, mate_x + 7 * s, mate_y + 7 * s, blue))
        << "the teammate's marker and nothing else in his colour";
}

TEST_P(Status, MinimapShowsTracersInFlight) {
    effects_clear();
    tracer_add(WEAPON_RIFLE, {330, 40, 230}, {0, 0, 1});
    draw();
    const float x = W - 143 * s + (330 - 236) * s, y = 585 * s - (230 - 136) * s;
    auto streak = [](Rgb c) { return c.r > 60 && c.g > 60 && c.b < c.r; };  // a thin pale-yellow streak
    EXPECT_GT(count(x - 8 * s, y - 8 * s, x + 8 * s, y + 8 * s, streak), 4);
    // Drawing again without the tracer shows that the streak came from it and not from the map
    // beneath.
    effects_clear();
    draw();
    EXPECT_EQ(count(x - 8 * s, y - 8 * s, x + 8 * s, y + 8 * s, streak), 0);
}

TEST_P(Status, LargeMapPutsPlayersAtTheirColumns) {
    spawn(9, TEAM_1, 0);
    players[9].pos = {100, 40, 400};
    action_state[ACTION_VIEW_MAP] = 1;
    draw();
    const float left = (W - 513 * s) / 2, top = 556.5f * s;
    // The map is 513 units wide and centred: at 800 x 600 its corner is (143.5, 556.5), and column
    // 100, row 400 lands at (243.5, 156.5).
    const float x = left + 100 * s, y = top - 400 * s;
    EXPECT_GT(count(x - 6 * s, y - 6 * s, x + 6 * s, y + 6 * s, blue), 10);
    const float me_x = left + 300 * s, me_y = top - 200 * s;
    EXPECT_GT(count(me_x - 6 * s, me_y - 6 * s, me_x + 6 * s, me_y + 6 * s, cyan), 10);
    EXPECT_EQ(count(W - 143 * s, 457 * s, W - 15 * s, 585 * s, cyan), 0) << "no minimap with the large map";
}

TEST_P(Status, PlayerUnderTheCrosshairIsNamedWithTheBodyPartWhenATeammate) {
    spawn(9, TEAM_1, 0);
    spawn(10, TEAM_2, 0);
    const float top = 0.2f * H;
    auto named = [&](const std::function<bool(Rgb)>& is) { return count(W / 2 - 80 * s, top - 14 * s, W / 2 + 80 * s, top, is); };
    player_crosshair = {10, HITBOX_HEAD, 5};  // an enemy: not named
    draw();
    EXPECT_EQ(named(green), 0);
    player_crosshair = {9, HITBOX_LEGS, 5};
    draw();
    EXPECT_GT(named(blue), 20) << "p9's legs, in his team colour";
    player_crosshair = {0, HITBOX_NONE, 1e30f};  // nobody under it any more
    draw();
    EXPECT_EQ(named(blue), 0);

    // A spectator is told whoever he aims at, in that player's colour.
    players[3].team = TEAM_SPECTATOR;
    players[3].alive = 0;
    camera_mode = CAMERA_SPECTATOR;
    player_crosshair = {10, HITBOX_TORSO, 5};
    draw();
    EXPECT_GT(named(green), 20);
    // Following p10, his name is shown already: not again under the crosshair.
    camera_follow = true;
    camera_target = 10;
    draw();
    EXPECT_EQ(named(green), 0);
}

TEST_P(Status, DeadPlayerSeesZeroHealthInRedAndHisToolsUnderTheCountdown) {
    players[3].alive = 0;
    players[3].tool = TOOL_GRENADE;
    local_player.grenades = 2;
    local_player.death_time = clock_now - 1.5f;
    local_player.respawn_time = 5;
    camera_mode = CAMERA_THIRD_PERSON;  // the death camera came to rest
    camera_target = 3;
    draw();
    const float row = 53 * s;
    EXPECT_GT(count(W / 2 - 60 * s, 0, W / 2, row, red), 50) << "health 0 in red";
    EXPECT_EQ(count(W / 2 - 100 * s, 0, W / 2, row, white), 0);
    EXPECT_GT(count(W - 120 * s, 0, W - 32 * s, row, yellow), 50) << "the grenade counter";
    // "INSERT COIN:4" stands one row higher, clear of the health row to the right of the middle.
    EXPECT_GT(count(W / 2 - 150 * s, row, W / 2 + 150 * s, 2 * row, red), 300);
    EXPECT_EQ(count(W / 2 + 40 * s, 0, W / 2 + 200 * s, row, red), 0);
}

// Before joining: the team choice over the map, with the scoreboard, the logo and the help.
struct TeamChoice : Status {
    void SetUp() override {
        Status::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        config_reload_text("");  // the default key bindings
        camera_mode = CAMERA_OVERVIEW;
        input_state.menu = INPUT_MENU_TEAM;
        players[3] = Player{};  // not created by the server yet
        snprintf(teams[0].name, sizeof teams[0].name, "Blue");
        snprintf(teams[1].name, sizeof teams[1].name, "Green");
    }
    // White text (the help; the dead players of the lists are grey) inside the lists' rows.
    int help_pixels(float x0, float x1) const { return count(x0, 79 * s, x1, 427 * s, white); }
};

TEST_P(TeamChoice, LabelsLogoHelpAndListsDoNotCoverEachOther) {
    for (int i = 0; i < 12; i++) {
        const uint8_t id = (uint8_t)(20 + i);
        spawn(id, (uint8_t)(i % 2), 99);
        players[id].alive = 0;
        if (i % 2) snprintf(players[id].name, sizeof players[id].name, "LongName_of_%d", id);
    }
    draw();
    // Each team's name over its score, in its colour, clear of the logo in the middle.
    EXPECT_GT(count(W / 4 - 40 * s, 487 * s, W / 4 + 40 * s, 505 * s, blue), 20);
    EXPECT_GT(count(W * 3 / 4 - 40 * s, 487 * s, W * 3 / 4 + 40 * s, 505 * s, green), 20);
    // The help stays between the first team's scores and the second team's names.
    const float size = 18 * s;
    const float first_ends = W / 4 + 44.1f * s + font_length("99", size);
    const float second_starts = W * 3 / 4 - font_length("LongName_of_31", size);
    EXPECT_GT(help_pixels(first_ends, second_starts), 500);
    EXPECT_EQ(help_pixels(0, first_ends), 0);
    EXPECT_EQ(help_pixels(second_starts, W), 0);

    // A spectator is listed in the middle too, under the help.
    auto lowest = [&] {
        for (int y = 0; y < H; y++)
            for (int x = (int)first_ends; x < (int)second_starts; x++)
                if (y >= 79 * s && white(at(x, y))) return y;
        return H;
    };
    const int help_ends = lowest();
    spawn(40, TEAM_SPECTATOR, 0);
    snprintf(players[40].name, sizeof players[40].name, "Watcher");
    draw();
    EXPECT_LT(lowest(), help_ends - 5 * s);
    EXPECT_EQ(help_pixels(0, first_ends), 0);
    EXPECT_EQ(help_pixels(second_starts, W), 0);
}

TEST_P(TeamChoice, HelpNamesTheKeysBoundNow) {
    key_binding* jump = config_binding_by_action(ACTION_JUMP);
    ASSERT_NE(jump, nullptr);
    draw();
    const int bound_to_space = help_pixels(W / 2, W);
    jump->key = GLFW_KEY_KP_ENTER;  // "Keypad enter", longer than "Space"
    draw();
    const int bound_to_keypad = help_pixels(W / 2, W);
    jump->key = jump->def;
    EXPECT_GT(bound_to_keypad, bound_to_space + 50);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TeamChoice, ::testing::Values(Size{800, 600}, Size{1280, 960}),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

TEST_P(Status, NetworkGraphDrawsNoBarsWithoutTraffic) {
    action_state[ACTION_NETWORK_STATS] = 1;
    const float left = 8 * W / 800.0f, bottom = 220 * s;
    draw();
    EXPECT_EQ(count(left, bottom, left + 160 * s, bottom + 160 * s, blue), 0);
    EXPECT_EQ(count(left, bottom, left + 160 * s, bottom + 160 * s, green), 0);

    network_stats.samples[1] = {100, 300, 0};
    draw();
    // Sample 1 is the second column from the right: full height, green three quarters of it.
    const float x = left + 4 * 38 * s + s;
    // Of the sample's 400, 300 are green, which is 120 of the 160 units: 100 units up is still
    // green, 140 is in the blue part above it.
    EXPECT_TRUE(green(at((int)x, (int)(bottom + 100 * s))));
    EXPECT_TRUE(blue(at((int)x, (int)(bottom + 140 * s))));
    EXPECT_FALSE(blue(at((int)(x - 4 * s), (int)(bottom + 100 * s)))) << "an idle second stays empty";
}

// A clear to 0.5 may be stored as 127 or 128; the margin of 12 absorbs such rounding.
bool not_grey(Rgb c) { return std::abs(c.r - 127) > 12 || std::abs(c.g - 127) > 12 || std::abs(c.b - 127) > 12; }

TEST_P(Status, ToolBarShowsAfterASwitchAndChoicesShowTheirModels) {
    local_player.blocks = 50;
    local_player.grenades = 3;
    weapon_local.tool_switch_time = clock_now;
    draw_scene();
    // Four tools in a row in the lower half, none above the middle.
    const int below = count(0, 0, W, H / 2, not_grey);
    EXPECT_GT(below, 200);
    EXPECT_EQ(count(0, H * 3 / 4, W, H, not_grey), 0);
    EXPECT_GT(count(0, 0, W / 3, H / 2, not_grey), 20) << "the spade on the left";
    EXPECT_GT(count(W * 2 / 3, 0, W, H / 2, not_grey), 20) << "the grenade on the right";
    // On a dark panel, so that the row does not read as things lying on the ground ahead:
    // between the block and the gun, above them, the background shows darkened.
    const Rgb panel = at(W / 2, (int)(H * 0.4f));
    EXPECT_LT(panel.r, 100) << "the panel behind the row";
    EXPECT_GT(panel.r, 40) << "which lets the world show through";
    EXPECT_EQ(at(W / 2, (int)(H * 0.45f)).r, at(W / 2, H - 2).r) << "and ends above the row";

    clock_now += 2;
    draw_scene();
    EXPECT_EQ(count(0, 0, W, H, not_grey), 0) << "the bar goes away";
    // The block model is tinted by whoever holds it; the bar must not leave it untinted for
    // the held block drawn after it.
    EXPECT_EQ(model_block.colorize, 1);

    input_state.menu = INPUT_MENU_TEAM;
    draw_scene();
    EXPECT_GT(count(0, 0, W / 2, H, not_grey), 200) << "the first team's player";
    EXPECT_GT(count(W / 2, 0, W, H, not_grey), 200) << "the second team's player";

    input_state.menu = INPUT_MENU_WEAPON;
    draw_scene();
    for (int q = 0; q < 3; q++)
        EXPECT_GT(count(W * q / 3, 0, W * (q + 1) / 3, H / 2, not_grey), 50) << "gun " << q;
}

TEST_P(Status, TheWholeHudGoesOutInAFewDraws) {
    // Ids 20 to 59, split evenly between two teams. With 40 scoreboard rows and 10 chat lines, a
    // single GL draw for each row would already pass the limit of 24, so rows must share draws.
    for (int i = 0; i < 40; i++) spawn((uint8_t)(20 + i), (uint8_t)(i % 2), (uint32_t)i);
    for (int i = 0; i < 10; i++) chat_add(&chat_list, "a line of chat that fills the list", 0xFFFFFF);
    action_state[ACTION_VIEW_SCORE] = 1;
    draw_calls = 0;
    draw();
    EXPECT_LE(draw_calls, 24);
}

// Heights 600 and 960 give s = 1 and s = 1.6, so a position that is not scaled shows up at the
// second size.
INSTANTIATE_TEST_SUITE_P(Sizes, Status, ::testing::Values(Size{800, 600}, Size{1280, 960}),
                         [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

}  // namespace
