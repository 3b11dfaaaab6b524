// Temporary stand-in for the demo file module (see demo_standin.h).
#include "demo_playback/demo_standin.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
// Turns a demo's bytes into records and back, little-endian throughout. Opening scans every record
// once, cuts the buffer at the first bad one and stores the totals, so stepping and rewinding
// afterwards only move an offset through bytes already checked. The write functions append to a
// caller's buffer, header first, then records in time order, since the scan ends at a time that
// goes backwards.
const uint8_t MAGIC[8] = {'C', 'W', 'D', 'E', 'M', 'O', 0, 0};
// The top byte is widened before its shift: as a promoted int, a value of 128 or more would run
// into the sign bit.
uint32_t get_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}
// Needs `at` no greater than the size, or the unsigned subtraction wraps. Comparing what remains,
// rather than adding `length` to `at`, keeps a huge length from overflowing.
bool record_at(const std::vector<uint8_t>& b, size_t at, uint32_t* ms, size_t* length) {
    if (b.size() - at < DEMO_RECORD_HEADER_BYTES) return false;
    *ms = get_u32(&b[at]);
    *length = get_u32(&b[at + 4]);
    return *length > 0 && *length <= DEMO_MAX_RECORD_BYTES && b.size() - at - DEMO_RECORD_HEADER_BYTES >= *length;
}
}  // namespace

void demo_write_header(const demo_header& h, std::vector<uint8_t>& out) {
    out.insert(out.end(), MAGIC, MAGIC + 8);
    out.push_back((uint8_t)h.version);
    out.push_back((uint8_t)(h.version >> 8));
    out.push_back(h.protocol);
    out.push_back(h.local_player);
    put_u32(out, h.map_crc);
    put_u32(out, (uint32_t)h.start_unix_seconds);
    put_u32(out, (uint32_t)((uint64_t)h.start_unix_seconds >> 32));
}

bool demo_write_record(double time, const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    // Written as !(time >= 0) so that NaN is refused too. The upper bound keeps the milliseconds
    // within 32 bits.
    if (length == 0 || length > DEMO_MAX_RECORD_BYTES || !(time >= 0) || time > 4294967.0) return false;
    put_u32(out, (uint32_t)std::llround(time * 1000));
    put_u32(out, (uint32_t)length);
    out.insert(out.end(), data, data + length);
    return true;
}

bool demo_reader_open(demo_reader& r, std::vector<uint8_t> bytes, std::string* error) {
    // A refused file therefore leaves an empty reader, from which no record can be read.
    r = demo_reader{};
    if (bytes.size() < 8 || memcmp(bytes.data(), MAGIC, 8) != 0) {
        if (error) *error = "not a demo file";
        return false;
    }
    if (bytes.size() < DEMO_HEADER_BYTES) {
        if (error) *error = "demo file cut short in its header";
        return false;
    }
    const uint8_t* p = bytes.data();
    r.header.version = (uint16_t)(p[8] | p[9] << 8);
    if (r.header.version != DEMO_VERSION) {
        if (error) {
            char text[96];
            snprintf(text, sizeof text, "demo version %u is newer than this client (%u)", r.header.version, DEMO_VERSION);
            *error = text;
        }
        return false;
    }
    r.header.protocol = p[10];
    r.header.local_player = p[11];
    r.header.map_crc = get_u32(p + 12);
    r.header.start_unix_seconds = (int64_t)((uint64_t)get_u32(p + 16) | (uint64_t)get_u32(p + 20) << 32);
    size_t at = DEMO_HEADER_BYTES;
    uint32_t ms = 0, last = 0;
    size_t length = 0;
    while (at < bytes.size()) {
        // Equal times pass; only a step back ends the file.
        if (!record_at(bytes, at, &ms, &length) || ms < last) {
            r.truncated = true;
            bytes.resize(at);
            break;
        }
        last = ms;
        r.records++;
        // A 5-byte message at offset 24 puts the next record at 24 + 8 + 5 = 37.
        at += DEMO_RECORD_HEADER_BYTES + length;
    }
    r.duration = last / 1000.0;
    r.bytes = std::move(bytes);
    r.offset = DEMO_HEADER_BYTES;
    return true;
}

bool demo_reader_load(demo_reader& r, const char* path, std::string* error) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        if (error) *error = "cannot open the file";
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Checked before the chunk is added, so the buffer never exceeds the limit.
        if (bytes.size() + n > DEMO_MAX_FILE_BYTES) {
            fclose(f);
            if (error) *error = "demo file too large";
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    fclose(f);
    return demo_reader_open(r, std::move(bytes), error);
}

bool demo_reader_next(demo_reader& r, demo_record* out) {
    uint32_t ms = 0;
    size_t length = 0;
    if (r.offset >= r.bytes.size() || !record_at(r.bytes, r.offset, &ms, &length)) return false;
    out->time = ms / 1000.0;
    // Points into the reader's own buffer, so reopening the reader invalidates it.
    out->data = &r.bytes[r.offset + DEMO_RECORD_HEADER_BYTES];
    out->length = length;
    r.offset += DEMO_RECORD_HEADER_BYTES + length;
    return true;
}

void demo_reader_rewind(demo_reader& r) { r.offset = DEMO_HEADER_BYTES; }
