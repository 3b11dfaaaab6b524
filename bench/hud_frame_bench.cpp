// links: render chunk
// What the in-game HUD costs in a frame: the same world frame (default map, 800 x 600)
// with the full HUD (scoreboard of 32 players open, chat full and being typed, minimap,
// network graph, health, tool counter and palette) and with the HUD off, in the same run;
// and how many draw calls the HUD needs. Run under Xvfb: ../tools/with-xvfb.sh ./hud_frame_bench
#include <GL/glew.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chunk_view.h"
#include "config.h"
#include "file.h"
#include "font.h"
#include "hud/chat.h"
#include "hud/draw.h"
#include "hud/ingame.h"
#include "hud/input.h"
#include "map.h"
#include "matrix.h"
#include "network/network.h"
#include "player.h"
#include "render.h"
#include "render_window.h"
#include "texture.h"
#include "window.h"

namespace {

constexpr int FRAMES = 120;

int hud_draw_calls = 0;

// The HUD as a living player sees it, drawn over the spectator camera's world.
void draw_hud(float sx, float sy) {
    camera_mode = CAMERA_FIRST_PERSON;
    ingame_draw_ui(nullptr, sx, sy);
    camera_mode = CAMERA_SPECTATOR;
}

void fill_game() {
    player_init();
    local_player.id = 0;
    for (int i = 0; i < 32; i++) {
        Player& p = players[i];
        p.connected = p.alive = 1;
        p.team = (uint8_t)(i % 2);
        p.score = (uint32_t)(i * 7 % 13);
        p.tool = TOOL_BLOCK;
        p.pos = {256.0f + i, 40, 256.0f - i};
        p.orientation = {0, 0, -1};
        snprintf(p.name, sizeof p.name, "player%02d", i);
    }
    local_player.health = 100;
    for (int i = 0; i < CHAT_SLOTS; i++) {
        chat_add(&chat_list, "somebody (Blue): a chat line long enough to fill the width", 0xFFFFFF);
        chat_add(&chat_killfeed, "somebody killed somebody else (Rifle)", 0x0000FF);
    }
    input_state.chat_mode = INPUT_CHAT_GLOBAL;
    snprintf(input_state.chat_line, sizeof input_state.chat_line, "typing a reply");
    for (int i = 0; i < NETWORK_STATS_SAMPLES; i++) network_stats.samples[i] = {200 + i, 900 + 3 * i, 40};
    action_state[ACTION_VIEW_SCORE] = 1;
    action_state[ACTION_NETWORK_STATS] = 1;
    settings.chat_shadow = 1;
    settings.show_fps = 1;
}

bool set_up() {
    if (!open_render_window("hud bench")) return false;
    map_init();
    texture_init();
    font_init();
    font_set_window_height(settings.yres);
    chunk_init();
    chunk_start_workers();
    render_init();
    // Every chunk meshed and uploaded, so both variants draw the same world.
    if (!render_open_default_map()) return false;
    fill_game();
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 0;
    camera_pos[0] = 256.5f;
    camera_pos[1] = 45;
    camera_pos[2] = 256.5f;
    camera_yaw = 2.04f;
    camera_tilt = 1.79f;
    return true;
}

double seconds_of_frame(bool hud) {
    render_hooks.draw_ui = hud ? draw_hud : nullptr;
    const auto start = std::chrono::steady_clock::now();
    frame_render();
    glFinish();
    window_swap();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames with and without the HUD alternate, so that other work on the machine weighs on
// both alike; each side's figure is its median frame.
double median_frame[2];
void alternating_frames(benchmark::State& state) {
    std::vector<double> times[2];
    for (auto _ : state)
        for (int hud = 0; hud < 2; hud++) times[hud].push_back(seconds_of_frame(hud != 0));
    for (int hud = 0; hud < 2; hud++) {
        std::vector<double>& t = times[hud];
        std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
        median_frame[hud] = t[t.size() / 2];
    }
    state.counters["ms hud off"] = median_frame[0] * 1e3;
    state.counters["ms full hud"] = median_frame[1] * 1e3;
    draw_calls = 0;
    seconds_of_frame(true);
    hud_draw_calls = draw_calls;
    state.counters["hud draws"] = hud_draw_calls;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        fprintf(stderr, "hud bench: set-up failed\n");
        return 1;
    }
    benchmark::RegisterBenchmark("Frame/alternating", alternating_frames)
        ->Iterations(FRAMES)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double off = median_frame[0], on = median_frame[1];
    printf("\nMedian of %d alternating frames at 800 x 600: %.2f ms without the HUD, %.2f ms with the full HUD.\n",
           FRAMES, off * 1e3, on * 1e3);
    printf("The HUD takes %.3f of the frame, in %d draw calls.\n", (on - off) / on, hud_draw_calls);
    return 0;
}
