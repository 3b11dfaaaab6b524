// links: chunk
// The map-transfer inflater. Byte 0 picks how the rest, a zlib stream from a server, is
// cut into PacketMapChunk messages, and bytes 1-3 (big-endian, plus one) an output bound
// that is rarely a multiple of the inflater's growth step, so the output grows, is capped
// at the bound and refused there. The stream is inflated once directly under that bound
// and once through the transfer handlers, MapStart, the chunks, StateData, with the map
// build finished at once. A stream that inflates must stay within its bound; a map that
// is refused leaves the world usable.
#include <algorithm>
#include <cstring>
#include <vector>

#include "network_fuzz.h"

namespace {

void dispatch(std::vector<uint8_t> message) { network_dispatch(message.data(), message.size()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    require(network_fuzz_ready());
    if (size < 4) return 0;
    const size_t bound = 1 + ((size_t)data[1] << 16 | (size_t)data[2] << 8 | data[3]);
    const uint8_t* stream = data + 4;
    size_t length = size - 4;

    std::vector<uint8_t> out;
    if (network_inflate_map(stream, length, &out, bound)) require(out.size() <= bound);
    else require(out.empty());

    dispatch({PACKET_MAP_START, 0, 0, 0x18, 0});
    size_t chunk = 1 + (size_t)data[0] * 97;
    for (size_t at = 0; at < length; at += chunk) {
        std::vector<uint8_t> m{PACKET_MAP_CHUNK};
        m.insert(m.end(), stream + at, stream + std::min(length, at + chunk));
        dispatch(m);
    }
    std::vector<uint8_t> state(1 + 83, 0);
    state[0] = PACKET_STATE_DATA;
    dispatch(state);
    network_finish_map_build();
    // A second StateData finds no transfer and must finish nothing.
    int loaded = map_transfer_status.maps_loaded;
    dispatch(state);
    network_finish_map_build();
    require(map_transfer_status.maps_loaded == loaded);
    map_lock_read();
    require(g_map.width == MAP_WIDTH && g_map.geometry != nullptr);
    map_unlock_read();
    return 0;
}
