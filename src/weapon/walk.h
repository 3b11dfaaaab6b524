// The ray walk the weapon files share: cell by cell through the world grid, stepping across
// the nearest cell boundary. Not for other modules.
#pragma once
#include <cmath>

#include "map.h"
#include "player.h"

namespace weapon_detail {

constexpr float HUGE_COORDINATE = 1e6f;  // a ray from further out is no ray into the map

// Whether the world cell holds a block; above the map is open sky.
inline bool world_cell_solid(const int cell[3]) {
    if (cell[1] >= MAP_DEPTH) return false;
    const Vec3i m = player_world_block_to_map({cell[0], cell[1], cell[2]});
    return map_is_solid(&g_map, m.x, m.y, m.z);
}

// Walks from `origin` along `direction` until `stop(cell, solid, entry)` says so (entry:
// the ray parameter where the walk entered the cell, 0 for the first): true then, false
// when the walk leaves the map sideways or below, passes `range` (in units of the
// direction's length), or cannot start. Holds the map's read lock throughout.
template <class Stop>
bool walk_ray(const float origin[3], const float direction[3], float range, Stop&& stop) {
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(origin[i]) || std::fabs(origin[i]) > HUGE_COORDINATE || !std::isfinite(direction[i]))
            return false;
    int cell[3], step[3];
    float next[3], delta[3];
    for (int i = 0; i < 3; i++) {
        cell[i] = (int)std::floor(origin[i]);
        step[i] = direction[i] > 0 ? 1 : -1;
        delta[i] = direction[i] != 0 ? std::fabs(1.0f / direction[i]) : INFINITY;
        const float edge = direction[i] > 0 ? cell[i] + 1 - origin[i] : origin[i] - cell[i];
        next[i] = direction[i] != 0 ? edge * delta[i] : INFINITY;
    }
    bool stopped = false;
    float entry = 0;
    map_lock_read();
    while (true) {
        if (cell[0] < 0 || cell[0] > 511 || cell[2] < 0 || cell[2] > 511 || cell[1] < 0) break;
        if (stop(cell, world_cell_solid(cell), entry)) {
            stopped = true;
            break;
        }
        const int a = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        if (next[a] > range) break;
        entry = next[a];
        cell[a] += step[a];
        next[a] += delta[a];
    }
    map_unlock_read();
    return stopped;
}

}  // namespace weapon_detail
