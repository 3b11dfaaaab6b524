// The server browser's frame with a 2,000-server list against the empty browser, frames
// alternating so that other work on the machine weighs on both; the ratio of the median
// frames is "x_empty". Then 500 servers on loopback pinged by the ping worker while the
// browser draws them: the time until every ping is in against one attempt's reply window
// ("x_ping_window", within it below 1) and the slowest frame meanwhile against 1/30 s
// ("x_frame_30hz"). Nothing is fetched: the endpoints point at a closed loopback port.
#include <GL/glew.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "font.h"
#include "hud/browser.h"
#include "hud/hud.h"
#include "ping.h"
#include "render.h"
#include "render_window.h"
#include "texture.h"

namespace {

// Every field is worked out from the index, so each run draws the same list. Index 7, for example,
// gives "hallway" (7 % 3 is 1), "DE" and 7 players. Pings stay within 0 to 299, never the negative
// value that the ping benchmark below counts as unanswered.
std::vector<ServerEntry> big_list() {
    std::vector<ServerEntry> list(2000);
    for (size_t i = 0; i < list.size(); i++) {
        ServerEntry& e = list[i];
        snprintf(e.name, sizeof e.name, "Server number %zu", i);
        snprintf(e.map, sizeof e.map, "%s", i % 3 ? "hallway" : "island");
        snprintf(e.mode, sizeof e.mode, "ctf");
        snprintf(e.identifier, sizeof e.identifier, "cwp://%zu:32887", 16777343 + i);
        snprintf(e.country, sizeof e.country, "%s", i % 5 ? "DE" : "US");
        e.players_current = int(i % 33);
        e.players_max = 32;
        e.ping = int(i % 300);
    }
    return list;
}

// glFinish blocks until the driver has completed the drawing, so the time covers the rendering
// itself and not just the queuing of commands. The swap is timed too.
double seconds_of_frame() {
    const auto start = std::chrono::steady_clock::now();
    frame_render();
    glFinish();
    window_swap();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The list is copied in before the other overload starts its clock, so copying 2,000 entries
// doesn't count towards the frame.
double seconds_of_frame(const std::vector<ServerEntry>& entries) {
    browser.entries = entries;
    return seconds_of_frame();
}

void BM_BrowserFrame(benchmark::State& state) {
    const std::vector<ServerEntry> full = big_list(), empty;
    std::vector<double> times[2];
    for (auto _ : state) {
        times[0].push_back(seconds_of_frame(empty));
        times[1].push_back(seconds_of_frame(full));
    }
    double median[2];
    for (int i = 0; i < 2; i++) {
        // nth_element only puts the middle element in place, which is enough here. With 200
        // samples that is index 100, the upper of the two middle values. It needs at least one
        // sample.
        std::nth_element(times[i].begin(), times[i].begin() + long(times[i].size() / 2), times[i].end());
        median[i] = times[i][times[i].size() / 2];
    }
    state.counters["ms_empty"] = median[0] * 1e3;
    state.counters["ms_2000"] = median[1] * 1e3;
    state.counters["x_empty"] = median[1] / median[0];
}

// Game servers as the ping sees them: one UDP socket per server on 127.0.0.1, all served by
// one thread that answers every datagram with "HI".
struct Responders {
    std::vector<pollfd> sockets;
    std::vector<uint16_t> ports;
    std::atomic<bool> stop{false};
    std::thread thread;

    // A socket that can't be opened or bound is skipped, so `ports` may end up shorter than n and
    // the caller has to compare sizes. The zeroed sin_port lets the system pick a free port, which
    // getsockname then reads back.
    explicit Responders(size_t n) {
        for (size_t i = 0; i < n; i++) {
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (s < 0 || bind(s, (sockaddr*)&a, sizeof a) != 0 || getsockname(s, (sockaddr*)&a, &len) != 0) {
                if (s >= 0) close(s);
                continue;
            }
            sockets.push_back({s, POLLIN, 0});
            ports.push_back(ntohs(a.sin_port));
        }
        // Started only after both vectors are filled: the thread reads `sockets` without a lock,
        // so nothing may add to or remove from it while the thread runs.
        thread = std::thread([this] {
            char buf[64];
            while (!stop) {
                // The 10 ms timeout bounds how long an idle thread takes to notice `stop`.
                // Timeouts and errors both go back to that check.
                if (poll(sockets.data(), sockets.size(), 10) <= 0) continue;
                for (pollfd& p : sockets) {
                    if (!(p.revents & POLLIN)) continue;
                    sockaddr_in from{};
                    socklen_t fl = sizeof from;
                    if (recvfrom(p.fd, buf, sizeof buf, 0, (sockaddr*)&from, &fl) > 0)
                        sendto(p.fd, "HI", 2, 0, (sockaddr*)&from, fl);
                }
            }
        });
    }
    // The join has to come before the closes, otherwise the thread could still poll or answer on a
    // closed descriptor.
    ~Responders() {
        stop = true;
        thread.join();
        for (pollfd& p : sockets) close(p.fd);
    }
};

void BM_BrowserPings500(benchmark::State& state) {
    Responders servers(500);
    // The worker is started only once all 500 sockets exist, so this early return leaves no
    // running worker behind.
    if (servers.ports.size() != 500 || !ping_start()) {
        state.SkipWithError("no 500 loopback sockets or no ping worker");
        return;
    }
    std::vector<ServerEntry> list(servers.ports.size());
    std::vector<std::string> identifiers;
    for (size_t i = 0; i < list.size(); i++) {
        ServerEntry& e = list[i];
        snprintf(e.name, sizeof e.name, "Loopback %zu", i);
        // The number is the loopback address as a little-endian integer, 127 + 1 * 2^24. Only the
        // port tells the servers apart.
        snprintf(e.identifier, sizeof e.identifier, "cwp://16777343:%u", unsigned(servers.ports[i]));
        e.players_current = int(i % 33);
        e.players_max = 32;
        e.ping = -1;
        identifiers.push_back(e.identifier);
    }
    browser.entries = list;
    seconds_of_frame(list);  // the first frame of a list this long lays it out
    double all_in = 0, worst_frame = 0;
    int missing = 0;
    for (auto _ : state) {
        // Puts every ping back to -1, since the previous iteration's frames filled them in.
        browser.entries = list;
        ping_take_results();
        const auto start = std::chrono::steady_clock::now();
        ping_submit(identifiers);
        const auto until = start + std::chrono::seconds(10);
        // Nothing in this loop stores pings itself; they reach browser.entries while a frame runs.
        // The check follows each frame, so the measured time is rounded up to the end of a frame.
        // After 10 seconds the loop gives up and `missing` keeps the number unanswered.
        for (;;) {
            worst_frame = std::max(worst_frame, seconds_of_frame());
            const auto end = std::chrono::steady_clock::now();
            missing = int(std::count_if(browser.entries.begin(), browser.entries.end(),
                                        [](const ServerEntry& e) { return e.ping < 0; }));
            if (missing == 0 || end > until) {
                all_in = std::max(all_in, std::chrono::duration<double>(end - start).count());
                break;
            }
        }
    }
    ping_stop();
    state.counters["s_all_pings"] = all_in;
    state.counters["ms_worst_frame"] = worst_frame * 1e3;
    // Counts the last iteration only, while the two times are the worst of all iterations.
    state.counters["missing"] = missing;
    state.counters["x_ping_window"] = all_in / ping_config.attempt_seconds;
    // Multiplying by 30 is dividing by 1/30 s: a worst frame of 20 ms gives 0.6.
    state.counters["x_frame_30hz"] = worst_frame * 30;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The window comes first because the texture, font and render set-up needs its GL context.
    if (!open_render_window("browser bench")) return 1;
    texture_init();
    font_init();
    font_set_window_height(settings.yres);
    render_init();
    // Done before hud_switch opens the browser, so that no request can go out to the configured
    // endpoints.
    for (char* endpoint : {settings.list_endpoint, settings.version_endpoint, settings.news_endpoint})
        snprintf(endpoint, sizeof settings.list_endpoint, "http://127.0.0.1:1");
    render_hooks.shows_world = [] { return false; };
    // Looks up hud_active on each call, so it can be installed before hud_switch selects the
    // browser.
    render_hooks.draw_ui = [](float sx, float sy) { hud_active->draw_ui(hud_active->gui, sx, sy); };
    hud_switch(&hud_serverlist);
    // The fixed count gives 200 frames of each kind for the medians. The ping benchmark gets 3, as
    // one iteration may wait up to 10 seconds.
    benchmark::RegisterBenchmark("BrowserFrame", BM_BrowserFrame)->Unit(benchmark::kMillisecond)->Iterations(200);
    benchmark::RegisterBenchmark("BrowserPings500", BM_BrowserPings500)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
