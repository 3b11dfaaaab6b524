// Demo file format: header and records, their writer, and the checked reader.
#include "demo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "file.h"
#include "log.h"

namespace {

// The two last bytes catch a file that went through a text-mode copy.
constexpr uint8_t MAGIC[8] = {'C', 'W', 'D', 'E', 'M', 'O', 0x1A, 0x0A};

// Low byte first: 10 27 00 00 reads as 0x2710, 10000. The last byte is cast before its shift
// because 0x80 or more would not fit a signed int there.
uint32_t get_u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

// The record at `at` of `length` bytes, when it is whole and sound; its time in ms to *ms.
bool record_at(const uint8_t* bytes, size_t length, size_t at, uint32_t* ms, size_t* size) {
    // Needs at <= length, or the unsigned difference wraps. With fewer bytes left than a record
    // header, *ms and *size stay unset.
    if (length - at < DEMO_RECORD_HEADER_BYTES) return false;
    const uint8_t* p = bytes + at;
    *ms = get_u32(p);
    *size = get_u32(p + 4);
    // Compares with the bytes left instead of adding to at, so a huge stored size cannot overflow
    // the sum. *ms and *size are already written when this gives false.
    return *size > 0 && *size <= DEMO_MAX_RECORD_BYTES && *size <= length - at - DEMO_RECORD_HEADER_BYTES;
}

}  // namespace

// Appends 24 bytes: 8 magic, 2 version, 1 protocol, 1 player, 4 checksum, 8 start time.
// demo_reader_open reads the same fixed offsets, so both must change together.
void demo_write_header(const demo_header& header, std::vector<uint8_t>& out) {
    out.insert(out.end(), MAGIC, MAGIC + sizeof MAGIC);
    out.push_back((uint8_t)header.version);
    out.push_back((uint8_t)(header.version >> 8));
    out.push_back(header.protocol);
    out.push_back(header.local_player);
    put_u32(out, header.map_crc);
    put_u32(out, (uint32_t)header.start_unix_seconds);
    put_u32(out, (uint32_t)((uint64_t)header.start_unix_seconds >> 32));
}

// Refuses the lengths record_at would refuse, and does so before appending, so out is unchanged on
// false. Time order is not checked here: a record earlier than its predecessor makes the reader
// stop there, so callers must pass times that do not decrease.
bool demo_write_record(double time, const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
    if (length == 0 || length > DEMO_MAX_RECORD_BYTES || !std::isfinite(time) || time < 0 || time > DEMO_MAX_SECONDS)
        return false;
    // Rounds to the nearest millisecond: 1.2346 s is stored as 1235.
    put_u32(out, (uint32_t)std::llround(time * 1000.0));
    put_u32(out, (uint32_t)length);
    out.insert(out.end(), data, data + length);
    return true;
}

// Returns the length of the sound prefix. With 8-byte record headers, payloads of 5 and 3 bytes
// give 13 + 11 = 24, whatever broken bytes follow. Equal times are accepted; a smaller one ends
// the scan.
size_t demo_whole_records(const uint8_t* records, size_t length, size_t* count, uint32_t* last_ms) {
    size_t at = 0, n = 0;
    uint32_t last = 0, ms = 0;
    for (size_t size = 0; at < length && record_at(records, length, at, &ms, &size) && ms >= last;) {
        last = ms;
        n++;
        at += DEMO_RECORD_HEADER_BYTES + size;
    }
    if (count) *count = n;
    if (last_ms) *last_ms = last;
    return at;
}

bool demo_reader_open(demo_reader& reader, std::vector<uint8_t> bytes, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // Reset first, so a failed open does not leave the previous demo in the reader.
    reader = demo_reader{};
    const size_t n = bytes.size();
    if (n == 0) return fail("demo file is empty");
    // Compares only the bytes present, so a 5-byte file with the right start is reported as cut
    // short, not as a foreign file.
    if (memcmp(bytes.data(), MAGIC, std::min(n, sizeof MAGIC)) != 0) return fail("not a demo file");
    if (n < sizeof MAGIC + 2) return fail("demo file cut short in its header");
    const uint16_t version = (uint16_t)(bytes[8] | bytes[9] << 8);
    // A later version may lay out even its header differently, so nothing after it is read.
    if (version > DEMO_VERSION)
        return fail("demo version " + std::to_string(version) + " is newer than this client (" +
                    std::to_string(DEMO_VERSION) + ")");
    if (version == 0) return fail("demo version 0 is not a version this client knows");
    if (n < DEMO_HEADER_BYTES) return fail("demo file cut short in its header");
    demo_header& h = reader.header;
    h.version = version;
    h.protocol = bytes[10];
    h.local_player = bytes[11];
    h.map_crc = get_u32(&bytes[12]);
    h.start_unix_seconds = (int64_t)((uint64_t)get_u32(&bytes[16]) | (uint64_t)get_u32(&bytes[20]) << 32);

    // One scan finds the whole records; the first unsound one ends the file.
    uint32_t last_ms = 0;
    const size_t whole = demo_whole_records(bytes.data() + DEMO_HEADER_BYTES, n - DEMO_HEADER_BYTES, &reader.records, &last_ms);
    if (DEMO_HEADER_BYTES + whole < n) {
        reader.truncated = true;
        log_warn("demo file ends in a cut-off or corrupt record after %zu whole records (%zu of %zu bytes used)",
                 reader.records, DEMO_HEADER_BYTES + whole, n);
        // Dropping the tail lets demo_reader_next treat the end of the buffer as the end of the
        // demo.
        bytes.resize(DEMO_HEADER_BYTES + whole);
    }
    // The duration is the time of the last whole record, 0 without records: 12500 ms gives 12.5.
    reader.duration = last_ms / 1000.0;
    reader.bytes = std::move(bytes);
    reader.offset = DEMO_HEADER_BYTES;
    return true;
}

bool demo_reader_load(demo_reader& reader, const char* path, std::string* error) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        if (error) *error = std::string("cannot open demo file ") + path + ": " + ec.message();
        return false;
    }
    // Checked before loading to give a precise message. The limit is passed to file_try_load as
    // well, because the file can grow in between.
    if (size > DEMO_MAX_FILE_BYTES) {
        if (error) *error = std::string("demo file ") + path + " is larger than " +
                            std::to_string(DEMO_MAX_FILE_BYTES >> 20) + " MiB";
        return false;
    }
    size_t got = 0;
    char* data = file_try_load(path, &got, DEMO_MAX_FILE_BYTES);
    if (!data) {
        if (error) *error = std::string("cannot read demo file ") + path;
        return false;
    }
    std::vector<uint8_t> bytes((const uint8_t*)data, (const uint8_t*)data + got);
    free(data);
    return demo_reader_open(reader, std::move(bytes), error);
}

// out->data points into the reader's buffer, so it is valid only while the reader keeps that
// buffer. At the end, false comes back with *out unchanged.
bool demo_reader_next(demo_reader& reader, demo_record* out) {
    if (reader.offset < DEMO_HEADER_BYTES || reader.offset >= reader.bytes.size()) return false;
    uint32_t ms = 0;
    size_t length = 0;
    // Open dropped every unsound record; this only guards an offset set from outside.
    if (!record_at(reader.bytes.data(), reader.bytes.size(), reader.offset, &ms, &length)) {
        reader.truncated = true;
        return false;
    }
    out->time = ms / 1000.0;
    out->data = reader.bytes.data() + reader.offset + DEMO_RECORD_HEADER_BYTES;
    out->length = length;
    reader.offset += DEMO_RECORD_HEADER_BYTES + length;
    return true;
}

// Only the position changes; record count, duration and the truncated flag still describe the same
// file.
void demo_reader_rewind(demo_reader& reader) { reader.offset = DEMO_HEADER_BYTES; }
