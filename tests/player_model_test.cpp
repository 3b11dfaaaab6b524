// The stand-in player models as the camera sees them: a real GL window (Xvfb, Mesa), the
// players pass drawn with the game's projection and view, pixels read back where the
// body parts of a player standing in front of the camera must (or must not) show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "config.h"
#include "matrix.h"
#include "player_model.h"
#include "tesselator_gl_window.h"

namespace {

constexpr int W = 256, H = 256;
constexpr float PI = 3.14159265f;
const float FOCAL = 1.0f / std::tan(70.0f * PI / 360.0f);
// The player stands 6 blocks in front of the camera, which looks along +z.
constexpr float CAM_X = 256, CAM_Y = 40, CAM_Z = 250;
constexpr Vec3 AT = {256, 40, 256};
constexpr uint8_t BLUE[3] = {0, 0, 255}, RED[3] = {255, 0, 0};

enum Seen { NOTHING, BLUE_TEAM, RED_TEAM };
const char* const SEEN_NAME[] = {"nothing", "blue", "red"};

gl_window window;

struct PlayerModel : ::testing::Test {
    void SetUp() override {
        GL_WINDOW_OPEN(window, W, H);
        config_defaults();
        player_init();
        memcpy(teams[0].color, BLUE, 3);
        memcpy(teams[1].color, RED, 3);
        local_player.id = 0;
        camera_mode = CAMERA_SPECTATOR;
        camera_follow = 0;
        camera_pos[0] = CAM_X, camera_pos[1] = CAM_Y, camera_pos[2] = CAM_Z;
        camera_yaw = 0;
        camera_tilt = PI / 2;
    }
    static Player& put(int slot, uint8_t team, Vec3 pos, Vec3 aim) {
        Player& p = players[slot];
        p.connected = p.alive = 1;
        p.team = team;
        p.pos = pos;
        p.orientation = p.orientation_smooth = aim;
        return p;
    }
    // Draws the players pass as the frame does (depth test, back faces culled).
    void draw() {
        glClearColor(0, 0, 0, 1);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_projection_world(settings.camera_fov, W, H, settings.render_distance, false);
        matrix_upload_p();
        matrix_identity(matrix_view);
        camera_apply();
        matrix_identity(matrix_model);
        frustum_update();
        player_model_draw_players();
        ASSERT_EQ(matrix_stack_depth(), 0);
        glFinish();
    }
    // What shows at world point (x, y) offsets from AT, on the plane facing the camera.
    static Seen seen(float dx, float dy, float depth = 0) {
        const float dz = AT.z + depth - CAM_Z;
        const int sx = (int)std::lround(W / 2.0f * (1 + FOCAL * (CAM_X - (AT.x + dx)) / dz));
        const int sy = (int)std::lround(H / 2.0f * (1 + FOCAL * (AT.y + dy - CAM_Y) / dz));
        const uint32_t c = window.pixel(sx, sy);
        const int r = c & 255, g = c >> 8 & 255, b = c >> 16 & 255;
        if (r < 8 && g < 8 && b < 8) return NOTHING;
        if (b > 80 && r < 16 && g < 16) return BLUE_TEAM;
        if (r > 80 && g < 16 && b < 16) return RED_TEAM;
        ADD_FAILURE() << "unexpected colour " << r << ", " << g << ", " << b;
        return NOTHING;
    }
    struct Probe {
        const char* what;
        float dx, dy;
        Seen expected;
    };
    static void expect(const char* scene, std::initializer_list<Probe> probes) {
        for (const Probe& p : probes)
            EXPECT_STREQ(SEEN_NAME[seen(p.dx, p.dy)], SEEN_NAME[p.expected]) << scene << ": " << p.what;
    }
};

TEST_F(PlayerModel, StandingPlayerShowsHeadTorsoAndTwoLegsInTeamColour) {
    put(1, TEAM_1, AT, {0, 0, -1});  // facing the camera
    draw();
    expect("standing", {
        {"head", 0, 1.1f, BLUE_TEAM},
        {"above the head", 0, 1.6f, NOTHING},
        {"torso", 0, 0.4f, BLUE_TEAM},
        {"torso edge", -0.4f, 0.4f, BLUE_TEAM},
        {"beside the torso", 0.6f, 0.4f, NOTHING},
        {"one leg", 0.25f, -0.6f, BLUE_TEAM},
        {"other leg", -0.3f, -0.6f, BLUE_TEAM},
        {"between the legs", -0.05f, -0.6f, NOTHING},
        {"below the feet", 0, -1.4f, NOTHING},
    });
}

TEST_F(PlayerModel, BodyTurnsWithTheSmoothedAim) {
    Player& p = put(1, TEAM_2, AT, {0, 0, -1});
    p.orientation_smooth = {1, 0, 0};  // turned sideways: the narrow side faces the camera
    draw();
    expect("sideways", {
        {"torso", 0, 0.4f, RED_TEAM},
        {"where the wide torso would be", -0.4f, 0.4f, NOTHING},
    });
}

TEST_F(PlayerModel, CrouchShortensTheLegsAndTheDeadLieFlat) {
    Player& p = put(1, TEAM_1, AT, {0, 0, -1});
    p.input_keys = INPUT_CROUCH;
    draw();
    expect("crouching", {
        {"head", 0, 1.0f, BLUE_TEAM},
        {"torso", 0, 0.4f, BLUE_TEAM},
        {"standing legs", 0.25f, -0.9f, NOTHING},
    });
    p.input_keys = 0;
    p.alive = 0;
    draw();
    expect("dead", {
        {"head height", 0, 1.1f, NOTHING},
        {"chest height", 0, 0.8f, NOTHING},
        {"lying body", 0, 0.1f, BLUE_TEAM},
        {"legs", 0.25f, -0.6f, NOTHING},
    });
}

TEST_F(PlayerModel, DrawsOnlyOtherPlayersOnATeamInView) {
    struct Case {
        const char* what;
        int slot;
        uint8_t team;
        Vec3 pos;
        int connected;
        int follow;  // the camera looks through this slot's eyes
    } cases[] = {
        {"the local player", 0, TEAM_1, AT, 1, 0},
        {"a spectator", 2, TEAM_SPECTATOR, AT, 1, 0},
        {"a team value without a team", 2, 7, AT, 1, 0},
        {"a free slot", 2, TEAM_1, AT, 0, 0},
        {"the followed player", 2, TEAM_1, AT, 1, 1},
        {"behind the camera", 2, TEAM_1, {256, 40, 244}, 1, 0},
    };
    for (const Case& c : cases) {
        player_init();
        memcpy(teams[0].color, BLUE, 3);
        put(c.slot, c.team, c.pos, {0, 0, -1}).connected = (uint8_t)c.connected;
        if (c.follow) {
            camera_follow = 1;
            camera_target = c.slot;
        }
        draw();
        camera_follow = 0;
        EXPECT_STREQ(SEEN_NAME[seen(0, 0.4f)], SEEN_NAME[NOTHING]) << c.what;
    }
    // After the death camera has come to rest, the orbit shows the local player's body.
    player_init();
    memcpy(teams[0].color, BLUE, 3);
    put(0, TEAM_1, AT, {0, 0, -1}).alive = 0;
    camera_mode = CAMERA_THIRD_PERSON;
    draw();
    EXPECT_STREQ(SEEN_NAME[seen(0, 0.1f)], SEEN_NAME[BLUE_TEAM]) << "the local body in the orbit";
    camera_mode = CAMERA_DEATH;
    draw();
    EXPECT_STREQ(SEEN_NAME[seen(0, 0.1f)], SEEN_NAME[NOTHING]) << "the local body during the death flight";
    camera_mode = CAMERA_SPECTATOR;

    // Two players: each in its own team's colour, the nearer one in front.
    player_init();
    memcpy(teams[0].color, BLUE, 3);
    memcpy(teams[1].color, RED, 3);
    put(3, TEAM_2, {256, 40, 260}, {0, 0, -1});
    put(4, TEAM_1, {257, 40, 256}, {0, 0, -1});
    draw();
    EXPECT_STREQ(SEEN_NAME[seen(1, 0.4f)], SEEN_NAME[BLUE_TEAM]);
    EXPECT_STREQ(SEEN_NAME[seen(0, 0.4f, 4)], SEEN_NAME[RED_TEAM]) << "the farther player";
}

}  // namespace
