// The block cursor: which cells it outlines and in which colour for each view and tool,
// then the frame as a player sees it, in a real window (Xvfb, Mesa), the pixels read back
// on the outlines' edges.
// links: render window texture chunk
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "block_cursor.h"
#include "chunk.h"
#include "config.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "render.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

namespace {

constexpr int W = 400, H = 300;
constexpr int ME = 3, FOLLOWED = 9;
// A floor at world height 1 over x, z in [FLOOR_LO, FLOOR_HI); outside it only the bottom layer.
constexpr int FLOOR_LO = 230, FLOOR_HI = 280;
constexpr float DOWN = 3.14f;  // tilt straight down

void build_floor() {
    map_lock_write();
    map_free(&g_map);
    map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    for (int x = FLOOR_LO; x < FLOOR_HI; x++)
        for (int z = FLOOR_LO; z < FLOOR_HI; z++) map_set_block(&g_map, x, z, map_z_of(1), 0x1E6E1E);
    map_unlock_write();
}

void view_from(float x, float y, float z, float yaw, float tilt) {
    camera_pos[0] = x, camera_pos[1] = y, camera_pos[2] = z;
    camera_yaw = yaw, camera_tilt = tilt;
}

Player& put(int slot, uint8_t tool) {
    Player& p = players[slot];
    p.connected = p.alive = 1;
    p.team = TEAM_1;
    p.tool = tool;
    p.input_keys = p.weapon_input = 0;
    return p;
}

// The local player in first person above the floor, block tool in hand, looking down on the
// cell (256, 2, 256).
void first_person_block_tool() {
    player_init();
    local_player.id = ME;
    put(ME, TOOL_BLOCK);
    camera_mode = CAMERA_FIRST_PERSON;
    camera_follow = 0;
    view_from(256.5f, 4.5f, 256.5f, 0, DOWN);
    weapon_local = {};
}

// A block line dragged from the world cell (x, 2, z) to the aimed one.
void drag_line_from(int x, int z) {
    weapon_local.line_active = true;
    const Vec3i m = player_world_block_to_map({x, 2, z});
    weapon_local.line_start = m;
    players[ME].weapon_input |= WEAPON_INPUT_SECONDARY;
}

struct CursorCase {
    const char* name;
    void (*arrange)();
    int count, white;
};

const CursorCase CASES[] = {
    {"the aimed cell alone, white", [] {}, 1, 1},
    {"no cursor with another tool", [] { players[ME].tool = TOOL_GUN; }, 0, 0},
    {"no cursor while sprinting", [] { players[ME].input_keys |= INPUT_SPRINT; }, 0, 0},
    {"no cursor for a dead player", [] { players[ME].alive = 0; }, 0, 0},
    {"no cursor beyond the build reach", [] { view_from(256.5f, 8.5f, 256.5f, 0, DOWN); }, 0, 0},
    {"no cursor on the bottom layers", [] { view_from(200.5f, 3.5f, 200.5f, 0, DOWN); }, 0, 0},
    {"no cursor when looking at the sky", [] { view_from(256.5f, 4.5f, 256.5f, 0, 0.01f); }, 0, 0},
    {"a 10-block line with 6 carried: 6 white, 4 red",
     [] {
         local_player.blocks = 6;
         drag_line_from(247, 256);
     },
     10, 6},
    {"a line all white when the blocks suffice",
     [] {
         local_player.blocks = 50;
         drag_line_from(252, 256);
     },
     5, 5},
    {"a line with no blocks left: all red",
     [] {
         local_player.blocks = 0;
         drag_line_from(252, 256);
     },
     5, 0},
    {"the line only while the secondary button is held",
     [] {
         drag_line_from(247, 256);
         players[ME].weapon_input = 0;
     },
     1, 1},
    {"a spectator without follow sees none",
     [] {
         camera_mode = CAMERA_SPECTATOR;
         camera_target = FOLLOWED;
         put(FOLLOWED, TOOL_BLOCK).orientation_smooth = {0, -1, 0};
     },
     0, 0},
    {"a followed player's cursor along its aim, with the start count",
     [] {
         camera_mode = CAMERA_SPECTATOR;
         camera_follow = 1;
         camera_target = FOLLOWED;
         camera_tilt = 1.57f;  // the camera's own angles are not the followed player's aim
         put(FOLLOWED, TOOL_BLOCK).orientation_smooth = {0, -1, 0};
         drag_line_from(247, 256);  // the local player's drag is not the followed player's
     },
     1, 1},
    {"a followed player with another tool shows none",
     [] {
         camera_mode = CAMERA_THIRD_PERSON;
         camera_follow = 1;
         camera_target = FOLLOWED;
         put(FOLLOWED, TOOL_SPADE).orientation_smooth = {0, -1, 0};
     },
     0, 0},
};

TEST(BlockCursorFind, ShowsTheAimedCellOrTheDraggedLine) {
    build_floor();
    for (const CursorCase& c : CASES) {
        SCOPED_TRACE(c.name);
        first_person_block_tool();
        c.arrange();
        const BlockCursor cursor = block_cursor_find();
        ASSERT_EQ(cursor.count, c.count);
        EXPECT_EQ(cursor.white, c.white);
        if (c.count == 0) continue;
        // The line ends on the aimed cell, the one below the camera.
        const Vec3i end = player_map_block_to_world(
            {cursor.cells[c.count - 1].x, cursor.cells[c.count - 1].y, cursor.cells[c.count - 1].z});
        EXPECT_EQ(end.x, 256);
        EXPECT_EQ(end.y, 2);
        EXPECT_EQ(end.z, 256);
    }
}

// --- In the frame ---

enum Seen { NONE, WHITE, RED };

Seen classify(const uint8_t* p) {
    // The texture fog tints even near outlines a little towards the sky colour.
    if (p[0] > 215 && p[1] > 215 && p[2] > 215) return WHITE;
    if (p[0] > 200 && p[1] < 80 && p[2] < 80) return RED;
    return NONE;
}

struct Frame {
    std::vector<uint8_t> rgb;
    Seen at(int x, int y) const { return classify(&rgb[(size_t(y) * W + x) * 3]); }
    // What an outline through (x, y) shows within `reach` pixels of it across a row (the
    // sampled edges run up the picture); NONE also when both colours are there.
    Seen near(int x, int y, int reach = 2) const {
        Seen found = NONE;
        for (int dx = -reach; dx <= reach; dx++) {
            const int px = x + dx;
            if (px < 0 || px >= W) continue;
            const Seen s = at(px, y);
            if (s == NONE) continue;
            if (found != NONE && found != s) return NONE;
            found = s;
        }
        return found;
    }
    int count(Seen s) const {
        int n = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) n += at(x, y) == s;
        return n;
    }
};

class BlockCursorFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* run = getenv("CW_RUN_DIR");
        ASSERT_TRUE(run && chdir(run) == 0) << "CW_RUN_DIR must name the run directory with the assets";
        config_defaults();
        settings.xres = W;
        settings.yres = H;
        settings.fullscreen = 0;
        settings.multisamples = 0;
        ASSERT_TRUE(window_open("block cursor test"));
        player_init();
        build_floor();
        texture_init();
        chunk_init();
        render_init();
    }
    void SetUp() override {
        render_hooks = {};
        render_hooks.block_cursor = block_cursor_draw;
        first_person_block_tool();
    }
    static Frame draw() {
        frame_render();
        glFinish();
        Frame f;
        f.rgb.resize(size_t(W) * H * 3);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
        window_swap();
        return f;
    }
    // The window pixel of a world point, through the world's view of the frame.
    static bool project(float x, float y, float z, int* sx, int* sy) {
        render_world_view(W, H, false);
        mat4 pv;
        glm_mat4_mul(matrix_projection, matrix_view, pv);
        vec4 p = {x, y, z, 1}, clip;
        glm_mat4_mulv(pv, p, clip);
        if (clip[3] <= 0) return false;
        *sx = (int)std::lround((clip[0] / clip[3] + 1) * 0.5f * W);
        *sy = (int)std::lround((clip[1] / clip[3] + 1) * 0.5f * H);
        return *sx >= 2 && *sy >= 2 && *sx < W - 2 && *sy < H - 2;
    }
};

// The ten cells overlap on the screen (the line has to be seen along its length to fit in
// the view while its end is within reach), so the frame is compared with the same line
// drawn all white and with its last four cells alone, drawn red.
TEST_F(BlockCursorFrame, DraggedLineOfTenWithSixCarriedShowsSixWhiteAndFourRed) {
    view_from(256.5f, 4.5f, 253.5f, 0, 2.27f);
    drag_line_from(256, 265);
    ASSERT_EQ(block_cursor_find().count, 10);
    local_player.blocks = 6;
    const Frame six = draw();
    local_player.blocks = 50;
    const Frame all_white = draw();
    local_player.blocks = 0;
    drag_line_from(256, 259);
    ASSERT_EQ(block_cursor_find().count, 4);
    const Frame last_four = draw();

    int white = 0, red = 0, outline = 0, first_six_only = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const Seen s = six.at(x, y), in_all = all_white.at(x, y), in_four = last_four.at(x, y);
            ASSERT_NE(in_all, RED);
            ASSERT_NE(in_four, WHITE);
            white += s == WHITE, red += s == RED, outline += in_all == WHITE;
            EXPECT_EQ(s != NONE, in_all == WHITE) << "the same outlines at " << x << ", " << y;
            if (s == RED) EXPECT_EQ(in_four, RED) << "red only on the last four cells, at " << x << ", " << y;
            if (in_all == WHITE && in_four == NONE) {
                first_six_only++;
                EXPECT_EQ(s, WHITE) << "the first six cells are white, at " << x << ", " << y;
            }
        }
    EXPECT_GT(first_six_only, 200);
    // Most of the last four cells show red; the edges they share with the sixth, and the
    // places where the first six pass in front of them, are white.
    int four = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) four += last_four.at(x, y) == RED;
    EXPECT_GT(red, four * 3 / 4);
    EXPECT_EQ(white + red, outline);
}

TEST_F(BlockCursorFrame, AimedCellOutlinedInWhiteOverTheWorld) {
    const Frame f = draw();
    EXPECT_GT(f.count(WHITE), 40);
    EXPECT_EQ(f.count(RED), 0);
    // The top square of the cell below the camera, around the crosshair.
    int sx, sy;
    ASSERT_TRUE(project(256.5f, 3, 256, &sx, &sy));
    EXPECT_EQ(f.near(sx, sy), WHITE);
}

TEST_F(BlockCursorFrame, SpectatorWithoutFollowSeesNoCursor) {
    camera_mode = CAMERA_SPECTATOR;
    camera_target = FOLLOWED;
    put(FOLLOWED, TOOL_BLOCK).orientation_smooth = {0, -1, 0};
    const Frame f = draw();
    EXPECT_EQ(f.count(WHITE), 0);
    EXPECT_EQ(f.count(RED), 0);
    camera_follow = 1;  // following the same player, it shows
    EXPECT_GT(draw().count(WHITE), 40);
}

}  // namespace
