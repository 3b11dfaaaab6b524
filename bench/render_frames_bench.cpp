// Frames per second of the real renderer on the bundled map (run/default.vxl) at 800 x 600,
// from three fixed camera positions, with and without frustum culling, and where the quads
// of a frame go. Run under Xvfb: ../tools/with-xvfb.sh ./render_frames_bench
// (CW_BENCH_SCREENSHOTS=1 also saves one picture per view into run/screenshots/).
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_view.h"
#include "config.h"
#include "file.h"
#include "font.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "render.h"
#include "render_window.h"
#include "mesh_buffer.h"
#include "texture.h"
#include "window.h"

namespace {

constexpr int FRAMES = 120;
// Other work on the machine slows single runs down: each figure is the best of these.
constexpr int REPETITIONS = 3;

struct View {
    const char* name;
    float x, z;     // the camera stands 2 blocks above the ground here...
    float lift;     // ...plus this
    float yaw, tilt;
};
// The start-up view over the centre, a low view out across the map corner (most of it the
// wrapped copies), and a high view down the length of the map.
const View views[] = {
    {"centre", 256.5f, 256.5f, 0, 2.04f, 1.79f},
    {"corner", 12.5f, 12.5f, 0, 3.93f, 1.62f},
    {"high", 256.5f, 120.5f, 30, 0.0f, 2.0f},
};
constexpr int VIEWS = sizeof views / sizeof views[0];

struct Result {
    double fps = 0;
    double quads = 0;
    double cpu_ms = 0;  // CPU time of the whole process (driver threads too) per frame, least seen
};
Result results[VIEWS][2];  // [view][culling]
Result fixed_function_fog[VIEWS];  // culled, the terrain fogged by the fixed-function texture path
unsigned game_flush_quads = 0;  // as render_init sets it

double process_cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

float ground_height(int x, int z) {
    map_lock_read();
    int d = 0;
    while (d < MAP_DEPTH - 1 && !map_is_solid(&g_map, x, z, d)) d++;
    map_unlock_read();
    return float(MAP_DEPTH - d);  // the top of the highest block
}

void place(const View& v) {
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 0;
    camera_pos[0] = v.x;
    camera_pos[2] = v.z;
    camera_pos[1] = std::fmin(ground_height((int)v.x, (int)v.z) + 2 + v.lift, 70.0f);
    camera_yaw = v.yaw;
    camera_tilt = v.tilt;
}

// The heap in use (every arena plus the mapped blocks), and as held from the system.
size_t heap_in_use() {
    const struct mallinfo2 i = mallinfo2();
    return i.uordblks + i.hblkhd;
}
size_t heap_held() {
    const struct mallinfo2 i = mallinfo2();
    return i.arena + i.hblkhd;
}
// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), 0 when missing.
size_t status_kb(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kb = 0, n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, field, n) && line[n] == ':') kb = strtoul(line + n + 1, nullptr, 10);
    fclose(f);
    return kb;
}

// The join's memory: the heap in use before the map arrives (less the empty map it
// replaces), its peak until every chunk mesh is uploaded, what the heap holds then, and the
// resident size once the join is over; against what the world keeps (map and meshes).
struct JoinMemory {
    size_t before = 0, peak = 0, held = 0, rss_kb = 0, map = 0, meshes = 0;
} join_memory;

size_t map_bytes(const map_store* m) {
    size_t bytes = m->geometry_words * sizeof(uint32_t) + (size_t)m->chunks_x * m->chunks_y * sizeof(map_chunk);
    for (size_t i = 0; i < (size_t)m->chunks_x * m->chunks_y; i++) bytes += m->chunks[i].capacity * sizeof(map_entry);
    return bytes;
}

bool set_up() {
    if (!open_render_window("render bench")) return false;
    player_init();
    map_init();
    texture_init();
    font_init();
    chunk_init();
    chunk_start_workers();
    render_init();
    game_flush_quads = render.flush_quads;
    size_t size = 0;
    char* data = file_try_load("default.vxl", &size, size_t(512) * 512 * 520);
    if (!data) return false;
    join_memory.before = heap_in_use() - map_bytes(&g_map);
    map_replace((const uint8_t*)data, size);
    free(data);
    chunk_rebuild_all();  // what the game's wiring does when the map is replaced
    const bool done = render_wait_for_all_chunks([] { join_memory.peak = std::max(join_memory.peak, heap_in_use()); });
    join_memory.held = heap_held();
    join_memory.rss_kb = status_kb("VmRSS");
    join_memory.map = map_bytes(&g_map);
    join_memory.meshes = chunk_view_bytes();
    return done;
}

// Quads in the chunks a frame would draw now, split by where they are.
struct QuadShare {
    double total = 0, wrapped = 0, band[4] = {0, 0, 0, 0};  // bands of 40 blocks, the last open
};
QuadShare quads_visible(bool culling) {
    std::vector<chunk_visible> list;
    matrix_projection_world(settings.camera_fov, settings.xres, settings.yres, settings.render_distance, false);
    matrix_identity(matrix_model);
    matrix_identity(matrix_view);
    camera_apply();
    frustum_update();
    chunk_collect_visible(camera_pos[0], camera_pos[2], settings.render_distance,
                          culling ? frustum_test_box : nullptr, &list);
    QuadShare q;
    for (const chunk_visible& v : list) {
        if (!chunk_view_of(v.c)->created) continue;
        const double n = chunk_view_of(v.c)->mesh.count / 4.0;
        q.total += n;
        if (v.wrap_x || v.wrap_z) q.wrapped += n;
        const float cx = (v.c->x + 0.5f + 32 * v.wrap_x) * 16, cz = (v.c->y + 0.5f + 32 * v.wrap_z) * 16;
        const int band = std::min(3, (int)(std::hypot(cx - camera_pos[0], cz - camera_pos[2]) / 40));
        q.band[band] += n;
    }
    return q;
}

void measure(benchmark::State& state, int view, bool culling, Result* out) {
    place(views[view]);
    render.frustum_culling = culling;
    frame_render();  // one frame outside the measurement
    glFinish();
    const double cpu0 = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frame_render();
        glFinish();
        window_swap();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu_ms = (process_cpu_seconds() - cpu0) * 1e3 / (double)state.iterations();
    if (getenv("CW_BENCH_SCREENSHOTS") && culling) {  // one picture per view, for looking at
        file_make_dir("screenshots");
        frame_render();
        glFinish();
        window_screenshot();
    }
    const double fps = state.iterations() / seconds;
    Result& r = *out;
    r.fps = std::max(r.fps, fps);
    r.cpu_ms = r.cpu_ms > 0 ? std::min(r.cpu_ms, cpu_ms) : cpu_ms;
    r.quads = quads_visible(culling).total;
    state.counters["fps"] = fps;
    state.counters["cpu_ms"] = cpu_ms;
    state.counters["quads"] = r.quads;
    state.counters["Mquads/s"] = fps * r.quads / 1e6;
    render.frustum_culling = true;
}

void frames(benchmark::State& state, int view, bool culling) { measure(state, view, culling, &results[view][culling]); }

// The terrain fogged by the fixed-function texture path instead of the program.
void fixed_function_fog_frames(benchmark::State& state, int view) {
    render.fog_program = false;
    measure(state, view, true, &fixed_function_fog[view]);
    render.fog_program = true;
}

// The culled views as the game draws them against a variant that leaves out one of its
// savings, frame by frame in turn: other work on the machine shifts both alike, so the
// median of the ratios of neighbouring frames is the figure to read.
constexpr int PAIRED_FRAMES = 300;  // of each
struct Variant {
    const char* name;
    void (*apply)(bool on);  // on: as the game draws
};
const Variant variants[] = {
    // The other choice of render_init's for the driver hand-overs (by the usable cores).
    {"hand-overs chosen the other way",
     [](bool on) { render.flush_quads = on == (game_flush_quads != 0) ? RENDER_FLUSH_QUADS : 0; }},
    {"every face sent", [](bool on) { render.face_groups = on; }},
    {"fog worked out per pixel", [](bool on) { render.fog_per_corner = on; }},
    {"chunks beyond the fog sent", [](bool on) { render.skip_fogged = on; }},
    // The drawing before either saving: every face sent, the frame handed over at the swap.
    {"neither saving", [](bool on) {
         render.face_groups = on;
         render.flush_quads = on ? game_flush_quads : 0;
     }},
};
constexpr int VARIANTS = sizeof variants / sizeof variants[0];
struct Paired {
    double fps_game = 0, fps_variant = 0, ratio = 0;
    double primitives_game = 0, primitives_variant = 0;  // what the driver's vertex stage passed on, per frame
    int worst = 0;           // largest difference of a colour value between the two pictures
    double differing = 0;    // share of the colour values that differ
} paired[VARIANTS][VIEWS];

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double frame_seconds() {
    const auto start = std::chrono::steady_clock::now();
    frame_render();
    glFinish();
    window_swap();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One frame's picture, as RGB bytes.
std::vector<uint8_t> frame_picture() {
    frame_render();
    glFinish();
    std::vector<uint8_t> rgb(size_t(settings.xres) * settings.yres * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, settings.xres, settings.yres, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    window_swap();
    return rgb;
}

// Primitives the driver's vertex stage passed on in one frame (before clipping and culling).
double frame_primitives() {
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    frame_render();
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint64 n = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &n);
    glDeleteQueries(1, &query);
    window_swap();
    return (double)n;
}

void paired_frames(benchmark::State& state, int variant, int view) {
    const Variant& v = variants[variant];
    place(views[view]);
    frame_seconds();
    std::vector<double> game, other, ratio;
    for (auto _ : state)
        for (int k = 0; k < PAIRED_FRAMES; k++) {
            v.apply(true);
            game.push_back(frame_seconds());
            v.apply(false);
            other.push_back(frame_seconds());
            ratio.push_back(other.back() / game.back());
        }
    Paired& p = paired[variant][view];
    p = {1 / median_of(game), 1 / median_of(other), median_of(ratio)};
    p.primitives_variant = frame_primitives();
    const std::vector<uint8_t> variant_picture = frame_picture();
    v.apply(true);
    p.primitives_game = frame_primitives();
    const std::vector<uint8_t> game_picture = frame_picture();
    size_t differing = 0;
    for (size_t i = 0; i < game_picture.size(); i++) {
        const int d = std::abs(game_picture[i] - variant_picture[i]);
        p.worst = std::max(p.worst, d);
        differing += d != 0;
    }
    p.differing = (double)differing / (double)game_picture.size();
    state.counters["fps"] = p.fps_game;
    state.counters["fps_variant"] = p.fps_variant;
    state.counters["ratio"] = p.ratio;
}

// The same frame loop without the world (a screen that does not show it): clear, 2D pass, swap.
double baseline_fps = 0;
void empty_frames(benchmark::State& state) {
    render_hooks.shows_world = [] { return false; };
    const double fps = render_frames_per_second(state);
    baseline_fps = std::max(baseline_fps, fps);
    state.counters["fps"] = fps;
    render_hooks.shows_world = nullptr;
}

// The centre view with the lighting fog instead of the fog texture.
double lighting_fog_fps = 0;
void lighting_fog_frames(benchmark::State& state) {
    const Result texture_fog = results[0][1];
    results[0][1] = {};
    settings.smooth_fog = 1;
    frames(state, 0, true);
    lighting_fog_fps = std::max(lighting_fog_fps, results[0][1].fps);
    results[0][1] = texture_fog;
    settings.smooth_fog = 0;
}

void report() {
    printf("\nDefault map, 800 x 600, best of %d runs of %d frames, default settings (render distance %.0f):\n",
           REPETITIONS, FRAMES, settings.render_distance);
    printf("%-8s %10s %10s %8s %12s %12s %8s %12s\n", "view", "fps cull", "fps all", "ratio", "quads cull",
           "quads all", "ratio", "fps / 60");
    for (int v = 0; v < VIEWS; v++) {
        const Result& c = results[v][1];
        const Result& a = results[v][0];
        printf("%-8s %10.1f %10.1f %8.2f %12.0f %12.0f %8.2f %12.2f\n", views[v].name, c.fps, a.fps,
               a.fps > 0 ? c.fps / a.fps : 0, c.quads, a.quads, a.quads > 0 ? c.quads / a.quads : 0, c.fps / 60);
    }
    printf("\nCulled views, terrain fog by the program against the fixed-function texture path:\n");
    printf("%-8s %10s %10s %8s %12s %12s %8s\n", "view", "fps", "fps ff", "ratio", "cpu ms", "cpu ms ff", "ratio");
    for (int v = 0; v < VIEWS; v++) {
        const Result& p = results[v][1];
        const Result& f = fixed_function_fog[v];
        printf("%-8s %10.1f %10.1f %8.2f %12.1f %12.1f %8.2f\n", views[v].name, p.fps, f.fps, f.fps > 0 ? p.fps / f.fps : 0,
               p.cpu_ms, f.cpu_ms, f.cpu_ms > 0 ? p.cpu_ms / f.cpu_ms : 0);
    }
    printf("\nCulled views as the game draws them against a variant (medians of %d frames of each, in turn; the "
           "ratio is the game's frame rate over the variant's):\n", PAIRED_FRAMES);
    printf("%-32s %-8s %10s %12s %14s %12s %14s %10s %10s\n", "variant", "view", "fps", "fps variant", "paired ratio",
           "primitives", "prim. variant", "max diff", "differing");
    for (int i = 0; i < VARIANTS; i++)
        for (int v = 0; v < VIEWS; v++) {
            const Paired& p = paired[i][v];
            printf("%-32s %-8s %10.1f %12.1f %14.3f %12.0f %14.0f %10d %10.5f\n", variants[i].name, views[v].name,
                   p.fps_game, p.fps_variant, p.ratio, p.primitives_game, p.primitives_variant, p.worst, p.differing);
        }
    printf("\nWhere the quads of a culled frame go (share of the frame's quads):\n");
    printf("%-8s %10s %10s %10s %10s %10s\n", "view", "wrapped", "0-40", "40-80", "80-120", "120+");
    for (int v = 0; v < VIEWS; v++) {
        place(views[v]);
        const QuadShare q = quads_visible(true);
        const double t = q.total > 0 ? q.total : 1;
        printf("%-8s %10.2f %10.2f %10.2f %10.2f %10.2f\n", views[v].name, q.wrapped / t, q.band[0] / t,
               q.band[1] / t, q.band[2] / t, q.band[3] / t);
    }
    printf("\nBaseline (no world: clear, 2D pass, swap): %.1f fps; the culled centre view takes %.2f of it.\n",
           baseline_fps, baseline_fps > 0 ? results[0][1].fps / baseline_fps : 0);
    printf("Centre view with lighting fog: %.1f fps, %.2f of the texture fog's.\n", lighting_fog_fps,
           results[0][1].fps > 0 ? lighting_fog_fps / results[0][1].fps : 0);
    double map_quads = 0;
    for (const chunk_view& v : chunk_views) map_quads += v.mesh.count / 4.0;
    printf("\nThe whole map holds %.0f quads (%.0f per chunk on average).\n", map_quads, map_quads / CHUNK_COUNT);
    const JoinMemory& j = join_memory;
    const double data = (double)(j.map + j.meshes), mb = 1 << 20;
    printf("\nJoin memory: map %.1f MB + meshes %.1f MB = %.1f MB of data. Heap in use: %.1f MB before (without a "
           "map), peak %.1f MB; the join's peak %.1f MB is %.2f of the data. Heap held after: %.1f MB; resident "
           "%.1f MB.\n",
           j.map / mb, j.meshes / mb, data / mb, j.before / mb, j.peak / mb, (j.peak - j.before) / mb,
           (j.peak - j.before) / data, j.held / mb, j.rss_kb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        fprintf(stderr, "render bench: set-up failed\n");
        return 1;
    }
    for (int v = 0; v < VIEWS; v++)
        for (int culling = 1; culling >= 0; culling--) {
            const std::string name = std::string("Frames/") + views[v].name + (culling ? "/culled" : "/unculled");
            benchmark::RegisterBenchmark(name.c_str(), frames, v, culling != 0)
                ->Iterations(FRAMES)
                ->Repetitions(REPETITIONS)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    for (int v = 0; v < VIEWS; v++)
        benchmark::RegisterBenchmark((std::string("Frames/") + views[v].name + "/fixed_function_fog").c_str(),
                                     fixed_function_fog_frames, v)
            ->Iterations(FRAMES)
            ->Repetitions(REPETITIONS)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (int i = 0; i < VARIANTS; i++)
        for (int v = 0; v < VIEWS; v++)
            benchmark::RegisterBenchmark((std::string("Paired/") + views[v].name + "/" + variants[i].name).c_str(),
                                         paired_frames, i, v)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    benchmark::RegisterBenchmark("Frames/empty", empty_frames)
        ->Iterations(FRAMES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Frames/centre/lighting_fog", lighting_fog_frames)
        ->Iterations(FRAMES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    report();
    benchmark::Shutdown();
    return 0;
}
