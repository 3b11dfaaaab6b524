// Voxel models: building the meshes of every shipped model (merged polygons, one quad per
// face, sheets, point sprites) against reading their bytes, and the frame cost of 32
// players in view on the bundled map against the same frame without them, in both drawing
// styles.
// Run under Xvfb: ../tools/with-xvfb.sh ./model_bench
// links: player_model objectives chunk chunk_view texture font window map
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "chunk.h"
#include "chunk_view.h"
#include "config.h"
#include "file.h"
#include "font.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "objectives.h"
#include "player.h"
#include "player_model.h"
#include "render.h"
#include "render_window.h"
#include "tesselator.h"
#include "texture.h"
#include "window.h"

namespace {

std::vector<std::vector<uint8_t>> files;

bool read_files() {
    for (int i = 0; i < model_table_count; i++) {
        std::ifstream in(model_table[i].path, std::ios::binary);
        if (!in) return false;
        files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return true;
}

// --- Building ---

double best_ns[5];  // parse, merged, single, points, sheets: per pass over all models
enum { PARSE, MERGED, SINGLE, POINTS, SHEETS };

template <typename F>
void over_models(benchmark::State& state, int slot, F&& body) {
    std::vector<Kv6Shape> models(files.size());
    for (size_t i = 0; i < files.size(); i++) kv6_parse(&models[i], files[i].data(), files[i].size(), model_table[i].scale);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (size_t i = 0; i < files.size(); i++) body(models[i], i);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    if (best_ns[slot] == 0 || ns < best_ns[slot]) best_ns[slot] = ns;
    for (Kv6Shape& m : models) kv6_free(&m);
}

void parse(benchmark::State& state) {
    over_models(state, PARSE, [](Kv6Shape&, size_t i) {
        Kv6Shape m;
        kv6_parse(&m, files[i].data(), files[i].size(), model_table[i].scale);
        kv6_free(&m);
    });
}

void polygons(benchmark::State& state, bool greedy) {
    over_models(state, greedy ? MERGED : SINGLE, [greedy](Kv6Shape& m, size_t) {
        tesselator main, team;
        tesselator_create(&main, 1);
        tesselator_create(&team, 1);
        kv6_build_polygons(&m, false, greedy ? KV6_MERGE_COLOUR : KV6_MERGE_NONE, &main, &team);
        benchmark::DoNotOptimize(main.quad_count + team.quad_count);
        tesselator_free(&main);
        tesselator_free(&team);
    });
}

void points(benchmark::State& state) {
    over_models(state, POINTS, [](Kv6Shape& m, size_t) {
        kv6_points main, team;
        kv6_build_points(&m, &main, &team);
        benchmark::DoNotOptimize(main.positions.data());
    });
}

// The sheets as the game cuts them: by the shades of every visible face.
void sheets(benchmark::State& state) {
    over_models(state, SHEETS, [](Kv6Shape& m, size_t) {
        std::vector<uint64_t> shades = kv6_face_shades(&m);
        kv6_sheets out;
        kv6_build_sheets(&m, shades.data(), shades.size(), KV6_SHEET_SIDE_MAX, &out);
        benchmark::DoNotOptimize(out.texels.data());
    });
}

// --- Frames ---

constexpr int FRAMES = 150;

float ground_height(int x, int z) {
    map_lock_read();
    int d = 0;
    while (d < MAP_DEPTH - 1 && !map_is_solid(&g_map, x, z, d)) d++;
    map_unlock_read();
    return float(MAP_DEPTH - d);
}

bool set_up_frames() {
    settings.xres = 800;
    settings.yres = 600;
    settings.fullscreen = 0;
    settings.vsync = 0;
    if (!window_open("model bench")) return false;
    window_apply_swap_interval();
    tesselator_vbo_supported = window.gl.vertex_buffers;
    player_init();
    map_init();
    texture_init();
    font_init();
    chunk_init();
    chunk_start_workers();
    render_init();
    render_hooks.objectives = objectives_draw;
    render_hooks.players = player_model_draw_players;
    if (!render_open_default_map()) return false;
    // The start-up view over the centre.
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 1;  // through nobody's eyes, and no name tags
    camera_target = PLAYERS_MAX - 1;
    camera_pos[0] = 256.5f, camera_pos[2] = 256.5f;
    camera_pos[1] = ground_height(256, 256) + 2;
    camera_yaw = 2.04f, camera_tilt = 1.79f;
    return true;
}

// 32 players on the ground ahead in 4 rows of 8, the first row `first` blocks away, the
// rows `gap` apart, facing the camera, in the development server's team colours (black,
// the colour of no team, would light alike on every face).
void place_players(float first, float gap) {
    const uint8_t blue[3] = {0, 0, 255}, green[3] = {0, 255, 0};
    memcpy(teams[0].color, blue, 3);
    memcpy(teams[1].color, green, 3);
    const float fx = std::sin(camera_yaw), fz = std::cos(camera_yaw);
    for (int i = 0; i < 32; i++) {
        const float ahead = first + (i / 8) * gap, across = ((i % 8) - 3.5f) * gap * 0.4f;
        const float x = camera_pos[0] + fx * ahead - fz * across, z = camera_pos[2] + fz * ahead + fx * across;
        const Vec3 pos = {x, ground_height((int)x, (int)z) + 1.25f, z};
        player_reset_on_create((uint8_t)(i + 1), (uint8_t)(i % 2), (uint8_t)(i % 3), pos, "bench");
        Player& p = players[i + 1];
        p.eye = pos;
        p.orientation = p.orientation_smooth = {-fx, 0, -fz};
        p.velocity = {0.1f, 0, 0};
        p.alive = 1;
    }
}

// Frames without the players, with them batched (as sheets, as faces joined for the
// light, and as faces as built) and with every model drawn on its own alternate, so that
// other work on the machine weighs on all alike; each figure is the median over the rounds
// of the frames of one round, and the players' share of a frame is the median of each
// round's own.
struct Scene {
    const char* name;
    float first, gap;
};
// A skirmish across the view, and a crowd filling most of the screen.
const Scene scenes[] = {{"spread", 12, 12}, {"crowd", 6, 4}};
enum { NO_PLAYERS, BATCHED, NO_SHEETS, UNJOINED, SINGLE_DRAWS, FRAME_KINDS };
struct Figures {
    double ms[FRAME_KINDS];     // median frame
    double share[FRAME_KINDS];  // median of (with - without) / with
    double sheets;              // median of batched / no-sheets frame
    double joined;              // median of no-sheets / unjoined frame
    size_t sheets_drawn;        // per frame with sheets
};
Figures figures[2][2];  // [scene][voxlap_models]

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void frames(benchmark::State& state, int scene, int style) {
    place_players(scenes[scene].first, scenes[scene].gap);
    model_release_all();
    settings.voxlap_models = style;
    for (int i = 0; i < 3; i++) frame_render();  // builds the meshes outside the measurement
    glFinish();
    std::vector<double> ms[FRAME_KINDS], share[FRAME_KINDS], sheets, joined;
    size_t sheets_drawn = 0;
    for (auto _ : state) {
        for (int with = 0; with < FRAME_KINDS; with++) {
            for (int i = 1; i <= 32; i++) players[i].connected = with != NO_PLAYERS;
            model_batching = with != SINGLE_DRAWS;
            model_sheets = with == BATCHED;
            model_join_alike = with != UNJOINED;
            const size_t drawn = model_sheets_drawn;
            const auto start = std::chrono::steady_clock::now();
            frame_render();
            glFinish();
            ms[with].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            window_swap();
            if (with == BATCHED) sheets_drawn += model_sheets_drawn - drawn;
        }
        for (int with = BATCHED; with < FRAME_KINDS; with++) share[with].push_back((ms[with].back() - ms[NO_PLAYERS].back()) / ms[with].back());
        sheets.push_back(ms[BATCHED].back() / ms[NO_SHEETS].back());
        joined.push_back(ms[NO_SHEETS].back() / ms[UNJOINED].back());
    }
    model_batching = true;
    model_sheets = true;
    model_join_alike = true;
    Figures& f = figures[scene][style];
    for (int with = 0; with < FRAME_KINDS; with++) {
        f.ms[with] = median(ms[with]);
        f.share[with] = with == NO_PLAYERS ? 0 : median(share[with]);
    }
    f.sheets = median(sheets);
    f.joined = median(joined);
    f.sheets_drawn = sheets_drawn / state.iterations();
    state.counters["ms/frame"] = f.ms[NO_PLAYERS];
    state.counters["ms/frame with players"] = f.ms[BATCHED];
    state.counters["ms/frame with players, single draws"] = f.ms[SINGLE_DRAWS];
}

void report(bool with_frames) {
    printf("\nMesh building of all %d models, per pass, as a multiple of parsing their bytes (%.1f us):\n",
           model_table_count, best_ns[PARSE] / 1e3);
    printf("  merged polygons %.2f, one quad per face %.2f, sheets %.2f, point sprites %.2f\n", best_ns[MERGED] / best_ns[PARSE],
           best_ns[SINGLE] / best_ns[PARSE], best_ns[SHEETS] / best_ns[PARSE], best_ns[POINTS] / best_ns[PARSE]);
    if (!with_frames) return;
    printf("\nCentre view of the default map, 800 x 600, %d rounds of frames; 32 players in 4 rows of 8\n"
           "(spread: rows 12 blocks apart from 12 on; crowd: 4 apart from 6 on, covering most of the picture):\n", FRAMES);
    for (int scene = 0; scene < 2; scene++)
        for (int style = 0; style < 2; style++) {
            const Figures& f = figures[scene][style];
            printf("  %-7s %-14s without players %.2f ms, with 32 players %.2f ms: players take %.2f of the frame\n",
                   scenes[scene].name, style ? "point sprites" : "polygons", f.ms[NO_PLAYERS], f.ms[BATCHED], f.share[BATCHED]);
            if (style) {
                printf("          (%.2f with one draw call per model)\n", f.share[SINGLE_DRAWS]);
                continue;
            }
            printf("          (%zu sheets; %.2f with faces joined for the light, the frame %.3f of theirs; %.2f with faces as\n"
                   "          built, %.3f; %.2f with one draw call per model)\n",
                   f.sheets_drawn, f.share[NO_SHEETS], f.sheets, f.share[UNJOINED], f.joined, f.share[SINGLE_DRAWS]);
        }
}

}  // namespace

int main(int argc, char** argv) {
    log_set_level(LOG_WARN);
    benchmark::Initialize(&argc, argv);
    const char* run = getenv("CW_RUN_DIR");
    if (chdir(run ? run : "run") != 0 || !read_files()) {
        fprintf(stderr, "model bench: no run directory with kv6/ (set CW_RUN_DIR)\n");
        return 1;
    }
    config_defaults();
    benchmark::RegisterBenchmark("Models/parse", parse)->Repetitions(3);
    benchmark::RegisterBenchmark("Models/build/merged", polygons, true)->Repetitions(3);
    benchmark::RegisterBenchmark("Models/build/single", polygons, false)->Repetitions(3);
    benchmark::RegisterBenchmark("Models/build/points", points)->Repetitions(3);
    benchmark::RegisterBenchmark("Models/build/sheets", sheets)->Repetitions(3);
    const bool with_frames = getenv("DISPLAY") && set_up_frames();
    if (with_frames) {
        model_init();
        for (int scene = 0; scene < 2; scene++)
            for (int style = 0; style < 2; style++)
                benchmark::RegisterBenchmark((std::string("Frames/") + scenes[scene].name + (style ? "/points" : "/polygons")).c_str(),
                                             frames, scene, style)
                ->Iterations(FRAMES)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    report(with_frames);
    benchmark::Shutdown();
    return 0;
}
