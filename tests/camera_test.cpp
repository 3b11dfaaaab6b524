// Camera modes on crafted maps, and the first-person view across frame rates.
#include "camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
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
bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }


// The local player standing on the crafted floor (map layers 60-62), looking along +x,
// in first person with a fresh frame clock.
Player& first_person_on_floor() {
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
    return me;
}

// One frame of the main loop's simulation: fixed ticks, then effect steps.
void run_frame(double dt) {
    window_frame_accumulate(dt);
    while (window_physics_step()) physics_tick();
    for (double step; (step = window_effect_step(dt)) > 0;) camera_update((float)step);
}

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
    action_state[ACTION_MOVE_FORWARD] = action_state[ACTION_MOVE_BACKWARD] = 1;  // forward and backward
    camera_update(DT);
    float expected = 32.0f * DT * std::pow(0.0025f, DT);
    EXPECT_NEAR(spectator_velocity[2], expected, 1e-5);
    EXPECT_NEAR(camera_pos[2], 100 + expected, 1e-4);

    SetUp();
    action_state[ACTION_JUMP] = action_state[ACTION_CROUCH] = 1;  // jump and crouch
    camera_update(DT);
    EXPECT_GT(spectator_velocity[1], 0.0f);

    SetUp();
    action_state[ACTION_MOVE_LEFT] = action_state[ACTION_MOVE_RIGHT] = 1;  // left and right: left wins, which is +x at yaw 0
    camera_update(DT);
    EXPECT_GT(spectator_velocity[0], 0.0f);
}

TEST_F(Camera, SpectatorCoastsAndStopsAtWallsAndMapEdge) {
    action_state[ACTION_MOVE_FORWARD] = 1;
    camera_update(DT);
    action_state[ACTION_MOVE_FORWARD] = 0;
    float before = spectator_velocity[2];
    camera_update(DT);
    EXPECT_NEAR(spectator_velocity[2] / before, 0.905f, 0.001f);  // 0.0025^(1/60)

    // A wall in front (world z 102 = map y 102) zeroes the forward component.
    crafted_map_box(95, 105, 102, 102, 0, 62);
    action_state[ACTION_MOVE_FORWARD] = 1;
    for (int i = 0; i < 30; i++) camera_update(DT);
    EXPECT_LT(camera_pos[2], 102.0f - 0.4f + 0.01f);

    SetUp();
    set3(camera_pos, 511.6f, 40, 100);
    camera_yaw = 1.5707964f;  // along +x
    action_state[ACTION_MOVE_FORWARD] = 1;
    for (int i = 0; i < 30; i++) camera_update(DT);
    EXPECT_LE(camera_pos[0], 512.0f);

    SetUp();
    spectator_velocity[2] = 1.5f;  // a whole block per step or more is not damped
    camera_update(DT);
    EXPECT_FLOAT_EQ(spectator_velocity[2], 1.5f);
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
    // The 0.4 box first touches the wall's face z = 98 at 1.8 behind; 0.1 is kept free.
    crafted_map_box(90, 110, 97, 97, 0, 62);
    camera_update(DT);
    EXPECT_NEAR(camera_distance, 1.7f, 1e-4);
    EXPECT_NEAR(camera_pos[2], 100 - 1.7f, 1e-4);

    // A dead target is circled one block higher; following a living one looks from its eyes.
    t.alive = 0;
    camera_update(DT);
    EXPECT_NEAR(camera_pos[1], 41.0f, 1e-3);
    t.alive = 1;
    t.eye = {100, 40, 100};
    t.velocity = {0.25f, 0, 0};
    t.input_keys = INPUT_CROUCH;
    camera_follow = 1;
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera_pos[1], 41.05f);
    EXPECT_FLOAT_EQ(camera_pos[2], 100.0f);
    EXPECT_FLOAT_EQ(camera_velocity[0], 0.25f);
}

TEST_F(Camera, OrbitGoesInFrontOfTargetBackedAgainstWall) {
    Player& t = players[5];
    t.connected = t.alive = 1;
    t.pos = {100, 40, 100.1f};
    camera_target = 5;
    camera_mode = CAMERA_THIRD_PERSON;
    crafted_map_box(90, 110, 99, 99, 0, 62);  // world z 99..100, right behind
    // Behind is blocked at once; in front the box clears the wall's face z = 100 at 0.15.
    camera_update(DT);
    EXPECT_NEAR(camera_distance, -0.05f, 1e-4);
    EXPECT_NEAR(camera_pos[2], 100.15f, 1e-4);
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

    // Step by step: away from the killer at 3 per second, falling at 32 per second squared;
    // a step into the ground stays put and bounces with half the speed, upwards.
    set3(camera_pos, 100, 30, 100);
    camera_enter_death(killer);
    EXPECT_EQ(camera_mode, CAMERA_DEATH);
    EXPECT_EQ(camera_target, local_player.id);
    EXPECT_NEAR(death_velocity[2], 3.0f, 1e-5);
    camera_update(DT);
    EXPECT_NEAR(death_velocity[1], -32 * DT, 1e-5);
    EXPECT_NEAR(camera_pos[1], 30 - 32 * DT * DT, 1e-5);
    EXPECT_NEAR(camera_pos[2], 100 + 3 * DT, 1e-5);
    set3(camera_pos, 100, 24.45f, 100);
    set3(death_velocity, 1, -6, 2);
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera_pos[1], 24.45f);
    EXPECT_FLOAT_EQ(death_velocity[0], 0.5f);
    EXPECT_FLOAT_EQ(death_velocity[1], 3.0f);
    EXPECT_FLOAT_EQ(death_velocity[2], 1.0f);
    EXPECT_EQ(camera_mode, CAMERA_DEATH);
    // The probe includes this step's fall: 0.005 above the ground, the fall of 32 dt^2
    // touches it, so the camera stays and slows.
    set3(camera_pos, 100, 24.405f, 100);
    set3(death_velocity, 1, 0, 0);
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera_pos[0], 100.0f);
    EXPECT_FLOAT_EQ(death_velocity[0], 0.5f);
    // Below 0.05 after a bounce it comes to rest and orbits.
    set3(death_velocity, 0.08f, 0, 0);
    camera_update(DT);
    EXPECT_EQ(camera_mode, CAMERA_THIRD_PERSON);

    // A self-kill at the camera position flies along the position vector, never NaN.
    camera_enter_death(camera_pos);
    EXPECT_TRUE(finite3(death_velocity));
    EXPECT_NEAR(glm_vec3_norm(death_velocity), 3.0f, 1e-4);
    // At the origin there is no direction at all: the camera just falls.
    glm_vec3_zero(camera_pos);
    camera_enter_death(nullptr);
    EXPECT_EQ(glm_vec3_norm(death_velocity), 0.0f);
}

TEST_F(Camera, SpectatorFliesAtOneSpeedFollowsAndStaysAboveZero) {
    // Forward, left and up together: one speed of 32 blocks per second in all.
    action_state[ACTION_MOVE_FORWARD] = action_state[ACTION_MOVE_LEFT] = action_state[ACTION_JUMP] = 1;
    camera_update(DT);
    EXPECT_NEAR(glm_vec3_norm(spectator_velocity), 32 * DT * std::pow(0.0025f, DT), 1e-4);

    // Flying down onto the ground refuses the vertical part; sideways flight goes on.
    SetUp();
    set3(camera_pos, 100, 1.45f, 100);
    action_state[ACTION_CROUCH] = action_state[ACTION_MOVE_FORWARD] = 1;  // crouch (down) and forward
    camera_update(DT);
    EXPECT_EQ(spectator_velocity[1], 0.0f);
    EXPECT_FLOAT_EQ(camera_pos[1], 1.45f);
    EXPECT_GT(camera_pos[2], 100.0f);

    // Following a living player sits in its eyes; a dead one leaves the camera flying.
    SetUp();
    Player& t = players[5];
    t.connected = t.alive = 1;
    t.eye = {50, 20, 60};
    t.velocity = {0, 0, 0.5f};
    camera_target = 5;
    camera_follow = 1;
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera_pos[0], 50.0f);
    EXPECT_FLOAT_EQ(camera_pos[1], 21.1f);
    EXPECT_FLOAT_EQ(camera_velocity[2], 0.5f);
    t.alive = 0;
    set3(spectator_velocity, 0.2f, 0, 0);
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera_pos[0], 50 + 0.2f * std::pow(0.0025f, DT));
}

TEST_F(Camera, ModeChangesFromTheGame) {
    camera_mode = CAMERA_FIRST_PERSON;
    camera_enter_overview();
    camera_update(DT);
    EXPECT_EQ(camera_mode, CAMERA_OVERVIEW);
    EXPECT_FLOAT_EQ(camera_pos[1], 79.0f);
    EXPECT_EQ(glm_vec3_norm(camera_velocity), 0.0f);

    struct Case {
        int team, mode;
        float yaw;
    } cases[] = {{0, CAMERA_FIRST_PERSON, 1.57075f}, {1, CAMERA_FIRST_PERSON, 4.71225f}, {255, CAMERA_SPECTATOR, 4.71225f}};
    for (const Case& c : cases) {
        set3(camera_pos, 1, 2, 3);
        vec3 spawn = {10, 20, 30};
        camera_enter_spawn(c.team, spawn);
        EXPECT_EQ(camera_mode, c.mode) << c.team;
        EXPECT_FLOAT_EQ(camera_yaw, c.yaw) << c.team;
        EXPECT_FLOAT_EQ(camera_tilt, 1.57075f);
        EXPECT_FLOAT_EQ(camera_pos[0], c.team == 255 ? 10.0f : 1.0f) << c.team;
    }

    // A map from disk: first person, the local player dropped in at the top of the middle.
    camera_enter_local_map();
    EXPECT_EQ(camera_mode, CAMERA_FIRST_PERSON);
    EXPECT_FLOAT_EQ(players[local_player.id].pos.y, 63.0f);
    EXPECT_TRUE(players[local_player.id].alive);
    // In first person the camera sits 1.1 above the eye, 1.05 crouched; a teleport (the
    // local player moved far between ticks) is not swept through.
    camera_update(DT);
    EXPECT_FLOAT_EQ(camera_pos[1], players[local_player.id].eye.y + 1.1f);
    EXPECT_FLOAT_EQ(camera_pos[0], 256.0f);
}

// Closed cells: a box touching a block's face hits it. Beyond the map's last column the
// scan reads column 0, which the map store wraps to.
TEST_F(Camera, BoxHitsMapCountsTouchingFacesAndWrapsAtTheFarEdge) {
    crafted_map_box(100, 100, 50, 50, 30, 30);  // world cell [100, 101] x [33, 34] x [50, 51]
    crafted_map_box(0, 0, 50, 50, 30, 30);      // column 0 at the same height
    struct Case {
        vec3 min, max;
        bool hit;
    } cases[] = {
        {{101.0f, 33.2f, 50.2f}, {101.5f, 33.8f, 50.8f}, true},    // touches the +x face
        {{101.01f, 33.2f, 50.2f}, {101.5f, 33.8f, 50.8f}, false},
        {{100.2f, 34.0f, 50.2f}, {100.8f, 34.5f, 50.8f}, true},    // rests on the top face
        {{100.2f, 32.0f, 50.2f}, {100.8f, 32.99f, 50.8f}, false},  // just below
        {{511.5f, 33.2f, 50.2f}, {512.2f, 33.8f, 50.8f}, true},    // cell 512 is column 0
        {{511.1f, 33.2f, 50.2f}, {511.9f, 33.8f, 50.8f}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(box_hits_map(c.min, c.max), c.hit) << c.min[0] << "," << c.min[1];
}

// Random modes, keys, angles, step lengths and followed players (some far off the map),
// and deaths caused from anywhere: the camera never turns non-finite, and free flight
// keeps to the map's sides and above its floor.
TEST_F(Camera, RandomStatesKeepTheCameraFinite) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> unit(-1, 1), angle(0.005f, 3.14f), yaw(0, 6.283f);
    crafted_map_box(90, 110, 90, 110, 40, 62);
    crafted_map_box(0, 4, 0, 511, 0, 62);  // a cliff along one side
    // The network refuses coordinates beyond 2^24.
    const Vec3 places[] = {{100, 30, 100}, {0.1f, 60, 0.1f}, {511.9f, 2, 300}, {1.6e7f, 1.6e7f, -1.6e7f}, {0, 0, 0}};
    players[local_player.id].team = 0;
    for (int i = 1; i < 6; i++) {
        players[i].connected = 1;
        players[i].team = 0;
    }
    for (int step = 0; step < 20000; step++) {
        if (step % 25 == 0) {
            for (int& a : action_state) a = rng() % 3 == 0;
            camera_yaw = yaw(rng);
            camera_tilt = angle(rng);
            camera_follow = rng() % 3 == 0;
            camera_target = rng() % 8;
            for (int i = 1; i < 6; i++) {
                Player& p = players[i];
                p.alive = rng() % 2;
                p.pos = p.eye = rng() % 3 ? Vec3{unit(rng) * 200 + 256, 20 + unit(rng) * 20, unit(rng) * 200 + 256}
                                          : places[rng() % 5];
                p.velocity = {unit(rng), unit(rng), unit(rng)};
            }
            const int mode = rng() % 6;
            if (mode == CAMERA_DEATH) {
                vec3 killer = {unit(rng) * 300, unit(rng) * 300, unit(rng) * 300};
                const Vec3& far = places[rng() % 5];
                if (rng() % 2) set3(killer, far.x, far.y, far.z);
                camera_enter_death(rng() % 4 ? killer : nullptr);
            } else if (mode == CAMERA_SPECTATOR && camera_mode != CAMERA_SPECTATOR) {
                set3(camera_pos, 256, 50, 256);  // entering free flight puts the camera in the map
                camera_mode = mode;
            } else if (mode < 5) {
                camera_mode = mode;
            }
        }
        camera_update(1.0f / (60 + rng() % 181));
        for (const float* v : {(const float*)camera_pos, (const float*)camera_velocity, (const float*)death_velocity,
                               (const float*)spectator_velocity})
            ASSERT_TRUE(finite3(v)) << "step " << step << " mode " << camera_mode;
        ASSERT_TRUE(std::isfinite(camera_distance));
        if (camera_mode == CAMERA_SPECTATOR && !camera_follow) {
            ASSERT_TRUE(camera_pos[0] >= 0 && camera_pos[0] <= 512 && camera_pos[2] >= 0 && camera_pos[2] <= 512 &&
                        camera_pos[1] >= 0)
                << "step " << step << " at " << camera_pos[0] << "," << camera_pos[1] << "," << camera_pos[2];
        }
    }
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
        first_person_on_floor();
        action_state[ACTION_MOVE_FORWARD] = 0;
        const double dt = 1.0 / fps;
        float start = 0, last = 0, min_step = 1e9f, max_step = 0;
        for (int frame = 0; frame < fps * 3; frame++) {
            if (frame == fps) {
                action_state[ACTION_MOVE_FORWARD] = 1;  // walk forward after a second of settling
                start = camera_pos[0];
                last = start;
            }
            run_frame(dt);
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

// Frame times that change every frame between 1/240 and 1/30 s: while walking steadily
// the view moves in proportion to each frame's time; while falling, the held tool's
// height moves with the view instead of stepping at the physics rate.
TEST_F(Camera, FirstPersonFollowsUnevenFrameTimesAndTheToolKeepsUp) {
    crafted_map_box(90, 140, 90, 110, 60, 62);
    std::mt19937 rng(7);
    Player& me = first_person_on_floor();
    auto frame = run_frame;
    for (int i = 0; i < 60; i++) frame(DT);
    action_state[ACTION_MOVE_FORWARD] = 1;
    for (int i = 0; i < 120; i++) frame(DT);  // up to walking speed
    float slowest = 1e9f, fastest = 0, last = camera_pos[0];
    for (int i = 0; i < 200; i++) {
        const double dt = 1.0 / (30 + rng() % 211);
        frame(dt);
        const float speed = (camera_pos[0] - last) / (float)dt;
        last = camera_pos[0];
        slowest = std::fmin(slowest, speed);
        fastest = std::fmax(fastest, speed);
    }
    EXPECT_GT(slowest, 0.0f);
    EXPECT_LT(fastest, slowest * 1.25f);

    // Off the floor's edge (x = 140) and falling: the tool stays level with the view.
    action_state[ACTION_MOVE_FORWARD] = 1;
    while (me.pos.x < 141.5f) frame(DT);
    action_state[ACTION_MOVE_FORWARD] = 0;
    float gap = camera_pos[1] - view_eye_y, worst = 0;
    for (int i = 0; i < 100; i++) {
        frame(1.0 / 144);
        if (!me.airborne) break;  // landing drops the tool's lag at once, on purpose
        const float now_gap = camera_pos[1] - view_eye_y;
        worst = std::fmax(worst, std::fabs(now_gap - gap));
        gap = now_gap;
    }
    EXPECT_LT(worst, 0.02f);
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
