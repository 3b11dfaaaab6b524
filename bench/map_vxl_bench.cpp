// VXL read and write of the bundled default map. The read is measured the way a join meets
// it: into fresh memory (the allocator gives its free pages back to the system before every
// run), against a plain decoder of the same bytes in the same run (counter x_plain = time /
// plain decoder time): solidity bits plus one flat array of colours, no per-chunk storage.
// The map load (inflate + read) is measured the same way against inflate + plain decoder.
// The write is measured against a plain memcpy of the same number of bytes (x_memcpy).
// links: network
#include "quiet_main.h"

#include <libdeflate.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "map.h"
#include "network/network.h"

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

// As the development server sends it.
const std::vector<uint8_t>& default_stream() {
    static std::vector<uint8_t> stream = [] {
        const auto& in = default_map();
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, in.size()));
        out.resize(libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size()));
        libdeflate_free_compressor(c);
        return out;
    }();
    return stream;
}

// The straightforward decoder: all solid, each span's air cleared in its column's 64-bit
// word, every colour appended to one array that is large enough for any file of this size
// (each colour takes 4 bytes of it). Only the length checks that keep it inside the data.
struct plain_map {
    uint32_t* bits;
    map_entry* colors;
    size_t count;
};

bool plain_decode(const uint8_t* v, size_t n, plain_map* out) {
    const size_t words = (size_t)MAP_WIDTH * MAP_HEIGHT * MAP_DEPTH / 32;
    out->bits = (uint32_t*)malloc(words * 4);
    out->colors = (map_entry*)malloc(n / 4 * sizeof(map_entry));
    out->count = 0;
    if (!out->bits || !out->colors) return false;
    memset(out->bits, 0xFF, words * 4);
    size_t p = 0;
    for (uint32_t y = 0; y < MAP_HEIGHT; y++)
        for (uint32_t x = 0; x < MAP_WIDTH; x++) {
            const size_t base = (size_t)MAP_DEPTH * (x + (size_t)MAP_WIDTH * y);
            for (;;) {
                if (p + 4 > n) return false;
                const uint32_t len = v[p], s = v[p + 1], e = v[p + 2], a = v[p + 3];
                if (s > MAP_DEPTH || a > s) return false;
                if (a < s) {  // the column is one 64-bit word: clear the air a..s-1 at once
                    uint64_t col;
                    memcpy(&col, out->bits + base / 32, 8);
                    col &= ~((s == 64 ? ~0ull : (1ull << s) - 1) & ~((1ull << a) - 1));
                    memcpy(out->bits + base / 32, &col, 8);
                }
                const uint32_t top = e + 1 >= s ? e + 1 - s : 0;
                for (uint32_t i = 0; i < top; i++) {
                    uint32_t c;
                    memcpy(&c, v + p + 4 + 4 * i, 4);
                    out->colors[out->count++] = {map_key((int)x, (int)y, (int)(s + i)), c};
                }
                if (len == 0) {
                    p += 4 * (top + 1);
                    break;
                }
                if (p + 4 * (size_t)len + 4 > n) return false;
                const uint32_t k = len - 1 - top, next_a = v[p + 4 * len + 3];
                for (uint32_t i = 0; i < k && next_a >= k; i++) {
                    uint32_t c;
                    memcpy(&c, v + p + 4 + 4 * (top + i), 4);
                    out->colors[out->count++] = {map_key((int)x, (int)y, (int)(next_a - k + i)), c};
                }
                p += 4 * (size_t)len;
            }
        }
    return true;
}

void plain_free(plain_map* m) {
    free(m->bits);
    free(m->colors);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds of `body` with every page it allocates fresh: `undo` frees what it built and the
// allocator then returns its free memory to the system, as after the previous join.
long minor_faults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}
// Page faults of the variant measured last.
long last_faults = 0;

template <typename F, typename G>
double fresh_seconds(F&& body, G&& undo) {
    malloc_trim(0);
    const long f0 = minor_faults();
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const double s = seconds_since(t0);
    last_faults = minor_faults() - f0;
    undo();
    return s;
}

// Runs `ours` each iteration and the plain variant as often, alternating, so machine noise
// falls on both; reports the ratio of the totals.
template <typename F, typename G>
void run_against_plain(benchmark::State& state, F&& ours, G&& plain) {
    double total = 0, base = 0;
    long faults = 0, base_faults = 0;
    for (auto _ : state) {
        total += ours();
        faults += last_faults;
        base += plain();
        base_faults += last_faults;
    }
    state.counters["faults_x_plain"] = (double)faults / (double)base_faults;
    state.counters["x_plain"] = total / base;
    state.counters["plain_ms"] = base / (double)state.iterations() * 1e3;
    state.counters["ours_ms"] = total / (double)state.iterations() * 1e3;
    state.SetBytesProcessed((int64_t)(default_map().size() * state.iterations()));
}

double read_store(const uint8_t* data, size_t n) {
    map_store m{};
    return fresh_seconds([&] { map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, data, n); },
                         [&] { map_free(&m); });
}

double read_plain(const uint8_t* data, size_t n) {
    plain_map p{};
    return fresh_seconds([&] { benchmark::DoNotOptimize(plain_decode(data, n, &p)); }, [&] { plain_free(&p); });
}

void BM_VxlRead(benchmark::State& state) {
    const auto& data = default_map();
    if (data.empty()) return state.SkipWithError("no run/default.vxl (build the assets first)");
    run_against_plain(
        state, [&] { return read_store(data.data(), data.size()); },
        [&] { return read_plain(data.data(), data.size()); });
}

// Inflate, then read: what a join does on its build thread.
template <typename R>
double load(R&& read) {
    const auto& stream = default_stream();
    std::vector<uint8_t> vxl;
    malloc_trim(0);
    const auto t0 = std::chrono::steady_clock::now();
    network_inflate_map(stream.data(), stream.size(), &vxl);
    const double inflate = seconds_since(t0);
    return inflate + read(vxl.data(), vxl.size());
}

void BM_MapLoad(benchmark::State& state) {
    if (default_map().empty()) return state.SkipWithError("no run/default.vxl (build the assets first)");
    run_against_plain(state, [] { return load(read_store); }, [] { return load(read_plain); });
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
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

void BM_VxlWrite(benchmark::State& state) {
    const auto& data = default_map();
    if (data.empty()) return state.SkipWithError("no run/default.vxl (build the assets first)");
    map_store m{};
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, data.data(), data.size());
    std::vector<uint8_t> out;
    const double base = memcpy_seconds(data.size());
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        out.clear();
        map_write_buffer(&m, &out);
        benchmark::DoNotOptimize(out.data());
        total += seconds_since(t0);
    }
    state.counters["x_memcpy"] = total / (double)state.iterations() / base;
    state.counters["memcpy_us"] = base * 1e6;
    state.SetBytesProcessed((int64_t)(data.size() * state.iterations()));
    map_free(&m);
}

BENCHMARK(BM_VxlRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VxlWrite)->Unit(benchmark::kMillisecond);

}  // namespace

CW_BENCHMARK_MAIN_QUIET()
