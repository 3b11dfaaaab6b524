// KV6 bytes from a model file: parse, then build both mesh styles (merged and one face per
// voxel) from whatever the parser accepted.
#include <cstdint>
#include <cstdlib>

#include "log.h"
#include "model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_FATAL), true);
    (void)quiet;
    Kv6Model m;
    if (!kv6_parse(&m, data, size, 0.1f)) {
        if (m.voxels || m.voxel_count) abort();
        return 0;
    }
    for (int32_t i = 0; i < m.voxel_count; i++)
        if (m.voxels[i].x >= m.xsiz || m.voxels[i].y >= m.ysiz || m.voxels[i].z >= m.zsiz) abort();
    for (bool greedy : {true, false}) {
        tesselator main, team;
        tesselator_create(&main, 1);
        tesselator_create(&team, 1);
        kv6_build_polygons(&m, greedy, &main, &team);
        tesselator_free(&main);
        tesselator_free(&team);
    }
    kv6_points main, team;
    kv6_build_points(&m, &main, &team);
    kv6_free(&m);
    return 0;
}
