// links: chunk
// Joining the development server on loopback with the default map: the time from
// PacketMapStart to the map replaced (inflate and VXL read on the worker included), and
// the slowest network update of the join, which is what a frame pays for the network.
// Inflate throughput is measured against memcpy of the same bytes in the same run.
// Runs from the build directory: ./devserver and run/default.vxl.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../tools/devserver/devserver_process.h"
#include "chunk.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "player.h"

namespace {

const char* const MAP_PATH = "run/default.vxl";

std::vector<uint8_t> default_map() {
    size_t size = 0;
    char* bytes = file_try_load(MAP_PATH, &size, NETWORK_MAX_MAP_BYTES);
    if (!bytes) return {};
    std::vector<uint8_t> v((uint8_t*)bytes, (uint8_t*)bytes + size);
    free(bytes);
    return v;
}

// As the development server sends it.
std::vector<uint8_t> compress(const std::vector<uint8_t>& in) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, in.size()));
    out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

void BM_JoinDefaultMap(benchmark::State& state) {
    static bool ready = [] {
        log_set_level(LOG_WARN);
        map_init();
        chunk_init();
        player_init();
        return network_init();
    }();
    DevServerProcess server("./devserver", MAP_PATH, "both", true);
    if (!ready || server.port == 0) {
        state.SkipWithError("needs ./devserver and run/default.vxl (run from the build directory)");
        return;
    }
    std::string address = server.address();
    double longest = 0, join = 0, inflate = 0;
    for (auto _ : state) {
        int before = map_transfer_status.maps_loaded;
        if (!network_connect(address.c_str())) {
            state.SkipWithError("connect failed");
            return;
        }
        while (map_transfer_status.maps_loaded == before) {
            network_update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(map_transfer_status.last_join_seconds);
        longest = std::max(longest, network_stats.longest_update_seconds);
        join += map_transfer_status.last_join_seconds;
        inflate += map_transfer_status.last_inflate_seconds;
        network_disconnect();
    }
    state.counters["longest_update_ms"] = longest * 1e3;
    state.counters["longest_update_per_60Hz_frame"] = longest * 60.0;
    state.counters["inflate_share_of_join"] = inflate / join;
    state.counters["map_bytes"] = (double)map_transfer_status.last_map_bytes;
}
BENCHMARK(BM_JoinDefaultMap)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InflateDefaultMap(benchmark::State& state) {
    std::vector<uint8_t> vxl = default_map();
    if (vxl.empty()) {
        state.SkipWithError("needs run/default.vxl");
        return;
    }
    std::vector<uint8_t> stream = compress(vxl), out;
    for (auto _ : state) {
        network_inflate_map(stream.data(), stream.size(), &out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)vxl.size());
    state.counters["compressed_per_map_byte"] = (double)stream.size() / (double)vxl.size();
}
BENCHMARK(BM_InflateDefaultMap)->Unit(benchmark::kMillisecond);

// The baseline: copying the inflated map once.
void BM_MemcpyDefaultMap(benchmark::State& state) {
    std::vector<uint8_t> vxl = default_map();
    if (vxl.empty()) {
        state.SkipWithError("needs run/default.vxl");
        return;
    }
    std::vector<uint8_t> out(vxl.size());
    for (auto _ : state) {
        memcpy(out.data(), vxl.data(), vxl.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)vxl.size());
}
BENCHMARK(BM_MemcpyDefaultMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
