// A game_send that writes down what the game asked to send, one line per call, for tests
// of the verbs without a network.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "game.h"

// Inline, so all source files of a test program share one list. It is global because the recording
// functions below capture nothing.
inline std::vector<std::string> game_sent;

// Passing the values through snprintf's variable arguments widens uint8_t to int and float to
// double, which is why %d and %.2f suit them.
inline void game_record(const char* format, auto... values) {
    // Holds 159 characters and the terminator; a longer chat text or name is cut, not overrun.
    char line[160];
    snprintf(line, sizeof line, format, values...);
    game_sent.push_back(line);
}

// Connects the recorder and forgets what it heard.
inline void game_recorder_connect() {
    // Tests that call this again start with an empty list, so expected lines can be counted from
    // index 0.
    game_sent.clear();
    game_send = {
        .join = [](uint8_t id, uint8_t team, uint8_t weapon, uint8_t tool, const uint8_t rgb[3], const char* name) {
            game_record("join %d team %d weapon %d tool %d colour %d %d %d name %s", id, team, weapon, tool, rgb[0],
                        rgb[1], rgb[2], name);
        },
        .change_team = [](uint8_t id, uint8_t team) { game_record("team %d %d", id, team); },
        .change_weapon = [](uint8_t id, uint8_t weapon) { game_record("weapon %d %d", id, weapon); },
        .chat = [](uint8_t id, uint8_t type, const char* text) { game_record("chat %d %d %s", id, type, text); },
        .color = [](uint8_t id, const uint8_t rgb[3]) { game_record("colour %d %d %d %d", id, rgb[0], rgb[1], rgb[2]); },
        .weapon_reload = [](uint8_t id, uint8_t clip, uint8_t reserve) {
            game_record("reload %d %d %d", id, clip, reserve);
        },
        .block_action = [](uint8_t id, uint8_t action, int32_t x, int32_t y, int32_t z) {
            game_record("block %d %d at %d %d %d", id, action, x, y, z);
        },
        .block_line = [](uint8_t id, const int32_t a[3], const int32_t b[3]) {
            game_record("line %d from %d %d %d to %d %d %d", id, a[0], a[1], a[2], b[0], b[1], b[2]);
        },
        .hit = [](uint8_t target, uint8_t type) { game_record("hit %d part %d", target, type); },
        .grenade = [](uint8_t id, float fuse, const float pos[3], const float v[3]) {
            // Rounding is part of the recorded text: a fuse of 2.456 reads "2.46", and positions
            // keep one decimal. Smaller differences do not show.
            game_record("grenade %d fuse %.2f at %.1f %.1f %.1f moving %.2f %.2f %.2f", id, fuse, pos[0], pos[1], pos[2],
                        v[0], v[1], v[2]);
        },
        .shot_aim = [](uint8_t id, uint8_t fire, const float d[3]) {
            game_record("aim %d fire %d towards %.2f %.2f %.2f", id, fire, d[0], d[1], d[2]);
        },
    };
}
