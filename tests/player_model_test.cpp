// Player models as the camera sees them: a real GL window (Xvfb, Mesa), the shipped voxel
// models, the players pass drawn with the game's projection and view, and pixels read back
// where the body parts of a player standing in front of the camera must (or must not)
// show. Then the crosshair target, and placements for any aim the wire may send.
// links: map hitbox window
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "config.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "hitbox.h"
#include "player_model.h"
#include "render.h"
#include "players_view.h"
#include "tesselator_gl_window.h"
#include "clock.h"

namespace {

constexpr int W = 256, H = 256;
constexpr float PI = 3.14159265f;
const float FOCAL = 1.0f / std::tan(70.0f * PI / 360.0f);
// The player stands 6 blocks in front of the camera, which looks along +z.
constexpr float CAM_X = 256, CAM_Y = 40, CAM_Z = 250;
constexpr Vec3 AT = {256, 40, 256};
constexpr uint8_t BLUE[3] = {0, 0, 255}, RED[3] = {255, 0, 0};

enum Seen { NOTHING, BLUE_TEAM, RED_TEAM, OTHER };
const char* const SEEN_NAME[] = {"nothing", "blue", "red", "other"};

gl_window window;

// The models once per program, and the map their light is read from.
void load_models() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    players_load_models();
    map_init();
}

struct PlayerModel : ::testing::Test {
    void SetUp() override {
        GL_WINDOW_OPEN(window, W, H);
        load_models();
        config_defaults();
        settings.xres = W, settings.yres = H;
        player_init();
        memcpy(teams[0].color, BLUE, 3);
        memcpy(teams[1].color, RED, 3);
        local_player.id = 0;
        camera_mode = CAMERA_SPECTATOR;
        camera_follow = 1;  // no name tags over the probes
        camera_target = 200;
        camera_pos[0] = CAM_X, camera_pos[1] = CAM_Y, camera_pos[2] = CAM_Z;
        camera_yaw = 0;
        camera_tilt = PI / 2;
    }
    static Player& put(int slot, uint8_t team, Vec3 pos, Vec3 aim) {
        Player& p = players[slot];
        p.connected = p.alive = 1;
        p.team = team;
        p.pos = p.eye = pos;
        p.orientation = p.orientation_smooth = aim;
        p.tool = TOOL_GUN;
        p.tool_used_at = -10;
        p.tool_switched_at = -10;
        return p;
    }
    // Six players in a row turned many ways, so that the light reaches different normals
    // of each, in both teams with each tool in hand.
    static void put_turned_many_ways() {
        const Vec3 aims[] = {{0, 0, -1}, {1, 0.3f, 0}, {-0.6f, -0.4f, 0.7f}, {0.7f, 0, 0.7f}, {-1, 0.5f, -0.2f}, {0.2f, -0.8f, -0.5f}};
        for (int i = 0; i < 6; i++) {
            Player& p = put(i + 1, (uint8_t)(i % 2), {AT.x - 2.5f + i, AT.y + (i % 2) * 0.3f, AT.z + (i % 3)}, aims[i]);
            p.tool = (uint8_t)(i % 4);
            p.block_color[0] = 40, p.block_color[1] = 200, p.block_color[2] = 90;
        }
    }
    static void frame_setup() { players_view_setup(W, H); }
    // The frame's texture fog, as the world pass sets it up: unit 1 blends towards the fog
    // colour by the horizontal distance from the camera, all the way at the render
    // distance (here 12 blocks, so the players stand half in the fog).
    static void texture_fog(bool on, float distance = 12) {
        static GLuint gradient = 0;
        if (!on) {
            if (!render.world_lighting) return;
            render.world_lighting = false;
            settings.render_distance = 128;
            glActiveTexture(GL_TEXTURE1);
            for (GLenum cap : {GL_TEXTURE_2D, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T}) glDisable(cap);
            glActiveTexture(GL_TEXTURE0);
            return;
        }
        constexpr int SIDE = 256;
        if (!gradient) {
            std::vector<uint8_t> px(SIDE * SIDE * 4);
            for (int i = 0; i < SIDE; i++)
                for (int j = 0; j < SIDE; j++) {
                    const float g = std::hypot(i - SIDE / 2.0f, j - SIDE / 2.0f) / SIDE * 2 * 255;
                    uint8_t* p = &px[(i * SIDE + j) * 4];
                    p[0] = p[1] = p[2] = (uint8_t)std::min(g, 255.0f);
                    p[3] = 255;
                }
            glGenTextures(1, &gradient);
            glBindTexture(GL_TEXTURE_2D, gradient);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        render.world_lighting = true;
        settings.render_distance = distance;
        frame_setup();
        const float d = settings.render_distance;
        local_player.fog_color[0] = 0.5f, local_player.fog_color[1] = 0.6f, local_player.fog_color[2] = 0.7f;
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        const GLfloat env[4] = {local_player.fog_color[0], local_player.fog_color[1], local_player.fog_color[2], 1};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, gradient);
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        // Eye planes are taken through the modelview loaded now: the view alone.
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf((const GLfloat*)matrix_view);
        const GLfloat t_plane[4] = {0.5f / d, 0, 0, 0.5f - camera_pos[0] * 0.5f / d};
        const GLfloat s_plane[4] = {0, 0, 0.5f / d, 0.5f - camera_pos[2] * 0.5f / d};
        glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
        glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glActiveTexture(GL_TEXTURE0);
    }
    // Draws the players pass as the frame does (depth test, back faces culled); twice,
    // since a polygon model shows from its second draw.
    void draw() {
        for (int i = 0; i < 2; i++) {
            frame_setup();
            player_model_draw_players();
        }
        ASSERT_EQ(matrix_stack_depth(), 0);
        glFinish();
        dump();
    }
    // CW_DUMP=dir writes each drawn picture there as a PPM, to look at while changing models.
    static void dump() {
        const char* dir = getenv("CW_DUMP");
        if (!dir) return;
        static int n = 0;
        std::vector<uint8_t> px(size_t(W) * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        const std::string path = std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 std::to_string(n++) + ".ppm";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return;
        fprintf(f, "P6 %d %d 255\n", W, H);
        for (int y = H - 1; y >= 0; y--) fwrite(&px[size_t(y) * W * 3], 1, W * 3, f);
        fclose(f);
    }
    static Seen classify(uint32_t c) {
        const int r = c & 255, g = c >> 8 & 255, b = c >> 16 & 255;
        if (r < 8 && g < 8 && b < 8) return NOTHING;
        if (b > 60 && r < 8 && g < 8) return BLUE_TEAM;
        if (r > 60 && g < 8 && b < 8) return RED_TEAM;
        return OTHER;
    }
    // What shows at world point (x, y) offsets from AT, on the plane facing the camera.
    static Seen seen(float dx, float dy, float depth = 0) {
        const float dz = AT.z + depth - CAM_Z;
        const int sx = (int)std::lround(W / 2.0f * (1 + FOCAL * (CAM_X - (AT.x + dx)) / dz));
        const int sy = (int)std::lround(H / 2.0f * (1 + FOCAL * (AT.y + dy - CAM_Y) / dz));
        return classify(window.pixel(sx, sy));
    }
    static int count(Seen what) {
        std::vector<uint8_t> px(size_t(W) * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        int n = 0;
        for (size_t i = 0; i < size_t(W) * H; i++) {
            const uint8_t* p = &px[i * 4];
            n += classify(p[0] | p[1] << 8 | p[2] << 16) == what;
        }
        return n;
    }
    struct Probe {
        const char* what;
        float dx, dy;
        Seen expected;
    };
    // Pixels of two RGB pictures that differ by more than 2 of 255 in a channel, and the
    // pixels the first covers (not black).
    static void compare(const std::vector<uint8_t> pictures[2], int* differing, int* covered) {
        for (size_t i = 0; i < pictures[0].size(); i += 3) {
            int worst = 0;
            for (int k = 0; k < 3; k++) worst = std::max(worst, std::abs(pictures[0][i + k] - pictures[1][i + k]));
            *differing += worst > 2;
            *covered += pictures[0][i] | pictures[0][i + 1] | pictures[0][i + 2] ? 1 : 0;
        }
    }
    static void expect(const char* scene, std::initializer_list<Probe> probes) {
        for (const Probe& p : probes)
            EXPECT_STREQ(SEEN_NAME[seen(p.dx, p.dy)], SEEN_NAME[p.expected]) << scene << ": " << p.what;
    }
};

TEST_F(PlayerModel, StandingPlayerShowsHelmetTorsoAndTwoLegsInTeamColour) {
    put(1, TEAM_1, AT, {0, 0, -1});  // facing the camera
    draw();
    expect("standing", {
        {"helmet", 0, 1.3f, BLUE_TEAM},
        {"above the head", 0, 1.6f, NOTHING},
        {"torso", -0.2f, 0.2f, BLUE_TEAM},
        {"beside the torso", -0.7f, 0.2f, NOTHING},
        {"one leg", 0.25f, -0.6f, BLUE_TEAM},
        {"other leg", -0.3f, -0.6f, BLUE_TEAM},
        {"between the legs", -0.05f, -0.6f, NOTHING},
        {"below the feet", 0, -1.4f, NOTHING},
    });
    EXPECT_GT(count(OTHER), 100) << "skin, boots and the gun keep their own colours";
}

// Following a player (the camera at its eyes), a teammate walking through the same place
// would fill the picture with its head, arms and gun seen from within: it is left out
// while the camera is inside it, and shows again a step away.
TEST_F(PlayerModel, ABodyTheCameraStandsInIsLeftOut) {
    put(1, TEAM_1, AT, {0, 0, -1});
    const Vec3 at_camera = {CAM_X, CAM_Y - 1.1f, CAM_Z + 0.2f};  // its eyes just ahead of the camera
    put(2, TEAM_2, at_camera, {0, 0, 1});
    draw();
    EXPECT_EQ(count(RED_TEAM), 0);
    expect("through the teammate", {{"the player ahead", -0.2f, 0.2f, BLUE_TEAM}});
    put(2, TEAM_2, {at_camera.x, at_camera.y, at_camera.z + 1.5f}, {0, 0, 1});
    draw();
    EXPECT_GT(count(RED_TEAM), 500);
}

TEST_F(PlayerModel, BodyTurnsWithTheSmoothedAim) {
    Player& p = put(1, TEAM_2, AT, {0, 0, -1});
    p.orientation_smooth = {1, 0, 0};  // turned sideways: the narrow side faces the camera
    draw();
    expect("sideways", {
        {"torso", 0, 0.2f, RED_TEAM},
        {"where the wide torso would be", -0.4f, 0.2f, NOTHING},
    });
}

TEST_F(PlayerModel, CrouchLowersTheBodyAndTheDeadLieFlat) {
    Player& p = put(1, TEAM_1, AT, {0, 0, -1});
    p.input_keys = INPUT_CROUCH;
    draw();
    expect("crouching", {
        {"helmet", 0, 1.25f, BLUE_TEAM},
        {"standing feet", 0.25f, -1.0f, NOTHING},
    });
    p.input_keys = 0;
    p.alive = 0;
    p.orientation_smooth = {1, 0, 0};  // lying across the view
    draw();
    expect("dead", {
        {"head height", 0, 1.1f, NOTHING},
        {"chest height", 0, 0.8f, NOTHING},
        {"lying body", 0.2f, 0.15f, BLUE_TEAM},
        {"legs", 0.25f, -0.6f, NOTHING},
    });
}

float glide_now = 0;

// A correction in the server's reports moves the game's player at once; its model stays
// and walks the gap off at the catch-up speed, whatever the size of the frames. Without
// reports the model holds while the game guesses on. A spawn, a death and a gap past the
// snap distance show where the game has the player.
TEST_F(PlayerModel, TheServersCorrectionsAreWalkedOffNotJumped) {
    clock_set_source([] { return glide_now; });
    const struct {
        const char* what;
        Vec3 by;         // the correction
        float seconds;   // of frames after it
        float expected;  // distance left between the model and the player
        bool spawn, reports;  // reports go on ten times a second
    } cases[] = {
        {"at once", {3, 0, 0}, 0, 3, false, true},
        {"a tenth of a second later", {3, 0, 0}, 0.1f, 3 - PLAYER_SHOWN_CATCH_UP * 0.1f, false, true},
        {"once walked off", {3, 0, 0}, 0.5f, 0, false, true},
        {"a diagonal", {-2, 0, 2}, 0.1f, std::sqrt(8.0f) - PLAYER_SHOWN_CATCH_UP * 0.1f, false, true},
        {"down", {0, -2, 0}, 0.05f, 2 - PLAYER_SHOWN_CATCH_UP_VERTICAL * 0.05f, false, true},
        {"past the snap distance", {PLAYER_SHOWN_SNAP + 1, 0, 0}, 0, 0, false, true},
        {"a spawn", {3, 0, 0}, 0, 0, true, true},
        {"no reports after it", {8, 0, 0}, 1.0f, 8 - PLAYER_SHOWN_CATCH_UP * PLAYER_SHOWN_HOLD, false, false},
    };
    for (const auto& c : cases) {
        Player& p = put(1, 0, AT, {0, 0, -1});
        glide_now += 1;
        player_model_spawned(1, 0, WEAPON_RIFLE, AT);
        player_model_draw_players();
        const Vec3 to = {AT.x + c.by.x, AT.y + c.by.y, AT.z + c.by.z};
        player_model_reported(1, AT, to);
        if (c.spawn) player_model_spawned(1, 0, WEAPON_RIFLE, to);
        p.pos = p.eye = to;  // as the physics takes the eye along
        for (int frame = 1; frame * 0.02f <= c.seconds + 1e-4f; frame++) {  // frames of 20 ms
            glide_now += 0.02f;
            if (c.reports && frame % 5 == 0) player_model_reported(1, to, to);
            player_model_draw_players();
        }
        player_model_draw_players();
        Vec3 shown;
        ASSERT_TRUE(player_model_shown_eye(1, &shown)) << c.what;
        EXPECT_NEAR(std::hypot(shown.x - to.x, shown.y - to.y, shown.z - to.z), c.expected, 0.25f) << c.what;
    }
    // The game's guess walks on while no report comes: the model does not follow it.
    Vec3 held, shown;
    ASSERT_TRUE(player_model_shown_eye(1, &held));
    players[1].pos.x += 5, players[1].eye.x += 5;
    glide_now += 0.02f;
    player_model_draw_players();
    ASSERT_TRUE(player_model_shown_eye(1, &shown));
    EXPECT_NEAR(shown.x, held.x, 1e-4f) << "held without reports";
    players[1].alive = 0;
    player_model_draw_players();
    EXPECT_FALSE(player_model_shown_eye(1, &shown)) << "the dead are not shown standing";
    EXPECT_FALSE(player_model_shown_eye(0, &shown)) << "nor the local player";
    clock_set_source(nullptr);
}

TEST_F(PlayerModel, DrawsOnlyPlayersOnATeamInView) {
    struct Case {
        const char* what;
        int slot;
        uint8_t team;
        Vec3 pos;
        int connected;
    } cases[] = {
        {"the local player", 0, TEAM_1, AT, 1},
        {"a spectator", 2, TEAM_SPECTATOR, AT, 1},
        {"a team value without a team", 2, 7, AT, 1},
        {"a free slot", 2, TEAM_1, AT, 0},
        {"behind the camera", 2, TEAM_1, {256, 40, 244}, 1},
    };
    for (const Case& c : cases) {
        player_init();
        memcpy(teams[0].color, BLUE, 3);
        put(c.slot, c.team, c.pos, {0, 0, -1}).connected = (uint8_t)c.connected;
        draw();
        EXPECT_EQ(count(NOTHING), W * H) << c.what;
    }
    // After the death camera has come to rest, the orbit shows the local player's body.
    player_init();
    memcpy(teams[0].color, BLUE, 3);
    put(0, TEAM_1, AT, {1, 0, 0}).alive = 0;
    camera_mode = CAMERA_THIRD_PERSON;
    camera_follow = 0;
    draw();
    EXPECT_STREQ(SEEN_NAME[seen(0.2f, 0.15f)], SEEN_NAME[BLUE_TEAM]) << "the local body in the orbit";
    camera_mode = CAMERA_DEATH;
    draw();
    EXPECT_EQ(count(NOTHING), W * H) << "the local body during the death flight";
    camera_mode = CAMERA_SPECTATOR;

    // Two players: each in its own team's colour, the nearer one in front.
    player_init();
    memcpy(teams[0].color, BLUE, 3);
    memcpy(teams[1].color, RED, 3);
    put(3, TEAM_2, {256, 40, 260}, {0, 0, -1});
    put(4, TEAM_1, {257, 40, 256}, {0, 0, -1});
    draw();
    EXPECT_STREQ(SEEN_NAME[seen(1.2f, 0.2f)], SEEN_NAME[BLUE_TEAM]);
    EXPECT_STREQ(SEEN_NAME[seen(-0.3f, 0.2f, 4)], SEEN_NAME[RED_TEAM]) << "the farther player";
}

TEST_F(PlayerModel, BothDrawingStylesShowTheTeam) {
    put(1, TEAM_2, AT, {0, 0, -1});
    for (int style : {0, 1}) {
        model_release_all();
        settings.voxlap_models = style;
        draw();
        EXPECT_GT(count(RED_TEAM), 300) << "style " << style;
        EXPECT_STREQ(SEEN_NAME[seen(-0.2f, 0.2f)], SEEN_NAME[RED_TEAM]) << "style " << style;
    }
    model_release_all();
    settings.voxlap_models = 0;
}

// Through a followed player's eyes its hands and tool are drawn as the local player's own:
// by the first-person pass, in the lower right, not by the players pass around the camera
// (a block held at the remote body's height filled the whole picture).
TEST_F(PlayerModel, FollowedPlayersHandsShowAsTheLocalOnes) {
    Player& p = put(1, TEAM_1, AT, {0, 0, 1});
    p.tool = TOOL_BLOCK;
    p.block_color[0] = 200, p.block_color[1] = 200, p.block_color[2] = 40;
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 1;
    camera_target = 1;
    camera_pos[0] = AT.x, camera_pos[1] = AT.y + 1.1f, camera_pos[2] = AT.z;
    draw();
    EXPECT_EQ(count(OTHER) + count(BLUE_TEAM), 0) << "nothing of the followed player in the players pass";
    EXPECT_EQ(player_crosshair.part, HITBOX_NONE) << "nor under the crosshair";
    for (int i = 0; i < 2; i++) {
        frame_setup();
        player_model_draw_local(0);
    }
    glFinish();
    dump();
    EXPECT_GT(count(OTHER), 300) << "the block in hand";
    EXPECT_EQ(classify(window.pixel(W / 2, H / 2)), NOTHING) << "the middle of the view stays clear";
    int lower_right = 0;
    for (int y = 0; y < H / 2; y++)
        for (int x = W / 2; x < W; x++) lower_right += classify(window.pixel(x, y)) == OTHER;
    EXPECT_GT(lower_right, count(OTHER) / 2);
}

TEST_F(PlayerModel, FirstPersonShowsTheToolAndArmsOnlyWhenAsked) {
    Player& me = put(0, TEAM_2, AT, {0, 0, 1});
    camera_mode = CAMERA_FIRST_PERSON;
    camera_follow = 0;
    camera_pos[0] = AT.x, camera_pos[1] = AT.y + 1.1f, camera_pos[2] = AT.z;
    auto draw_local = [&] {
        for (int i = 0; i < 2; i++) {
            frame_setup();
            player_model_draw_local(me.eye.y);
        }
        glFinish();
        dump();
    };
    settings.show_player_arms = 1;
    draw_local();
    EXPECT_GT(count(RED_TEAM), 50) << "sleeves";
    EXPECT_GT(count(OTHER), 50) << "the gun";
    // The muzzle sits in front of the eye, a little to the right and below.
    EXPECT_GT(me.gun_muzzle.z, AT.z + 0.3f);
    EXPECT_LT(me.gun_muzzle.y, AT.y + 1.1f);
    settings.show_player_arms = 0;
    draw_local();
    EXPECT_EQ(count(RED_TEAM), 0);
    EXPECT_GT(count(OTHER), 50);
    // Aiming down the sights hides the gun but still moves the muzzle along.
    me.weapon_input = WEAPON_INPUT_SECONDARY;
    me.gun_muzzle = {0, 0, 0};
    draw_local();
    EXPECT_EQ(count(NOTHING), W * H);
    EXPECT_GT(me.gun_muzzle.z, AT.z);
    // Just after a tool switch nothing is held up yet.
    me.weapon_input = 0;
    me.tool_switched_at = clock_now();
    draw_local();
    EXPECT_EQ(count(NOTHING), W * H);
}

// --- Crosshair ---

TEST_F(PlayerModel, CrosshairNamesThePlayerAndBodyPartInFront) {
    put(1, TEAM_1, AT, {0, 0, -1});
    put(2, TEAM_2, {256, 40, 262}, {0, 0, -1});  // behind the first, hidden by it
    struct Case {
        const char* what;
        float dx, dy;  // the level camera moved by this
        int slot, part;
    } cases[] = {
        {"torso", 0, 0.3f, 1, HITBOX_TORSO},
        {"head", 0, 1.1f, 1, HITBOX_HEAD},
        {"legs", 0.25f, -0.6f, 1, HITBOX_LEGS},
        {"beside both", 3, 0.3f, 0, HITBOX_NONE},
    };
    for (const Case& c : cases) {
        camera_pos[0] = CAM_X + c.dx, camera_pos[1] = CAM_Y + c.dy;
        draw();
        EXPECT_EQ(player_crosshair.part, c.part) << c.what;
        if (c.part == HITBOX_NONE) continue;
        EXPECT_EQ(player_crosshair.slot, c.slot) << c.what;
        EXPECT_GT(player_crosshair.distance, 5) << c.what;
        EXPECT_LT(player_crosshair.distance, 6.5f) << c.what;
    }
}

TEST(PlayerAnimation, SpadeSwingAnglesFollowTheAnimation) {
    Player p = {};
    p.spade_anim_kind = SPADE_ANIM_DIG;
    p.weapon_input = WEAPON_INPUT_PRIMARY;
    local_player.id = 0;
    camera_mode = CAMERA_SPECTATOR;
    float ax, ay;
    p.spade_anim_time = clock_now() - 0.1f;  // another player digging, 0.1 s in
    spade_swing_angles(p, 5, &ax, &ay);
    EXPECT_GT(ax, 0);
    EXPECT_LE(ax, 60);
    EXPECT_EQ(ay, 0);
    p.spade_anim_time = clock_now() - 2;  // long over
    spade_swing_angles(p, 5, &ax, &ay);
    EXPECT_EQ(ax, 0);
    camera_mode = CAMERA_FIRST_PERSON;  // the local player's dig, held still in the middle
    p.spade_anim_time = clock_now() - 0.5f;
    spade_swing_angles(p, 0, &ax, &ay);
    EXPECT_FLOAT_EQ(ax, 60);
    EXPECT_FLOAT_EQ(ay, -22.5f);
    camera_mode = CAMERA_SPECTATOR;
}

// Aims and velocities as the wire may deliver them: zero, vertical, huge, not finite.
TEST_F(PlayerModel, AnyAimOrVelocityGivesFinitePlacements) {
    std::mt19937 rng(7);
    const float specials[] = {0, -0.0f, 1, -1, 1e-30f, 1e30f, INFINITY, -INFINITY, NAN};
    std::uniform_real_distribution<float> any(-2, 2);
    std::uniform_int_distribution<int> pick(0, 11);
    auto value = [&] {
        const int k = pick(rng);
        return k < 9 ? specials[k] : any(rng);
    };
    camera_follow = 0;
    camera_mode = CAMERA_THIRD_PERSON;
    for (int i = 0; i < 400; i++) {
        Player& p = put(1 + i % 3, (uint8_t)(i % 2), AT, {value(), value(), value()});
        p.orientation_smooth = {value(), value(), value()};
        p.velocity = {value(), value(), value()};
        p.input_keys = (uint8_t)(i * 37);
        p.tool = (uint8_t)(i % 5);
        p.weapon = (uint8_t)(i % 4);
        p.spade_anim_kind = (uint8_t)(i % 3);
        p.spade_anim_time = clock_now() - 0.1f;
        p.weapon_input = (uint8_t)(i % 4);
        p.walk_anim_time = i % 7 == 0 ? NAN : clock_now() - 0.2f;
        p.gun_muzzle = {0, 0, 0};
        matrix_identity(matrix_model);
        player_draw(p, 1 + i % 3);
        ASSERT_TRUE(std::isfinite(p.gun_muzzle.x) && std::isfinite(p.gun_muzzle.y) && std::isfinite(p.gun_muzzle.z)) << i;
        ASSERT_TRUE(std::isfinite(p.gun_side.x) && std::isfinite(p.gun_side.y) && std::isfinite(p.gun_side.z)) << i;
        if (p.alive) {
            ASSERT_NE(p.gun_muzzle.x, 0) << i << ": the muzzle is written for any aim";
        }
        ASSERT_EQ(matrix_stack_depth(), 0);
    }
    matrix_identity(matrix_model);
}

}  // namespace

TEST_F(PlayerModel, BatchedPlayersLookLikePlayersDrawnOneModelAtATime) {
    // Both teams, every tool (the block tinted), turned every way, one crouching.
    const struct {
        uint8_t team, tool;
        Vec3 at, aim;
    } crowd[] = {
        {TEAM_1, TOOL_GUN, AT, {0, 0, -1}},
        {TEAM_2, TOOL_BLOCK, {AT.x + 1.5f, AT.y, AT.z + 1}, {1, 0.3f, 0}},
        {TEAM_1, TOOL_SPADE, {AT.x - 1.5f, AT.y, AT.z + 1}, {-0.6f, -0.4f, 0.7f}},
        {TEAM_2, TOOL_GRENADE, {AT.x + 0.5f, AT.y - 0.5f, AT.z + 3}, {0.7f, 0, 0.7f}},
    };
    int slot = 1;
    for (const auto& c : crowd) {
        Player& p = put(slot++, c.team, c.at, c.aim);
        p.tool = c.tool;
        p.block_color[0] = 40, p.block_color[1] = 200, p.block_color[2] = 90;
    }
    players[4].input_keys = INPUT_CROUCH;
    // Without a second light the batch lights the colours itself; with one (the lighting
    // fog's spot, here a light that adds nothing) GL lights them. Under the texture fog
    // the batch fogs the colours itself. Far away (a voxel under a pixel) it draws whole
    // faces of one colour, which may differ from the voxels' light at thin edges.
    // Point sprites go out by size, through the program or as fixed-function points; the
    // batch leaves out the voxels on the far side, which the near side covers.
    enum Light { OWN, SECOND_LIGHT, TEXTURE_FOG };
    enum Style { POLYGONS, POINTS, POINTS_WITHOUT_PROGRAM };
    const struct {
        const char* name;
        Style style;
        Light light;
        float back;  // blocks the crowd stands further away
        int covered, differing_per_100;
    } cases[] = {
        {"lit here", POLYGONS, OWN, 0, 2000, 1},
        {"second light", POLYGONS, SECOND_LIGHT, 0, 2000, 1},
        {"texture fog", POLYGONS, TEXTURE_FOG, 0, 2000, 1},
        {"far away", POLYGONS, OWN, 34, 100, 10},
        {"points", POINTS, OWN, 0, 2000, 1},
        {"points in the texture fog", POINTS, TEXTURE_FOG, 0, 2000, 1},
        {"points without the program", POINTS_WITHOUT_PROGRAM, OWN, 0, 2000, 1},
    };
    for (const auto& c : cases) {
        for (int i = 1; i < slot; i++) players[i].pos.z = players[i].eye.z = crowd[i - 1].at.z + c.back;
        if (c.light == SECOND_LIGHT) glEnable(GL_LIGHT1);
        if (c.light == TEXTURE_FOG) texture_fog(true);
        model_release_all();
        settings.voxlap_models = c.style != POLYGONS;
        if (c.style == POINTS_WITHOUT_PROGRAM) model_point_shader_retry("void main(void) { not GLSL }", nullptr);
        std::vector<uint8_t> pictures[2];
        // The faces as built, as the single draws have them (the tests after this one
        // compare them with the faces joined for the light, and with sheets).
        model_join_alike = false;
        model_sheets = false;
        for (int batched : {0, 1}) {
            model_batching = batched;
            draw();
            pictures[batched].resize(size_t(W) * H * 3);
            glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, pictures[batched].data());
        }
        model_batching = true;
        model_join_alike = true;
        model_sheets = true;
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        texture_fog(false);
        if (c.style == POINTS_WITHOUT_PROGRAM) {
            EXPECT_FALSE(model_point_shader_ready());
            model_point_shader_retry(nullptr, nullptr);
        }
        int differing = 0, covered = 0;
        compare(pictures, &differing, &covered);
        EXPECT_GT(covered, c.covered) << c.name;
        // Corners moved on the CPU may land a hair apart: a few edge pixels, no more.
        EXPECT_LT(differing, covered * c.differing_per_100 / 100) << differing << " of " << covered << " pixels differ, " << c.name;
    }
    model_release_all();
    settings.voxlap_models = 0;
}

TEST_F(PlayerModel, FacesJoinedForTheLightLookAsBuilt) {
    // In the batch's own light, and under texture fog near enough for the joined faces'
    // fog to be capped: at 40 blocks they still join, at 12 (a voxel's width changes the
    // fog by more than 2 of 255) not at all.
    put_turned_many_ways();
    const struct {
        const char* name;
        float fog_distance;  // 0: no fog
        bool joins;
    } cases[] = {{"own light", 0, true}, {"texture fog", 40, true}, {"thick texture fog", 12, false}};
    model_sheets = false;
    for (const auto& c : cases) {
        model_release_all();
        std::vector<uint8_t> pictures[2];
        for (int join : {0, 1}) {
            model_join_alike = join;
            if (c.fog_distance > 0) texture_fog(true, c.fog_distance);
            draw();
            pictures[join].resize(size_t(W) * H * 3);
            glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, pictures[join].data());
            texture_fog(false);
        }
        model_join_alike = true;
        size_t fewer = 0;
        for (int i = 0; i < model_table_count; i++)
            for (const kv6_joined_faces& j : model_table[i].model->joined) fewer += j.fewer;
        if (c.joins)
            EXPECT_GE(fewer, 5u) << c.name << ": the light should leave faces of several models alike";
        else
            EXPECT_EQ(fewer, 0u) << c.name;
        int differing = 0, covered = 0;
        compare(pictures, &differing, &covered);
        EXPECT_GT(covered, 3000) << c.name;
        // A joined edge runs straight where its parts' corners lay a rounding apart: a pixel
        // or two along it may change sides. Every other pixel stays within 2 of 255.
        EXPECT_LE(differing, c.joins ? covered / 500 : 0) << differing << " of " << covered << " pixels differ, " << c.name;
    }
    model_sheets = true;
    model_release_all();
}

TEST_F(PlayerModel, SheetsLookLikeTheFacesTheyWereCutFrom) {
    // One of the players crouching. Where the batch lights the models itself they go out
    // as sheets, one textured quad per rectangle of faces, also in the texture fog, thick
    // or thin; under a second light (the lighting fog's spot) GL lights the faces as built.
    put_turned_many_ways();
    players[3].input_keys = INPUT_CROUCH;
    const struct {
        const char* name;
        float fog_distance;  // 0: no fog
        bool second_light;
    } cases[] = {{"own light", 0, false}, {"texture fog", 40, false}, {"thick texture fog", 12, false}, {"second light", 0, true}};
    for (const auto& c : cases) {
        model_release_all();
        std::vector<uint8_t> pictures[2];
        size_t sheets = 0;
        for (int as_sheets : {0, 1}) {
            model_sheets = as_sheets;
            model_join_alike = false;
            if (c.fog_distance > 0) texture_fog(true, c.fog_distance);
            if (c.second_light) glEnable(GL_LIGHT1);
            const size_t before = model_sheets_drawn;
            draw();
            if (as_sheets) sheets = model_sheets_drawn - before;
            pictures[as_sheets].resize(size_t(W) * H * 3);
            glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, pictures[as_sheets].data());
            glDisable(GL_LIGHT1);
            glDisable(GL_LIGHTING);
            texture_fog(false);
        }
        model_sheets = true;
        model_join_alike = true;
        if (c.second_light)
            EXPECT_EQ(sheets, 0u) << c.name;
        else
            EXPECT_GT(sheets, 100u) << c.name;
        int differing = 0, covered = 0;
        compare(pictures, &differing, &covered);
        EXPECT_GT(covered, 3000) << c.name;
        // A sheet's long edges run where its faces' corners lay a rounding apart, and where
        // body parts overlap in one plane (the belt over the legs) the other depths decide
        // a few pixels of the tie; each texel takes the fog at its face's centre, not its
        // corner, within a level.
        EXPECT_LE(differing, covered / 100) << differing << " of " << covered << " pixels differ, " << c.name;
    }
    model_release_all();
}
