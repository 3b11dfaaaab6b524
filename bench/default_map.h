// The default map the benchmarks run on, loaded once: run/default.vxl from the build
// directory, or the file CW_MAP names. False when it is missing or does not read.
#pragma once
#include <cstdlib>
#include <string>

#include "file.h"
#include "map.h"

inline bool load_default_map() {
    static bool loaded = false;
    if (loaded) return true;
    const char* env = getenv("CW_MAP");
    std::string path = env ? env : "run/default.vxl";
    size_t size = 0;
    char* data = file_try_load(path.c_str(), &size, 64u << 20);
    if (!data) return false;
    map_init();
    loaded = map_replace((const uint8_t*)data, size);
    free(data);
    return loaded;
}
