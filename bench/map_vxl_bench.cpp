// VXL read and write of the bundled default map, each against a plain memcpy of the same
// number of bytes measured in the same run (counter x_memcpy = time / memcpy time).
#include "quiet_main.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "map.h"

namespace {

std::vector<uint8_t> load_default_map() {
    const char* run = getenv("CW_RUN_DIR");
    std::string path = std::string(run ? run : "run") + "/default.vxl";
    size_t size = 0;
    char* raw = file_try_load(path.c_str(), &size, 16 << 20);
    std::vector<uint8_t> bytes;
    if (raw) bytes.assign(raw, raw + size);
    free(raw);
    return bytes;
}

const std::vector<uint8_t>& default_map() {
    static std::vector<uint8_t> bytes = load_default_map();
    return bytes;
}

// Seconds for one memcpy of n bytes (warm, best of several runs).
double memcpy_seconds(size_t n) {
    std::vector<uint8_t> src(n, 1), dst(n);
    double best = 1e9;
    for (int i = 0; i < 30; i++) {
        auto t0 = std::chrono::steady_clock::now();
        memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

template <typename F>
void run_against_memcpy(benchmark::State& state, size_t bytes, F&& body) {
    const double base = memcpy_seconds(bytes);
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["x_memcpy"] = total / (double)state.iterations() / base;
    state.counters["memcpy_us"] = base * 1e6;
    state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
}

void BM_VxlRead(benchmark::State& state) {
    const auto& data = default_map();
    if (data.empty()) return state.SkipWithError("no run/default.vxl (build the assets first)");
    run_against_memcpy(state, data.size(), [&] {
        map_store m{};
        map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, data.data(), data.size());
        benchmark::DoNotOptimize(m.geometry);
        map_free(&m);
    });
}

void BM_VxlWrite(benchmark::State& state) {
    const auto& data = default_map();
    if (data.empty()) return state.SkipWithError("no run/default.vxl (build the assets first)");
    map_store m{};
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, data.data(), data.size());
    std::vector<uint8_t> out;
    run_against_memcpy(state, data.size(), [&] {
        out.clear();
        map_write_buffer(&m, &out);
        benchmark::DoNotOptimize(out.data());
    });
    map_free(&m);
}

BENCHMARK(BM_VxlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VxlWrite)->Unit(benchmark::kMillisecond);

}  // namespace

CW_BENCHMARK_MAIN_QUIET()
