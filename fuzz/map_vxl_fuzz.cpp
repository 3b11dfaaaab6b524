// The VXL reader on untrusted bytes. The first three bytes choose a small map (width and
// height 1-8, depth 1-64) so each input runs fast; the rest is the VXL data. Whatever the
// input, the map must stay consistent, and the writer's output of it must read back and
// write again to the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log.h"
#include "map.h"
#include "../tests/map_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_ERROR), true);
    (void)quiet;
    if (size < 3) return 0;
    const int w = 1 + data[0] % 8, h = 1 + data[1] % 8, d = 1 + data[2] % 64;
    map_store m{};
    map_create(&m, w, h, d, data + 3, size - 3);
    std::string fault = map_check_invariant(&m, false);
    if (!fault.empty()) {
        fprintf(stderr, "inconsistent map: %s\n", fault.c_str());
        abort();
    }
    // A map that keeps the surface invariant round-trips at once; any other map (a rejected
    // file leaves solid uncoloured columns) is normalised by one write and read.
    std::vector<uint8_t> bytes;
    map_write_buffer(&m, &bytes);
    const bool exact = map_check_invariant(&m, true).empty();
    for (int round = 0; round < 2; round++) {
        map_store back{};
        if (!map_create(&back, w, h, d, bytes.data(), bytes.size())) {
            fprintf(stderr, "writer output rejected\n");
            abort();
        }
        std::vector<uint8_t> again;
        map_write_buffer(&back, &again);
        map_free(&back);
        if (again == bytes) break;
        if (exact || round == 1) {
            fprintf(stderr, "writer output does not round-trip\n");
            abort();
        }
        bytes.swap(again);
    }
    map_free(&m);
    return 0;
}
