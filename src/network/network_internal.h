// What the files of the network module call across each other: the map transfer's
// per-frame poll and end, the game-state part of StateData, the disconnect reason, and
// the handlers' shared reading, lines and sounds.
// Main thread only. Not for other modules.
#pragma once
#include <cstddef>
#include <cstdint>

#include "log.h"
#include "network/packets.h"

struct Player;

// Applies a finished off-thread map build, if there is one.
void map_transfer_poll();
// PacketStateData ends the transfer in progress (and nothing when there is none).
void map_transfer_end();
// The connection ended: a transfer in progress is dropped (its bytes, and a cache file
// check whose answer would reach the next server), so no loading screen stays up and the
// next server's packets start from nothing.
void map_transfer_abort();
// Teams, game mode, fog and the local player's spawn values from StateData.
void events_apply_state_data(const PacketStateData& p);
// "%s joined the %s team" in red, for a slot that was free.
void events_joined_line(const char* name, uint8_t team);
// After CreatePlayer or ExistingPlayer filled a slot that was `before`: joined, or the
// team and weapon changes of a player already known.
void events_player_arrived(uint8_t id, const Player& before);
// Reads a payload into its record; false (with a warning naming the packet) when it does
// not read.
template <class T>
bool events_read(const char* what, const uint8_t* payload, size_t length, T* out) {
    if (packet_read({payload, length}, out)) return true;
    log_warn("%s of %zu bytes ignored", what, length);
    return false;
}
// A line for the chat list (logged, and raised as network_message).
void events_line(int colour, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A line for the kill feed (logged, and raised as network_kill_line).
void events_kill_line(int colour, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// A sound at the listener, and one at a world position.
void events_sound(const char* file);
void events_sound_at(const char* file, Vec3 world_pos);
// A weapon byte the tables know; anything else is logged and the caller keeps what it had.
bool events_weapon_usable(uint8_t weapon, const char* what);
// The text the server gave before it disconnects (at most 16 characters kept).
void network_set_disconnect_reason(const char* text);
