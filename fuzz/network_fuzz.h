// What both network fuzz targets stand on: a check that stops the run on a broken
// promise, and the client brought up once (map, chunk records, players, ENet host).
#pragma once
#include "chunk.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "player.h"

inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

inline bool network_fuzz_ready() {
    static bool ready = [] {
        log_set_level(LOG_FATAL);  // every refused input logs; the console would dominate
        map_init();
        chunk_init();
        player_init();
        return network_init();
    }();
    return ready;
}
