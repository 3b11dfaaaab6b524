// The meshers on arbitrary snapshots: any solidity, and colour entries with any key and
// colour (outside the chunk, below the map, unsorted, repeated), as a corrupt map could
// leave them. Nothing may be read or written outside the snapshot, tile or tesselator.
#include <algorithm>
#include <cstring>

#include "chunk/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static chunk_snapshot s;
    s.cx = data[0] % CHUNKS_PER_SIDE;
    s.cy = data[1] % CHUNKS_PER_SIDE;
    s.valid = true;
    uint8_t flags = data[2];
    data += 3;
    size -= 3;
    size_t column_bytes = std::min(size, sizeof s.columns);
    memset(s.columns, 0, sizeof s.columns);
    memcpy(s.columns, data, column_bytes);
    if (flags & 4)  // the floor most maps have, so that faces point at air
        for (uint64_t& c : s.columns) c |= 1ull << 63;
    data += column_bytes;
    size -= column_bytes;
    s.entries.clear();
    for (; size >= 8; data += 8, size -= 8) {
        map_entry e;
        memcpy(&e, data, 8);
        if (flags & 8) {  // mostly inside the chunk, to reach deep into the meshers
            int x = s.cx * CHUNK_SIZE + map_key_x(e.key) % CHUNK_SIZE;
            int y = s.cy * CHUNK_SIZE + map_key_y(e.key) % CHUNK_SIZE;
            e.key = map_key(x, y, map_key_z(e.key));
        }
        s.entries.push_back(e);
    }
    tesselator t;
    tesselator_create(&t, 0);
    uint8_t tile[CHUNK_TILE_BYTES];
    chunk_mesh(&s, {(flags & 1) != 0, (flags & 2) != 0}, &t, tile);
    tesselator_free(&t);
    return 0;
}
