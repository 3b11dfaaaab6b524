// The server browser's frame with a 2,000-server list against the empty browser, frames
// alternating so that other work on the machine weighs on both; the ratio of the median
// frames is "x_empty". Nothing is fetched: the endpoints point at a closed loopback port.
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "font.h"
#include "hud/browser.h"
#include "hud/hud.h"
#include "render.h"
#include "render_window.h"
#include "texture.h"

namespace {

std::vector<ServerEntry> big_list() {
    std::vector<ServerEntry> list(2000);
    for (size_t i = 0; i < list.size(); i++) {
        ServerEntry& e = list[i];
        snprintf(e.name, sizeof e.name, "Server number %zu", i);
        snprintf(e.map, sizeof e.map, "%s", i % 3 ? "hallway" : "island");
        snprintf(e.mode, sizeof e.mode, "ctf");
        snprintf(e.identifier, sizeof e.identifier, "cwp://%zu:32887", 16777343 + i);
        snprintf(e.country, sizeof e.country, "%s", i % 5 ? "DE" : "US");
        e.players_current = int(i % 33);
        e.players_max = 32;
        e.ping = int(i % 300);
    }
    return list;
}

double seconds_of_frame(const std::vector<ServerEntry>& entries) {
    browser.entries = entries;
    const auto start = std::chrono::steady_clock::now();
    frame_render();
    glFinish();
    window_swap();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BrowserFrame(benchmark::State& state) {
    const std::vector<ServerEntry> full = big_list(), empty;
    std::vector<double> times[2];
    for (auto _ : state) {
        times[0].push_back(seconds_of_frame(empty));
        times[1].push_back(seconds_of_frame(full));
    }
    double median[2];
    for (int i = 0; i < 2; i++) {
        std::nth_element(times[i].begin(), times[i].begin() + long(times[i].size() / 2), times[i].end());
        median[i] = times[i][times[i].size() / 2];
    }
    state.counters["ms_empty"] = median[0] * 1e3;
    state.counters["ms_2000"] = median[1] * 1e3;
    state.counters["x_empty"] = median[1] / median[0];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!open_render_window("browser bench")) return 1;
    texture_init();
    font_init();
    font_set_window_height(settings.yres);
    render_init();
    for (char* endpoint : {settings.list_endpoint, settings.version_endpoint, settings.news_endpoint})
        snprintf(endpoint, sizeof settings.list_endpoint, "http://127.0.0.1:1");
    render_hooks.shows_world = [] { return false; };
    render_hooks.draw_ui = [](float sx, float sy) { hud_active->draw_ui(hud_active->gui, sx, sy); };
    hud_switch(&hud_serverlist);
    benchmark::RegisterBenchmark("BrowserFrame", BM_BrowserFrame)->Unit(benchmark::kMillisecond)->Iterations(200);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
