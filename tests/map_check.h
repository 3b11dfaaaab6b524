// Brute-force checks of the map store's invariants, written from the definitions rather
// than from the store's own helpers, for the map and collapse tests and the VXL fuzzer.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file.h"
#include "map.h"

// A saved map file read back into *out (the caller frees it with map_free): false when the
// file cannot be read or does not read whole.
inline bool map_check_load(const char* path, map_store* out) {
    size_t size = 0;
    char* bytes = file_try_load(path, &size, 64u << 20);
    if (!bytes) return false;
    *out = map_store{};
    const bool whole = map_create(out, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, (const uint8_t*)bytes, size);
    free(bytes);
    return whole;
}

// Solidity by definition: x, y wrap, above the top is air, below the bottom is solid.
inline bool check_solid(const map_store* m, int x, int y, int z) {
    if (z < 0) return false;
    if (z >= (int)m->depth) return true;
    x = ((x % (int)m->width) + (int)m->width) % (int)m->width;
    y = ((y % (int)m->height) + (int)m->height) % (int)m->height;
    size_t i = (size_t)z + m->depth * ((size_t)x + (size_t)m->width * y);
    return (m->geometry[i / 32] >> (i % 32)) & 1;
}

inline bool check_surface(const map_store* m, int x, int y, int z) {
    if (!check_solid(m, x, y, z)) return false;
    return !check_solid(m, x + 1, y, z) || !check_solid(m, x - 1, y, z) ||
           !check_solid(m, x, y + 1, z) || !check_solid(m, x, y - 1, z) ||
           !check_solid(m, x, y, z + 1) || !check_solid(m, x, y, z - 1);
}

// Empty string when the map is consistent: entries sorted, unique, in their own chunk and
// on solid voxels. With `full`, also: an entry exactly on every surface voxel.
inline std::string map_check_invariant(const map_store* m, bool full) {
    char buf[160];
    size_t entries = 0;
    for (uint32_t c = 0; c < m->chunks_x * m->chunks_y; c++) {
        const map_chunk* ch = &m->chunks[c];
        if (ch->count > ch->capacity) return "count above capacity";
        for (uint32_t i = 0; i < ch->count; i++) {
            uint32_t k = ch->entries[i].key;
            int x = map_key_x(k), y = map_key_y(k), z = map_key_z(k);
            if (i > 0 && ch->entries[i - 1].key >= k) return "entries not strictly sorted";
            if ((uint32_t)x >= m->width || (uint32_t)y >= m->height || (uint32_t)z >= m->depth ||
                (uint32_t)(y / 16 * m->chunks_x + x / 16) != c) {
                snprintf(buf, sizeof buf, "entry (%d,%d,%d) outside its chunk %u", x, y, z, c);
                return buf;
            }
            if (!check_solid(m, x, y, z)) {
                snprintf(buf, sizeof buf, "entry on air voxel (%d,%d,%d)", x, y, z);
                return buf;
            }
            if (full && !check_surface(m, x, y, z)) {
                snprintf(buf, sizeof buf, "entry on interior voxel (%d,%d,%d)", x, y, z);
                return buf;
            }
            entries++;
        }
    }
    if (!full) return "";
    size_t surface = 0;
    for (int y = 0; y < (int)m->height; y++)
        for (int x = 0; x < (int)m->width; x++)
            for (int z = 0; z < (int)m->depth; z++)
                if (check_surface(m, x, y, z)) surface++;
    if (surface != entries) {
        snprintf(buf, sizeof buf, "%zu surface voxels but %zu entries", surface, entries);
        return buf;
    }
    return "";
}
