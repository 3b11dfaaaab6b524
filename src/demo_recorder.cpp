// The demo recorder: the main thread turns each received message into a record in the
// writer's queue; the writer thread opens the file, writes the header, the map streams
// the recording makes itself and the records, and reports the first failure.
#include "demo_recorder.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "colour.h"
#include "config.h"
#include "demo.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "network/packets.h"
#include "player.h"

event<const char*, int, float> demo_recorder_notice;
ssize_t (*demo_recorder_write_hook)(int fd, const void* data, size_t length) = ::write;

namespace {

constexpr float NOTICE_SECONDS = 5.0f;
constexpr char DEMO_DIR[] = "demos";

// A map stream the writer makes itself, ahead of the records that follow it in the queue:
// from a copy of the live map (a recording begun mid-game, with its own PacketMapStart)
// or from a cache file (the server sends no chunks for a map the client has cached).
struct map_insert {
    map_store map{};
    std::string vxl_path;
    bool with_map_start = false;
    uint32_t ms = 0;
    ~map_insert() { map_free(&map); }
};

struct segment {
    std::unique_ptr<map_insert> insert;  // written first
    std::vector<uint8_t> records;        // whole records
};

// One recording's writer. The main thread fills `segments` and may patch the header; the
// writer thread takes them. Everything below `m` is shared under it.
struct writer_job {
    std::string path;
    std::thread thread;
    bool failure_said = false;  // main thread: the player has been told of the failure
    std::mutex m;
    std::condition_variable cv;
    std::deque<segment> segments;
    size_t pending_bytes = 0;
    demo_header header{};
    bool header_dirty = false;
    bool stop = false;
    bool failed = false;
    bool done = false;
    std::string error;
    uint32_t kept_ms = 0;  // time of the last record in the file
    bool has_file = false; // the file exists with its whole header
};

struct Recorder {
    std::unique_ptr<writer_job> job;
    std::vector<std::unique_ptr<writer_job>> finishing;
    double start = 0;
    size_t records = 0;            // queued by this recording, its own map streams included
    demo_header header{};
    bool header_final = false;     // map CRC and local player known
    bool dropping_chunks = false;  // the map came from the cache and its stream was inserted
    bool state_seen = false;       // this connection's game is under way (a map has loaded)
    bool announce = false;         // "Recording ..." waits for the first message

    // At exit a writer may still be finishing its file: it ends before its record goes.
    ~Recorder() {
        if (job) {
            std::lock_guard<std::mutex> lock(job->m);
            job->stop = true;
            job->cv.notify_one();
        }
        if (job && job->thread.joinable()) job->thread.join();
        for (auto& j : finishing)
            if (j->thread.joinable()) j->thread.join();
    }
};
Recorder rec;

// The writer thread's side of one recording.
struct writer {
    writer_job& job;
    int fd = -1;
    size_t size = 0;  // bytes in the file

    void fail(const std::string& why) {
        log_error("demo %s: %s", job.path.c_str(), why.c_str());
        std::lock_guard<std::mutex> lock(job.m);
        if (!job.failed) job.error = why;
        job.failed = true;
    }

    // Writes as much as the disk takes; false (with *written) when it stopped short.
    bool write_all(const uint8_t* data, size_t length, size_t* written) {
        *written = 0;
        while (*written < length) {
            ssize_t n = demo_recorder_write_hook(fd, data + *written, length - *written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            *written += (size_t)n;
        }
        return true;
    }

    bool open_file(const demo_header& header) {
        const size_t slash = job.path.rfind('/');
        if (slash != std::string::npos && slash > 0 && !file_make_dir(job.path.substr(0, slash).c_str())) {
            fail("cannot create the directory " + job.path.substr(0, slash));
            return false;
        }
        fd = open(job.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail(std::string("cannot create the file: ") + strerror(errno));
            return false;
        }
        std::vector<uint8_t> bytes;
        demo_write_header(header, bytes);
        size_t written = 0;
        if (!write_all(bytes.data(), bytes.size(), &written)) {
            // A file cut inside its header plays nothing: it goes (a device stays).
            fail(std::string("cannot write: ") + strerror(errno));
            struct stat st{};
            const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            close(fd);
            fd = -1;
            if (regular) unlink(job.path.c_str());
            return false;
        }
        size = written;
        std::lock_guard<std::mutex> lock(job.m);
        job.has_file = true;
        return true;
    }

    // Whole records: a short write leaves the file at the last whole one; the file never
    // grows past what the reader loads.
    bool write_records(const std::vector<uint8_t>& records) {
        size_t take = records.size();
        const bool too_big = size + take > DEMO_MAX_FILE_BYTES;
        if (too_big) take = demo_whole_records(records.data(), DEMO_MAX_FILE_BYTES - size, nullptr, nullptr);
        size_t written = 0;
        const bool ok = write_all(records.data(), take, &written);
        const int err = errno;
        uint32_t kept_ms = 0;
        const size_t whole = demo_whole_records(records.data(), ok ? take : written, nullptr, &kept_ms);
        if (!ok && whole < written && ftruncate(fd, (off_t)(size + whole)) != 0)
            log_warn("demo %s: the cut-off record stays at its end (%s)", job.path.c_str(), strerror(errno));
        size += whole;
        if (whole > 0) {
            std::lock_guard<std::mutex> lock(job.m);
            job.kept_ms = kept_ms;
        }
        if (!ok) {
            fail(std::string("cannot write: ") + strerror(err));
            return false;
        }
        if (too_big) {
            fail("the demo reached the largest size a demo may have (" + std::to_string(DEMO_MAX_FILE_BYTES >> 20) +
                 " MiB)");
            return false;
        }
        return true;
    }

    // The VXL of the insert, compressed, as MapStart (when asked) and chunk records.
    bool write_map(map_insert& in, demo_header* header) {
        std::vector<uint8_t> vxl;
        if (!in.vxl_path.empty()) {
            size_t length = 0;
            char* bytes = file_try_load(in.vxl_path.c_str(), &length, NETWORK_MAX_MAP_BYTES);
            if (!bytes) {
                log_warn("demo %s: the cached map %s could not be read; the demo needs it in the cache to play",
                         job.path.c_str(), in.vxl_path.c_str());
                return true;
            }
            vxl.assign((uint8_t*)bytes, (uint8_t*)bytes + length);
            free(bytes);
        } else {
            map_write_buffer(&in.map, &vxl);
            map_free(&in.map);
        }
        std::vector<uint8_t> stream;
        if (!network_deflate_map(vxl.data(), vxl.size(), &stream)) {
            fail("cannot compress the map");
            return false;
        }
        std::vector<uint8_t> records, message;
        const double t = in.ms / 1000.0;
        if (in.with_map_start) {
            PacketMapStart start{};
            start.size = (uint32_t)stream.size();
            start.has_crc = true;
            start.crc = (uint32_t)libdeflate_crc32(0, vxl.data(), vxl.size());
            if (header) header->map_crc = start.crc;
            packet_write(start, message);
            demo_write_record(t, message.data(), message.size(), records);
        }
        for (size_t at = 0; at < stream.size(); at += DEMO_RECORDER_CHUNK_BYTES) {
            PacketMapChunk chunk{};
            chunk.data = std::span<const uint8_t>(stream).subspan(at, std::min(DEMO_RECORDER_CHUNK_BYTES, stream.size() - at));
            packet_write(chunk, message);
            demo_write_record(t, message.data(), message.size(), records);
        }
        if (fd < 0 && !open_file(*header)) return false;
        return write_records(records);
    }

    void patch_header(const demo_header& header) {
        std::vector<uint8_t> bytes;
        demo_write_header(header, bytes);
        if (pwrite(fd, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size())
            log_warn("demo %s: header not updated (%s)", job.path.c_str(), strerror(errno));
    }

    void run() {
        for (;;) {
            segment s;
            demo_header header;
            bool patch = false, last = false;
            {
                std::unique_lock<std::mutex> lock(job.m);
                job.cv.wait(lock, [&] { return !job.segments.empty() || job.header_dirty || job.stop; });
                if (!job.segments.empty()) {
                    s = std::move(job.segments.front());
                    job.segments.pop_front();
                    job.pending_bytes -= s.records.size();
                }
                header = job.header;
                patch = job.header_dirty;
                job.header_dirty = false;
                last = job.stop && job.segments.empty();
            }
            bool ok = true;
            if (s.insert) {
                // The map's CRC is known once its bytes are; the header waits for it.
                ok = write_map(*s.insert, &header);
                if (ok && s.insert->with_map_start) {
                    std::lock_guard<std::mutex> lock(job.m);
                    job.header.map_crc = header.map_crc;
                }
            }
            if (ok && fd < 0 && !s.records.empty()) ok = open_file(header);
            if (ok && fd >= 0 && patch) patch_header(header);
            if (ok && !s.records.empty()) ok = write_records(s.records);
            if (!ok || last) break;
        }
        if (fd >= 0 && close(fd) != 0) fail(std::string("cannot close: ") + strerror(errno));
        std::lock_guard<std::mutex> lock(job.m);
        job.done = true;
    }
};

// A file another recording still writes may not exist yet: its name is taken all the same.
bool path_taken(const std::string& path) {
    if (file_exists(path.c_str())) return true;
    for (const auto& j : rec.finishing)
        if (j->path == path) return true;
    return false;
}

std::string default_path() {
    const time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::string path = std::string(DEMO_DIR) + "/" + stamp + ".demo";
    // Two recordings in one second get their own files.
    for (int n = 2; path_taken(path); n++)
        path = std::string(DEMO_DIR) + "/" + stamp + "-" + std::to_string(n) + ".demo";
    return path;
}

void notice(int colour, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void notice(int colour, const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    log_info("%s", text);
    event_raise(demo_recorder_notice, (const char*)text, colour, NOTICE_SECONDS);
}

std::string minutes(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The queue's last segment, for records to join.
segment& tail(writer_job& j) {
    if (j.segments.empty()) j.segments.emplace_back();
    return j.segments.back();
}

// Under the job's lock: false when the writer has failed or the record cannot be taken.
bool append_record(writer_job& j, double t, const uint8_t* data, size_t length) {
    if (j.failed) return false;
    if (j.pending_bytes + DEMO_RECORD_HEADER_BYTES + length > DEMO_RECORDER_MAX_PENDING) {
        j.failed = true;
        j.error = "the disk is not keeping up (" + std::to_string(DEMO_RECORDER_MAX_PENDING >> 20) + " MiB waiting)";
        return false;
    }
    std::vector<uint8_t>& out = tail(j).records;
    const size_t before = out.size();
    if (!demo_write_record(t, data, length, out)) {
        j.failed = true;
        j.error = "the recording reached the longest time a demo may have";
        return false;
    }
    j.pending_bytes += out.size() - before;
    j.cv.notify_one();
    return true;
}

// False when the writer has failed or fallen too far behind (the next update stops).
bool queue_record(double t, const uint8_t* data, size_t length) {
    writer_job& j = *rec.job;
    {
        std::lock_guard<std::mutex> lock(j.m);
        if (!append_record(j, t, data, length)) return false;
    }
    rec.records++;
    if (rec.announce) {
        rec.announce = false;
        notice(COLOUR_TEXT_YELLOW, "Recording %s", j.path.c_str());
    }
    return true;
}

void queue_insert(std::unique_ptr<map_insert> insert) {
    writer_job& j = *rec.job;
    std::lock_guard<std::mutex> lock(j.m);
    j.segments.emplace_back();
    j.segments.back().insert = std::move(insert);
    rec.records++;
    j.cv.notify_one();
}

void patch_header() {
    writer_job& j = *rec.job;
    std::lock_guard<std::mutex> lock(j.m);
    j.header.local_player = rec.header.local_player;
    j.header.map_crc = rec.header.map_crc;
    j.header_dirty = true;
    j.cv.notify_one();
}

// Map chunks only append: a chunk too large for one record goes in as several.
void queue_split_chunk(double t, const uint8_t* payload, size_t length) {
    const size_t part = DEMO_MAX_RECORD_BYTES - 1;  // the id byte takes the rest
    std::vector<uint8_t> message;
    for (size_t at = 0; at < length; at += part) {
        const PacketMapChunk chunk{std::span<const uint8_t>(payload + at, std::min(part, length - at))};
        if (!packet_write(chunk, message) || !queue_record(t, message.data(), message.size())) return;
    }
}

template <class T>
void queue_packet(const T& packet) {
    std::vector<uint8_t> message;
    if (packet_write(packet, message)) queue_record(0, message.data(), message.size());
}

// What a server sends a newcomer, from the game as this client has it: the map stream,
// the game state, the players present with their places, and the local player.
void queue_snapshot() {
    auto insert = std::make_unique<map_insert>();
    insert->with_map_start = true;
    map_lock_read();
    map_copy(&g_map, &insert->map);
    map_unlock_read();
    queue_insert(std::move(insert));

    PacketStateData s{};
    s.player_id = local_player.id;
    for (int i = 0; i < 3; i++) s.fog_color[i] = (uint8_t)std::lround(std::clamp(local_player.fog_color[i], 0.0f, 1.0f) * 255);
    for (int t = 0; t < 2; t++) {
        memcpy(s.team_color[t], teams[t].color, 3);
        memcpy(s.team_name[t], teams[t].name, sizeof s.team_name[t]);
    }
    s.mode = gamestate.mode;
    s.ctf = gamestate.ctf;
    s.tc = gamestate.tc;
    queue_packet(s);

    static PacketWorldUpdate world;  // 7 KB: kept off the stack
    world = PacketWorldUpdate{};
    const uint8_t me = local_player.id;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (!p.connected) continue;
        if (i == me) {
            if (!local_player.in_game) continue;
            PacketCreatePlayer c{};
            c.player_id = me;
            c.weapon = p.weapon;
            c.team = p.team;
            c.pos = player_world_to_wire_pos(p.pos);
            memcpy(c.name, p.name, sizeof c.name);
            queue_packet(c);
        } else {
            PacketExistingPlayer e{};
            e.player_id = (uint8_t)i;
            e.team = p.team;
            e.weapon = p.weapon;
            e.tool = p.tool;
            e.kills = p.score;
            memcpy(e.color, p.block_color, 3);
            memcpy(e.name, p.name, sizeof e.name);
            queue_packet(e);
        }
        PacketPlayerProperties props{};
        props.player_id = (uint8_t)i;
        props.health = i == me ? local_player.health : PLAYER_START_HEALTH;
        props.blocks = i == me ? local_player.blocks : PLAYER_START_BLOCKS;
        props.grenades = i == me ? local_player.grenades : PLAYER_START_GRENADES;
        props.ammo_clip = (uint8_t)std::clamp(p.ammo_clip, 0, 255);
        props.ammo_reserve = (uint8_t)std::clamp(p.ammo_reserve, 0, 255);
        props.score = p.score;
        queue_packet(props);
        // Positions by slot: the short form needs every slot up to the last one present.
        world.count = (uint16_t)(i + 1);
    }
    for (int i = 0; i < world.count; i++) {
        world.entries[i].player_id = (uint8_t)i;
        if (!players[i].connected) continue;
        world.entries[i].pos = player_world_to_wire_pos(players[i].pos);
        world.entries[i].dir = player_world_to_wire_dir(players[i].orientation);
    }
    if (world.count) queue_packet(world);
}

void stop_with(int colour, const std::string& text) {
    writer_job& j = *rec.job;
    {
        std::lock_guard<std::mutex> lock(j.m);
        j.stop = true;
        j.cv.notify_one();
    }
    if (!text.empty()) notice(colour, "%s", text.c_str());
    rec.finishing.push_back(std::move(rec.job));
}

// A failed writer's notice: what went wrong and how much of the game the file keeps.
std::string failure_text(writer_job& j) {
    std::lock_guard<std::mutex> lock(j.m);
    const std::string kept = j.has_file ? "the demo keeps its first " + minutes(j.kept_ms / 1000.0) : "nothing was recorded";
    return "Recording stopped: " + j.path + ": " + j.error + "; " + kept;
}

bool failed(writer_job& j) {
    std::lock_guard<std::mutex> lock(j.m);
    return j.failed;
}

// A stopped recording's writer is done: joined, and a failure of its last writes said.
void retire(writer_job& j) {
    if (j.thread.joinable()) j.thread.join();
    if (failed(j) && !j.failure_said) notice(COLOUR_TEXT_RED, "%s", failure_text(j).c_str());
}

void stop_with_failure() {
    rec.job->failure_said = true;
    stop_with(COLOUR_TEXT_RED, failure_text(*rec.job));
}

}  // namespace

namespace {
bool start(const char* path, bool automatic) {
    if (rec.job) return false;
    if (!network_is_connected()) {
        notice(COLOUR_TEXT_RED, "Not connected: there is nothing to record");
        return false;
    }
    if (map_transfer_status.loading || map_transfer_status.building) {
        notice(COLOUR_TEXT_RED, "A recording can start once the map has loaded");
        return false;
    }
    auto job = std::make_unique<writer_job>();
    job->path = path ? path : default_path();
    rec.header = demo_header{DEMO_VERSION, (uint8_t)network_protocol_version(), 255, 0, (int64_t)time(nullptr)};
    rec.header_final = rec.state_seen;
    rec.dropping_chunks = false;
    if (rec.state_seen) rec.header.local_player = local_player.id;
    job->header = rec.header;
    rec.start = clock_seconds();
    rec.records = 0;
    writer_job* raw = job.get();
    rec.job = std::move(job);
    if (rec.state_seen) queue_snapshot();
    raw->thread = std::thread([raw] { writer{*raw}.run(); });
    // A recording of every game says so once the server has sent something: a connection
    // refused at once (protocol 3, then 4) leaves neither a file nor a word.
    rec.announce = automatic;
    if (!automatic) notice(COLOUR_TEXT_YELLOW, "Recording %s", raw->path.c_str());
    return true;
}

}  // namespace

bool demo_recorder_start(const char* path) { return start(path, false); }

void demo_recorder_stop(const char* why) {
    if (!rec.job) return;
    const std::string path = rec.job->path;
    const double seconds = clock_seconds() - rec.start;
    if (failed(*rec.job)) {
        stop_with_failure();
        return;
    }
    // A connection refused at once brought nothing: no file was made, nothing is said.
    if (rec.records == 0) {
        stop_with(0, "");
        return;
    }
    stop_with(COLOUR_TEXT_YELLOW, (why ? std::string(why) + ": demo" : std::string("Demo")) + " saved as " + path +
                                      " (" + minutes(seconds) + ")");
}

void demo_recorder_toggle() {
    if (rec.job)
        demo_recorder_stop();
    else
        demo_recorder_start();
}

demo_recorder_status demo_recorder_state() {
    if (!rec.job) return {false, 0, ""};
    return {true, clock_seconds() - rec.start, rec.job->path.c_str()};
}

void demo_recorder_update() {
    if (rec.job && failed(*rec.job)) stop_with_failure();
    for (auto it = rec.finishing.begin(); it != rec.finishing.end();) {
        writer_job& j = **it;
        bool done;
        {
            std::lock_guard<std::mutex> lock(j.m);
            done = j.done;
        }
        if (!done) {
            ++it;
            continue;
        }
        retire(j);
        it = rec.finishing.erase(it);
    }
}

void demo_recorder_finish() {
    for (auto& j : rec.finishing) retire(*j);
    rec.finishing.clear();
}

void demo_recorder_on_message(const uint8_t* data, size_t length) {
    if (length == 0) return;
    const uint8_t id = data[0];
    if (id == PACKET_MAP_START) rec.state_seen = false;
    if (id == PACKET_STATE_DATA) rec.state_seen = true;
    if (!rec.job) return;
    const double t = clock_seconds() - rec.start;
    const std::span<const uint8_t> payload(data + 1, length - 1);
    if (id == PACKET_MAP_START) {
        rec.dropping_chunks = false;
        PacketMapStart p;
        if (packet_read(payload, &p) && p.has_crc) {
            if (!rec.header_final) {
                rec.header.map_crc = p.crc;
                patch_header();
            }
            // The client loads a cached map and the server sends no stream: the demo gets
            // the stream from the cache file, so it plays where that file is missing.
            char cache[32];
            network_cache_path(p.crc, cache, sizeof cache);
            if (file_exists(cache)) {
                if (!queue_record(t, data, length)) return;
                auto insert = std::make_unique<map_insert>();
                insert->vxl_path = cache;
                insert->ms = (uint32_t)std::llround(t * 1000);
                queue_insert(std::move(insert));
                rec.dropping_chunks = true;
                return;
            }
        }
    } else if (id == PACKET_MAP_CHUNK) {
        if (rec.dropping_chunks) return;
        if (length > DEMO_MAX_RECORD_BYTES) {
            queue_split_chunk(t, data + 1, length - 1);
            return;
        }
    } else if (id == PACKET_STATE_DATA) {
        rec.dropping_chunks = false;
        PacketStateData state;
        if (!rec.header_final && packet_read(payload, &state)) {
            rec.header.local_player = state.player_id;
            rec.header_final = true;
            patch_header();
        }
    }
    if (length > DEMO_MAX_RECORD_BYTES) {
        log_warn("demo: a %s message of %zu bytes is too large for a record and is left out", packet_name(id), length);
        return;
    }
    queue_record(t, data, length);
}

void demo_recorder_on_connected(int) {
    rec.state_seen = false;
    if (settings.record_demos && !rec.job) start(nullptr, true);
}

void demo_recorder_on_disconnected(const char* reason) {
    rec.state_seen = false;
    demo_recorder_stop(reason);
}
