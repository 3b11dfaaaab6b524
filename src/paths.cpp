/*
 * Decides between a run folder and an installed layout, then makes the process match it. Setup
 * gathers the inputs, lets the chooser fill the layout without changing the process, and only for
 * an installed layout creates folders, changes directory and informs the file and config modules.
 * The layout stays in one file-wide record, which later path lookups read, so setup must run
 * before them.
 */
#include "paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "file.h"
#include "log.h"

// The install's data folder as seen from its program folder; the build sets it from the
// install directories (games -> ../share/cratewar).
#ifndef CW_ASSET_RELDIR
#define CW_ASSET_RELDIR "../share/cratewar"
#endif

namespace {

paths_layout current;

// XDG folders must be absolute; a relative value is ignored, as the desktop's rules say.
std::string xdg_or(const std::string& value, const std::string& home, const char* fallback) {
    if (!value.empty() && value[0] == '/') return value;
    return home.empty() ? std::string() : home + "/" + fallback;
}

std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

std::string home_dir() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    // Without HOME, the user database supplies the folder; an empty result means neither source
    // knew one.
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string program_dir() {
    char buf[PATH_MAX];
    // readlink adds no terminating 0, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    char* slash = strrchr(buf, '/');
    if (slash) *slash = 0;
    return buf;
}

}  // namespace

bool paths_choose(const paths_inputs& in, paths_layout* out, std::string* why) {
    *out = paths_layout{};
    out->start_dir = in.start_dir;
    out->program_dir = in.program_dir;
    out->config = "config.ini";
    // A config.ini at the start wins before any asset search, leaving assets and data empty, which
    // means the current directory.
    if (in.start_has_config) return true;
    // The first folder that holds assets wins: from /usr/games, /usr/games/../share/cratewar is
    // tried before /usr/games itself.
    for (const std::string& dir : {in.program_dir + "/" CW_ASSET_RELDIR, in.program_dir}) {
        if (in.holds_assets && in.holds_assets(dir)) {
            out->assets = dir;
            break;
        }
    }
    // Not installed either: the current folder, which then lacks its config.ini, as before.
    if (out->assets.empty()) return true;
    const std::string config = xdg_or(in.xdg_config_home, in.home, ".config");
    const std::string data = xdg_or(in.xdg_data_home, in.home, ".local/share");
    if (config.empty() || data.empty()) {
        *why = "neither HOME nor XDG_CONFIG_HOME and XDG_DATA_HOME name a folder for the player's files";
        return false;
    }
    out->installed = true;
    out->config = config + "/cratewar/config.ini";
    out->data = data + "/cratewar";
    return true;
}

bool paths_make_dirs(const std::string& dir) {
    // Creates one prefix per slash, parents first: "/a/b" makes "/a" at 2 and "/a/b" at 4.
    // Starting at 1 skips the root's empty prefix.
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also reported when a plain file has the name, so the end result is checked to be a
    // folder.
    return file_dir_exists(dir.c_str());
}

void paths_setup(void) {
    paths_inputs in;
    char cwd[PATH_MAX];
    in.start_dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
    in.program_dir = program_dir();
    in.start_has_config = file_exists("config.ini");
    in.home = home_dir();
    in.xdg_config_home = env("XDG_CONFIG_HOME");
    in.xdg_data_home = env("XDG_DATA_HOME");
    in.holds_assets = [](const std::string& dir) { return file_dir_exists((dir + "/kv6").c_str()); };
    std::string why;
    if (!paths_choose(in, &current, &why)) {
        log_fatal("Cannot start: %s", why.c_str());
        exit(1);
    }
    if (!current.installed) return;
    char real[PATH_MAX];
    // Must precede the chdir below: the program folder can be ".", and a relative asset path would
    // then point elsewhere. If it cannot be resolved, the path stays as chosen.
    if (realpath(current.assets.c_str(), real)) current.assets = real;
    const std::string config_dir = current.config.substr(0, current.config.rfind('/'));
    for (const std::string& dir : {config_dir, current.data}) {
        if (!paths_make_dirs(dir)) {
            log_fatal("Cannot create the folder '%s': %s", dir.c_str(), strerror(errno));
            exit(1);
        }
    }
    if (chdir(current.data.c_str()) != 0) {
        log_fatal("Cannot work in '%s': %s", current.data.c_str(), strerror(errno));
        exit(1);
    }
    file_set_asset_dir(current.assets.c_str());
    config_use_file(current.config.c_str());
}

const paths_layout& paths_current(void) { return current; }

std::string paths_from_start(const char* path) {
    // A run folder never changes directory, so relative paths still hold there.
    if (path[0] == '/' || !current.installed) return path;
    return current.start_dir + "/" + path;
}
