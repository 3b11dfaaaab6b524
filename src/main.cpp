// The program: start-up in a fixed order, the frame loop (frame.cpp) on the main thread, and
// the polite exit. Every subsystem is brought up once from the component table (wiring.cpp)
// and lives until the process ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config.h"
#include "demo_playback/demo_playback.h"
#include "file.h"
#include "frame.h"
#include "hud/hud.h"
#include "log.h"
#include "network/network.h"
#include "ping.h"
#include "version.h"
#include "window.h"
#include "wiring.h"

namespace {

// At exit, also after exit(1) from a fatal error.
void deinit() {
    ping_stop();
    network_disconnect();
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

void handle_command_line(int argc, char** argv) {
    if (argc < 2) return;
    const char* arg = argv[1];
    if (!strcmp(arg, "--help")) {
        log_info("Usage: client                     [server browser]");
        log_info("       client -cwp://<ip>:<port>  [custom address]");
        log_info("       client <file.vxl>          [local map]");
        log_info("       client <file.demo>         [play a demo]");
        exit(0);
    }
    // A demo that cannot be played says why on the browser's screen.
    const size_t length = strlen(arg);
    if (length > 5 && !strcmp(arg + length - 5, ".demo")) {
        demo_playback_open(arg);
        return;
    }
    if (file_exists(arg)) {
        if (!hud_open_local_map(arg)) exit(1);
        return;
    }
    const char* address = arg[0] ? arg + 1 : arg;  // without the leading '-'
    // Something that is no address at all is a usage error. The join runs in the frames
    // that follow, as the browser's does: a server that is absent or refuses leaves the
    // player in the server browser with the reason on screen.
    if (!network_connect_start(address)) {
        // A mistyped map name would otherwise read as a failed connection.
        if (strncmp(arg, "-cwp://", 7) != 0) log_error("'%s' is neither a map file nor a -cwp:// address", arg);
        log_error("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    config_defaults();
    make_directories();
    log_set_level(LOG_INFO);
    open_log();
    log_info("Game started!");
    config_reload();

    if (!window_open(CLIENT_TITLE)) exit(1);
    wiring_start();
    atexit(deinit);
    window_apply_swap_interval();
    handle_command_line(argc, argv);

    while (!window_should_close()) frame_run();
    return 0;
}
