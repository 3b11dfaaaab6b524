// The playback clock and the records it hands to the network's dispatcher.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera.h"
#include "clock.h"
#include "colour.h"
#include "effects.h"
#include "demo_playback/demo_playback.h"
#include "game.h"
#include "hud/chat.h"
#include "log.h"
#include "matrix.h"
#include "network/network.h"
#include "player.h"
#include "sound.h"
#include "version.h"
#include "window.h"

demo_playback_record demo_playback;
demo_playback_hooks_record demo_playback_hooks;

namespace {

// Where the watcher's camera starts once the game state arrived: high above the middle of
// the map, looking down across it.
const vec3 WATCHER_START = {256.0f, 60.0f, 256.0f};
constexpr float WATCHER_TILT = 2.2f;

// The game clock follows the demo's time while it plays, so that the game's timers (how
// long a line stays, animations, fuses) keep the playback's pace and each record is
// stamped with its own time. A rewind moves the base on by the time it goes back, so the
// game clock never does.
double timeline_base = 0;
double game_timeline() { return timeline_base + demo_playback.time; }

// What the game's verbs would send while a demo plays goes nowhere.
const game_send_record silent_sender = {};
game_send_record sender_before;

// The watcher takes a slot no record creates, so that every recorded player (the recording
// one too) stays a player to follow; the highest free one, as servers fill from 0.
uint8_t choose_watcher(demo_reader& reader) {
    bool named[PLAYERS_MAX] = {};
    demo_record r;
    demo_reader_rewind(reader);
    while (demo_reader_next(reader, &r)) {
        const uint8_t id = r.data[0];
        if (r.length >= 2 && (id == PACKET_CREATE_PLAYER || id == PACKET_EXISTING_PLAYER || id == PACKET_STATE_DATA))
            named[r.data[1]] = true;
    }
    demo_reader_rewind(reader);
    for (int slot = PLAYERS_MAX - 1; slot >= 0; slot--)
        if (!named[slot]) return (uint8_t)slot;
    return PLAYERS_MAX - 1;
}

// The game state names the recording player as the local one; the watcher takes its place
// as a spectator above the map.
void dispatch(const demo_record& r) {
    demo_playback.played++;
    if (r.data[0] != PACKET_STATE_DATA || r.length < 2) {
        network_dispatch(r.data, r.length);
        return;
    }
    std::vector<uint8_t> patched(r.data, r.data + r.length);
    patched[1] = demo_playback.watcher;
    network_dispatch(patched.data(), patched.size());
    if (local_player.id != demo_playback.watcher) return;  // the state did not read
    players[demo_playback.watcher].team = TEAM_SPECTATOR;
    camera_enter_spawn(TEAM_SPECTATOR, WATCHER_START);
    camera_tilt = WATCHER_TILT;
    camera_target = r.data[1];  // the first to follow is the one who recorded
}

// Plays every record due by `target`. With `wait_for_map` a map still being built holds
// the clock (returns false, nothing after it is played); otherwise the build is finished
// at once, as seeking must.
bool play_until(double target, bool wait_for_map) {
    for (;;) {
        if (map_transfer_status.building) {
            if (wait_for_map) return false;
            network_finish_map_build();
        }
        if (!demo_playback.has_next) {
            demo_playback.has_next = demo_reader_next(demo_playback.reader, &demo_playback.next);
            if (!demo_playback.has_next) {
                demo_playback.ended = true;
                return true;
            }
        }
        if (demo_playback.next.time > target) return true;
        demo_playback.has_next = false;
        demo_playback.time = std::max(demo_playback.time, demo_playback.next.time);
        dispatch(demo_playback.next);
    }
}

struct CameraView {
    vec3 pos;
    float yaw, tilt;
    int mode, target, follow;
};
CameraView camera_view_now() {
    return {{camera_pos[0], camera_pos[1], camera_pos[2]}, camera_yaw, camera_tilt, camera_mode, camera_target,
            camera_follow};
}
void camera_view_restore(const CameraView& v) {
    glm_vec3_copy((float*)v.pos, camera_pos);
    camera_yaw = v.yaw;
    camera_tilt = v.tilt;
    camera_mode = v.mode;
    camera_target = v.target;
    camera_follow = v.follow;
}

void clear_lines() {
    chat_list = {};
    chat_killfeed = {};
    chat_centre = {};
}

// Everything the demo put into the world goes, as after a disconnect; the demo screen stays.
void reset_world() {
    if (demo_playback_hooks.reset_world) demo_playback_hooks.reset_world();
    clear_lines();
    demo_reader_rewind(demo_playback.reader);
    demo_playback.has_next = false;
    timeline_base += demo_playback.time;
    demo_playback.time = 0;
    demo_playback.played = 0;
    demo_playback.ended = false;
    if (demo_playback.active && hud_active != &hud_demo) hud_switch(&hud_demo);
}

void refuse(const char* name, const std::string& reason) {
    char line[CHAT_TEXT_MAX + 1];
    if (reason.find(name) != std::string::npos)  // the reader named the file already
        snprintf(line, sizeof line, "Cannot play the demo: %s", reason.c_str());
    else
        snprintf(line, sizeof line, "Cannot play %s: %s", name, reason.c_str());
    log_error("%s", line);
    chat_show_centre(line, COLOUR_TEXT_RED, 10.0f);
}

void begin(demo_reader&& reader, const char* name) {
    if (demo_playback.active) demo_playback_stop();
    network_connect_cancel();
    network_disconnect();
    demo_playback.reader = std::move(reader);
    demo_playback.name = name;
    demo_playback.watcher = choose_watcher(demo_playback.reader);
    demo_playback.speed = 1;
    demo_playback.paused = false;
    sender_before = game_send;
    game_send = silent_sender;
    demo_playback.active = true;
    reset_world();
    clock_follow(game_timeline);
    char title[256];
    snprintf(title, sizeof title, "%s - %s", CLIENT_TITLE, name);
    window_set_title(title);
    log_info("Playing demo %s: %zu records, %.1f s%s", name, demo_playback.reader.records,
             demo_playback.reader.duration, demo_playback.reader.truncated ? " (cut short; playing what is whole)" : "");
}

}  // namespace

bool demo_playback_start(std::vector<uint8_t> bytes, const char* name, std::string* error) {
    demo_reader reader;
    std::string reason;
    if (!demo_reader_open(reader, std::move(bytes), &reason)) {
        refuse(name, reason);
        if (error) *error = reason;
        return false;
    }
    begin(std::move(reader), name);
    return true;
}

bool demo_playback_open(const char* path) {
    demo_reader reader;
    std::string reason;
    if (!demo_reader_load(reader, path, &reason)) {
        refuse(path, reason);
        return false;
    }
    begin(std::move(reader), path);
    return true;
}

void demo_playback_stop() {
    if (!demo_playback.active) return;
    demo_playback.active = false;
    clock_follow(nullptr);
    game_send = sender_before;
    network_finish_map_build();
    if (demo_playback_hooks.reset_world) demo_playback_hooks.reset_world();
    clear_lines();
    demo_playback.reader = demo_reader{};
    log_info("Demo %s left", demo_playback.name.c_str());
}

void demo_playback_update(double seconds) {
    if (!demo_playback.active || demo_playback.paused || demo_playback.ended) return;
    const double target = demo_playback.time + std::max(0.0, seconds) * demo_playback.speed;
    if (!play_until(target, true)) return;  // the clock waits for the map
    demo_playback.time = std::min(target, demo_playback.reader.duration);
    if (demo_playback.ended) log_info("End of demo %s", demo_playback.name.c_str());
}

double demo_playback_world_seconds(double seconds) {
    if (!demo_playback.active) return seconds;
    if (demo_playback.paused || demo_playback.ended) return 0;
    return seconds * demo_playback.speed;
}

void demo_playback_seek(double target) {
    if (!demo_playback.active) return;
    target = std::clamp(target, 0.0, demo_playback.reader.duration);
    // A burst of every sound on the way would be noise, not the game.
    const bool sound_was = sound_enabled;
    sound_enabled = false;
    // The watcher keeps looking where it looked.
    const CameraView view = camera_view_now();
    // Lines replayed on the way carry their own times: those older than a line's time on
    // screen at the target are gone, as they would be had the demo played through.
    if (target < demo_playback.time) reset_world();
    play_until(target, false);
    demo_playback.time = target;
    // The shots and debris of the time skipped would all fly at once.
    effects_clear();
    camera_view_restore(view);
    sound_enabled = sound_was;
}

void demo_playback_toggle_pause() { demo_playback.paused = !demo_playback.paused; }

void demo_playback_change_speed(int steps) {
    demo_playback.speed = std::clamp(demo_playback.speed * std::pow(2.0, steps), DEMO_SPEED_MIN, DEMO_SPEED_MAX);
}

std::string demo_playback_status() {
    const auto clock_text = [](double s) {
        const int whole = std::max(0, (int)s);
        char t[16];
        snprintf(t, sizeof t, "%02d:%02d", whole / 60, whole % 60);
        return std::string(t);
    };
    char speed[16];
    snprintf(speed, sizeof speed, "%gx", demo_playback.speed);
    std::string line = clock_text(demo_playback.time) + " / " + clock_text(demo_playback.reader.duration) + "  " + speed;
    if (demo_playback.ended)
        line += "  END OF DEMO";
    else if (demo_playback.paused)
        line += "  PAUSED";
    return line;
}
