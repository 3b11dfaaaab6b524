/*
 * Draws the minimap and the large map from one overview texture and one set of markers. Each view
 * describes in a MapView how map columns land on the screen, and draw_markers places everything
 * through it, so both share the same rules on who is shown. A column is sy pixels wide in both;
 * they differ in origin and span. Screen y grows upward while map y grows downward, hence the
 * subtraction in on_view. The draw colour persists between calls, so each group sets its own.
 */
#include "hud/maps.h"

#include <cmath>

#include "camera.h"
#include "effects.h"
#include "font.h"
#include "hud/draw.h"
#include "matrix.h"
#include "player.h"
#include "texture.h"

namespace {

constexpr float MAP_SIDE = 512;
constexpr float MINIMAP_SIDE = 128;  // map columns the minimap shows
constexpr float MARKER = 12;         // map columns a marker spans

// Where map columns land on screen: (left, top) shows map column (x0, y0), `scale` pixels per
// column, `span` columns across; markers outside it are not drawn.
struct MapView {
    float left, top, scale, x0, y0, span;
};

// sx and sy are written only when the result is true.
bool on_view(const MapView& v, float map_x, float map_y, float* sx, float* sy) {
    // The minimap wraps around the map edges as the overview texture repeats.
    float dx = map_x - v.x0, dy = map_y - v.y0;
    // The large map spans the full side and does not wrap, so positions off the map are dropped
    // there.
    if (v.span < MAP_SIDE) {
        // With the camera at column 10 the minimap starts at -54. A marker at column 500 is then
        // 554 away, which wraps to 42 and lies inside the 128 shown.
        dx -= std::floor(dx / MAP_SIDE) * MAP_SIDE;
        dy -= std::floor(dy / MAP_SIDE) * MAP_SIDE;
    }
    // Written as a negated range test so that NaN is rejected too.
    if (!(dx >= 0 && dx < v.span && dy >= 0 && dy < v.span)) return false;
    *sx = v.left + dx * v.scale;
    *sy = v.top - dy * v.scale;
    return true;
}

// Only the position is tested, so a marker near the edge is still drawn at full size and may reach
// past it.
void marker(const MapView& v, const Texture& t, float map_x, float map_y, float angle) {
    float x, y;
    if (on_view(v, map_x, map_y, &x, &y)) draw_picture_rotated(t, x, y, MARKER * v.scale, MARKER * v.scale, angle);
}

void team_colour(uint8_t team) {
    // A team for which no colour is returned is drawn black.
    if (const uint8_t* c = team_color(team))
        draw_colour_bytes(c[0], c[1], c[2]);
    else
        draw_colour(0, 0, 0);
}

// A picture pointing up (map -y) turned to face along the world direction (x, z).
float heading(Vec3 orientation) { return std::atan2(-orientation.x, -orientation.z); }

void draw_markers(const MapView& v) {
    draw_colour(1, 1, 1);
    for (size_t i = 0; i < effects_tracer_count(); i++) {
        const Tracer& t = effects_tracer(i);
        marker(v, texture_tracer, t.position.x, t.position.z, heading(t.direction));
    }
    if (gamestate.mode == GAMEMODE_CTF) {
        for (int t = 0; t < 2; t++) {
            const CtfIntel& intel = gamestate.ctf.intel[t];
            Vec3 at = intel.pos;  // wire: x, y are map columns
            // A set bit means team t's intel is being carried, so the marker follows the carrier.
            // World x and z become map x and y.
            if (gamestate.ctf.intel_flags & (1 << t)) {
                const Player& carrier = players[intel.carrier];
                at = {carrier.pos.x, carrier.pos.z, 0};
            }
            team_colour((uint8_t)t);
            marker(v, texture_intel, at.x, at.y, 0);
        }
    } else if (gamestate.mode == GAMEMODE_TC) {
        // The second bound keeps the loop inside the array whatever the count says.
        for (int i = 0; i < gamestate.tc.territory_count && i < TERRITORIES_MAX; i++) {
            const Territory& t = gamestate.tc.territory[i];
            team_colour(t.owner);
            marker(v, texture_command, t.pos.x, t.pos.y, 0);
        }
    }
    const Player& me = players[local_player.id];
    // A viewer on neither team sees both teams; a playing one sees only its own.
    const bool sees_all = !player_team_playing(me.team);
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (i == local_player.id || !p.connected || !p.alive || !player_team_playing(p.team)) continue;
        if (!sees_all && p.team != me.team) continue;
        team_colour(p.team);
        marker(v, texture_player, p.pos.x, p.pos.z, heading(p.orientation));
    }
    // Without a living body in a team, the marker shows where the camera is and looks.
    const bool in_body = me.alive && player_team_playing(me.team);
    draw_colour(0, 1, 1);
    if (in_body)
        marker(v, texture_player, me.pos.x, me.pos.z, heading(me.orientation));
    else {
        vec3 d;
        camera_direction(d);
        marker(v, texture_player, camera_pos[0], camera_pos[2], heading({d[0], d[1], d[2]}));
    }
    draw_colour(1, 1, 1);
}

// The sector letter and digit of a map position, kept on the map's 8 x 8 grid.
int sector(float v) {
    // A sector is 64 columns: 130 gives 2, and -5 gives -1, which is raised to 0.
    const int s = (int)std::floor(v / 64);
    return s < 0 ? 0 : s > 7 ? 7 : s;
}

}  // namespace

void maps_draw_minimap(float w, float, float sy) {
    const Player& me = players[local_player.id];
    // Column from x, row from z: a camera at (130, 70) is in sector C2.
    const char name[3] = {(char)('A' + sector(camera_pos[0])), (char)('1' + sector(camera_pos[2])), 0};
    team_colour(me.team);
    draw_text_centred(name, w - 79 * sy, 456 * sy, 18 * sy);
    draw_colour(0, 0, 0);
    // One unit larger than the picture on each side, which leaves a thin black frame.
    draw_rect(w - 144 * sy, 586 * sy, 130 * sy, 130 * sy);
    // The origin may be negative near an edge; the repeating texture then shows the opposite side.
    const float x0 = camera_pos[0] - MINIMAP_SIDE / 2, y0 = camera_pos[2] - MINIMAP_SIDE / 2;
    draw_colour(1, 1, 1);
    draw_picture(texture_map_overview, w - 143 * sy, 585 * sy, 128 * sy, 128 * sy, x0 / MAP_SIDE, y0 / MAP_SIDE,
                 MINIMAP_SIDE / MAP_SIDE, MINIMAP_SIDE / MAP_SIDE);
    draw_markers({w - 143 * sy, 585 * sy, sy, x0, y0, MINIMAP_SIDE});
}

void maps_draw_large(float w, float, float sy) {
    const float left = (w - 513 * sy) / 2, top = 556.5f * sy, side = MAP_SIDE * sy;
    draw_colour(1, 1, 1);
    draw_picture(texture_map_overview, left, top, side, side);
    // The labels use font 1; font 0 is selected again below for the text that follows.
    font_select(1);
    for (int i = 0; i < 8; i++) {
        const char letter[2] = {(char)('A' + i), 0}, digit[2] = {(char)('1' + i), 0};
        draw_text_centred(letter, left + (64 * i + 32) * sy, top + 14 * sy, 8 * sy);
        draw_text_right(digit, left - 2 * sy, top - (64 * i + 26) * sy, 8 * sy);
    }
    font_select(0);
    draw_markers({left, top, sy, 0, 0, MAP_SIDE});
}
