// links: chunk wiring
// Map transfers from scripted servers: a stream the way protocol-3 servers send it, the
// cache of protocol 4 (hit, miss, unreadable file), corrupt and oversize streams, and
// StateData or chunks arriving with no transfer in progress.
#include <libdeflate.h>

#include <cstring>

#include "file.h"
#include "script_server.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);


Bytes zlib(const Bytes& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

uint32_t color_at(int x, int y, int z) {
    map_lock_read();
    uint32_t c = map_get_color(&g_map, x, y, z) & 0xFFFFFF;
    map_unlock_read();
    return c;
}

// StateData as measured from servers: 103 bytes, longer than the CTF layout.
Bytes state_data(uint8_t id) {
    Bytes s = concat(bytes_of({15, id, 0xFF, 0xE8, 0x80, 0xFF, 0, 0, 0, 0xFF, 0}), Bytes(20, 'T'));
    s.push_back(0);
    s.insert(s.end(), 52, 0);
    s.insert(s.end(), 103 - (s.size() - 1), 0x55);
    return s;
}

Bytes map_start_short(uint32_t announced) { return concat(bytes_of({18}), u32le(announced)); }
Bytes map_start_crc(uint32_t size, uint32_t crc) {
    return concat(concat(concat(bytes_of({18}), u32le(size)), u32le(crc)), bytes_of({'t', 'e', 's', 't', 0}));
}

void send_stream(ENetPeer* p, const Bytes& stream, size_t chunk = 8192) {
    for (size_t at = 0; at < stream.size(); at += chunk) {
        size_t n = std::min(chunk, stream.size() - at);
        ScriptServer::send(p, concat(bytes_of({19}), Bytes(stream.begin() + at, stream.begin() + at + n)));
    }
}

std::string cache_name(uint32_t crc) {
    char name[32];
    snprintf(name, sizeof name, "cache/%02X%02X%02X%02X.vxl", crc & 255, crc >> 8 & 255, crc >> 16 & 255, crc >> 24);
    return name;
}

struct MapTransfer : ::testing::Test {
    void TearDown() override {
        network_disconnect();
        network_finish_map_build();
    }
    // Connects to the server and serves until `done`; the server's script does the rest.
    void join(ScriptServer& s, const std::function<bool()>& done) {
        s.start();
        ASSERT_TRUE(network_connect(s.address().c_str()));
        ASSERT_TRUE(pump_until(done, 20.0));
    }
    int loaded() const { return map_transfer_status.maps_loaded; }
    int rejected() const { return map_transfer_status.maps_rejected; }
};

// What protocol-3 servers do: an announced size that does not match, the handshake,
// version and extension queries interleaved with the chunks, a long StateData.
TEST_F(MapTransfer, StreamEndsAtStateDataWhateverTheAnnouncedSize) {
    const Bytes vxl = vxl_with_block(100, 200, 30, 0x123456);
    const Bytes stream = zlib(vxl, 0);  // stored blocks: longer than 1 MiB
    ASSERT_GT(stream.size(), 1u << 20);
    ScriptServer s;
    s.on_connect = [&](ScriptServer&, ENetPeer* p, uint32_t) {
        ScriptServer::send(p, map_start_short(1572864));
        ScriptServer::send(p, bytes_of({31, 9, 8, 7, 6}));
        send_stream(p, Bytes(stream.begin(), stream.begin() + 4096));
        ScriptServer::send(p, bytes_of({33}));
        ScriptServer::send(p, bytes_of({60, 2, 0x00, 1, 0xC0, 1}));
        send_stream(p, Bytes(stream.begin() + 4096, stream.end()), (1u << 20) + 4096);  // chunks above 1 MiB
        ScriptServer::send(p, state_data(3));
        return true;
    };
    int before = loaded();
    // The echo was sent long before the map is built, but reaches the server on its own time.
    join(s, [&] { return loaded() == before + 1 && s.count_with_id(32) > 0; });
    EXPECT_EQ(color_at(100, 200, 30), 0x123456u);
    EXPECT_EQ(map_transfer_status.total, 1572864);
    EXPECT_EQ(map_transfer_status.received, (int)stream.size());
    EXPECT_EQ(map_transfer_status.last_map_bytes, vxl.size());
    EXPECT_FALSE(map_transfer_status.loading);
    EXPECT_EQ(local_player.id, 3);
    EXPECT_STREQ(teams[0].name, "TTTTTTTTTT");
    // Colours come blue, green, red on the wire.
    EXPECT_FLOAT_EQ(local_player.fog_color[0], 0x80 / 255.0f);
    EXPECT_FLOAT_EQ(local_player.fog_color[2], 1.0f);
    EXPECT_EQ(Bytes(teams[0].color, teams[0].color + 3), bytes_of({0, 0, 255}));
    EXPECT_EQ(Bytes(teams[1].color, teams[1].color + 3), bytes_of({0, 255, 0}));
    EXPECT_EQ(gamestate.mode, GAMEMODE_CTF);
    EXPECT_EQ(s.count_with_id(31), 0);  // no CRC, so no cache answer
    EXPECT_EQ(s.first_with_id(32), bytes_of({32, 9, 8, 7, 6}));
    EXPECT_TRUE(network_is_connected());
}

// Protocol 4: the CRC names a cache file. The client answers, and the server streams
// only when it must.
// Blocks the server edits right after the map are not lost to the map still being built:
// they land on the new map, where the server has them.
TEST_F(MapTransfer, BlocksEditedWhileTheMapIsBuiltLandOnIt) {
    const Bytes stream = zlib(vxl_with_block(100, 200, 30, 0x123456), 1);
    ScriptServer s;
    s.on_connect = [&](ScriptServer&, ENetPeer* p, uint32_t) {
        ScriptServer::send(p, map_start_short((uint32_t)stream.size()));
        send_stream(p, stream);
        ScriptServer::send(p, state_data(3));
        // Built on the ground, and the block of the first map taken away again.
        ScriptServer::send(p, concat(concat(concat(bytes_of({13, 3, 0}), u32le(10)), u32le(20)), u32le(62)));
        ScriptServer::send(p, concat(concat(concat(bytes_of({13, 3, 1}), u32le(100)), u32le(200)), u32le(30)));
        return true;
    };
    const int before = loaded();
    join(s, [&] { return loaded() == before + 1; });
    pump_until([] { return false; }, 0.1);
    map_lock_read();
    EXPECT_TRUE(map_is_solid(&g_map, 10, 20, 62));
    EXPECT_FALSE(map_is_solid(&g_map, 100, 200, 30));
    map_unlock_read();
}

TEST_F(MapTransfer, CacheHitMissAndUnreadableFile) {
    const Bytes cached = vxl_with_block(10, 20, 40, 0x00AA00);
    const Bytes streamed = vxl_with_block(11, 21, 41, 0x0000BB);
    const uint32_t crc = 0x89ABCDEF;
    struct Case {
        const char* what;
        int file;  // 0 none, 1 the whole map, 2 a map cut short, 3 an empty file
        uint8_t answer;
        uint32_t expect_color_at_cached, expect_color_at_streamed;
    };
    const Case cases[] = {
        {"hit", 1, 1, 0x00AA00, 0},
        {"miss", 0, 0, 0, 0x0000BB},
        {"cut file", 2, 0, 0, 0x0000BB},
        {"empty file", 3, 0, 0, 0x0000BB},
    };
    for (const Case& c : cases) {
        remove(cache_name(crc).c_str());
        if (c.file) {
            size_t n = c.file == 1 ? cached.size() : c.file == 2 ? cached.size() / 2 : 0;
            ASSERT_TRUE(file_write_atomic(cache_name(crc).c_str(), cached.data(), n));
        }
        const Bytes stream = zlib(streamed, 6);
        ScriptServer s;
        s.on_connect = [&](ScriptServer&, ENetPeer* p, uint32_t v) {
            if (v != 4) return false;
            ScriptServer::send(p, map_start_crc((uint32_t)stream.size(), crc));
            return true;
        };
        // The stream comes whatever the answer: after a hit it is kept but never inflated.
        s.on_receive = [&](ScriptServer&, ENetPeer* p, const Bytes& b) {
            if (b.size() != 2 || b[0] != 31) return;
            send_stream(p, stream);
            ScriptServer::send(p, state_data(1));
            ScriptServer::send(p, bytes_of({33}));  // a marker: the transfer is through
        };
        int before = loaded();
        join(s, [&] { return s.count_with_id(34) > 0; });
        network_finish_map_build();
        network_update();
        EXPECT_EQ(loaded(), before + 1) << c.what;
        EXPECT_EQ(map_transfer_status.received, (int)stream.size()) << c.what;
        EXPECT_EQ(s.first_with_id(31), bytes_of({31, c.answer})) << c.what;
        EXPECT_EQ(s.count_with_id(31), 1) << c.what;
        EXPECT_EQ(map_transfer_status.from_cache, c.answer == 1) << c.what;
        EXPECT_EQ(color_at(10, 20, 40), c.expect_color_at_cached) << c.what;
        EXPECT_EQ(color_at(11, 21, 41), c.expect_color_at_streamed) << c.what;
        network_disconnect();
    }
    remove(cache_name(crc).c_str());
}

// A corrupt or oversize map leaves the previous one and the connection in place;
// StateData and chunks outside a transfer finish nothing.
TEST_F(MapTransfer, BadMapsKeepThePreviousMap) {
    const Bytes good = zlib(vxl_with_block(5, 6, 7, 0xABCDEF), 6);
    Bytes garbage = good;
    garbage[garbage.size() / 2] ^= 0xFF;
    garbage.resize(garbage.size() - 3);
    const Bytes bomb = zlib(Bytes(NETWORK_MAX_MAP_BYTES + 1, 0), 1);
    const Bytes not_zlib(5000, 0x42);
    const Bytes nothing = zlib(Bytes{}, 6);  // inflates to no map at all
    struct Step {
        Bytes stream;
        bool with_start;
    };
    const std::vector<Step> steps = {
        {good, true}, {garbage, true}, {bomb, true}, {not_zlib, true}, {nothing, true}, {good, false},
    };
    std::atomic<size_t> next{0};
    ScriptServer s;
    s.on_receive = [&](ScriptServer&, ENetPeer* p, const Bytes& b) {
        if (b.size() < 4 || b[0] != 17) return;  // "go" from the client
        const Step& st = steps[next++];
        if (st.with_start) ScriptServer::send(p, map_start_short((uint32_t)st.stream.size()));
        send_stream(p, st.stream, 100000);
        ScriptServer::send(p, state_data(2));
        ScriptServer::send(p, bytes_of({33}));  // a marker: the step is through
    };
    s.start();
    ASSERT_TRUE(network_connect(s.address().c_str()));
    for (size_t i = 0; i < steps.size(); i++) {
        int loaded_before = loaded(), rejected_before = rejected(), replies = s.count_with_id(34);
        player_say(CHAT_ALL, "go");
        ASSERT_TRUE(pump_until([&] { return s.count_with_id(34) > replies; }, 20.0)) << i;
        network_finish_map_build();
        network_update();
        EXPECT_EQ(color_at(5, 6, 7), 0xABCDEFu) << i;
        EXPECT_EQ(loaded(), loaded_before + (i == 0)) << i;
        EXPECT_EQ(rejected(), rejected_before + (i >= 1 && i <= 4)) << i;
        EXPECT_TRUE(network_is_connected()) << i;
    }
}

// A server that leaves half way through its map takes the transfer with it: the loading
// screen goes, and what arrives next (here the rest of that very stream) starts nothing.
TEST_F(MapTransfer, TransferCutByADisconnectEndsWithIt) {
    const Bytes stream = zlib(vxl_with_block(7, 8, 9, 0x0F0E0D), 6);
    const size_t half = stream.size() / 2;
    ScriptServer s;
    s.on_connect = [&](ScriptServer&, ENetPeer* p, uint32_t) {
        ScriptServer::send(p, map_start_short((uint32_t)stream.size()));
        send_stream(p, Bytes(stream.begin(), stream.begin() + half));
        return true;
    };
    s.on_receive = [&](ScriptServer&, ENetPeer* p, const Bytes& b) {
        if (b.size() > 1 && b[0] == 17) enet_peer_disconnect_later(p, 5);
    };
    s.start();
    ASSERT_TRUE(network_connect(s.address().c_str()));
    ASSERT_TRUE(pump_until([&] { return map_transfer_status.received == (int)half; }));
    ASSERT_TRUE(map_transfer_status.loading);
    player_say(CHAT_ALL, "bye");
    ASSERT_TRUE(pump_until([] { return !network_is_connected(); }));
    EXPECT_FALSE(map_transfer_status.loading);

    const int loaded_before = loaded(), rejected_before = rejected();
    network_dispatch(concat(bytes_of({19}), Bytes(stream.begin() + half, stream.end())).data(), stream.size() - half + 1);
    const Bytes end = state_data(2);
    network_dispatch(end.data(), end.size());
    network_finish_map_build();
    network_update();
    EXPECT_EQ(loaded(), loaded_before);
    EXPECT_EQ(rejected(), rejected_before);
    EXPECT_NE(color_at(7, 8, 9), 0x0F0E0Du);
}

// More compressed bytes than the largest map can need: they stop being stored, and the
// transfer ends refused without inflating anything.
TEST_F(MapTransfer, StreamPastTheLargestMapIsRefusedUnstored) {
    const uint32_t before_color = color_at(0, 0, MAP_DEPTH - 1);
    const int loaded_before = loaded(), rejected_before = rejected();
    const Bytes start = map_start_short(1000);
    network_dispatch(start.data(), start.size());
    const Bytes chunk = concat(bytes_of({19}), Bytes(16u << 20, 0x78));
    for (size_t sent = 0; sent <= NETWORK_MAX_MAP_BYTES + (1u << 20); sent += chunk.size() - 1)
        network_dispatch(chunk.data(), chunk.size());
    EXPECT_LE((size_t)map_transfer_status.received, NETWORK_MAX_MAP_BYTES + (1u << 20));
    const Bytes end = state_data(4);
    network_dispatch(end.data(), end.size());
    network_finish_map_build();
    EXPECT_EQ(rejected(), rejected_before + 1);
    EXPECT_EQ(loaded(), loaded_before);
    EXPECT_FALSE(map_transfer_status.loading);
    EXPECT_EQ(color_at(0, 0, MAP_DEPTH - 1), before_color);
}

TEST(MapInflate, GrowsToTheMapAndNoFurther) {
    const Bytes vxl = vxl_with_block(1, 2, 3, 0x010203);
    const Bytes stream = zlib(vxl, 6);
    Bytes out;
    ASSERT_TRUE(network_inflate_map(stream.data(), stream.size(), &out));
    EXPECT_EQ(out, vxl);
    EXPECT_FALSE(network_inflate_map(stream.data(), stream.size(), &out, vxl.size() - 1));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(network_inflate_map(stream.data(), stream.size(), &out, vxl.size()));
    EXPECT_FALSE(network_inflate_map(stream.data(), 10, &out));
    EXPECT_FALSE(network_inflate_map(nullptr, 0, &out));
}

}  // namespace
