// links: chunk
// A demo file as the player may open it: read, played through the client's real
// dispatcher and handlers to its end, sought back to its middle (the world reset and the
// start replayed) and left. Byte 0 chooses whether the rest is a whole file or the records
// after a valid header, so that the records are reached without the fuzzer having to find
// the header first. Nothing may crash, and the playback clock stays inside the demo.
#include <cmath>
#include <vector>

#include "demo_playback/demo_playback.h"
#include "network_fuzz.h"

namespace {
void reset_world() {
    player_connection_ended();
    network_finish_map_build();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!network_fuzz_ready() || size == 0) return 0;
    demo_playback_hooks.reset_world = reset_world;
    std::vector<uint8_t> bytes;
    if (!(data[0] & 1)) demo_write_header({DEMO_VERSION, 3, 0, 0, 0}, bytes);
    bytes.insert(bytes.end(), data + 1, data + size);
    if (!demo_playback_start(std::move(bytes), "fuzz.demo", nullptr)) return 0;
    const double duration = demo_playback.reader.duration;
    require(std::isfinite(duration) && duration >= 0);
    demo_playback_update(0.5);
    demo_playback_seek(duration);
    require(demo_playback.ended && demo_playback.time == duration);
    demo_playback_seek(duration / 2);
    require(demo_playback.time <= duration);
    demo_playback_stop();
    return 0;
}
