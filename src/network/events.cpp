// What received game packets do to the game state. Every payload went through its
// packet reader first, so lengths, floats and table indexes are already checked.
#include <cstring>

#include "log.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "network/packets.h"
#include "physics.h"
#include "player.h"

void events_apply_state_data(const PacketStateData& p) {
    for (int t = 0; t < 2; t++) {
        memcpy(teams[t].name, p.team_name[t], sizeof teams[t].name);
        teams[t].name[TEAM_NAME_MAX] = 0;
        memcpy(teams[t].color, p.team_color[t], 3);
    }
    if (p.mode == GAMEMODE_CTF) {
        gamestate.mode = p.mode;
        gamestate.ctf = p.ctf;
    } else if (p.mode == GAMEMODE_TC) {
        gamestate.mode = p.mode;
        gamestate.tc = p.tc;
    } else {
        log_error("Unknown gamemode!");
    }
    for (int i = 0; i < 3; i++) local_player.fog_color[i] = p.fog_color[i] / 255.0f;
    local_player.id = p.player_id;
    local_spawn_reset();
    player_set_default_block_color(p.player_id);
    event_raise(player_state_received);
}

void read_PacketCreatePlayer(const uint8_t* payload, size_t length) {
    PacketCreatePlayer p;
    if (!packet_read({payload, length}, &p)) {
        log_warn("CreatePlayer of %zu bytes ignored", length);
        return;
    }
    const Player before = players[p.player_id];
    if (!before.connected) events_joined_line(p.name, p.team);
    const Vec3 pos = player_wire_to_world_pos(p.pos);
    // A weapon the tables do not know leaves the slot's own.
    const uint8_t weapon = events_weapon_usable(p.weapon, "CreatePlayer") ? p.weapon : before.weapon;
    player_reset_on_create(p.player_id, p.team, weapon, pos, p.name);
    events_player_arrived(p.player_id, before);
    event_raise(player_spawned, p.player_id, p.team, weapon, pos);
    if (p.player_id == local_player.id) {
        event_raise(player_local_spawned, p.team, pos);
        local_player.in_game = true;
        local_spawn_reset();
        physics_previous_tool = TOOL_GUN;
    }
}

void read_PacketChatMessage(const uint8_t* payload, size_t length) {
    PacketChatMessage p;
    if (!packet_read({payload, length}, &p)) {
        log_warn("ChatMessage of %zu bytes ignored", length);
        return;
    }
    // The server names its reason this way just before it disconnects.
    if (p.chat_type == CHAT_SYSTEM && p.player_id == 255) {
        network_set_disconnect_reason(p.text);
        return;
    }
    event_raise(network_chat, p.player_id, p.chat_type, (const char*)p.text);
}

void read_PacketShortPlayerData(const uint8_t*, size_t) { log_warn("Unexpected ShortPlayerDataPacket"); }
