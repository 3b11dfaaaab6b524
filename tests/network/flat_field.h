// The map of the end-to-end games: a flat field of solid ground (top at map z 60) in one
// colour, so that there is something to stand on, build on and dig. Written as a VXL file
// in the working directory the first time it is asked for.
#pragma once
#include <string>
#include <vector>

#include "file.h"
#include "map.h"

constexpr int GROUND_Z = 60;
// Wire height where a player standing on the ground settles.
constexpr float STAND_Z = GROUND_Z - 2.26f;

inline std::string flat_field(const char* path) {
    if (file_exists(path)) return path;
    std::vector<uint8_t> solid((size_t)MAP_WIDTH * MAP_HEIGHT * MAP_DEPTH, 0);
    for (size_t col = 0; col < (size_t)MAP_WIDTH * MAP_HEIGHT; col++)
        for (int z = GROUND_Z; z < MAP_DEPTH; z++) solid[z + MAP_DEPTH * col] = 1;
    map_store m;
    map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    map_fill(&m, solid.data(), [](int, int, int, void*) { return 0x557733u; }, nullptr);
    std::vector<uint8_t> vxl;
    map_write_buffer(&m, &vxl);
    map_free(&m);
    file_write_atomic(path, vxl.data(), vxl.size());
    return path;
}
