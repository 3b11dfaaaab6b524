// The soak: a long round played by the program's own frames, wired as the program is,
// on the development server with 31 bots on the default map, the client joined to the
// first team and recording a demo of it all, at the frame cap of 60 a second. It watches
// what a long evening of play would show: resident memory after the first minute (it must
// grow by under 5 %), every frame's time after that first minute (none may take over three
// times the median), that the connection and the recording hold, and that the demo is
// whole at the end. It prints the figures and exits 1 when one is out of bounds. Under the
// sanitizer build any finding aborts it; there memory and frames go at the sanitizers'
// pace and are printed, not judged. `make soak` runs it (see the Makefile).
//
//   cd build && ../tools/with-xvfb.sh ./round_soak [--minutes N] [--bad-link] [--keep]
//
// --bad-link plays through the fault-injecting relay (10 % loss each way, 120 ms +- 40 ms,
// 1 % duplicates and reordering); --keep leaves the run directory with the demo in /tmp.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../tools/devserver/devserver_process.h"
#include "config.h"
#include "demo.h"
#include "demo_recorder.h"
#include "faultlink.h"
#include "file.h"
#include "frame.h"
#include "hud/hud.h"
#include "log.h"
#include "network/network.h"
#include "ping.h"
#include "player.h"
#include "window.h"
#include "wiring.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double WARM_UP_SECONDS = 60;
constexpr double MEMORY_GROWTH_MAX = 0.05;
constexpr double FRAME_OVER_MEDIAN_MAX = 3.0;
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

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long resident_bytes() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// A run directory of links to the build's assets, so that the demo and the logs of the
// soak are its own.
std::string make_run_dir(const std::string& assets) {
    char dir[] = "/tmp/cw_soak_XXXXXX";
    if (!mkdtemp(dir)) return "";
    if (DIR* d = opendir(assets.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == ".." || n == "client" || n == "config.ini" || n == "logs" || n == "cache" ||
                n == "screenshots" || n == "vxl" || n == "demos")
                continue;
            if (symlink((assets + "/" + n).c_str(), (std::string(dir) + "/" + n).c_str()) != 0) return "";
        }
        closedir(d);
    }
    return dir;
}

struct SlowFrame {
    double seconds, at;
    double phases[PHASE_COUNT];
};

}  // namespace

int main(int argc, char** argv) {
    double minutes = 30;
    bool bad_link = false, keep = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--minutes") && i + 1 < argc) minutes = atof(argv[++i]);
        else if (!strcmp(argv[i], "--bad-link")) bad_link = true;
        else if (!strcmp(argv[i], "--keep")) keep = true;
        else {
            fprintf(stderr, "usage: round_soak [--minutes N] [--bad-link] [--keep]  (from the build directory)\n");
            return 2;
        }
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 2;
    const std::string build = cwd;
    DevServerProcess server(build + "/devserver", (build + "/run/default.vxl").c_str(), "both", true, {"--bots", "31"});
    if (server.port == 0) {
        fprintf(stderr, "round_soak: needs ./devserver and run/default.vxl (run it from the build directory)\n");
        return 2;
    }
    FaultLink* relay = nullptr;
    std::string address = server.address();
    if (bad_link) {
        FaultLinkConfig c;
        c.target_port = server.port;
        c.up = c.down = {.loss = 0.10, .delay = 0.120, .jitter = 0.040, .duplicate = 0.01, .reorder = 0.01};
        char error[128];
        relay = faultlink_open(c, error, sizeof error);
        if (!relay || !faultlink_start(relay)) {
            fprintf(stderr, "round_soak: %s\n", error);
            return 2;
        }
        address = "cwp://127.0.0.1:" + std::to_string(faultlink_port(relay));
    }
    const std::string dir = make_run_dir(build + "/run");
    if (dir.empty() || chdir(dir.c_str()) != 0) return 2;
    for (const char* sub : {"logs", "cache", "screenshots", "vxl"}) file_make_dir(sub);
    log_set_level(LOG_WARN);  // 31 bots fight: the round's lines would drown the figures
    config_defaults();
    config_reload_text("[client]\nxres = 800\nyres = 600\nwindowed = 1\nvsync = 60\nrecord_demos = 1\n");
    if (!window_open("round soak")) return 2;
    settings.lan_search = LAN_SEARCH_THIS_MACHINE;  // the browser's LAN search stays on this machine
    wiring_start();

    bool joined = false;
    for (int i = 0; i < 3 && !joined; i++) joined = network_connect(address.c_str());
    const auto start = Clock::now();
    while (joined && (map_transfer_status.maps_loaded == 0 || map_transfer_status.loading) && seconds_since(start) < 120)
        frame_run();
    if (!joined || map_transfer_status.maps_loaded == 0) {
        fprintf(stderr, "round_soak: could not join %s\n", address.c_str());
        return 1;
    }
    player_join(TEAM_1, WEAPON_RIFLE, settings.name);
    const std::string demo = demo_recorder_state().path;

    // The round: every frame's time, memory once a second.
    std::vector<double> frames;
    std::vector<SlowFrame> slowest;  // the longest frames after the warm-up, longest first
    long memory_at_warm_up = 0, memory_most = 0, memory_first = resident_bytes();
    bool held = true;
    const auto round = Clock::now();
    double next_sample = 0;
    frames.reserve(size_t(minutes * 60 * 70));
    for (;;) {
        const double t = seconds_since(round);
        if (t >= minutes * 60) break;
        const auto begin = Clock::now();
        frame_run();
        const double f = seconds_since(begin);
        if (!network_is_connected() || !demo_recorder_state().recording) {
            held = false;
            break;
        }
        if (t < WARM_UP_SECONDS) continue;
        frames.push_back(f);
        if (slowest.size() < 5 || f > slowest.back().seconds) {
            SlowFrame s{f, t, {}};
            std::copy(window_frame.phase_seconds, window_frame.phase_seconds + PHASE_COUNT, s.phases);
            slowest.push_back(s);
            std::sort(slowest.begin(), slowest.end(), [](const SlowFrame& a, const SlowFrame& b) { return a.seconds > b.seconds; });
            if (slowest.size() > 5) slowest.pop_back();
        }
        if (t >= next_sample) {
            const long m = resident_bytes();
            if (!memory_at_warm_up) memory_at_warm_up = m;
            memory_most = std::max(memory_most, m);
            next_sample = t + 1;
        }
    }
    const long memory_end = resident_bytes();
    const double played = seconds_since(round);
    network_disconnect();
    demo_recorder_finish();

    demo_reader reader;
    std::string error;
    const bool demo_whole = demo_reader_load(reader, demo.c_str(), &error) && !reader.truncated;

    const double mid = median(frames);
    const double longest = slowest.empty() ? 0 : slowest.front().seconds;
    size_t over = 0;
    for (double f : frames) over += f > FRAME_OVER_MEDIAN_MAX * mid;
    const double growth = memory_at_warm_up ? double(memory_end - memory_at_warm_up) / memory_at_warm_up : 0;
    const double growth_most = memory_at_warm_up ? double(memory_most - memory_at_warm_up) / memory_at_warm_up : 0;

    printf("round soak: %.1f minutes with 31 bots%s, %s\n", played / 60, bad_link ? " through the bad link" : "",
           held ? "the connection and the recording held" : "THE CONNECTION OR THE RECORDING ENDED");
    printf("  memory: %.1f MB at the start, %.1f MB after the first minute, %.1f MB at the end (%+.2f %%; most %+.2f %%)\n",
           memory_first / 1048576.0, memory_at_warm_up / 1048576.0, memory_end / 1048576.0, growth * 100, growth_most * 100);
    printf("  frames after the first minute: %zu, median %.2f ms, longest %.2f ms (%.2f x the median), %zu over %.0f x\n",
           frames.size(), mid * 1e3, longest * 1e3, mid > 0 ? longest / mid : 0, over, FRAME_OVER_MEDIAN_MAX);
    for (const SlowFrame& s : slowest) {
        printf("    %.2f ms at %.0f s:", s.seconds * 1e3, s.at);
        for (int p = 0; p < PHASE_COUNT; p++)
            if (s.phases[p] > 0.002) printf(" %s %.1f", window_phase_names[p], s.phases[p] * 1e3);
        printf("\n");
    }
    printf("  demo: %s, %.1f s, %zu records%s%s\n", demo.c_str(), reader.duration, reader.records,
           demo_whole ? ", whole" : ", NOT WHOLE ", demo_whole ? "" : error.c_str());
    if (relay) {
        const FaultCounts up = faultlink_counts(relay, true), down = faultlink_counts(relay, false);
        printf("  link: %llu of %llu datagrams to the server lost, %llu of %llu to the client\n", (unsigned long long)up.lost,
               (unsigned long long)up.arrived, (unsigned long long)down.lost, (unsigned long long)down.arrived);
    }
    if (SANITIZED) printf("  (sanitizer build: memory and frames are the sanitizers' pace, not judged)\n");
    const bool ok = held && demo_whole && (SANITIZED || (growth < MEMORY_GROWTH_MAX && over == 0));
    printf("  %s\n", ok ? "PASSED" : "FAILED");
    fflush(stdout);
    faultlink_close(relay);
    ping_stop();
    if (!keep) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return ok ? 0 : 1;
}
