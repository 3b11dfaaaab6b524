// links: demo_playback demo_recorder frame wiring ping
// The client's whole frame (the program's frame_run) while it plays back a demo of a busy
// round as fast as it can draw, against the same playback of an empty round. The benchmark
// records both itself at start with the client's recorder: the client joins the development
// server on the default map, once with 31 bots and once alone, for a few seconds each.
// Each demo is played from its map (every chunk meshed first) at 1x, without vsync, from
// the same fixed camera; the figures are the median and 99th-percentile frame of each and
// their ratios busy / empty (counters on the busy run), and what seeking back from the end
// to the middle costs (replayed from the start without drawing) in empty frames; CW_BENCH_SCREENSHOTS=1 saves what
// the camera sees at the end of each playback. Runs from the build directory
// under Xvfb:
//   ../tools/with-xvfb.sh ./demo_replay_bench   (taskset -c 0,1 for two cores)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "file.h"
#include "config.h"
#include "demo_playback/demo_playback.h"
#include "demo_recorder.h"
#include "frame.h"
#include "log.h"
#include "network/network.h"
#include "round_frames.h"

namespace {

constexpr int FRAMES = 400;              // measured per playback
constexpr double RECORD_SECONDS = 12.0;  // of the round after the map arrived

struct Side {
    std::vector<uint8_t> demo;
    std::vector<double> frames;
    int players_seen = 0;
    double seek_back = 0;  // seconds, from the end to the middle
};
Side sides[2];  // [busy]
bool failed = false;

// The client joins with "record every game" on and keeps the round in a demo file; nothing
// is drawn while it records.
bool record_round(const std::string& address, std::vector<uint8_t>* out) {
    settings.record_demos = 1;
    const int before = map_transfer_status.maps_loaded;
    bool ok = network_connect(address.c_str());
    settings.record_demos = 0;
    const std::string path = demo_recorder_state().path;
    ok = ok && demo_recorder_state().recording;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (ok && map_transfer_status.maps_loaded == before) {
        ok = network_update() && std::chrono::steady_clock::now() < deadline;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double until = clock_seconds() + RECORD_SECONDS;
    while (ok && clock_seconds() < until) {
        ok = network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    network_disconnect();  // ends the recording
    demo_recorder_finish();
    size_t size = 0;
    char* bytes = ok ? file_try_load(path.c_str(), &size, DEMO_MAX_FILE_BYTES) : nullptr;
    if (!bytes) return false;
    out->assign((uint8_t*)bytes, (uint8_t*)bytes + size);
    free(bytes);
    return true;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, (size_t)(p * (double)v.size()));
    std::nth_element(v.begin(), v.begin() + k, v.end());
    return v[k];
}

double timed_frame() {
    round_camera_hold();
    const auto start = std::chrono::steady_clock::now();
    frame_run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Starts the demo and plays it up to its map with every chunk meshed, then holds there.
bool start_at_map(const Side& side) {
    const int before = map_transfer_status.maps_loaded;
    if (!demo_playback_start(side.demo, "round.demo", nullptr)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (map_transfer_status.maps_loaded == before) {
        if (std::chrono::steady_clock::now() > deadline || demo_playback.ended) return false;
        timed_frame();
    }
    demo_playback_toggle_pause();
    const bool meshed = round_wait_for_meshes(timed_frame, deadline);
    demo_playback_toggle_pause();
    return meshed;
}

void replay(benchmark::State& state, bool busy) {
    Side& side = sides[busy];
    if (failed || !start_at_map(side)) {
        failed = true;
        state.SkipWithError("playback failed (needs ./devserver and run/default.vxl)");
        return;
    }
    side.frames.clear();
    for (auto _ : state) side.frames.push_back(timed_frame());
    if (getenv("CW_BENCH_SCREENSHOTS")) {  // what the camera sees, for looking at
        file_make_dir("screenshots");
        window_screenshot();
        timed_frame();
    }
    side.players_seen = 0;
    for (const Player& p : players) side.players_seen += p.connected;
    const double median = percentile(side.frames, 0.5), p99 = percentile(side.frames, 0.99);
    state.counters["median_ms"] = median * 1e3;
    state.counters["p99_ms"] = p99 * 1e3;
    state.counters["players"] = side.players_seen;
    state.counters["records"] = (double)demo_playback.reader.records;
    const Side& empty = sides[0];
    if (busy && !empty.frames.empty()) {
        // Seeking back replays from the start without drawing: from the end to the middle.
        demo_playback_seek(demo_playback.reader.duration);
        const auto seek_start = std::chrono::steady_clock::now();
        demo_playback_seek(demo_playback.reader.duration / 2);
        side.seek_back = std::chrono::duration<double>(std::chrono::steady_clock::now() - seek_start).count();
        state.counters["seek_back_ms"] = side.seek_back * 1e3;
        const double empty_median = percentile(empty.frames, 0.5), empty_p99 = percentile(empty.frames, 0.99);
        state.counters["median_ratio"] = empty_median > 0 ? median / empty_median : 0;
        state.counters["p99_ratio"] = empty_p99 > 0 ? p99 / empty_p99 : 0;
        state.counters["seek_back_frames"] = empty_median > 0 ? side.seek_back / empty_median : 0;
    }
    demo_playback_stop();
}

void report() {
    const Side &empty = sides[0], &busy = sides[1];
    const double em = percentile(empty.frames, 0.5), ep = percentile(empty.frames, 0.99);
    const double bm = percentile(busy.frames, 0.5), bp = percentile(busy.frames, 0.99);
    printf("\nDemo replay, %d frames each: empty round median %.2f ms, p99 %.2f ms; 31 bots (%d players seen) "
           "median %.2f ms, p99 %.2f ms.\nbusy / empty: median %.3f, p99 %.3f; busy p99 / busy median %.3f. "
           "Seeking back over half the busy demo: %.1f ms, %.1f empty frames.\n",
           FRAMES, em * 1e3, ep * 1e3, busy.players_seen, bm * 1e3, bp * 1e3, em > 0 ? bm / em : 0,
           ep > 0 ? bp / ep : 0, bm > 0 ? bp / bm : 0, busy.seek_back * 1e3, em > 0 ? busy.seek_back / em : 0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RoundServers servers;
    if (!round_client_open(servers, "demo replay bench")) return 1;
    if (!record_round(servers.empty.address(), &sides[0].demo) || !record_round(servers.busy.address(), &sides[1].demo)) {
        fprintf(stderr, "demo replay bench: recording a round failed\n");
        return 1;
    }
    benchmark::RegisterBenchmark("DemoReplay/empty", replay, false)
        ->Iterations(FRAMES)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("DemoReplay/31_bots", replay, true)
        ->Iterations(FRAMES)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    ping_stop();  // as the program does at exit
    return 0;
}
