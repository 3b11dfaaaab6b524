#include "block_cursor.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "matrix.h"
#include "player.h"
#include "weapon.h"

namespace {

// The player the camera looks through and whose hands the cursor follows, or -1.
int viewed_slot() {
    if (camera_mode == CAMERA_FIRST_PERSON) return local_player.id;
    const bool spectating = camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON;
    if (spectating && camera_follow && camera_target >= 0 && camera_target < PLAYERS_MAX) return camera_target;
    return -1;
}

// Where the viewed player looks: the camera's direction in first person, the followed
// player's smoothed aim otherwise (the follow camera looks along it too).
Vec3 view_direction(int slot) {
    vec3 d;
    camera_direction(d);
    if (slot != local_player.id) {
        const Vec3 a = players[slot].orientation_smooth;
        const float length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        if (std::isfinite(length) && length > 1e-6f) return {a.x / length, a.y / length, a.z / length};
    }
    return {d[0], d[1], d[2]};
}

// The 12 edges of the unit cube at the origin, as pairs of corners.
constexpr GLshort CUBE_EDGES[24][3] = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1},
    {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1},
    {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 1, 0}, {1, 1, 1},
};

void draw_outline(const map_cell& cell) {
    const Vec3i w = player_map_block_to_world({cell.x, cell.y, cell.z});
    GLshort corners[24][3];
    for (int i = 0; i < 24; i++) {
        corners[i][0] = (GLshort)(w.x + CUBE_EDGES[i][0]);
        corners[i][1] = (GLshort)(w.y + CUBE_EDGES[i][1]);
        corners[i][2] = (GLshort)(w.z + CUBE_EDGES[i][2]);
    }
    glVertexPointer(3, GL_SHORT, 0, corners);
    glDrawArrays(GL_LINES, 0, 24);
}

}  // namespace

BlockCursor block_cursor_find() {
    BlockCursor cursor{};
    const int slot = viewed_slot();
    if (slot < 0) return cursor;
    const Player& p = players[slot];
    if (!p.connected || !p.alive || p.tool != TOOL_BLOCK || (p.input_keys & INPUT_SPRINT)) return cursor;
    const Vec3 eye = {camera_pos[0], camera_pos[1], camera_pos[2]};
    Vec3i aimed;
    if (!weapon_build_target(eye, view_direction(slot), &aimed)) return cursor;
    if (player_map_block_to_world(aimed).y < WEAPON_LOWEST_BUILD_HEIGHT) return cursor;  // never built on

    const bool local = slot == local_player.id;
    const bool dragging = local && weapon_local.line_active && (p.weapon_input & WEAPON_INPUT_SECONDARY);
    if (dragging) {
        const Vec3i& s = weapon_local.line_start;
        cursor.count = cube_line({s.x, s.y, s.z}, {aimed.x, aimed.y, aimed.z}, cursor.cells);
    } else {
        cursor.cells[0] = {aimed.x, aimed.y, aimed.z};
        cursor.count = 1;
    }
    const int carried = local ? local_player.blocks : BLOCK_CURSOR_FOLLOWED_BLOCKS;
    cursor.white = std::clamp(carried, 0, cursor.count);
    return cursor;
}

void block_cursor_draw() {
    const BlockCursor cursor = block_cursor_find();
    if (cursor.count == 0) return;
    matrix_upload();
    // Plain lines in exact colours over everything; the state is given back as found.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_DEPTH_BUFFER_BIT | GL_LINE_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glLineWidth(1);
    glEnableClientState(GL_VERTEX_ARRAY);
    // From the far end back to the start: where two outlines share an edge, the one nearer
    // the start (white before red) is drawn last and shows.
    for (int i = cursor.count - 1; i >= 0; i--) {
        if (i < cursor.white)
            glColor3f(1, 1, 1);
        else
            glColor3f(1, 0, 0);
        draw_outline(cursor.cells[i]);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopAttrib();
}
