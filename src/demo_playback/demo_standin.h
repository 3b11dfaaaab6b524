// Temporary stand-in for the demo file module until it lands: the agreed reader and writer
// contract with a minimal implementation, so playback can be built and tested against it.
// Deleted when the demo module is in main.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t DEMO_VERSION = 1;
constexpr size_t DEMO_MAX_RECORD_BYTES = 1u << 20;
constexpr size_t DEMO_MAX_FILE_BYTES = 512u << 20;
constexpr size_t DEMO_HEADER_BYTES = 24;
constexpr size_t DEMO_RECORD_HEADER_BYTES = 8;

struct demo_header {
    uint16_t version;
    uint8_t protocol;
    uint8_t local_player;
    uint32_t map_crc;
    int64_t start_unix_seconds;
};

struct demo_record {
    double time;
    const uint8_t* data;
    size_t length;
};

struct demo_reader {
    std::vector<uint8_t> bytes;
    size_t offset = 0;
    demo_header header{};
    bool truncated = false;
    double duration = 0;
    size_t records = 0;
};

bool demo_reader_open(demo_reader& reader, std::vector<uint8_t> bytes, std::string* error);
bool demo_reader_load(demo_reader& reader, const char* path, std::string* error);
bool demo_reader_next(demo_reader& reader, demo_record* out);
void demo_reader_rewind(demo_reader& reader);
void demo_write_header(const demo_header& header, std::vector<uint8_t>& out);
bool demo_write_record(double time, const uint8_t* data, size_t length, std::vector<uint8_t>& out);
