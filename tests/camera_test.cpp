// Camera modes on crafted maps, and the first-person view across frame rates.
#include "camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "crafted_map.h"
#include "map.h"
#include "matrix.h"
#include "physics.h"
#include "player.h"
#include "window.h"

namespace {
void set3(vec3 v, float x, float y, float z) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
}
constexpr float DT = 1.0f / 60.0f;


class Camera : public testing::Test {
protected:
    void SetUp() override {
        crafted_map_reset();
        player_init();
        for (int& a : action_state) a = 0;
        glm_vec3_zero(spectator_velocity);
        set3(camera_pos, 100, 40, 100);
        camera_yaw = 0;  // looking along +z
        camera_tilt = 1.5707964f;
        camera_follow = 0;
        camera_distance = 0;
        camera_mode = CAMERA_SPECTATOR;
    }
};
}  // namespace

TEST_F(Camera, SpectatorPrefersForwardLeftAndUp) {
    action_state[1] = action_state[2] = 1;  // forward and backward
    camera_update(DT);
    float expected = 32.0f * DT * std::pow(0.0025f, DT);
    EXPECT_NEAR(spectator_velocity[2], expected, 1e-5);
    EXPECT_NEAR(camera_pos[2], 100 + expected, 1e-4);

    SetUp();
    action_state[8] = action_state[6] = 1;  // jump and crouch
    camera_update(DT);
    EXPECT_GT(spectator_velocity[1], 0.0f);

    SetUp();
    action_state[3] = action_state[4] = 1;  // left and right: left wins, which is +x at yaw 0
    camera_update(DT);
    EXPECT_GT(spectator_velocity[0], 0.0f);
}

TEST_F(Camera, SpectatorCoastsAndStopsAtWallsAndMapEdge) {
    action_state[1] = 1;
    camera_update(DT);
    action_state[1] = 0;
    float before = spectator_velocity[2];
    camera_update(DT);
    EXPECT_NEAR(spectator_velocity[2] / before, 0.905f, 0.001f);  // 0.0025^(1/60)

    // A wall in front (world z 102 = map y 102) zeroes the forward component.
    crafted_map_box(95, 105, 102, 102, 0, 62);
    action_state[1] = 1;
    for (int i = 0; i < 30; i++) camera_update(DT);
    EXPECT_LT(camera_pos[2], 102.0f - 0.4f + 0.01f);

    SetUp();
    set3(camera_pos, 511.6f, 40, 100);
    camera_yaw = 1.5707964f;  // along +x
    action_state[1] = 1;
    for (int i = 0; i < 30; i++) camera_update(DT);
    EXPECT_LE(camera_pos[0], 512.0f);
}

TEST_F(Camera, OrbitBacksAwaySlowlyAndSnapsCloser) {
    Player& t = players[5];
    t.connected = t.alive = 1;
    t.team = 0;
    t.pos = {100, 40, 100};
    players[local_player.id].team = 0;
    camera_target = 5;
    camera_mode = CAMERA_THIRD_PERSON;
    camera_update(DT);
    EXPECT_NEAR(camera_distance, 8 * DT, 1e-5);
    for (int i = 0; i < 120; i++) camera_update(DT);
    EXPECT_FLOAT_EQ(camera_distance, 5.0f);
    // A wall 2 blocks behind the target (the camera looks along +z, so behind is -z).
    crafted_map_box(90, 110, 97, 97, 0, 62);
    camera_update(DT);
    EXPECT_LT(camera_distance, 2.5f);
    EXPECT_GT(camera_distance, 1.5f);
}

TEST_F(Camera, OrbitGoesInFrontOfTargetBackedAgainstWall) {
    Player& t = players[5];
    t.connected = t.alive = 1;
    t.pos = {100, 40, 100.1f};
    camera_target = 5;
    camera_mode = CAMERA_THIRD_PERSON;
    crafted_map_box(90, 110, 99, 99, 0, 62);  // world z 99..100, right behind
    camera_update(DT);
    EXPECT_LT(camera_distance, 0.0f);
    EXPECT_GT(camera_pos[2], t.pos.z);
}

TEST_F(Camera, DeathCameraBouncesThenOrbits) {
    crafted_map_box(90, 110, 90, 110, 40, 62);  // ground face at world y 24
    set3(camera_pos, 100, 30, 100);
    vec3 killer = {100, 30, 97};
    camera_enter_death(killer);
    EXPECT_NEAR(glm_vec3_norm(death_velocity), 3.0f, 1e-4);
    int steps = 0;
    while (camera_mode == CAMERA_DEATH && steps < 3000) {
        camera_update(DT);
        steps++;
    }
    EXPECT_EQ(camera_mode, CAMERA_THIRD_PERSON);
    EXPECT_GT(camera_pos[1], 24.0f);

    // A self-kill at the camera position flies along the position vector, never NaN.
    camera_enter_death(camera_pos);
    EXPECT_TRUE(std::isfinite(death_velocity[0]) && std::isfinite(death_velocity[1]));
}

TEST_F(Camera, ValidTargetSkipsOtherTeamsAndFreeSlots) {
    players[local_player.id].team = 1;
    players[7].connected = 1;
    players[7].team = 0;
    players[9].connected = 1;
    players[9].team = 1;
    camera_target = 6;
    EXPECT_EQ(camera_valid_target(), 9);
    players[local_player.id].team = TEAM_SPECTATOR;
    camera_target = 6;
    EXPECT_EQ(camera_valid_target(), 7);
}

// The first-person camera moves smoothly at 30 to 240 frames per second: the same
// distance in the same time, and no frame that stands still or jumps while walking.
TEST_F(Camera, FirstPersonMotionIsSmoothAcrossFrameRates) {
    crafted_map_box(90, 140, 90, 110, 60, 62);
    std::vector<float> travelled;
    for (int fps : {30, 60, 144, 240}) {
        player_init();
        local_player.id = 0;
        Player& me = players[0];
        me.connected = me.alive = 1;
        me.team = 0;
        me.pos = me.eye = {100.5f, 5.24f, 100.5f};
        camera_mode = CAMERA_FIRST_PERSON;
        camera_yaw = 1.5707964f;
        camera_tilt = 1.5707964f;
        window_frame = {};
        action_state[1] = 0;
        const double dt = 1.0 / fps;
        float start = 0, last = 0, min_step = 1e9f, max_step = 0;
        for (int frame = 0; frame < fps * 3; frame++) {
            if (frame == fps) {
                action_state[1] = 1;  // walk forward after a second of settling
                start = camera_pos[0];
                last = start;
            }
            window_frame_accumulate(dt);
            while (window_physics_step()) physics_tick();
            double step;
            while ((step = window_effect_step(dt)) > 0) camera_update((float)step);
            if (frame > fps * 2) {  // steady walking speed by now
                float moved = camera_pos[0] - last;
                min_step = std::fmin(min_step, moved);
                max_step = std::fmax(max_step, moved);
            }
            if (frame >= fps) last = camera_pos[0];
        }
        travelled.push_back(camera_pos[0] - start);
        EXPECT_GT(min_step, 0.0f) << fps << " fps: a frame without motion";
        EXPECT_LT(max_step, min_step * 1.6f) << fps << " fps: uneven steps";
    }
    for (float d : travelled) EXPECT_NEAR(d, travelled[0], 0.3f);
}

TEST_F(Camera, ViewReadsFollowedPlayerThroughTheSubjectHook) {
    camera_init();
    Player& t = players[5];
    t.connected = t.alive = 1;
    t.pos = {1, 2, 3};
    t.orientation_smooth = {0, 0, 2};
    CameraSubject s{};
    ASSERT_TRUE(camera_subject(5, &s));
    EXPECT_TRUE(s.alive);
    EXPECT_FLOAT_EQ(s.pos[2], 3.0f);
    EXPECT_FLOAT_EQ(s.orientation_smooth[2], 2.0f);
    EXPECT_FALSE(camera_subject(6, &s));  // a free slot is no subject
    local_player.id = 5;
    EXPECT_TRUE(camera_subject(CAMERA_LOCAL_PLAYER, &s));
}
