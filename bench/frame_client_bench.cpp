// links: wiring ping
// The client as `make run` starts it: the default map opened locally, the player standing
// at the centre in first person with the in-game HUD, every frame the program's own
// frame_run. Against it, in the same run and frame by frame in turn, the same frame with
// one layer left out or changed (the HUD's 2D layer, its pixels, the minimap alone, the
// team and weapon menus open, the first-person tool, the world's objects and effects) and
// the terrain alone: what each layer adds to the client's frame beyond the terrain. The
// figures are medians; the phases are those of the whole client frame.
// Run from the build directory under Xvfb:
//   ../tools/with-xvfb.sh ./frame_client_bench   (taskset -c 0,1 for two cores)
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "chunk.h"
#include "frame.h"
#include "hud/draw.h"
#include "hud/hud.h"
#include "hud/input.h"
#include "hud/maps.h"
#include "log.h"
#include "ping.h"
#include "render.h"
#include "render_window.h"
#include "window.h"
#include "wiring.h"

namespace {

constexpr int FRAMES = 200;  // of each variant, in turn

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

void (*whole_ui)(float, float);  // the client's 2D layer, for variants that wrap it

struct Variant {
    const char* name;
    void (*change)(render_hooks_record& hooks);  // null: the whole client frame; undone after it
    std::vector<double> frames;
};
Variant variants[] = {
    {"client", nullptr, {}},
    {"without HUD 2D", [](render_hooks_record& h) { h.draw_ui = nullptr; }, {}},
    // The HUD's draws and state changes without its pixels: what its fill costs.
    {"HUD 2D without its pixels",
     [](render_hooks_record& h) {
         whole_ui = h.draw_ui;
         h.draw_ui = [](float sx, float sy) {
             glEnable(GL_SCISSOR_TEST);
             glScissor(0, 0, 0, 0);
             whole_ui(sx, sy);
             glDisable(GL_SCISSOR_TEST);
         };
     },
     {}},
    {"HUD 2D: minimap alone",
     [](render_hooks_record& h) {
         h.draw_ui = [](float sx, float sy) {
             maps_draw_minimap(800 * sx, 600 * sy, sy);
             draw_flush();
         };
     },
     {}},
    {"team menu open", [](render_hooks_record&) { input_state.menu = INPUT_MENU_TEAM; }, {}},
    {"weapon menu open", [](render_hooks_record&) { input_state.menu = INPUT_MENU_WEAPON; }, {}},
    {"without first person", [](render_hooks_record& h) { h.first_person = nullptr; }, {}},
    {"without objects, effects",
     [](render_hooks_record& h) {
         h.effects = h.block_damage = h.objectives = h.players = h.falling_groups = nullptr;
     },
     {}},
    // Every chunk face sent and the frame handed to the driver only at the swap, as the
    // renderer drew before these savings for a software driver.
    {"without driver savings",
     [](render_hooks_record&) {
         render.face_groups = false;
         render.flush_quads = 0;
     },
     {}},
    {"terrain alone",
     [](render_hooks_record& h) {
         h = render_hooks_record{};
         h.shows_world = [] { return true; };
     },
     {}},
};
std::vector<double> client_phases[PHASE_COUNT];

double timed_frame() {
    const auto start = std::chrono::steady_clock::now();
    frame_run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Opens the map as the command line does and runs frames until every chunk shows a mesh
// made from it and the player has landed.
bool open_map() {
    uint64_t before[CHUNK_COUNT];
    for (int i = 0; i < CHUNK_COUNT; i++) before[i] = chunks[i].shown_job;
    if (!hud_open_local_map("default.vxl")) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int fresh = 0; fresh < CHUNK_COUNT;) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        timed_frame();
        fresh = 0;
        for (int i = 0; i < CHUNK_COUNT; i++) fresh += chunks[i].shown_job != before[i];
    }
    for (int i = 0; i < 120; i++) timed_frame();
    return true;
}

void alternating(benchmark::State& state) {
    const render_hooks_record whole = render_hooks;
    const render_state drawing = render;
    for (auto _ : state)
        for (Variant& v : variants) {
            if (v.change) v.change(render_hooks);
            v.frames.push_back(timed_frame());
            render_hooks = whole;
            render = drawing;
            input_state.menu = INPUT_MENU_NONE;
            if (!v.change)
                for (int p = 0; p < PHASE_COUNT; p++) client_phases[p].push_back(window_frame.phase_seconds[p]);
        }
    state.counters["client_fps"] = 1 / median(variants[0].frames);
}

void report() {
    const double client = median(variants[0].frames);
    printf("\nClient frame on the default map, median of %d frames per variant in turn:\n", FRAMES);
    printf("%-26s %10s %8s %14s\n", "variant", "ms", "fps", "share saved");
    for (const Variant& v : variants) {
        const double m = median(v.frames);
        printf("%-26s %10.2f %8.1f %14.3f\n", v.name, m * 1e3, m > 0 ? 1 / m : 0, client > 0 ? (client - m) / client : 0);
    }
    printf("\n%-12s %10s %8s\n", "phase", "ms", "share");
    for (int p = 0; p < PHASE_COUNT; p++) {
        const double m = median(client_phases[p]);
        printf("%-12s %10.3f %8.3f\n", window_phase_names[p], m * 1e3, client > 0 ? m / client : 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!open_render_window("frame client bench")) return 1;
    settings.lan_search = LAN_SEARCH_THIS_MACHINE;  // the first screen's LAN search stays on this machine
    wiring_start();
    log_set_level(LOG_WARN);
    if (!open_map()) {
        fprintf(stderr, "frame client bench: the default map did not open and mesh (run from the build directory)\n");
        return 1;
    }
    benchmark::RegisterBenchmark("Client/alternating", alternating)
        ->Iterations(FRAMES)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    ping_stop();
    return 0;
}
