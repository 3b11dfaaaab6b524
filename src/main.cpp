// The program: start-up in a fixed order, the frame loop (frame.cpp) on the main thread, and
// the polite exit. Every subsystem is brought up once from the component table (wiring.cpp)
// and lives until the process ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "config.h"
#include "demo_playback/demo_playback.h"
#include "file.h"
#include "frame.h"
#include "hud/hud.h"
#include "hud/offline.h"
#include "local_server.h"
#include "log.h"
#include "network/network.h"
#include "paths.h"
#include "ping.h"
#include "sound.h"
#include "version.h"
#include "window.h"
#include "wiring.h"

namespace {

constexpr const char* USAGE =
    "Usage: client                     [server browser]\n"
    "       client -cwp://<ip>:<port>  [custom address]\n"
    "       client <file.vxl>          [local map]\n"
    "       client <file.demo>         [play a demo]\n"
    "       client cwp://<ip>:<port>   [a server link]\n"
    "       client --offline [MAP] [--bots N]  [against bots, offline]\n"
    "       client --help | -h         [this text]\n";

// What the command line asks for, settled before a window opens: a mistyped argument
// ends the program at once with the reason, and asking for help opens nothing.
enum class launch_kind { browser, address, map, demo, offline };
struct launch {
    launch_kind kind = launch_kind::browser;
    // The address without its dash, or the file (as the player named it, from the folder the
    // game started in); null for the offline server's bundled map.
    const char* target = nullptr;
    int bots = 0;
};

// Ctrl+C or a TERM signal ends the frame loop, so the program leaves the server politely
// and closes the sound device; a second one ends it at once.
volatile sig_atomic_t quit_requested = 0;

void on_quit_signal(int sig) {
    quit_requested = 1;
    signal(sig, SIG_DFL);
}

// At exit, also after exit(1) from a fatal error.
void deinit() {
    ping_stop();
    network_disconnect();
    local_server_stop();
    sound_shutdown();
    window_terminate();
}

void make_directories() {
    for (const char* dir : {"logs", "cache", "screenshots", "vxl"}) {
        if (!file_dir_exists(dir)) file_make_dir(dir);
    }
}

void open_log() {
    char path[32];
    time_t now = window_format_now(path, sizeof path, "logs/%m-%d-%Y.log");
    log_open_file(path);
    srand((unsigned)now);
}

bool ends_with(const char* text, const char* suffix) {
    const size_t n = strlen(text), m = strlen(suffix);
    return n >= m && !strcmp(text + n - m, suffix);
}

// --offline [MAP] [--bots N]
launch read_offline(int argc, char** argv) {
    launch l{launch_kind::offline, nullptr, offline.bots};
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "--bots") && i + 1 < argc) {
            l.bots = atoi(argv[++i]);
        } else if (!l.target && argv[i][0] != '-') {
            l.target = argv[i];
        } else {
            log_error("'%s': use --offline [MAP] [--bots N]", argv[i]);
            exit(1);
        }
    }
    return l;
}

// argv[1] decides (--offline reads the rest). "-cwp://..." is an address, and so is a
// "cwp://..." link from the desktop (only ever read as an address); anything else not
// starting with a dash names a map or demo file.
launch read_command_line(int argc, char** argv) {
    if (argc < 2) return {};
    const char* arg = argv[1];
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
        fputs(USAGE, stdout);
        exit(0);
    }
    if (!strcmp(arg, "--offline")) return read_offline(argc, argv);
    if (arg[0] == '-' || arg[0] == 0 || !strncmp(arg, "cwp://", 6)) {
        const char* address = arg[0] == '-' ? arg + 1 : arg;
        if (network_address_valid(address)) return {launch_kind::address, address};
        if (!strstr(arg, "cwp://")) log_error("'%s' is neither a map file nor a -cwp:// address", arg);
        else log_error("Not a server address: %s", address);
        log_error("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
    if (!file_exists(arg)) {
        log_error("Cannot open '%s': there is no such file (use --help for instructions)", arg);
        exit(1);
    }
    return {ends_with(arg, ".demo") ? launch_kind::demo : launch_kind::map, arg};
}

// An installed game keeps the player's config.ini in the configuration folder, made from
// the defaults when there is none yet; an existing file is never written here.
void make_config() {
    if (!paths_current().installed || file_exists(config_file())) return;
    config_reload_text("");
    if (config_save()) log_info("Made %s from the defaults", config_file());
}

void start(const launch& l) {
    // The game may work in another folder than the one the player named the file from.
    const std::string file = l.target && l.kind != launch_kind::address ? paths_from_start(l.target) : "";
    switch (l.kind) {
    case launch_kind::browser: return;
    // A demo that cannot be played says why on the browser's screen.
    case launch_kind::demo: demo_playback_open(file.c_str()); return;
    case launch_kind::map:
        if (!hud_open_local_map(file.c_str())) exit(1);
        return;
    // A server that cannot start says why in the browser's dialog.
    case launch_kind::offline: offline_play(l.target, l.bots); return;
    // The join runs in the frames that follow, as the browser's does: a server that is
    // absent or refuses leaves the player in the server browser with the reason on screen.
    case launch_kind::address: network_connect_start(l.target); return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGINT, on_quit_signal);
    signal(SIGTERM, on_quit_signal);
    const launch asked = read_command_line(argc, argv);
    config_defaults();
    paths_setup();
    make_directories();
    log_set_level(LOG_INFO);
    open_log();
    log_info("Game started!");
    if (paths_current().installed)
        log_info("Settings in %s, files in %s, game data from %s", config_file(), paths_current().data.c_str(),
                 paths_current().assets.c_str());
    make_config();
    config_reload();

    if (!window_open(CLIENT_TITLE)) exit(1);
    atexit(deinit);  // before the start-up, whose fatal errors exit too
    wiring_start();
    window_apply_swap_interval();
    start(asked);

    while (!window_should_close() && !quit_requested) frame_run();
    return 0;
}
