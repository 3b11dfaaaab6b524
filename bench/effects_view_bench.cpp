// Cost of a frame's effects: 10,000 particles and 100 grenades over a floor, stepped
// (particles by one effect step, grenades by one physics step), batched and drawn, against
// the empty frame (clear and finish) measured in the same run: counter x_empty_frame
// (ms_stepping: the part of a frame spent stepping). The
// clock stands still, so nothing shrinks away or bursts and every frame carries the same load.
// Run under Xvfb: ../tools/with-xvfb.sh ./effects_view_bench
// links: window
#include <GL/glew.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "clock.h"
#include "config.h"
#include "effects.h"
#include "effects_view.h"
#include "map.h"
#include "matrix.h"
#include "mesh_buffer.h"
#include "model.h"
#include "quiet_main.h"
#include "window.h"

namespace {

constexpr int PARTICLES = 10000, GRENADES = 100, FRAMES = 60;

float still_clock() { return 100; }

bool open_window() {
    static int state = 0;  // 0 not tried, 1 open, 2 failed
    if (state) return state == 1;
    const char* run = getenv("CW_RUN_DIR");
    if (chdir(run ? run : "run") != 0) return false;  // the models
    config_defaults();
    settings.xres = 800;
    settings.yres = 600;
    settings.fullscreen = 0;
    settings.vsync = 0;
    state = window_open("effects bench") ? 1 : 2;
    if (state != 1) return false;
    window_apply_swap_interval();
    tesselator_vbo_supported = window.gl.vertex_buffers;
    map_init();
    model_init();
    effects_view_init();
    return true;
}

// A 64 x 64 field of particles and grenades in the air over the map's floor, in view of a
// camera above it looking down.
void fill() {
    effects_clear();
    srand(3);
    for (int i = 0; i < PARTICLES; i++) {
        const Vec3 at = {224 + (float)(rand() % 6400) / 100, 1 + (float)(rand() % 400) / 100,
                         224 + (float)(rand() % 6400) / 100};
        particle_add({at, {1, 0.5f, -1}, {0, 0, 0}, PARTICLE_CUBE, 0.25f, 100, 0x3060C0});
    }
    for (int i = 0; i < GRENADES; i++)
        grenade_add(0, 3, {224.5f + i % 10 * 6, 4, 224.5f + i / 10 * 6}, {0.1f, 0.2f, 0.05f});
    camera_pos[0] = 256, camera_pos[1] = 40, camera_pos[2] = 200;
    matrix_projection_world(settings.camera_fov, settings.xres, settings.yres, settings.render_distance, false);
    matrix_upload_p();
    matrix_identity(matrix_view);
    matrix_rotate(matrix_view, 0.9f, 1, 0, 0);  // looking down at the field
    matrix_translate(matrix_view, -camera_pos[0], -camera_pos[1], -camera_pos[2]);
    matrix_identity(matrix_model);
    matrix_upload();
}

template <class Body>
double seconds_of(Body&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_EffectsFrames(benchmark::State& state) {
    if (!open_window()) {
        state.SkipWithError("no window (run under tools/with-xvfb.sh) or no run directory (set CW_RUN_DIR)");
        return;
    }
    clock_set_source(still_clock);
    fill();
    double empty = 0, effects = 0, update = 0;
    for (auto _ : state) {
        for (int f = 0; f < FRAMES; f++) {
            empty += seconds_of([] { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); });
            effects += seconds_of([&] {
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                update += seconds_of([] {
                    grenades_tick(1 / 60.f);
                    tracer_update(1 / 60.f);
                    particle_update(1 / 60.f);
                });
                effects_view_draw();
            });
        }
    }
    state.counters["x_empty_frame"] = effects / empty;
    const double frames = (double)(state.iterations() * FRAMES);
    state.counters["ms_per_frame"] = effects / frames * 1000;
    state.counters["ms_stepping"] = update / frames * 1000;  // of ms_per_frame
    state.counters["particles"] = (double)effects_particle_count();
    state.counters["grenades"] = (double)effects_grenade_count();
    state.SetItemsProcessed(state.iterations() * FRAMES);
    clock_set_source(nullptr);
}
BENCHMARK(BM_EffectsFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

CW_BENCHMARK_MAIN_QUIET()
