// Small crafted worlds for the movement and camera tests: the real 512 x 512 x 64 map
// with only its floor, plus solid boxes in map coordinates (z down, bounds inclusive).
#pragma once
#include "map.h"

inline void crafted_map_reset() {
    map_free(&g_map);
    map_create(&g_map, 512, 512, 64, nullptr, 0);
}

inline void crafted_map_box(int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int z = z0; z <= z1; z++) map_set_block(&g_map, x, y, z, 0x808080);
}
