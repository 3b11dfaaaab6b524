// Playing a recorded game back offline: the demo's server messages go through the
// network's own dispatcher at their recorded times against a playback clock (paused,
// 0.25x to 8x, seeking), which the game clock follows while the demo plays (so the game's
// timers keep its pace), with no connection and nothing sent. The watcher is a spectator
// in a slot of its own (the recording player stays one of the players to follow), and
// sees the game through the spectator and follow cameras on the demo screen
// (`hud_demo`), which shows time, speed and pause. Seeking back resets the world through
// the component resets and replays from the start without drawing. A file that is not a
// demo, or of an unknown version, is refused with its reason; a damaged one plays up to
// its last whole record. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "demo.h"
#include "hud/hud.h"

constexpr double DEMO_SPEED_MIN = 0.25;
constexpr double DEMO_SPEED_MAX = 8.0;
constexpr double DEMO_SEEK_SECONDS = 10.0;

struct demo_playback_record {
    bool active;         // a demo is loaded and the demo screen drives it
    demo_reader reader;  // positioned at the next record to play
    std::string name;    // the file, for the title and the log
    double time;         // seconds into the demo, on the playback clock
    double speed;        // DEMO_SPEED_MIN .. DEMO_SPEED_MAX
    bool paused;
    bool ended;            // every whole record was played: the last frame holds
    uint8_t watcher;       // the slot the watcher takes: a spectator no record names
    size_t played;         // records dispatched since the start
    demo_record next;      // read from the reader, not yet due
    bool has_next;
};
extern demo_playback_record demo_playback;
extern Hud hud_demo;

// What a playback needs from the rest of the program, set by the wiring: every component's
// reset as after a disconnect (the world, players, effects, screens).
struct demo_playback_hooks_record {
    void (*reset_world)();
};
extern demo_playback_hooks_record demo_playback_hooks;

// Loads the file and starts playing it on the demo screen; false with the reason logged
// and shown (the screen stays as it was).
bool demo_playback_open(const char* path);
// The same from a whole file's bytes (tests, the fuzzer, the benchmark); `name` is shown.
bool demo_playback_start(std::vector<uint8_t> bytes, const char* name, std::string* error);
// Leaves the demo: the game's senders go back to the network. Nothing when none plays.
void demo_playback_stop();

// Moves the playback clock by `seconds` of real time (scaled by speed; nothing while
// paused or ended) and dispatches every record that became due. While a received map is
// still being built off-thread the clock waits for it. The frame calls it each frame.
void demo_playback_update(double seconds);
// Seconds of world simulation for `seconds` of real time: the same without a demo, scaled
// by the speed while one plays, 0 while it is paused or has ended.
double demo_playback_world_seconds(double seconds);
// Jumps to `target` seconds (clamped to the demo): forward by playing the records up to it
// at once, back by resetting the world and replaying from the start, both without drawing.
void demo_playback_seek(double target);
void demo_playback_toggle_pause();
// Doubles (steps > 0) or halves the speed within its range.
void demo_playback_change_speed(int steps);

// "01:23 / 04:56  2x  PAUSED", or "... END OF DEMO"; for the demo screen.
std::string demo_playback_status();
