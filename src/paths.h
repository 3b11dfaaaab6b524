// Where the program finds its read-only assets and keeps the player's files, chosen once at
// start-up, before anything is read or written (main thread, before other threads start).
// A run folder (the current directory holds config.ini, as build/run does) keeps assets,
// settings and every written file in that folder. Anywhere else the game runs installed:
// assets from share/cratewar beside the program's folder, config.ini in the player's XDG
// configuration folder and logs, cache, screenshots, vxl and demos in the XDG data folder,
// which becomes the current directory.
#pragma once
#include <functional>
#include <string>

// What the choice depends on; paths_setup reads them from the process, tests give their own.
struct paths_inputs {
    std::string start_dir;    // the current directory at start
    std::string program_dir;  // the folder of the running program
    bool start_has_config = false;
    std::string home, xdg_config_home, xdg_data_home;  // "" when unset
    std::function<bool(const std::string& dir)> holds_assets;
};

struct paths_layout {
    bool installed = false;
    std::string assets;  // folder of the read-only assets; "" = the current directory
    std::string config;  // the config.ini to read and write
    std::string data;    // folder of written files; "" = the current directory
    std::string start_dir;
    std::string program_dir;
};

// The layout for these inputs: a run folder also when no installed assets are found beside
// the program. False, with the reason in *why, when installed but the player's folders are
// unknown.
bool paths_choose(const paths_inputs& in, paths_layout* out, std::string* why);
// Chooses from the real process, creates the player's folders, moves into the data folder
// and names the asset folder and configuration file to the file and config modules. An
// installed game that cannot do so ends the program with the reason (exit status 1).
void paths_setup(void);
const paths_layout& paths_current(void);
// A file the player named (on the command line, in a field): relative to the folder the
// game was started from, whichever folder it works in now.
std::string paths_from_start(const char* path);
// Creates `dir` and its missing parents; whether it exists afterwards.
bool paths_make_dirs(const std::string& dir);
