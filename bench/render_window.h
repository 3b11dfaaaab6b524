// The window the rendering benchmarks draw into: the run directory (CW_RUN_DIR, else run/)
// as the working directory, default settings at 800 x 600 without vsync, the GL state and
// the vertex-buffer choice of the program. False (with a line on stderr) when it cannot open.
#pragma once
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>

#include "chunk.h"
#include "chunk_view.h"
#include "config.h"
#include "file.h"
#include "map.h"
#include "mesh_buffer.h"
#include "render.h"
#include "texture.h"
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

// Waits until every chunk of the map has been meshed and uploaded and the workers have gone
// quiet (at most 120 s), handing each overview tile to the texture; `each_poll` runs between
// polls (a benchmark that samples the heap). False when the time ran out first.
inline bool render_wait_for_all_chunks(void (*each_poll)() = nullptr) {
    static bool seen[CHUNK_COUNT];
    static int count = 0;
    const auto tile = [](int tx, int ty, const void* rgba) {
        bool& s = seen[ty * CHUNKS_PER_SIDE + tx];
        count += !s;
        s = true;
        texture_map_overview_tile(tx, ty, rgba);
    };
    int quiet = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (quiet < 50 && std::chrono::steady_clock::now() < deadline) {
        quiet = chunk_apply_results(tile) == 0 && count == CHUNK_COUNT ? quiet + 1 : 0;
        if (each_poll) each_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return quiet == 50;
}

// Replaces the map with default.vxl from the run directory, as a join's map would, and
// waits until all of it is meshed and uploaded (render_wait_for_all_chunks). False when
// the file does not read or the meshing did not finish.
inline bool render_open_default_map() {
    size_t size = 0;
    char* data = file_try_load("default.vxl", &size, size_t(512) * 512 * 520);
    if (!data) return false;
    map_replace((const uint8_t*)data, size);
    free(data);
    chunk_rebuild_all();  // what the game's wiring does when the map is replaced
    return render_wait_for_all_chunks();
}
