// What the round benchmarks share: the two development servers on the default map (empty,
// and with 31 bots) and the client window wired as the program, the fixed camera they
// watch from, behind and above the first team's base (as the game state gives it; both
// servers put it at the same place on the same map) looking along +x past it, where the
// round is fought; and the wait until every chunk shows a mesh of the map that just arrived.
#pragma once
#include <netinet/in.h>

#include <chrono>
#include <cstdio>

#include "../tools/devserver/devserver_process.h"
#include "chunk.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "ping.h"
#include "player.h"
#include "render_window.h"
#include "wiring.h"

// Started from the build directory, before the window moves into the run directory.
struct RoundServers {
    DevServerProcess empty{"./devserver", "run/default.vxl", "both", true};
    DevServerProcess busy{"./devserver", "run/default.vxl", "both", true, {"--bots", "31"}};
};

// With both servers up: the window, the program's wiring, the log at warnings (the round's
// joins and kills would drown the figures). False with a line on stderr naming `bench`.
inline bool round_client_open(const RoundServers& servers, const char* bench) {
    if (servers.empty.port == 0 || servers.busy.port == 0) {
        fprintf(stderr, "%s: needs ./devserver and run/default.vxl (run from the build directory)\n", bench);
        return false;
    }
    if (!open_render_window(bench)) return false;
    settings.lan_search = LAN_SEARCH_THIS_MACHINE;  // the first screen's LAN search stays on this machine
    wiring_start();
    log_set_level(LOG_WARN);
    return true;
}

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
