/*
 * Draws the objectives of the current mode from the game state inside one model batch. Each goes
 * through one helper, which skips unusable positions, converts the rest from wire to world and
 * restores the model matrix afterwards.
 */
#include "objectives.h"

#include <cmath>

#include "matrix.h"
#include "model.h"
#include "player.h"
#include "render.h"

namespace {

// A wire position fit to place a model: finite and near the map.
bool placeable(Vec3 wire) {
    constexpr float FAR = 1e6f;
    // A NaN fails these comparisons too, so it is rejected without a separate test.
    return std::fabs(wire.x) < FAR && std::fabs(wire.y) < FAR && std::fabs(wire.z) < FAR;
}

void draw_objective(Kv6Model* m, Vec3 wire, int team) {
    if (!placeable(wire)) return;
    Vec3 p = player_wire_to_world_pos(wire);
    p.y += 1;  // objects stand on the block the position names
    matrix_push(matrix_model);
    matrix_translate(matrix_model, p.x, p.y, p.z);
    model_light_at((int)p.x, (int)p.y, (int)p.z);
    matrix_upload();
    kv6_draw(m, team);
    matrix_pop(matrix_model);
}

}  // namespace

void objectives_draw() {
    model_batch_begin();
    if (gamestate.mode == GAMEMODE_CTF) {
        const CtfState& ctf = gamestate.ctf;
        // A set bit t leaves out intel t: with flags 2, only intel 0 is drawn.
        for (int t = 0; t < 2; t++)
            if (!(ctf.intel_flags & (1 << t))) draw_objective(&model_intel, ctf.intel[t].pos, t);
        // A base whose x and y are both zero or below is skipped.
        for (int t = 0; t < 2; t++)
            if (ctf.base[t].x > 0 || ctf.base[t].y > 0) draw_objective(&model_cp, ctf.base[t], t);
    } else if (gamestate.mode == GAMEMODE_TC) {
        for (int i = 0; i < gamestate.tc.territory_count && i < TERRITORIES_MAX; i++) {
            const Territory& t = gamestate.tc.territory[i];
            draw_objective(&model_cp, t.pos, t.owner > 2 ? 2 : t.owner);
        }
    }
    model_batch_end();
}
