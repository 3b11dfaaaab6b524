// Demo files: a recorded game's server messages, each with its arrival time, behind a
// versioned header (docs/demo.md has the byte layout). The reader takes untrusted bytes:
// every length is checked before it is read, a cut-off or corrupt tail ends the file at
// the last whole record before it, and nothing is read past the bytes it holds. Readers
// and writers are plain data: any thread, one thread per reader or buffer at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t DEMO_VERSION = 1;
// No record may be larger; a larger length is a corrupt file (server packets are far
// smaller, map chunks included: a larger chunk is recorded as several).
constexpr size_t DEMO_MAX_RECORD_BYTES = 1u << 20;
// The largest file the reader loads, and where a recording stops so it stays loadable.
constexpr size_t DEMO_MAX_FILE_BYTES = 512u << 20;
constexpr size_t DEMO_HEADER_BYTES = 24;
constexpr size_t DEMO_RECORD_HEADER_BYTES = 8;  // time in ms, length
// Record times are whole milliseconds in 32 bits: a recording ends before this.
constexpr double DEMO_MAX_SECONDS = 4294967.295;

struct demo_header {
    uint16_t version;   // DEMO_VERSION when written
    uint8_t protocol;   // 3 or 4, of the recorded connection
    uint8_t local_player;  // the recording player's id (255 when none yet)
    uint32_t map_crc;   // CRC32 of the map the demo starts on (0 when unknown)
    int64_t start_unix_seconds;
};

// One received server message: the id byte first, exactly as network_dispatch takes it.
struct demo_record {
    double time;          // seconds since the recording started, never decreasing
    const uint8_t* data;  // points into the reader's bytes; valid until the reader changes
    size_t length;
};

struct demo_reader {
    std::vector<uint8_t> bytes;  // the header and every whole record (a bad tail is dropped)
    size_t offset = 0;           // of the next record
    demo_header header{};
    bool truncated = false;  // the file ended inside a record, or a record was corrupt
    double duration = 0;     // time of the last whole record (computed at open by one scan)
    size_t records = 0;      // number of whole records
};

// Takes a whole file's bytes; false with a clear reason in *error ("not a demo file",
// "demo version 7 is newer than this client (1)", "demo file cut short in its header").
// A record that is cut off, empty, longer than DEMO_MAX_RECORD_BYTES or earlier than the
// one before it ends the file there: `truncated` is set and the bytes from it are dropped.
bool demo_reader_open(demo_reader& reader, std::vector<uint8_t> bytes, std::string* error);
// Loads a file (at most DEMO_MAX_FILE_BYTES) and opens it; false with the reason.
bool demo_reader_load(demo_reader& reader, const char* path, std::string* error);
// The next whole record; false at the end or at the first cut-off/corrupt record
// (reader.truncated is then true and everything before it has been returned).
bool demo_reader_next(demo_reader& reader, demo_record* out);
// Back to the first record.
void demo_reader_rewind(demo_reader& reader);

// The whole, sound records at the start of `records` (records without the header): their
// byte count, with their number and the last one's time in ms when asked. Stops before the
// first record that is cut off, empty, oversize or earlier than the one before it.
size_t demo_whole_records(const uint8_t* records, size_t length, size_t* count, uint32_t* last_ms);

// --- Writing (little-endian, as docs/demo.md lays out) ---
// Appends the DEMO_HEADER_BYTES of the header; its version field is written as given.
void demo_write_header(const demo_header& header, std::vector<uint8_t>& out);
// Appends one record. False (nothing appended) for an empty or oversize message or a time
// that is negative, not finite or past DEMO_MAX_SECONDS.
bool demo_write_record(double time, const uint8_t* data, size_t length, std::vector<uint8_t>& out);
