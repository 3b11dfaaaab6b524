// For the rounds through a bad link: the program started as main starts it, in a private
// run directory; the development server with bots behind the fault-injecting relay; the
// program's own frames with a watch on how far other players' models move between two of
// them; and the comparison of what the client has with what the server saved when asked
// (SIGUSR1: the server saves, then says "Map saved", and the client saves its map with
// the map-save verb the moment that line arrives).
#pragma once
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/devserver/devserver_process.h"
#include "clock.h"
#include "collapse.h"
#include "config.h"
#include "devserver_peer.h"
#include "faultlink.h"
#include "file.h"
#include "flat_field.h"
#include "frame.h"
#include "hud/hud.h"
#include "log.h"
#include "map.h"
#include "network/network.h"
#include "physics.h"
#include "ping.h"
#include "player.h"
#include "player_model.h"
#include "window.h"
#include "wiring.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// The link of the rounds: 10 % lost each way, 120 ms +- 40 ms, 1 % duplicated, 1 % reordered.
inline FaultSettings bad_link() {
    return {.loss = 0.10, .delay = 0.120, .jitter = 0.040, .duplicate = 0.01, .reorder = 0.01};
}

// What the client had when the server's "Map saved" arrived.
struct ClientSnapshot {
    bool taken = false;
    std::string map_path;  // its map saved by the map-save verb
    int ctf_score[2] = {};
    struct Slot {
        bool connected, alive;
        uint8_t team;
        uint32_t score;
        std::string name;
    } slots[PLAYERS_MAX];
};
inline ClientSnapshot snapshot;

inline void take_snapshot(uint8_t, uint8_t type, const char* text) {
    if (type != CHAT_SYSTEM || strcmp(text, "Map saved") != 0) return;
    // Blocks that lost their hold are still being found off the main thread: the server
    // dropped them when the block went.
    for (int i = 0; i < 2000 && !collapse_idle(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    network_finish_map_build();
    char path[64];
    if (!map_save_timestamped(path, sizeof path)) return;
    snapshot.map_path = path;
    for (int t = 0; t < 2; t++) snapshot.ctf_score[t] = gamestate.ctf.score[t];
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        snapshot.slots[i] = {p.connected != 0, p.alive != 0, p.team, p.score, p.name};
    }
    snapshot.taken = true;
}

inline double last_message_time = 0, longest_message_gap = 0;
inline void note_message(const uint8_t*, size_t) {
    const double now = clock_seconds();
    if (last_message_time > 0) longest_message_gap = std::max(longest_message_gap, now - last_message_time);
    last_message_time = now;
}
// A spawn shows from the players pass after it, which comes in the next frame (the pass
// draws before the network is read): two frames see it.
inline int spawn_frames[PLAYERS_MAX];
inline void note_spawn(uint8_t id, uint8_t, uint8_t, Vec3) { spawn_frames[id] = 2; }

// The program's start-up (window, wiring), once, in a fresh run directory holding links
// to the build's assets: what the session writes (screenshots, maps, demos) is its own.
inline std::string program_dir;
inline bool program_started = false;
inline bool start_program() {
    static bool tried = false;
    if (tried) return program_started;
    tried = true;
    const char* run = getenv("CW_RUN_DIR");
    char dir[] = "/tmp/cw_bad_link_XXXXXX";
    if (!run || !mkdtemp(dir)) return false;
    if (DIR* d = opendir(run)) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == ".." || n == "client" || n == "config.ini" || n == "logs" || n == "cache" ||
                n == "screenshots" || n == "vxl" || n == "demos")
                continue;
            if (symlink((std::string(run) + "/" + n).c_str(), (std::string(dir) + "/" + n).c_str()) != 0) return false;
        }
        closedir(d);
    }
    if (chdir(dir) != 0) return false;
    program_dir = dir;
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(program_dir, ignored);
    });
    for (const char* sub : {"logs", "cache", "screenshots", "vxl"}) file_make_dir(sub);
    if (!getenv("CW_TEST_LOG")) log_set_level(LOG_WARN);  // a round of bots is a long log
    config_defaults();
    // A frame cap, as a player's machine would have: the frames are what is watched.
    config_reload_text("[client]\nxres = 320\nyres = 240\nwindowed = 1\nvsync = 60\n");
    if (!window_open("bad link test")) return false;
    settings.lan_search = LAN_SEARCH_THIS_MACHINE;  // the browser's LAN search stays on this machine
    wiring_start();
    event_subscribe(network_chat, take_snapshot);
    event_subscribe(player_spawned, note_spawn);
    event_subscribe(network_message_received, note_message);
    atexit(ping_stop);
    program_started = true;
    return true;
}

#define START_PROGRAM_OR_SKIP()                                                           \
    do {                                                                                  \
        if (!start_program()) {                                                           \
            if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under tools/with-xvfb.sh)"; \
            FAIL() << "the program did not start (CW_RUN_DIR with the assets?)";          \
        }                                                                                 \
    } while (0)

// A sprint covers about 10.4 blocks a second and a fall reaches 32: with the catch-up of
// a correction on top, no model moves further between two frames (a frame may run one
// physics tick more than its own time). Only after the connection stood still so long that
// a player could have run past the snap distance (the HUD said so all along) may a model
// be placed anew, within the two seconds after.
struct JumpWatch {
    Vec3 last[PLAYERS_MAX];
    bool had[PLAYERS_MAX] = {};
    float last_time = 0;
    int frames = 0, jumps = 0, stalled_frames = 0;
    float fastest = 0;  // blocks a second across, of any model between two frames
    double longest_stall = 0;  // the connection standing still, as the HUD counts it
    float resync_until = -1;   // game clock until which a model may be placed anew
    int resyncs = 0;
    std::string first_jumps;

    void frame() {
        const float now = clock_now(), dt = now - last_time;
        last_time = now;
        frames++;
        longest_stall = std::max(longest_stall, network_seconds_stalled());
        stalled_frames += network_seconds_stalled() >= 1.0;
        if (network_seconds_stalled() * 10.4 > PLAYER_SHOWN_SNAP) resync_until = now + 2;
        const float slack = dt + 2 * PHYSICS_TICK;
        const float across_most = (10.5f + PLAYER_SHOWN_CATCH_UP) * slack + 0.02f;
        const float up_most = (32.5f + PLAYER_SHOWN_CATCH_UP_VERTICAL) * slack + 0.02f;
        for (int i = 0; i < PLAYERS_MAX; i++) {
            Vec3 e;
            const bool has = player_model_shown_eye(i, &e);
            // A spawn (also everybody's at the start of a new round) is a move of its own.
            if (spawn_frames[i] > 0) {
                spawn_frames[i]--;
                had[i] = false;
            }
            if (has && had[i] && dt > 0) {
                const float across = std::hypot(e.x - last[i].x, e.z - last[i].z), up = std::fabs(e.y - last[i].y);
                fastest = std::max(fastest, across / dt);
                if ((across > across_most || up > up_most) && now < resync_until) {
                    resyncs++;
                } else if (across > across_most || up > up_most) {
                    if (++jumps <= 5) {
                        char line[256];
                        const Vec3 at = players[i].pos;
                        snprintf(line, sizeof line,
                                 "  player %d moved %.2f across, %.2f up in %.3f s: shown (%.1f %.1f %.1f) to (%.1f %.1f %.1f), "
                                 "the game has (%.1f %.1f %.1f)\n",
                                 i, across, up, dt, last[i].x, last[i].y, last[i].z, e.x, e.y, e.z, at.x, at.y, at.z);
                        first_jumps += line;
                    }
                }
            }
            had[i] = has;
            if (has) last[i] = e;
        }
    }
};

// The program's frames until `done` holds or `seconds` pass; each frame watched.
inline bool frames_until(const std::function<bool()>& done, double seconds, JumpWatch* watch = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        frame_run();
        if (watch) watch->frame();
        if (done()) return true;
    }
    return done();
}

// The development server on a flat field with `bots`, saving into the run directory when
// asked, and the relay in front of it spoiling both ways with `link`.
struct BadLinkGame {
    std::unique_ptr<DevServerProcess> server;
    FaultLink* relay = nullptr;
    std::string server_map, server_players;

    BadLinkGame(int bots, const FaultSettings& link, uint64_t seed) {
        server_map = program_dir + "/server.vxl";
        server_players = program_dir + "/server.players";
        const std::string field = flat_field((program_dir + "/field.vxl").c_str());
        server = std::make_unique<DevServerProcess>(
            devserver_binary(), field.c_str(), "both", !getenv("CW_DEVSERVER_LOG"),
            std::vector<std::string>{"--bots", std::to_string(bots), "--respawn", "2", "--save-map", server_map,
                                     "--save-players", server_players});
        if (server->port == 0) return;
        FaultLinkConfig c;
        c.target_port = server->port;
        c.up = c.down = link;
        c.seed = seed;
        char error[128];
        relay = faultlink_open(c, error, sizeof error);
        if (relay) faultlink_start(relay);
    }
    ~BadLinkGame() {
        network_disconnect();
        faultlink_close(relay);
    }
    std::string address() const { return "cwp://127.0.0.1:" + std::to_string(faultlink_port(relay)); }

    // Connects through the relay (an attempt can lose its answers: up to three), loads the
    // map and joins the first team with the rifle.
    void join() {
        const int loaded = map_transfer_status.maps_loaded;
        bool connected = false;
        for (int i = 0; i < 3 && !connected; i++) connected = network_connect(address().c_str());
        ASSERT_TRUE(connected) << network_connect_status().failure;
        ASSERT_TRUE(frames_until([&] { return map_transfer_status.maps_loaded > loaded && !map_transfer_status.loading; }, 60))
            << "the map did not arrive";
        player_join(TEAM_1, WEAPON_RIFLE, settings.name);
        ASSERT_TRUE(frames_until([] { return local_player.in_game; }, 30)) << "the server did not take the client in";
    }

    // Asks the server to save and waits for the client's snapshot taken at the same point.
    void save_both() {
        snapshot = {};
        kill(server->pid, SIGUSR1);
        ASSERT_TRUE(frames_until([] { return snapshot.taken; }, 30)) << "\"Map saved\" did not arrive";
    }

    // The client's map voxel for voxel, its teams' scores and its player list against the
    // server's saves.
    void expect_client_as_server() {
        expect_same_map();
        expect_same_players();
    }

    void expect_same_map() {
        size_t server_size = 0, client_size = 0;
        char* server_bytes = file_try_load(server_map.c_str(), &server_size, NETWORK_MAX_MAP_BYTES);
        char* client_bytes = file_try_load(snapshot.map_path.c_str(), &client_size, NETWORK_MAX_MAP_BYTES);
        ASSERT_NE(server_bytes, nullptr) << "the server saved no map";
        ASSERT_NE(client_bytes, nullptr) << "the client saved no map";
        map_store a{}, b{};
        const bool read = map_create(&a, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, (uint8_t*)server_bytes, server_size) &&
                          map_create(&b, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, (uint8_t*)client_bytes, client_size);
        free(server_bytes);
        free(client_bytes);
        ASSERT_TRUE(read) << "a saved map does not read";
        int differing = 0;
        std::string first;
        for (int x = 0; x < MAP_WIDTH; x++)
            for (int y = 0; y < MAP_HEIGHT; y++)
                for (int z = 0; z < MAP_DEPTH; z++) {
                    const bool sa = map_is_solid(&a, x, y, z), sb = map_is_solid(&b, x, y, z);
                    if (sa == sb && (!sa || map_get_color(&a, x, y, z) == map_get_color(&b, x, y, z))) continue;
                    if (++differing <= 5)
                        first += "  (" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
                                 "): server " + (sa ? "solid" : "air") + ", client " + (sb ? "solid" : "air") + "\n";
                }
        map_free(&a);
        map_free(&b);
        EXPECT_EQ(differing, 0) << "voxels differ between the client's and the server's map:\n" << first;
    }

    void expect_same_players() {
        std::ifstream in(server_players);
        ASSERT_TRUE(in) << "the server saved no players";
        std::string kind;
        int server_count = 0;
        while (in >> kind) {
            if (kind == "team") {
                int t, score;
                std::string name;
                in >> t >> score >> name;
                ASSERT_TRUE(t == 0 || t == 1);
                EXPECT_EQ(snapshot.ctf_score[t], score) << "team " << name << "'s score";
                EXPECT_EQ(std::string(teams[t].name), name);
            } else if (kind == "player") {
                int id, team, alive;
                uint32_t kills;
                std::string name;
                in >> id >> team >> kills >> alive;
                std::getline(in >> std::ws, name);
                ASSERT_TRUE(id >= 0 && id < PLAYERS_MAX);
                const ClientSnapshot::Slot& s = snapshot.slots[id];
                server_count++;
                EXPECT_TRUE(s.connected) << "player " << id << " " << name;
                EXPECT_EQ(s.name, name) << "player " << id;
                EXPECT_EQ(s.team, team) << name << "'s team";
                EXPECT_EQ(s.score, kills) << name << "'s score";
                EXPECT_EQ(s.alive, alive != 0) << name << (alive ? " lives" : " is dead");
            }
        }
        int client_count = 0;
        for (const ClientSnapshot::Slot& s : snapshot.slots) client_count += s.connected;
        EXPECT_EQ(client_count, server_count) << "players in the client's list";
        EXPECT_GT(server_count, 1);
    }
};
