// Demo files for the playback tests, the fuzzer's seeds and the replay benchmark: a header,
// then records of server messages written with the packet writers, a map as its stream.
#pragma once
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "demo_playback/demo_playback.h"
#include "network/packets.h"

struct DemoBuilder {
    std::vector<uint8_t> bytes;

    explicit DemoBuilder(uint8_t local_player = 255, uint16_t version = DEMO_VERSION) {
        demo_write_header({version, 3, local_player, 0, 1766300000}, bytes);
    }
    void add(double time, const std::vector<uint8_t>& message) { demo_write_record(time, message.data(), message.size(), bytes); }
    template <class T>
    void add_packet(double time, const T& packet) {
        std::vector<uint8_t> m;
        if (packet_write(packet, m)) add(time, m);
    }
    // MapStart, the VXL's zlib stream in chunks, then StateData naming `local_id`.
    void add_map(double time, const std::vector<uint8_t>& vxl, uint8_t local_id) {
        add_packet(time, PacketMapStart{.size = 0, .has_crc = false, .crc = 0, .name = {}});
        libdeflate_compressor* c = libdeflate_alloc_compressor(1);
        std::vector<uint8_t> stream(libdeflate_zlib_compress_bound(c, vxl.size()));
        stream.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), stream.data(), stream.size()));
        libdeflate_free_compressor(c);
        for (size_t at = 0; at < stream.size(); at += 8192) {
            std::vector<uint8_t> chunk = {PACKET_MAP_CHUNK};
            chunk.insert(chunk.end(), stream.begin() + at, stream.begin() + std::min(stream.size(), at + 8192));
            add(time, chunk);
        }
        PacketStateData s{};
        s.player_id = local_id;
        strcpy(s.team_name[0], "Blue");
        strcpy(s.team_name[1], "Green");
        s.team_color[0][2] = 255;
        s.team_color[1][1] = 255;
        s.mode = GAMEMODE_CTF;
        s.ctf.score_limit = 10;
        add_packet(time, s);
    }
    void add_player(double time, uint8_t id, uint8_t team, const char* name, Vec3 wire_pos = {256, 256, 50}) {
        PacketCreatePlayer p{};
        p.player_id = id;
        p.team = team;
        p.weapon = WEAPON_RIFLE;
        p.pos = wire_pos;
        strcpy(p.name, name);
        add_packet(time, p);
    }
};
