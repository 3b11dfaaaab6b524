// What the files of the network module call across each other: the map transfer's
// per-frame poll and end, the game-state part of StateData, the disconnect reason.
// Main thread only. Not for other modules.
#pragma once
#include <cstddef>
#include <cstdint>

struct PacketStateData;

// Applies a finished off-thread map build, if there is one.
void map_transfer_poll();
// PacketStateData ends the transfer in progress (and nothing when there is none).
void map_transfer_end();
// Teams, game mode, fog and the local player's spawn values from StateData.
void events_apply_state_data(const PacketStateData& p);
// The text the server gave before it disconnects (at most 16 characters kept).
void network_set_disconnect_reason(const char* text);
