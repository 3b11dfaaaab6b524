// The map transfer: PacketMapStart, PacketMapChunk, the end at PacketStateData, the map
// cache, and the off-thread build (inflate + VXL read) whose finished map is swapped in
// under the write lock by network_update, so a join never stalls a frame.
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "clock.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "network/packets.h"

MapTransferStatus map_transfer_status;

namespace {

constexpr size_t STEP = 1u << 20;
// The deflate stream of the largest map: stored blocks add 5 bytes per 65535, zlib 6.
constexpr size_t MAX_STREAM_BYTES = NETWORK_MAX_MAP_BYTES + NETWORK_MAX_MAP_BYTES / 65535 * 5 + 64;

// A worker job: copied bytes in, a finished map (or a refusal) out. Nothing in it is
// shared with the live world until the main thread takes the result.
struct MapBuild {
    std::vector<uint8_t> input;
    bool compressed;      // a stream to inflate, else the bytes of a cache file
    unsigned generation;  // the transfer it belongs to
    map_store map{};
    bool ok = false;
    size_t map_bytes = 0;
    double inflate_seconds = 0;
    std::atomic<bool> done{false};
    std::thread thread;
    // At exit a build may still run; it must end before its record goes.
    ~MapBuild() {
        if (thread.joinable()) thread.join();
    }
};

struct MapTransfer {
    std::vector<uint8_t> data;  // compressed bytes so far
    bool overflow = false;      // more arrived than the largest map can need
    unsigned generation = 0;    // bumped by every PacketMapStart
    double start_time = 0;
    bool cache_reply_pending = false;  // PacketMapCached waits for the cache file's check
    char cache_path[32] = "";
    std::unique_ptr<MapBuild> build;
};
MapTransfer transfer;

void run_build(MapBuild* b) {
    std::vector<uint8_t> inflated;
    const std::vector<uint8_t>* vxl = &b->input;
    bool readable = true;
    if (b->compressed) {
        double t0 = clock_seconds();
        readable = network_inflate_map(b->input.data(), b->input.size(), &inflated);
        b->inflate_seconds = clock_seconds() - t0;
        vxl = &inflated;
    }
    if (readable) {
        b->map_bytes = vxl->size();
        // A map cut short or with bytes the reader rejects is refused as a whole. No bytes at
        // all is no map either: map_create would read a null pointer as "make a flat floor".
        b->ok = !vxl->empty() &&
                map_create(&b->map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, vxl->data(), vxl->size());
        if (!b->ok) map_free(&b->map);
    }
    b->done.store(true, std::memory_order_release);
}

void send_map_cached(bool cached) {
    PacketMapCached p{};
    p.cached = cached ? 1 : 0;
    network_send_packet(p);
}

void replace_map(map_store* fresh) {
    map_swap(fresh);
    map_transfer_status.maps_loaded++;
    map_transfer_status.last_join_seconds = clock_seconds() - transfer.start_time;
}

// Main thread: waits for the build, then applies it when it still belongs to the
// current transfer.
void take_build() {
    std::unique_ptr<MapBuild> b = std::move(transfer.build);
    b->thread.join();
    map_transfer_status.building = false;
    if (b->generation != transfer.generation) {
        map_free(&b->map);
        return;
    }
    if (!b->compressed) {
        transfer.cache_reply_pending = false;
        if (b->ok) {
            log_info("map loaded from %s", transfer.cache_path);
            map_transfer_status.from_cache = true;
            replace_map(&b->map);
        } else {
            log_warn("cache file %s does not hold a whole map; waiting for the stream", transfer.cache_path);
        }
        send_map_cached(b->ok);
        return;
    }
    if (b->ok) {
        map_transfer_status.last_inflate_seconds = b->inflate_seconds;
        map_transfer_status.last_map_bytes = b->map_bytes;
        replace_map(&b->map);
        log_info("map of %zu bytes loaded", b->map_bytes);
    } else {
        map_transfer_status.maps_rejected++;
        log_error("the server's map is corrupt or too large; keeping the previous map");
    }
}

void start_build(std::vector<uint8_t>&& bytes, bool compressed) {
    if (transfer.build) take_build();
    auto b = std::make_unique<MapBuild>();
    b->input = std::move(bytes);
    b->compressed = compressed;
    b->generation = transfer.generation;
    MapBuild* raw = b.get();
    b->thread = std::thread(run_build, raw);
    transfer.build = std::move(b);
    map_transfer_status.building = true;
}

void release_stream() {
    std::vector<uint8_t>().swap(transfer.data);
}

// Looks for the announced map in "cache"; the file name is made of the CRC alone.
void check_cache(uint32_t crc) {
    network_cache_path(crc, transfer.cache_path, sizeof transfer.cache_path);
    log_info("%s", transfer.cache_path);
    size_t size = 0;
    char* bytes = file_exists(transfer.cache_path)
                      ? file_try_load(transfer.cache_path, &size, NETWORK_MAX_MAP_BYTES)
                      : nullptr;
    if (!bytes) {
        send_map_cached(false);
        return;
    }
    std::vector<uint8_t> copy((uint8_t*)bytes, (uint8_t*)bytes + size);
    free(bytes);
    transfer.cache_reply_pending = true;
    start_build(std::move(copy), false);
}

}  // namespace

void network_cache_path(uint32_t crc, char* out, size_t size) {
    snprintf(out, size, "cache/%02X%02X%02X%02X.vxl", crc & 0xFF, (crc >> 8) & 0xFF, (crc >> 16) & 0xFF, crc >> 24);
}

bool network_deflate_map(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    CHECK_ALLOCATION_ERROR(c);
    out->resize(libdeflate_zlib_compress_bound(c, length));
    const size_t n = libdeflate_zlib_compress(c, data, length, out->data(), out->size());
    libdeflate_free_compressor(c);
    out->resize(n);
    return n > 0;
}

bool network_inflate_map(const uint8_t* data, size_t length, std::vector<uint8_t>* out, size_t max_bytes) {
    out->clear();
    if (max_bytes == 0) return false;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    CHECK_ALLOCATION_ERROR(d);
    // Maps compress about 4:1; start near that and double, so a restart is rare.
    size_t capacity = std::min(max_bytes, std::max(STEP, (length * 4 + STEP - 1) / STEP * STEP));
    bool ok = false;
    for (;;) {
        out->resize(capacity);
        size_t actual = 0;
        libdeflate_result r = libdeflate_zlib_decompress(d, data, length, out->data(), capacity, &actual);
        if (r == LIBDEFLATE_SUCCESS) {
            out->resize(actual);
            ok = true;
            break;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= max_bytes) break;
        capacity = capacity > max_bytes / 2 ? max_bytes : capacity * 2;
        out->clear();
    }
    libdeflate_free_decompressor(d);
    if (!ok) std::vector<uint8_t>().swap(*out);
    return ok;
}

void map_transfer_poll() {
    if (transfer.build && transfer.build->done.load(std::memory_order_acquire)) take_build();
}

void network_finish_map_build() {
    if (transfer.build) take_build();
}

void read_PacketMapStart(const uint8_t* payload, size_t length) {
    PacketMapStart p;
    if (!packet_read({payload, length}, &p)) {
        log_warn("MapStart of %zu bytes ignored", length);
        return;
    }
    // A transfer in progress starts over; a build of an older one is dropped when it ends.
    release_stream();
    transfer.data.reserve(STEP);
    transfer.overflow = false;
    transfer.generation++;
    transfer.start_time = clock_seconds();
    transfer.cache_reply_pending = false;
    map_transfer_status.loading = true;
    map_transfer_status.from_cache = false;
    map_transfer_status.received = 0;
    map_transfer_status.total = (int)std::min<uint32_t>(p.size, INT32_MAX);
    if (p.has_crc) {
        log_info("map name: %s", p.name);
        log_info("map crc32: 0x%08X", p.crc);
        check_cache(p.crc);
    }
    event_raise(network_map_started);
}

void read_PacketMapChunk(const uint8_t* payload, size_t length) {
    if (!map_transfer_status.loading || transfer.overflow) return;
    if (length > MAX_STREAM_BYTES - transfer.data.size()) {
        log_error("map stream exceeds %zu bytes; the map will be refused", MAX_STREAM_BYTES);
        transfer.overflow = true;
        release_stream();
        return;
    }
    transfer.data.insert(transfer.data.end(), payload, payload + length);
    map_transfer_status.received = (int)transfer.data.size();
}

void map_transfer_end() {
    if (!map_transfer_status.loading) {
        log_warn("StateData without a map transfer; no map to finish");
        return;
    }
    map_transfer_status.loading = false;
    log_info("map data was %i bytes", map_transfer_status.received);
    // The cache file's answer decides whether the stream is needed.
    if (transfer.cache_reply_pending && transfer.build) take_build();
    if (map_transfer_status.from_cache || transfer.overflow) {
        if (transfer.overflow) map_transfer_status.maps_rejected++;
        release_stream();
        return;
    }
    std::vector<uint8_t> stream = std::move(transfer.data);
    release_stream();
    start_build(std::move(stream), true);
}

void map_transfer_abort() {
    if (!map_transfer_status.loading) return;
    log_info("map transfer dropped with the connection");
    map_transfer_status.loading = false;
    transfer.generation++;
    transfer.cache_reply_pending = false;
    transfer.overflow = false;
    release_stream();
}

void read_PacketStateData(const uint8_t* payload, size_t length) {
    PacketStateData p;
    if (!packet_read({payload, length}, &p)) {
        log_warn("StateData of %zu bytes ignored", length);
        return;
    }
    events_apply_state_data(p);
    map_transfer_end();
}
