// The in-game screen's 3D overlay: the tool bar after a tool switch (on a dark panel) and
// the models over the team and weapon choices, drawn in front of the world (a thin slice of
// the depth range).
#include <GL/glew.h>

#include <cmath>

#include "clock.h"
#include "config.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "matrix.h"
#include "model.h"
#include "network/network.h"
#include "player.h"
#include "player_model.h"
#include "render.h"
#include "weapon.h"

namespace {

constexpr float TOOL_BAR_SECONDS = 1.5f;  // the bar shows this long after a switch
constexpr float TURN_DEGREES_PER_SECOND = 57.4f;
constexpr float DEGREES = 3.14159265f / 180;

Kv6Model* gun_model(uint8_t weapon) {
    static Kv6Model* const GUNS[WEAPON_COUNT] = {&model_semi, &model_smg, &model_shotgun};
    return player_weapon_valid(weapon) ? GUNS[weapon] : &model_semi;
}

// The model centred on its pivot at (x, y, z), turned about the vertical axis.
void draw_model(Kv6Model* m, float x, float y, float z, float degrees, float scale, int team) {
    matrix_identity(matrix_model);
    matrix_translate(matrix_model, x, y, z);
    matrix_rotate(matrix_model, degrees * DEGREES, 0, 1, 0);
    matrix_scale(matrix_model, scale);
    matrix_upload();
    kv6_draw(m, team);
}

// The bar's panel, behind the row in the same view. Without it the turning tools, each
// about a block in size six blocks ahead and about as far below the eye as the ground,
// read as things lying on the ground in front of the player.
constexpr float PANEL_LEFT = -3.3f, PANEL_RIGHT = 3.3f, PANEL_BOTTOM = -2.8f, PANEL_TOP = -0.8f, PANEL_DEPTH = -6.6f;
constexpr float PANEL_ALPHA = 0.4f;

void draw_tool_bar_panel() {
    const GLfloat corners[4][3] = {{PANEL_LEFT, PANEL_BOTTOM, PANEL_DEPTH},
                                   {PANEL_RIGHT, PANEL_BOTTOM, PANEL_DEPTH},
                                   {PANEL_RIGHT, PANEL_TOP, PANEL_DEPTH},
                                   {PANEL_LEFT, PANEL_TOP, PANEL_DEPTH}};
    matrix_identity(matrix_model);
    matrix_upload();
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_FALSE);  // the tools in front of it are drawn whatever their depth
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(0, 0, 0, PANEL_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, corners);
    glDrawArrays(GL_QUADS, 0, 4);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopAttrib();
}

void draw_tool_bar() {
    draw_tool_bar_panel();
    const Player& me = players[local_player.id];
    const float turn = clock_now() * TURN_DEGREES_PER_SECOND;
    const bool carries[TOOL_COUNT] = {true, local_player.blocks > 0,
                                      local_player.ammo_clip + local_player.ammo_reserve > 0,
                                      local_player.grenades > 0};
    Kv6Model* const models[TOOL_COUNT] = {&model_spade, &model_block, gun_model(me.weapon), &model_grenade};
    for (int c = 0; c < 3; c++) model_block.tint[c] = me.block_color[c] / 255.0f;
    for (int tool = 0; tool < TOOL_COUNT; tool++) {
        if (!carries[tool]) continue;
        const bool held = me.tool == tool;
        draw_model(models[tool], -2.25f + 1.5f * tool, held ? -2 : -1.5f, -6, turn, held ? 1.5f : 1, me.team);
    }
}

// A standing player of `team` as the team choice shows it.
void draw_team_player(uint8_t team, float x, float degrees) {
    Player p{};
    p.connected = p.alive = 1;
    p.team = team;
    p.tool = TOOL_GUN;
    p.weapon = WEAPON_RIFLE;
    p.pos = p.eye = {x, -2, -3};
    p.orientation = p.orientation_smooth = {std::sin(degrees * DEGREES), 0, std::cos(degrees * DEGREES)};
    matrix_identity(matrix_model);
    player_draw(p, PLAYERS_MAX);
}

void draw_weapon_choice() {
    const uint8_t team = local_player.in_game ? players[local_player.id].team : input_state.chosen_team;
    const float turn = clock_now() * TURN_DEGREES_PER_SECOND;
    // Over the prompts at a quarter, half and three quarters of the width.
    const float depth = 4, half_height = std::tan(1.2217305f / 2) * depth;
    const float half_width = half_height * settings.xres / (float)(settings.yres > 0 ? settings.yres : 1);
    for (int w = 0; w < WEAPON_COUNT; w++)
        draw_model(gun_model((uint8_t)w), half_width * (w - 1) * 0.5f, -0.55f * half_height, -depth, turn, 1.5f, team);
}

}  // namespace

void ingame_draw_scene() {
    if (map_transfer_status.loading) return;
    const Player& me = players[local_player.id];
    const bool tool_bar = camera_mode == CAMERA_FIRST_PERSON && me.alive && player_team_playing(me.team) &&
                          clock_now() - weapon_local.tool_switch_time < TOOL_BAR_SECONDS;
    if (!tool_bar && input_state.menu == INPUT_MENU_NONE) return;
    glEnable(GL_DEPTH_TEST);
    glDepthRange(0, 0.05);
    matrix_projection_hud3d(settings.xres, settings.yres);
    matrix_upload_p();
    model_light_at(-1, -1, -1);  // off the map: open-air light
    if (tool_bar) draw_tool_bar();
    if (input_state.menu == INPUT_MENU_TEAM) {
        draw_team_player(TEAM_1, -1.4f, -67.5f);
        draw_team_player(TEAM_2, 1.4f, -112.5f);
    } else if (input_state.menu == INPUT_MENU_WEAPON) {
        draw_weapon_choice();
    }
    matrix_identity(matrix_model);
    matrix_upload();
    glDepthRange(0, 1);
}
