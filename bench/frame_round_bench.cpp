// links: wiring ping
// The client's whole frame (the program's own frame_run: simulation, render, sound,
// network, chunk queue, swap) while it watches a round: joined to the development server
// once empty and once with 31 bots, on the default map, from the same fixed camera behind
// the first team's base. Empty and busy rounds alternate (twice
// each); the figures are the median frame of each, their ratio, the longest busy frame,
// the median of each phase and where the longest frame's time went
// (CW_BENCH_SCREENSHOTS=1 saves what the camera sees at the end of each round). Runs from the build directory under Xvfb:
//   ../tools/with-xvfb.sh ./frame_round_bench   (taskset -c 0,1 for two cores)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "file.h"
#include "frame.h"
#include "hud/hud.h"
#include "map.h"
#include "log.h"
#include "matrix.h"
#include "network/network.h"
#include "player.h"
#include "render.h"
#include "round_frames.h"
#include "window.h"

namespace {

constexpr int FRAMES = 300;  // measured per round
constexpr int ROUNDS = 2;    // of each kind, alternating

struct Side {
    std::vector<double> frames;
    std::vector<double> phases[PHASE_COUNT];
    double longest = 0;
    double longest_phases[PHASE_COUNT] = {};  // where the longest frame's time went
    int players_seen = 0;  // connected slots at the end of the last round
};
Side sides[2];  // [busy]
// The busy round again without the players pass: the share of the busy frame that drawing
// the other players takes.
Side without_players;
std::string addresses[2];
bool failed = false;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

double timed_frame() {
    round_camera_hold();
    const auto start = std::chrono::steady_clock::now();
    frame_run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs frames until the map arrived and every chunk shows a mesh made from it.
bool join(const std::string& address) {
    const int before = map_transfer_status.maps_loaded;
    if (!network_connect(address.c_str())) return false;
    hud_switch(&hud_ingame);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (map_transfer_status.maps_loaded == before) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        timed_frame();
    }
    if (!round_wait_for_meshes(timed_frame, deadline)) return false;
    for (int i = 0; i < 60; i++) timed_frame();  // the bots spread out, effects settle
    return true;
}

void round_of(benchmark::State& state, bool busy, Side* into) {
    Side& side = *into;
    if (failed || !join(addresses[busy])) {
        failed = true;
        state.SkipWithError("join failed (needs ./devserver and run/default.vxl)");
        network_disconnect();
        return;
    }
    for (auto _ : state) {
        const double t = timed_frame();
        side.frames.push_back(t);
        if (t > side.longest) {
            side.longest = t;
            std::copy(window_frame.phase_seconds, window_frame.phase_seconds + PHASE_COUNT, side.longest_phases);
        }
        for (int p = 0; p < PHASE_COUNT; p++) side.phases[p].push_back(window_frame.phase_seconds[p]);
    }
    if (getenv("CW_BENCH_SCREENSHOTS")) {  // what the camera sees, for looking at
        file_make_dir("screenshots");
        window_screenshot();
        timed_frame();
    }
    side.players_seen = 0;
    for (const Player& p : players) side.players_seen += p.connected;
    state.counters["median_ms"] = median(side.frames) * 1e3;
    state.counters["players"] = side.players_seen;
    network_disconnect();
}

// The empty round drawn without the renderer's savings for a software driver (every chunk
// face sent, the frame handed to the driver only at the swap): what they gain in the game's
// own frame.
Side without_savings;
void empty_without_savings(benchmark::State& state) {
    const render_state saved = render;
    render.face_groups = false;
    render.flush_quads = 0;
    round_of(state, false, &without_savings);
    render = saved;
}

void busy_without_players(benchmark::State& state) {
    void (*players_pass)() = render_hooks.players;
    render_hooks.players = nullptr;
    round_of(state, true, &without_players);
    render_hooks.players = players_pass;
}

void report() {
    const double empty = median(sides[0].frames), busy = median(sides[1].frames);
    printf("\nMedian frame over %d rounds of %d frames: empty server %.2f ms, 31 bots %.2f ms (%d players seen); "
           "busy / empty = %.3f. Longest busy frame %.2f ms (%.2f of the busy median).\n",
           ROUNDS, FRAMES, empty * 1e3, busy * 1e3, sides[1].players_seen, empty > 0 ? busy / empty : 0,
           sides[1].longest * 1e3, busy > 0 ? sides[1].longest / busy : 0);
    printf("%-12s %10s %10s %8s %14s\n", "phase", "empty ms", "busy ms", "ratio", "longest busy");
    for (int p = 0; p < PHASE_COUNT; p++) {
        const double e = median(sides[0].phases[p]), b = median(sides[1].phases[p]);
        printf("%-12s %10.3f %10.3f %8.2f %14.3f\n", window_phase_names[p], e * 1e3, b * 1e3, e > 0 ? b / e : 0,
               sides[1].longest_phases[p] * 1e3);
    }
    const double plain = median(without_savings.frames);
    printf("Empty server drawn without the software-driver savings: %.2f ms; with them the frame takes %.3f of "
           "that.\n",
           plain * 1e3, plain > 0 ? empty / plain : 0);
    const double bare = median(without_players.frames);
    printf("31 bots without the players pass: %.2f ms; the players pass takes %.3f of the busy frame.\n", bare * 1e3,
           busy > 0 ? (busy - bare) / busy : 0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RoundServers servers;
    if (!round_client_open(servers, "frame round bench")) return 1;
    addresses[0] = servers.empty.address();
    addresses[1] = servers.busy.address();
    for (int r = 0; r < ROUNDS; r++) {
        for (int b = 0; b < 2; b++)
            benchmark::RegisterBenchmark(b ? "Round/31_bots" : "Round/empty", round_of, b != 0, &sides[b])
                ->Iterations(FRAMES)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark("Round/empty/without_software_driver_savings", empty_without_savings)
            ->Iterations(FRAMES)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Round/31_bots/without_players_pass", busy_without_players)
        ->Iterations(FRAMES)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    ping_stop();  // as the program does at exit
    return 0;
}
