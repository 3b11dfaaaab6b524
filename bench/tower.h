// The tall structure the collapse benchmarks knock over, and their baseline: one plain
// block edit measured in the same run.
#pragma once
#include <algorithm>
#include <chrono>

#include "map.h"

// An 8 x 8 tower at heights 4..52, standing on one leg at (TX, TZ) or on two.
constexpr int TX = 200, TZ = 200, SIDE = 8, BASE = 4, TOP = 52;
constexpr int LEG_A[2] = {TX, TZ}, LEG_B[2] = {TX + SIDE - 1, TZ + SIDE - 1};

inline void block(int x, int h, int z) { map_set_block(&g_map, x, z, MAP_DEPTH - 1 - h, 0x406080); }

inline void build_tower(bool two_legs) {
    for (int h = 1; h < BASE; h++) {
        block(LEG_A[0], h, LEG_A[1]);
        if (two_legs) block(LEG_B[0], h, LEG_B[1]);
    }
    for (int h = BASE; h <= TOP; h++)
        for (int x = TX; x < TX + SIDE; x++)
            for (int z = TZ; z < TZ + SIDE; z++) block(x, h, z);
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds for one map_edit_block removal and re-placement of a free-standing block, halved.
inline double edit_seconds() {
    block(100, 5, 100);
    double best = 1e9;
    for (int i = 0; i < 200; i++) {
        auto t0 = std::chrono::steady_clock::now();
        map_edit_block(100, 5, 100, MAP_EDIT_REMOVE);
        map_edit_block(100, 5, 100, 0x806040);
        best = std::min(best, seconds_since(t0) / 2);
    }
    return best;
}
