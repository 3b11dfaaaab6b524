// links: chunk wiring
// Recording on loopback against a scripted server: the demo holds what the server sent,
// in order, with times that never go back (a map chunk too large for one record split in
// two); a recording begun mid-game starts with a map stream and the game state that play
// back into the same map and players; a disk that fails keeps a whole-record prefix that
// reads, and a writer that falls behind stops the recording; each is said to the player.
#include <libdeflate.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "clock.h"
#include "config.h"
#include "demo.h"
#include "demo_recorder.h"
#include "disk_faults.h"
#include "network/script_server.h"

namespace {

// Registered during static initialization, before any test runs; googletest takes ownership of the
// environment, so it must not be deleted here. The variable exists so that the call happens.
const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

// A packet that cannot be written marks the test failed but does not stop it, so the caller still
// gets whatever bytes were produced.
template <class T>
Bytes message_of(const T& packet) {
    Bytes m;
    EXPECT_TRUE(packet_write(packet, m));
    return m;
}

// A map stream with its CRC, as a protocol-4 server announces it, then the game.
std::vector<Bytes> join_messages(uint8_t me, const Bytes& vxl, uint32_t crc = 0xC0FFEE01) {
    Bytes stream;
    EXPECT_TRUE(network_deflate_map(vxl.data(), vxl.size(), &stream));
    PacketMapStart start{};
    start.size = (uint32_t)stream.size();
    start.has_crc = true;
    start.crc = crc;
    strcpy(start.name, "field");
    std::vector<Bytes> out = {message_of(start)};
    // Each piece gets its own leading id byte, and the last one may be shorter: a 9000-byte stream
    // becomes chunks carrying 4000, 4000 and 1000 bytes.
    for (size_t at = 0; at < stream.size(); at += 4000)
        out.push_back(concat({PACKET_MAP_CHUNK}, Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 4000))));
    PacketStateData s{};
    s.player_id = me;
    strcpy(s.team_name[0], "Blue");
    strcpy(s.team_name[1], "Green");
    s.team_color[0][2] = 255;
    s.mode = GAMEMODE_CTF;
    s.ctf.score_limit = 10;
    // The order matters to callers: MapStart first, chunks next, then StateData and the player
    // last. The cache test picks its messages by these positions.
    out.push_back(message_of(s));
    PacketExistingPlayer bob{};
    bob.player_id = 3;
    bob.team = TEAM_2;
    bob.weapon = WEAPON_SMG;
    bob.tool = TOOL_GUN;
    // Comes back as players[3].score == 4 when a mid-game recording is played.
    bob.kills = 4;
    strcpy(bob.name, "bob");
    out.push_back(message_of(bob));
    return out;
}

// Builds the message by hand: packet id, player 3 (bob in join_messages), chat type, text and a
// closing zero byte. "one" gives 3 + 3 + 1 = 7 bytes.
Bytes chat(const char* text) { return concat(concat({PACKET_CHAT_MESSAGE, 3, CHAT_ALL}, Bytes(text, text + strlen(text))), {0}); }

std::vector<std::string> notices;
size_t heard = 0;

struct Recording : ::testing::Test {
    std::unique_ptr<ScriptServer> server;
    // Fill this before the client connects: the server's handler reads it at that moment, and
    // connect() waits until at least as many messages have been heard.
    std::vector<Bytes> script;  // sent at connect

    void SetUp() override {
        notices.clear();
        heard = 0;
        // These handlers capture nothing and reach the test only through the file-scope notices
        // and heard, which is why both are reset above for each test.
        event_subscribe(demo_recorder_notice, [](const char* text, int, float) { notices.push_back(text); });
        event_subscribe(network_message_received, [](const uint8_t*, size_t) { heard++; });
        // Recording is off unless a test turns it on before connecting or starts one itself with
        // demo_recorder_start().
        settings.record_demos = 0;
        std::error_code ignored;
        // Leftovers of an earlier test would break only_demo_file(), which expects exactly one
        // file. The error code keeps a failed removal from throwing.
        std::filesystem::remove_all("demos", ignored);
    }
    void TearDown() override {
        network_disconnect();
        demo_recorder_update();
        demo_recorder_finish();
        // Put back only after the recorder has been finished, so that writes still queued go
        // through the function the test chose rather than changing halfway.
        demo_recorder_write_hook = ::write;
        server.reset();
        settings.record_demos = 0;
    }
    // The argument is ignored; a test that cares about the protocol version installs its own
    // on_connect. A failed ASSERT in here returns from this helper only, not from the test that
    // called it.
    void connect(uint32_t /*version*/ = 3) {
        server = std::make_unique<ScriptServer>();
        ASSERT_TRUE(server->host);
        server->on_connect = [this](ScriptServer&, ENetPeer* peer, uint32_t) {
            for (const Bytes& m : script) ScriptServer::send(peer, m);
            return true;
        };
        server->start();
        ASSERT_TRUE(network_connect(server->address().c_str()));
        ASSERT_TRUE(pump_until([this] { return heard >= script.size(); }));
        // The map has to be in g_map before a test edits it, serialises it or starts a recording
        // from it.
        network_finish_map_build();
    }
    // Matches the text anywhere in any notice gathered so far, so it says nothing about order or
    // repetition; tests that need a count go through notices themselves.
    static bool noticed(const std::string& part) {
        for (const std::string& n : notices)
            if (n.find(part) != std::string::npos) return true;
        return false;
    }
    // Reads from the reader's present position to its end, so a freshly loaded reader gives the
    // whole demo once. Equal times are accepted, as several messages can share one; a time that
    // goes back, or a negative first one, fails.
    static std::vector<Bytes> records_of(demo_reader& r) {
        std::vector<Bytes> out;
        demo_record rec;
        double last = 0;
        while (demo_reader_next(r, &rec)) {
            EXPECT_GE(rec.time, last) << "record " << out.size();
            last = rec.time;
            out.emplace_back(rec.data, rec.data + rec.length);
        }
        return out;
    }
};

// The directory must exist, since this form of directory_iterator throws when it cannot open it. A
// wrong file count is a non-fatal failure: the caller gets the first path found, or an empty one.
std::string only_demo_file() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator("demos")) files.push_back(e.path().string());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? "" : files[0];
}

TEST_F(Recording, EveryGameIsRecordedAsTheServerSentIt) {
    script = join_messages(5, vxl_with_block(10, 20, 30, 0x123456));
    script.push_back(chat("hello"));
    // A chunk past the record limit (the client ignores it: no transfer is in progress).
    Bytes big(DEMO_MAX_RECORD_BYTES + 1000, 0x3C);
    big[0] = PACKET_MAP_CHUNK;
    script.push_back(big);
    script.push_back(chat("bye"));
    // The server changes the map: the recording goes on with the new stream.
    for (const Bytes& m : join_messages(6, vxl_with_block(11, 21, 31, 0x654321), 0x0BADF00D)) script.push_back(m);
    // Has to be set before connect(), so that the recording covers the connection from its first
    // message.
    settings.record_demos = 1;
    connect();
    ASSERT_TRUE(demo_recorder_state().recording);
    network_disconnect();
    EXPECT_FALSE(demo_recorder_state().recording);
    // The file is read back below, so the writer must be done with it first.
    demo_recorder_finish();
    EXPECT_TRUE(noticed("Recording demos/")) << (notices.empty() ? "" : notices[0]);
    EXPECT_TRUE(noticed("Left the server: demo saved as demos/"));

    demo_reader r;
    std::string error;
    ASSERT_TRUE(demo_reader_load(r, only_demo_file().c_str(), &error)) << error;
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.header.protocol, 3);
    // The second join names player 6, yet the header keeps the 5 of the first StateData.
    EXPECT_EQ(r.header.local_player, 5) << "known once StateData came";
    EXPECT_EQ(r.header.map_crc, 0xC0FFEE01u) << "the first PacketMapStart's, not the next map's";
    const std::vector<Bytes> got = records_of(r);
    // The large chunk is split into two chunks that append the same bytes.
    std::vector<Bytes> expected;
    for (const Bytes& m : script) {
        if (m != big) {
            expected.push_back(m);
            continue;
        }
        // The first piece keeps the original id byte and fills a record exactly. The remaining
        // 1000 bytes get a new id byte in front, so the two payloads joined are MAX - 1 + 1000
        // bytes, the same as in the big chunk.
        expected.push_back(Bytes(big.begin(), big.begin() + DEMO_MAX_RECORD_BYTES));
        expected.push_back(concat({PACKET_MAP_CHUNK}, Bytes(big.begin() + DEMO_MAX_RECORD_BYTES, big.end())));
    }
    // The server's queries and its other messages of the first second come too.
    std::vector<Bytes> game;
    for (const Bytes& m : got)
        if (m[0] != PACKET_HANDSHAKE_INIT && m[0] != PACKET_VERSION_REQUEST && m[0] != PACKET_EXT_INFO) game.push_back(m);
    // Fatal on purpose: the loop below indexes expected by the positions of game.
    ASSERT_EQ(game.size(), expected.size());
    for (size_t i = 0; i < game.size(); i++) EXPECT_EQ(game[i], expected[i]) << "record " << i;
}

// Played into an empty world (not connected: nothing is sent): the map it leaves.
Bytes play_into_empty_world(const std::vector<Bytes>& records) {
    player_init();
    // The recorded session leaves its map in g_map. Replacing it with an empty one means that a
    // match afterwards can come only from the records played.
    map_lock_write();
    map_free(&g_map);
    map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    map_unlock_write();
    for (const Bytes& m : records) network_dispatch(m.data(), m.size());
    // The streamed map must be finished before it is serialised, or the bytes compared would not
    // be those of the demo's map.
    network_finish_map_build();
    Bytes after;
    map_lock_read();
    map_write_buffer(&g_map, &after);
    map_unlock_read();
    return after;
}

// The server turns version 3 away and accepts 4, so the client connects twice within one
// network_connect(). The first attempt must leave neither a file nor a notice, which is why
// exactly one demo and one notice are expected.
TEST_F(Recording, AProtocolRefusedAtOnceLeavesNoFileAndNoWord) {
    script = {chat("welcome")};
    settings.record_demos = 1;
    server = std::make_unique<ScriptServer>();
    ASSERT_TRUE(server->host);
    server->on_connect = [this](ScriptServer&, ENetPeer* peer, uint32_t version) {
        if (version == 3) return false;  // "Wrong protocol"
        for (const Bytes& m : script) ScriptServer::send(peer, m);
        return true;
    };
    server->start();
    ASSERT_TRUE(network_connect(server->address().c_str()));
    ASSERT_TRUE(pump_until([] { return heard >= 1; }));
    EXPECT_EQ(network_protocol_version(), 4);
    network_disconnect();
    demo_recorder_finish();
    int said = 0;
    // rfind with position 0 tests for a prefix. "Recording stopped: " begins the same way, so a
    // count of one also rules out a stop notice beside the start notice.
    for (const std::string& n : notices) said += n.rfind("Recording ", 0) == 0;
    EXPECT_EQ(said, 1) << "one recording, of the connection that stood";
    demo_reader r;
    std::string error;
    ASSERT_TRUE(demo_reader_load(r, only_demo_file().c_str(), &error)) << error;
    EXPECT_EQ(r.header.protocol, 4);
    EXPECT_EQ(r.records, 1u);
}

TEST_F(Recording, ARecordingBegunMidGamePlaysBackIntoTheSameMapAndPlayers) {
    script = join_messages(5, vxl_with_block(100, 200, 40, 0xAA5500));
    connect();
    ASSERT_FALSE(demo_recorder_state().recording) << "record every game is off";
    // The game goes on: a block is set by the server before the recording starts.
    map_edit_block(7, 10, 9, 0x00FF00);
    // No map change comes between this call and the copy taken below, so `before` is the map the
    // recording started from, with the edit in it.
    ASSERT_TRUE(demo_recorder_start("demos/mid.demo"));
    Bytes before;
    map_lock_read();
    map_write_buffer(&g_map, &before);
    map_unlock_read();
    demo_recorder_stop();
    demo_recorder_finish();
    network_disconnect();

    demo_reader r;
    std::string error;
    ASSERT_TRUE(demo_reader_load(r, "demos/mid.demo", &error)) << error;
    EXPECT_EQ(r.header.local_player, 5);
    // The checksum covers the serialised map at the start of the recording, uncompressed, and not
    // the 0xC0FFEE01 that the join announced for the map before the edit.
    EXPECT_EQ(r.header.map_crc, (uint32_t)libdeflate_crc32(0, before.data(), before.size()));
    const std::vector<Bytes> got = records_of(r);
    // At least a MapStart, one chunk, the StateData and bob; the indexing below relies on it.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0][0], PACKET_MAP_START);
    EXPECT_EQ(got[1][0], PACKET_MAP_CHUNK);

    EXPECT_TRUE(play_into_empty_world(got) == before) << "the played map is the recorded one, the edit included";
    EXPECT_EQ(local_player.id, 5);
    EXPECT_STREQ(players[3].name, "bob");
    EXPECT_EQ(players[3].team, TEAM_2);
    EXPECT_EQ(players[3].weapon, WEAPON_SMG);
    EXPECT_EQ(players[3].score, 4u);
    EXPECT_STREQ(teams[1].name, "Green");
}

TEST_F(Recording, AMapLoadedFromTheCacheIsWrittenIntoTheDemo) {
    const Bytes vxl = vxl_with_block(30, 40, 50, 0x0055AA);
    std::vector<Bytes> join = join_messages(5, vxl);
    // The client has the map: a protocol-4 server sends no chunks after its MapCached.
    script = {join.front(), join[join.size() - 2], join.back()};
    char cache[32];
    // The cache file is found by the map's CRC, so this must be the value join_messages()
    // announces by default. The file holds the plain map, not the deflated stream, and must be
    // there before connect().
    network_cache_path(0xC0FFEE01, cache, sizeof cache);
    FILE* f = fopen(cache, "wb");
    ASSERT_TRUE(f);
    fwrite(vxl.data(), 1, vxl.size(), f);
    fclose(f);
    settings.record_demos = 1;
    connect();
    network_disconnect();
    demo_recorder_finish();
    // Removed before playback, so the map compared at the end has to come from the chunks in the
    // demo.
    remove(cache);

    demo_reader r;
    std::string error;
    ASSERT_TRUE(demo_reader_load(r, only_demo_file().c_str(), &error)) << error;
    const std::vector<Bytes> got = records_of(r);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], script[0]);
    EXPECT_EQ(got[1][0], PACKET_MAP_CHUNK) << "the stream made from the cache file follows MapStart";
    // Counted from the end, because the number of chunks made from the cache file is the
    // recorder's choice.
    EXPECT_EQ(got[got.size() - 2], script[1]);
    EXPECT_TRUE(play_into_empty_world(got) == vxl) << "plays where the cache file is missing";
}

// The disk takes `disk_room` bytes, then is full.
std::atomic<size_t> disk_room{0};
// Acts like write() on a disk running full: with 5 bytes of room and 20 to write it returns a
// short count of 5, and the next call returns -1 with ENOSPC. The recorder must cope with both.
ssize_t small_disk(int fd, const void* data, size_t length) {
    const size_t room = disk_room.load();
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    const size_t n = std::min(room, length);
    disk_room -= n;
    return ::write(fd, data, n);
}

TEST_F(Recording, AFullDiskKeepsTheWholeRecordsWrittenAndStopsWithAMessage) {
    script = {chat("one"), chat("two"), chat("three"), chat("four")};
    // Room for the header, two records and a few bytes of the third.
    disk_room = DEMO_HEADER_BYTES + 2 * DEMO_RECORD_HEADER_BYTES + script[0].size() + script[1].size() + 5;
    // Installed before connect(), since the recording begins there and even the header must count
    // against the room.
    demo_recorder_write_hook = small_disk;
    settings.record_demos = 1;
    connect();
    // The write error shows up some time after the messages arrive, so the loop polls. The
    // five-second limit turns a recording that never stops into a failed check instead of a hang.
    const double until = clock_seconds() + 5;
    while (demo_recorder_state().recording && clock_seconds() < until) {
        demo_recorder_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(demo_recorder_state().recording) << "the recording stopped by itself";
    EXPECT_TRUE(network_is_connected()) << "the game goes on";
    demo_recorder_finish();
    EXPECT_TRUE(noticed(": cannot write: No space left on device; the demo keeps its first 0:00"))
        << (notices.empty() ? "" : notices.back());

    demo_reader r;
    std::string error;
    const std::string path = only_demo_file();
    ASSERT_TRUE(demo_reader_load(r, path.c_str(), &error)) << error;
    EXPECT_FALSE(r.truncated) << "the cut-off record was taken off the end";
    EXPECT_EQ(std::filesystem::file_size(path), r.bytes.size());
    const std::vector<Bytes> got = records_of(r);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], script[0]);
    EXPECT_EQ(got[1], script[1]);
}

// The real disk this time: a file size limit and a read-only directory. The recording
// stops, says so once with the reason, the game goes on, and the demo recorded before
// stays as it was.
TEST_F(Recording, AFullOrReadOnlyDiskStopsTheRecordingOnceAndKeepsTheEarlierDemo) {
    script = {chat("one")};
    connect();
    ASSERT_TRUE(demo_recorder_start("demos/earlier.demo"));
    // Handed straight to the recorder, so the demo gets a record without the server having to send
    // anything more.
    demo_recorder_on_message(script[0].data(), script[0].size());
    demo_recorder_stop();
    demo_recorder_finish();
    const std::string earlier = only_demo_file();
    const auto earlier_bytes = std::filesystem::file_size(earlier);
    ASSERT_GT(earlier_bytes, (uintmax_t)DEMO_HEADER_BYTES);

    for (const DiskFault& fault : disk_faults()) {
        SCOPED_TRACE(fault.disk);
        // The count of stop notices below is for this fault alone.
        notices.clear();
        {
            // Lives to the end of this block, so the fault lasts through demo_recorder_finish(),
            // and the checks and the clean-up run after it is gone.
            auto failing = fault.make("demos");
            // Must succeed even when the directory cannot be written: the failure is expected
            // later, as a "Recording stopped" notice.
            ASSERT_TRUE(demo_recorder_start());
            const double until = clock_seconds() + 5;
            while (demo_recorder_state().recording && clock_seconds() < until) {
                // Messages keep coming because a file size limit is reached only once enough bytes
                // have been written.
                demo_recorder_on_message(script[0].data(), script[0].size());
                demo_recorder_update();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            demo_recorder_finish();
        }
        EXPECT_FALSE(demo_recorder_state().recording);
        EXPECT_TRUE(network_is_connected()) << "the game goes on";
        int said = 0;
        for (const std::string& n : notices)
            if (n.rfind("Recording stopped: ", 0) == 0) {
                said++;
                EXPECT_NE(n.find(fault.reason), std::string::npos) << n;
            }
        EXPECT_EQ(said, 1);
        EXPECT_EQ(std::filesystem::file_size(earlier), earlier_bytes);
        // What is left reads: the header and whole records, or no file at all.
        for (const auto& e : std::filesystem::directory_iterator("demos")) {
            if (e.path().string() == earlier) continue;
            demo_reader r;
            std::string error;
            EXPECT_TRUE(demo_reader_load(r, e.path().c_str(), &error)) << e.path() << ": " << error;
            EXPECT_FALSE(r.truncated);
            // Leaves just the earlier demo for the next fault to start from.
            std::filesystem::remove(e.path());
        }
    }
}

TEST_F(Recording, ADeviceThatRefusesEveryWriteStopsTheRecordingAtOnce) {
    script = {chat("hi")};
    connect();
    // On Linux /dev/full can be opened, but every write to it fails with ENOSPC, so this takes the
    // real write path without a hook.
    ASSERT_TRUE(demo_recorder_start("/dev/full"));
    const double until = clock_seconds() + 5;
    while (demo_recorder_state().recording && clock_seconds() < until) {
        demo_recorder_on_message(script[0].data(), script[0].size());
        demo_recorder_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(demo_recorder_state().recording);
    EXPECT_TRUE(noticed("Recording stopped: /dev/full: cannot write: No space left on device"))
        << (notices.empty() ? "" : notices.back());
}

// The disk hangs until the test lets it go.
std::mutex disk_gate;
// Set before waiting on the gate, which lets the test know that the writer is stuck inside a write
// and no longer taking records off the queue.
std::atomic<bool> disk_entered{false};
ssize_t hanging_disk(int fd, const void* data, size_t length) {
    disk_entered = true;
    std::lock_guard<std::mutex> wait(disk_gate);
    return ::write(fd, data, length);
}

TEST_F(Recording, AWriterFarBehindStopsTheRecordingRatherThanGrowWithoutEnd) {
    script = {chat("hi")};
    connect();
    demo_recorder_write_hook = hanging_disk;
    // Taken before the recording starts, so the very first write blocks. If an ASSERT below
    // returns early, this lock is released on the way out, before TearDown finishes the recorder.
    std::unique_lock<std::mutex> hang(disk_gate);
    ASSERT_TRUE(demo_recorder_start("demos/slow.demo"));
    Bytes chunk(DEMO_MAX_RECORD_BYTES, 0x11);
    chunk[0] = PACKET_MAP_CHUNK;
    // The writer hangs with the first record; the queue behind it stops at its bound.
    demo_recorder_on_message(chunk.data(), chunk.size());
    const double until = clock_seconds() + 5;
    while (!disk_entered && clock_seconds() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(disk_entered);
    // How many full chunks fit in the queue, each counted with its record header and rounded down.
    const size_t bound = DEMO_RECORDER_MAX_PENDING / (DEMO_MAX_RECORD_BYTES + DEMO_RECORD_HEADER_BYTES);
    size_t sent = 0;
    // The cap of four times the bound ends the loop if the recorder never gives up. With a bound
    // of 3, sends one to three are queued, the fourth stops the recording, and the increment
    // leaves sent at 4, which is bound + 1.
    for (; sent < 4 * bound && demo_recorder_state().recording; sent++) {
        demo_recorder_on_message(chunk.data(), chunk.size());
        demo_recorder_update();
    }
    EXPECT_FALSE(demo_recorder_state().recording);
    EXPECT_EQ(sent, bound + 1) << "the bound's worth waits, the next record stops the recording";
    EXPECT_TRUE(noticed("the disk is not keeping up")) << (notices.empty() ? "" : notices.back());
    // Must come before demo_recorder_finish(): with the gate still held the writer could not get
    // out of hanging_disk() to write what is queued.
    hang.unlock();
    demo_recorder_finish();
    demo_reader r;
    std::string error;
    ASSERT_TRUE(demo_reader_load(r, "demos/slow.demo", &error)) << error;
    EXPECT_FALSE(r.truncated);
    EXPECT_GE(r.records, 1u) << "what was queued before it fell behind is written";
}

// Calls no connect(), so the start must be refused with a notice and before a file is created.
TEST_F(Recording, NoRecordingWithoutAConnection) {
    EXPECT_FALSE(demo_recorder_start("demos/none.demo"));
    EXPECT_TRUE(noticed("Not connected"));
    EXPECT_FALSE(std::filesystem::exists("demos/none.demo"));
}

}  // namespace
