// What received packets do to the round and the guns: grenades in the air, the objectives
// of both modes (intel, bases, territories and their capture bars), reloads and weapon
// changes of other players, and the player properties extension. Every payload went
// through its packet reader first; player ids are bytes and always address a slot.
#include <algorithm>

#include "clock.h"
#include "log.h"
#include "network/network.h"
#include "network/network_internal.h"
#include "network/packets.h"
#include "player.h"
#include "weapon.h"

namespace {

constexpr float WIN_SECONDS = 5.0f;

void centre(int colour, const char* text) { event_raise(network_centre, text, colour, WIN_SECONDS); }

// Does nothing unless `team` is one of the two playing teams, so callers may pass a spectator's
// team or a neutral owner.
void team_wins(uint8_t team) {
    if (!player_team_playing(team)) return;
    // The 16 spare bytes take " Team Wins!" (11 characters) and the terminator.
    char text[TEAM_NAME_MAX + 16];
    snprintf(text, sizeof text, "%s Team Wins!", team_name(team));
    centre(NETWORK_RED, text);
}

// The intel a player of `team` takes: the other team's, 0 or 1; -1 for a spectator.
int enemy_intel(uint8_t team) { return player_team_playing(team) ? 1 - team : -1; }

}  // namespace

void read_PacketGrenade(const uint8_t* payload, size_t length) {
    PacketGrenade p;
    if (!events_read("Grenade", payload, length, &p)) return;
    weapon_grenade_add(p.player_id, p.fuse, player_wire_to_world_pos(p.pos),
                       player_wire_to_world_dir(p.velocity));
}

// The meaning of the object id depends on the mode: in CTF 0 and 1 are the intels and 2 and 3 the
// bases, in TC it is a territory index. Other ids are ignored. Positions are stored as they came,
// without the wire-to-world conversion grenades get.
void read_PacketMoveObject(const uint8_t* payload, size_t length) {
    PacketMoveObject p;
    if (!events_read("MoveObject", payload, length, &p)) return;
    if (gamestate.mode == GAMEMODE_CTF) {
        CtfState& ctf = gamestate.ctf;
        if (p.object_id < 2) {
            // An intel that is placed somewhere is no longer carried, so its bit goes: for object
            // 1 the mask is 0xFD, which leaves the bit of intel 0 alone.
            ctf.intel_flags &= (uint8_t)~(1 << p.object_id);
            ctf.intel[p.object_id].pos = p.pos;
        } else if (p.object_id < 4) {
            ctf.base[p.object_id - 2] = p.pos;
        }
    } else if (gamestate.mode == GAMEMODE_TC && gamestate_territory_valid(p.object_id)) {
        Territory& t = gamestate.tc.territory[p.object_id];
        t.pos = p.pos;
        t.owner = p.team;
    }
}

// The new owner and the sound apply to whatever team the packet names; the message and the win
// need a playing team, so a territory turned neutral changes hands without a line.
void read_PacketTerritoryCapture(const uint8_t* payload, size_t length) {
    PacketTerritoryCapture p;
    if (!events_read("TerritoryCapture", payload, length, &p)) return;
    if (gamestate.mode != GAMEMODE_TC || !gamestate_territory_valid(p.territory)) return;
    Territory& t = gamestate.tc.territory[p.territory];
    t.owner = p.team;
    events_sound(p.winning ? "wav/horn.wav" : "wav/pickup.wav");
    if (!player_team_playing(p.team)) return;
    // Sectors are named by a letter across x and a digit down y, 64 blocks each.
    const int column = std::clamp((int)(t.pos.x / 64), 0, 7), row = std::clamp((int)(t.pos.y / 64), 0, 7);
    // A territory at x 200, y 70 gives column 3 and row 1, shown as D2; the clamp keeps x 512 in
    // column H.
    events_line(NETWORK_RED, "%s have captured %c%c", team_name(p.team), 'A' + column, '1' + row);
    if (p.winning) team_wins(p.team);
}

void read_PacketProgressBar(const uint8_t* payload, size_t length) {
    PacketProgressBar p;
    if (!events_read("ProgressBar", payload, length, &p)) return;
    if (gamestate.mode != GAMEMODE_TC || !gamestate_territory_valid(p.territory)) return;
    // The progress is stored with the rate and the time of receipt, so it holds for that moment
    // only.
    progressbar = {p.territory, p.team, std::clamp(p.progress, 0.0f, 1.0f), (float)p.rate, clock_now()};
}

void read_PacketIntelCapture(const uint8_t* payload, size_t length) {
    PacketIntelCapture p;
    if (!events_read("IntelCapture", payload, length, &p) || gamestate.mode != GAMEMODE_CTF) return;
    Player& capturer = players[p.player_id];
    const int taken = enemy_intel(capturer.team);
    // The check also keeps the index within the two scores, as `taken` is -1 when the capturer is
    // not on a playing team. The intel's flag and position are not touched here; MoveObject sets
    // those.
    if (taken >= 0) gamestate.ctf.score[capturer.team]++;
    events_sound(p.winning ? "wav/horn.wav" : "wav/pickup.wav");
    capturer.score += 10;
    if (taken >= 0) events_line(NETWORK_RED, "%s has captured the %s Intel", capturer.name, team_name((uint8_t)taken));
    if (p.winning) {
        // The winning capture was counted above, but both scores restart at zero for the next
        // round.
        gamestate.ctf.score[0] = gamestate.ctf.score[1] = 0;
        team_wins(capturer.team);
    }
}

// The packet names only the player; which intel it is follows from the team. A carrier on team 0
// holds intel 1, so bit value 2 is set.
void read_PacketIntelPickup(const uint8_t* payload, size_t length) {
    PacketIntelPickup p;
    if (!events_read("IntelPickup", payload, length, &p) || gamestate.mode != GAMEMODE_CTF) return;
    const Player& carrier = players[p.player_id];
    const int intel = enemy_intel(carrier.team);
    if (intel < 0) return;
    gamestate.ctf.intel_flags |= (uint8_t)(1 << intel);
    gamestate.ctf.intel[intel].carrier = p.player_id;
    gamestate.ctf.intel[intel].pos = {0, 0, 0};
    events_line(NETWORK_RED, "%s has the %s Intel", carrier.name, team_name((uint8_t)intel));
    events_sound("wav/pickup.wav");
}

void read_PacketIntelDrop(const uint8_t* payload, size_t length) {
    PacketIntelDrop p;
    if (!events_read("IntelDrop", payload, length, &p) || gamestate.mode != GAMEMODE_CTF) return;
    const Player& carrier = players[p.player_id];
    const int intel = enemy_intel(carrier.team);
    if (intel < 0) return;
    // The cleared bit is what says that nobody holds the intel; the `carrier` field keeps its old
    // id.
    gamestate.ctf.intel_flags &= (uint8_t)~(1 << intel);
    gamestate.ctf.intel[intel].pos = p.pos;
    events_line(NETWORK_RED, "%s has dropped the %s Intel", carrier.name, team_name((uint8_t)intel));
}

void read_PacketWeaponReload(const uint8_t* payload, size_t length) {
    PacketWeaponReload p;
    if (!events_read("WeaponReload", payload, length, &p)) return;
    // The local player's counts come from the server and go to `local_player` only, with no reload
    // sound.
    if (p.player_id == local_player.id) {
        local_player.ammo_clip = p.ammo_clip;
        local_player.ammo_reserve = p.ammo_reserve;
        return;
    }
    // Another player's counts are the server's business; the client draws a full gun.
    Player& s = players[p.player_id];
    s.ammo_clip = player_weapon_magazine(s.weapon);
    s.ammo_reserve = player_weapon_reserve(s.weapon);
    // A weapon without stats reloads silently.
    if (const WeaponStats* w = weapon_stats(s.weapon)) events_sound_at(w->reload_sound, s.pos);
}

void read_PacketChangeWeapon(const uint8_t* payload, size_t length) {
    PacketChangeWeapon p;
    if (!events_read("ChangeWeapon", payload, length, &p)) return;
    if (p.player_id == local_player.id) {
        log_warn("Unexpected ChangeWeaponPacket");
        return;
    }
    players[p.player_id].weapon = p.weapon;
}

void read_PacketPlayerProperties(const uint8_t* payload, size_t length) {
    PacketPlayerProperties p;
    if (!packet_read({payload, length}, &p)) return;  // short or another sub-id: not ours
    Player& s = players[p.player_id];
    s.ammo_clip = p.ammo_clip;
    s.ammo_reserve = p.ammo_reserve;
    s.score = p.score;
    // For other players only ammunition and score are kept; health, blocks and grenades have a
    // place only in `local_player`.
    if (p.player_id != local_player.id) return;
    // Health above the starting value is cut to it.
    local_player.health = std::min<uint8_t>(p.health, PLAYER_START_HEALTH);
    local_player.blocks = p.blocks;
    local_player.grenades = p.grenades;
    local_player.ammo_clip = p.ammo_clip;
    local_player.ammo_reserve = p.ammo_reserve;
}
