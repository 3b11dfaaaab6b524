// Recording the game: every message the server sends, with its arrival time, into a demo
// file (docs/demo.md). The frame only appends each message to a bounded buffer; a writer
// thread per recording creates the file and drains the buffer into it, so a slow or full
// disk never holds up a frame. A write error keeps the whole records already written, and
// the recording stops with a message. Main thread only (the writer thread is internal).
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "events.h"

// Records waiting for the writer beyond this mean the disk cannot keep up: the recording
// stops rather than grow without limit.
constexpr size_t DEMO_RECORDER_MAX_PENDING = 16u << 20;
// Map chunks a recording writes itself (a recording begun mid-game, a map from the cache).
constexpr size_t DEMO_RECORDER_CHUNK_BYTES = 32u << 10;

struct demo_recorder_status {
    bool recording;
    double seconds;    // since the recording began
    const char* path;  // of the file being written ("" when not recording)
};

// A line for the player about the recording (started, saved, stopped by an error): text,
// colour 0xBBGGRR, seconds to show it.
extern event<const char*, int, float> demo_recorder_notice;

// Starts recording into `path`, or into "demos/<local date and time>.demo" when it is null.
// Connected with the game under way, the file begins with what a server sends a newcomer:
// the current map as a map stream, the game state, and the players present. False (with a
// notice) when not connected, while a map is still loading, or when already recording.
bool demo_recorder_start(const char* path = nullptr);
// Stops and lets the writer finish the file; `why` is said with the saved file's name.
void demo_recorder_stop(const char* why = nullptr);
// The record key: starts or stops.
void demo_recorder_toggle();
demo_recorder_status demo_recorder_state();
// Once per frame: a writer that failed or fell behind stops its recording with a notice;
// finished writers are joined.
void demo_recorder_update();
// Waits until the writers of stopped recordings have finished their files. Tests, tools.
void demo_recorder_finish();

// Listeners (wired in src/wiring.cpp).
void demo_recorder_on_message(const uint8_t* data, size_t length);  // network_message_received
void demo_recorder_on_connected(int protocol);  // network_connected: "record every game"
void demo_recorder_on_disconnected(const char* reason);

// How the writer thread writes; ::write unless a test makes the disk fail.
extern ssize_t (*demo_recorder_write_hook)(int fd, const void* data, size_t length);
