// The window the rendering benchmarks draw into: the run directory (CW_RUN_DIR, else run/)
// as the working directory, default settings at 800 x 600 without vsync, the GL state and
// the vertex-buffer choice of the program. False (with a line on stderr) when it cannot open.
#pragma once
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "mesh_buffer.h"
#include "render.h"
#include "window.h"

inline bool open_render_window(const char* title) {
    const char* run = getenv("CW_RUN_DIR");
    if (chdir(run ? run : "run") != 0) {
        fprintf(stderr, "no run directory (set CW_RUN_DIR)\n");
        return false;
    }
    config_defaults();
    settings.xres = 800;
    settings.yres = 600;
    settings.fullscreen = 0;
    settings.vsync = 0;
    if (!window_open(title)) return false;
    window_init_gl_state();
    window_apply_swap_interval();
    tesselator_vbo_supported = window.gl.vertex_buffers;
    return true;
}

// Renders, finishes and swaps one frame per iteration; the frames per second of the loop.
inline double render_frames_per_second(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frame_render();
        glFinish();
        window_swap();
    }
    return state.iterations() / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
