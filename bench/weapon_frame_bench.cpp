// Cost of the per-frame weapon rules (the local player firing, every player's spade, the
// other players' shots) and of the hit test, with 32 players fighting on the default map,
// against one physics step of the same 32 players measured in the same run (counters
// x_physics_step).
// Run from the build directory (the map is run/default.vxl there) or set CW_MAP.
#include "default_map.h"
#include "quiet_main.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "clock.h"
#include "file.h"
#include "game.h"
#include "map.h"
#include "physics.h"
#include "player.h"
#include "weapon.h"

namespace {

constexpr int PLAYERS = 32;
float g_now = 100;
float bench_clock() { return g_now; }

// 32 players in two teams within a 48-block square, standing on the ground, facing each
// other's side, all holding the trigger (a few with the spade); slot 0 is the local player.
void spawn_fight(std::mt19937& rng) {
    player_init();
    local_player.id = 0;
    local_spawn_reset();
    for (int i = 0; i < PLAYERS; i++) {
        Player& p = players[i];
        p.connected = p.alive = 1;
        p.team = (uint8_t)(i & 1);
        p.weapon = (uint8_t)(i % WEAPON_COUNT);
        p.tool = i % 8 == 7 ? TOOL_SPADE : TOOL_GUN;
        const float x = 232.0f + rng() % 48, z = 232.0f + rng() % 48;
        int height = 63;
        map_lock_read();
        while (height > 0 && !map_is_solid(&g_map, (int)x, (int)z, 63 - height)) height--;
        map_unlock_read();
        p.pos = p.eye = {x + 0.5f, height + 1.4f, z + 0.5f};
        p.orientation = {p.team ? -1.0f : 1.0f, -0.05f, (rng() % 100 - 50) / 100.0f};
        p.weapon_input = WEAPON_INPUT_PRIMARY;
        p.ammo_clip = 255;
    }
}

template <class Body>
double seconds_of(Body&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ten seconds of frames at 60 per second; items = frames.
void BM_WeaponFrames(benchmark::State& state) {
    if (!load_default_map()) {
        state.SkipWithError("default map not found (run from the build directory or set CW_MAP)");
        return;
    }
    clock_set_source(bench_clock);
    game_send = {};
    std::mt19937 rng(7);
    constexpr int FRAMES = 600;
    double weapons = 0, hits = 0, physics = 0;
    int64_t hit_tests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        spawn_fight(rng);
        weapon_block_damage_clear();
        state.ResumeTiming();
        for (int f = 0; f < FRAMES; f++) {
            g_now += 1.0f / 60;
            local_player.ammo_clip = 255;
            const Player& me = players[0];
            const WeaponView view = {{me.eye.x, me.eye.y + 1.1f, me.eye.z}, me.orientation, true, false};
            weapons += seconds_of([&] { benchmark::DoNotOptimize(weapons_frame(view)); });
            hits += seconds_of([&] {
                for (int i = 0; i < PLAYERS; i++) {
                    const Player& p = players[i];
                    benchmark::DoNotOptimize(weapon_hit_test({p.eye.x, p.eye.y + 1.1f, p.eye.z}, p.orientation, 128, i));
                }
            });
            hit_tests += PLAYERS;
            physics += seconds_of([] { physics_tick(); });
            for (int i = 0; i < PLAYERS; i++) players[i].alive = 1;  // nobody dies here
        }
    }
    const double frames = (double)state.iterations() * FRAMES;
    state.SetItemsProcessed((int64_t)frames);
    state.counters["weapons_us"] = weapons / frames * 1e6;
    state.counters["hit_test_us"] = hits / hit_tests * 1e6;
    state.counters["physics_step_us"] = physics / frames * 1e6;
    // The rules of one frame, and the 32 hit tests of one frame, each in physics steps.
    state.counters["weapons_x_physics_step"] = weapons / physics;
    state.counters["hit_tests_x_physics_step"] = hits / physics;
}

BENCHMARK(BM_WeaponFrames)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

CW_BENCHMARK_MAIN_QUIET()
