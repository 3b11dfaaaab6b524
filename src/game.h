// The game layer's only way to the server: a record of senders that main connects to the
// network at start-up and tests connect to a recorder. The verbs of player and weapon call
// it so that no rule includes the wire. Values are in wire terms (map cells, R, G, B);
// a null entry sends nothing, and the network drops what it cannot send while offline
// (answering block edits itself there), so a local map plays with every local effect.
// Main thread only.
#pragma once
#include <cstdint>

struct game_send_record {
    // The local player asks to join: spectators (team 255) with weapon 0; name at most 16
    // characters, terminated.
    void (*join)(uint8_t player_id, uint8_t team, uint8_t weapon, uint8_t tool, const uint8_t rgb[3],
                 const char* name);
    void (*change_team)(uint8_t player_id, uint8_t team);
    void (*change_weapon)(uint8_t player_id, uint8_t weapon);
    // chat_type 0 to everybody, 1 to the team; text terminated, the sender cuts it to fit.
    void (*chat)(uint8_t player_id, uint8_t chat_type, const char* text);
    void (*color)(uint8_t player_id, const uint8_t rgb[3]);
    void (*weapon_reload)(uint8_t player_id, uint8_t ammo_clip, uint8_t ammo_reserve);
    // action 0 build, 1 destroy, 2 dig (spade), 3 grenade; the cell in map coordinates.
    void (*block_action)(uint8_t player_id, uint8_t action, int32_t x, int32_t y, int32_t z);
    // Cells of a line from start to end (map coordinates), built in the player's colour.
    void (*block_line)(uint8_t player_id, const int32_t start[3], const int32_t end[3]);
    // The local player hit `target`: part 0 torso, 1 head, 2 arms, 3 legs, 4 spade.
    void (*hit)(uint8_t target, uint8_t hit_type);
    // A grenade: seconds of fuse left, position and velocity (wire).
    void (*grenade)(uint8_t player_id, float fuse, const float pos[3], const float velocity[3]);
    // Just before a shot: the fire bits (the sender skips them when the server already has
    // them) and the aim, a unit direction (wire).
    void (*shot_aim)(uint8_t player_id, uint8_t fire_bits, const float direction[3]);
};
extern game_send_record game_send;
