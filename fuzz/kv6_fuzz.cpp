// KV6 bytes from a model file: parse, then build both mesh styles (merged every way, also
// joined by classes of looks, one face per voxel, and sheets) from whatever the parser
// accepted.
// links: kv6_mesh
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kv6.h"
#include "kv6_mesh.h"
#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_FATAL), true);
    (void)quiet;
    Kv6Shape m;
    if (!kv6_parse(&m, data, size, 0.1f)) {
        if (m.voxels || m.voxel_count) abort();
        return 0;
    }
    for (int32_t i = 0; i < m.voxel_count; i++)
        if (m.voxels[i].x >= m.xsiz || m.voxels[i].y >= m.ysiz || m.voxels[i].z >= m.zsiz) abort();
    for (kv6_merge merge : {KV6_MERGE_COLOUR, KV6_MERGE_NORMAL, KV6_MERGE_FLAT, KV6_MERGE_NONE}) {
        tesselator main, team;
        tesselator_create(&main, 1);
        tesselator_create(&team, 1);
        kv6_build_polygons(&m, false, merge, &main, &team);
        tesselator_free(&main);
        tesselator_free(&team);
    }
    // Classes from the colours' low bits, over a list that leaves some shades out, capped.
    std::vector<uint64_t> shades;
    for (int32_t i = 0; i < m.voxel_count; i += 2) shades.push_back(uint64_t(m.voxels[i].visfaces & 63) << 32 | m.voxels[i].color);
    std::sort(shades.begin(), shades.end());
    shades.erase(std::unique(shades.begin(), shades.end()), shades.end());
    std::vector<uint16_t> classes(shades.size());
    for (size_t i = 0; i < shades.size(); i++) classes[i] = (uint16_t)(shades[i] & 3);
    for (int max_side : {0, 3}) {
        const kv6_alike alike = {shades.data(), classes.data(), shades.size(), max_side};
        tesselator main, team;
        tesselator_create(&main, 1);
        tesselator_create(&team, 1);
        kv6_build_polygons(&m, false, KV6_MERGE_NORMAL, &main, &team, &alike);
        tesselator_free(&main);
        tesselator_free(&team);
    }
    // Sheets by the same partial list (no sheets when it leaves a face out), and by every
    // visible face's shade, with their texels checked against it.
    kv6_sheets sheets;
    kv6_build_sheets(&m, shades.data(), shades.size(), 3, &sheets);
    shades = kv6_face_shades(&m);
    kv6_build_sheets(&m, shades.data(), shades.size(), KV6_SHEET_SIDE_MAX, &sheets);
    for (const kv6_sheet& s : sheets.sheets)
        if (s.w < s.h || s.first + size_t(s.w) * s.h > sheets.texels.size()) abort();
    for (uint16_t t : sheets.texels)
        if (t >= shades.size()) abort();
    kv6_points main, team;
    kv6_build_points(&m, &main, &team);
    kv6_free(&m);
    return 0;
}
