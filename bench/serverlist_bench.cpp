// A 2,000-server list: reading it into entries and sorting it with the default order,
// alternated with a plain JSON parse of the same bytes, reported as the ratio "x_plain".
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quiet_main.h"
#include "serverlist.h"

namespace {

std::string list_body(int servers) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < servers; i++)
        list.push_back({{"name", "Server number " + std::to_string(i * 7919 % servers)},
                        {"identifier", "cwp://" + std::to_string(16777343 + i) + ":32887"},
                        {"map", i % 3 ? "hallway" : "island"},
                        {"game_mode", i % 2 ? "ctf" : "tc"},
                        {"country", i % 5 ? "DE" : "US"},
                        {"players_current", i % 33},
                        {"players_max", 32}});
    return list.dump();
}

// The clock is read after f returns, so freeing f's own locals counts towards its time.
double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ParseAndSortList(benchmark::State& state) {
    // Built once before the loop, so making the text is not timed and both readers get identical
    // bytes.
    const std::string body = list_body(2000);
    double ours = 0, plain = 0;
    for (auto _ : state) {
        // Both measurements share an iteration, so a slow spell of the machine tends to hit both
        // and disturb the ratio less.
        ours += seconds_of([&] {
            std::vector<ServerEntry> list;
            int total = 0;
            serverlist_parse(body.data(), body.size(), &list, &total);
            serverlist_sort(&list, SERVERLIST_DEFAULT);
            benchmark::DoNotOptimize(list.data());
        });
        plain += seconds_of([&] {
            auto j = nlohmann::json::parse(body, nullptr, false);
            benchmark::DoNotOptimize(j.size());
        });
    }
    // A ratio of the two sums: 6 ms against 4 ms gives 1.5.
    state.counters["x_plain"] = ours / plain;
    state.counters["ours_ms"] = ours / double(state.iterations()) * 1e3;
    state.counters["plain_ms"] = plain / double(state.iterations()) * 1e3;
}
BENCHMARK(BM_ParseAndSortList)->Unit(benchmark::kMillisecond);

}  // namespace

CW_BENCHMARK_MAIN_QUIET()
