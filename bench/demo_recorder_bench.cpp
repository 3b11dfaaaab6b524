// links: chunk
// What recording a demo costs the frame, on the development server's default map with 31
// bots, joined over loopback: each received message handed to the recorder, against
// dispatching the same message (the work the frame does for it anyway), and a recording
// begun mid-game (the map copied and the newcomer's packets queued on the main thread)
// against writing and compressing the map there, which the writer thread does instead.
// Disk writes go to a sink, so the figures are the main thread's alone.
// Runs from the build directory: ./devserver and run/default.vxl.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tools/devserver/devserver_process.h"
#include "chunk.h"
#include "clock.h"
#include "demo_recorder.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "player.h"

namespace {

double dispatch_ns = 0, vxl_ms = 0;  // the baselines, from the runs before each ratio
std::unique_ptr<DevServerProcess> server;  // stopped at the end of main

ssize_t sink(int, const void*, size_t length) { return (ssize_t)length; }

// Joined with the map loaded and the bots in; false (with the reason) when it cannot be.
bool joined(benchmark::State& state) {
    static bool ok = [] {
        log_set_level(LOG_WARN);
        map_init();
        chunk_init();
        player_init();
        if (!network_init()) return false;
        event_subscribe(network_message_received, demo_recorder_on_message);
        server = std::make_unique<DevServerProcess>("./devserver", "run/default.vxl", "3", true,
                                                    std::vector<std::string>{"--bots", "31"});
        if (server->port == 0 || !network_connect(server->address().c_str())) return false;
        const double until = clock_seconds() + 10;
        while (map_transfer_status.maps_loaded == 0 && clock_seconds() < until) {
            network_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        network_finish_map_build();
        return map_transfer_status.maps_loaded > 0;
    }();
    if (!ok) state.SkipWithError("needs ./devserver and run/default.vxl (run from the build directory)");
    demo_recorder_write_hook = sink;
    return ok;
}

// A position update of 31 players, as the server sends several times a second.
std::vector<uint8_t> world_update() {
    static PacketWorldUpdate w;
    w = PacketWorldUpdate{};
    w.count = 32;
    for (int i = 0; i < 32; i++) w.entries[i] = {(uint8_t)i, {100.0f + i, 200.0f, 40.0f}, {1, 0, 0}};
    std::vector<uint8_t> m;
    packet_write(w, m);
    return m;
}

void BM_DispatchWorldUpdate(benchmark::State& state) {
    if (!joined(state)) return;
    const std::vector<uint8_t> m = world_update();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) network_dispatch(m.data(), m.size());
    dispatch_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                  (double)state.iterations();
}
BENCHMARK(BM_DispatchWorldUpdate);

void BM_RecordWorldUpdate(benchmark::State& state) {
    if (!joined(state)) return;
    const std::vector<uint8_t> m = world_update();
    if (!demo_recorder_start("/tmp/cw_demo_recorder_bench.demo")) {
        state.SkipWithError("recording did not start");
        return;
    }
    // The writer first compresses the snapshot's map (a few tens of ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A busy second brings a few hundred messages; this loop brings millions, so it lets
    // the writer catch up (untimed) every 4096 rather than trip the queue's bound.
    double timed_ns = 0;
    int n = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        demo_recorder_on_message(m.data(), m.size());
        if (++n % 4096 == 0) {
            timed_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            state.PauseTiming();
            demo_recorder_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            state.ResumeTiming();
            start = std::chrono::steady_clock::now();
        }
    }
    timed_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double ns = timed_ns / (double)state.iterations();
    if (!demo_recorder_state().recording) state.SkipWithError("the recording stopped inside the loop");
    demo_recorder_stop();
    demo_recorder_finish();
    remove("/tmp/cw_demo_recorder_bench.demo");
    if (dispatch_ns > 0) state.counters["x_dispatch"] = ns / dispatch_ns;
}
BENCHMARK(BM_RecordWorldUpdate)->Iterations(200000);  // 160 MB: below the largest demo

// The baseline: what a snapshot would cost if the main thread wrote the map itself.
void BM_WriteAndCompressMap(benchmark::State& state) {
    if (!joined(state)) return;
    std::vector<uint8_t> vxl, stream;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        vxl.clear();
        map_lock_read();
        map_write_buffer(&g_map, &vxl);
        map_unlock_read();
        network_deflate_map(vxl.data(), vxl.size(), &stream);
    }
    vxl_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
             (double)state.iterations();
    state.counters["compressed_bytes"] = (double)stream.size();
}
BENCHMARK(BM_WriteAndCompressMap)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartRecordingMidGame(benchmark::State& state) {
    if (!joined(state)) return;
    double total = 0;
    for (auto _ : state) {
        const double t0 = clock_seconds();
        const bool started = demo_recorder_start("/tmp/cw_demo_recorder_bench.demo");
        total += clock_seconds() - t0;
        state.PauseTiming();
        demo_recorder_stop();
        demo_recorder_finish();
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("recording did not start");
            break;
        }
    }
    remove("/tmp/cw_demo_recorder_bench.demo");
    const double ms = total * 1e3 / (double)state.iterations();
    state.counters["main_thread_ms"] = ms;
    state.counters["main_thread_per_60Hz_frame"] = ms * 60 / 1e3;
    if (vxl_ms > 0) state.counters["x_write_map"] = ms / vxl_ms;
}
BENCHMARK(BM_StartRecordingMidGame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    log_set_level(LOG_WARN);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    network_disconnect();
    server.reset();
    return 0;
}
