// What the round benchmarks share: the fixed camera they watch from, behind and above the
// first team's base (as the game state gives it; the development servers put it at the
// same place on the same map) looking along +x past it, where the round is fought; and
// the wait until every chunk shows a mesh of the map that just arrived.
#pragma once
#include <chrono>

#include "chunk.h"
#include "map.h"
#include "matrix.h"
#include "player.h"

inline void round_camera_hold() {
    const Vec3 base = gamestate.ctf.base[0];
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 0;
    camera_pos[0] = base.x - 16.0f;
    camera_pos[1] = (float)(MAP_DEPTH - 1) - base.z + 10.0f;
    camera_pos[2] = base.y;
    camera_yaw = 1.5708f;
    camera_tilt = 1.9f;
}

// Runs `frame` until every chunk shows a mesh made after the call; false past `deadline`.
template <class F>
bool round_wait_for_meshes(F&& frame, std::chrono::steady_clock::time_point deadline) {
    uint64_t loaded_job[CHUNK_COUNT];
    for (int i = 0; i < CHUNK_COUNT; i++) loaded_job[i] = chunks[i].shown_job;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        frame();
        int fresh = 0;
        for (int i = 0; i < CHUNK_COUNT; i++) fresh += chunks[i].shown_job != loaded_job[i];
        if (fresh == CHUNK_COUNT) return true;
    }
}
