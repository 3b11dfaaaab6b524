// The development server's round: spawns, health and kills, the checks on what players
// ask for, block edits on the server's own map, grenades, reloads and restocks, and the
// capture-the-flag intels. Whatever a client sends is checked against what the server
// knows (team, life, tool, ammunition, reach, time) before it changes the game; refusals
// are logged and otherwise silent, as the protocol has no answer for them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <queue>
#include <unordered_set>

#include "devserver.h"
#include "devserver_rules.h"
#include "log.h"
#include "map.h"
#include "physics.h"

namespace {

Vec3 wire_pos(int id) { return player_world_to_wire_pos(players[id].pos); }

float distance(Vec3 a, Vec3 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }
float horizontal_distance(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool refuse(int id, const char* what, const char* why) {
    log_info("player %d: %s refused: %s", id, what, why);
    return false;
}

bool on_map(Vec3i c) { return c.x >= 0 && c.x < MAP_WIDTH && c.y >= 0 && c.y < MAP_HEIGHT && c.z >= 0 && c.z < MAP_DEPTH; }
bool solid(int x, int y, int z) { return map_is_solid(&g_map, x, y, z); }
Vec3 centre(Vec3i c) { return {c.x + 0.5f, c.y + 0.5f, c.z + 0.5f}; }
// The six cells sharing a face with a cell.
constexpr int SIDES[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
Vec3i side(Vec3i c, int i) { return {c.x + SIDES[i][0], c.y + SIDES[i][1], c.z + SIDES[i][2]}; }

// --- The map ---

// A block that lost its hold falls on every client; the server removes the same group so
// that its map, and the map a newcomer receives, stays what the players see. The search
// goes lowest blocks first, so a grounded block finds the ground after few steps.
void drop_unsupported(int x, int y, int z) {
    auto lower = [](uint32_t a, uint32_t b) { return map_key_z(a) < map_key_z(b); };
    std::priority_queue<uint32_t, std::vector<uint32_t>, decltype(lower)> open(lower);
    std::unordered_set<uint32_t> group;
    open.push(map_key(x, y, z));
    group.insert(map_key(x, y, z));
    while (!open.empty()) {
        const uint32_t k = open.top();
        open.pop();
        if (map_key_z(k) > RULES_LOWEST_EDIT_Z) return;  // reached the ground
        for (int i = 0; i < 6; i++) {
            const Vec3i c = side({map_key_x(k), map_key_y(k), map_key_z(k)}, i);
            if (!on_map(c) || !solid(c.x, c.y, c.z)) continue;
            if (group.insert(map_key(c.x, c.y, c.z)).second) open.push(map_key(c.x, c.y, c.z));
        }
    }
    for (uint32_t k : group) map_remove_block(&g_map, map_key_x(k), map_key_y(k), map_key_z(k));
    log_info("%zu unsupported blocks fell", group.size());
}

void remove_block(int x, int y, int z) {
    if (!solid(x, y, z)) return;
    map_remove_block(&g_map, x, y, z);
    server.map_changed = true;
    for (int i = 0; i < 6; i++) {
        const Vec3i c = side({x, y, z}, i);
        if (on_map(c) && c.z <= RULES_LOWEST_EDIT_Z && solid(c.x, c.y, c.z)) drop_unsupported(c.x, c.y, c.z);
    }
}

void set_block(Vec3i c, const uint8_t rgb[3]) {
    map_set_block(&g_map, c.x, c.y, c.z, (uint32_t)rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
    server.map_changed = true;
}

bool has_solid_neighbour(Vec3i c) {
    for (int i = 0; i < 6; i++) {
        const Vec3i v = side(c, i);
        if (on_map(v) && solid(v.x, v.y, v.z)) return true;
    }
    return false;
}

// The first solid voxel at or below map z `z` of a column: where a dropped intel lands.
int ground_below(int x, int y, int z) {
    z = std::clamp(z, 0, MAP_DEPTH - 1);
    while (z < MAP_DEPTH - 1 && !solid(x, y, z)) z++;
    return z;
}

// On the highest solid voxel of the team's column `y`, in wire coordinates. A column in a
// lake (only the floor layer) moves towards the middle of the map until it finds dry land,
// so that nobody starts in the water.
Vec3 ground_point(uint8_t team, int y) {
    const int base = team == 0 ? 64 : 448, step = team == 0 ? 1 : -1;
    int x = base;
    for (int k = 0; k < MAP_WIDTH / 2; k++) {
        const int cx = base + step * k;
        if (top_solid(cx, y) < MAP_DEPTH - 1) {
            x = cx;
            break;
        }
    }
    return {x + 0.5f, y + 0.5f, (float)top_solid(x, y)};
}

// --- Health and life ---

uint8_t respawn_byte() { return (uint8_t)std::clamp(std::ceil(server.opt.respawn_seconds), 0.0f, 255.0f); }

bool carries(int id, int intel) {
    return (server.ctf.intel_flags & (1 << intel)) && server.ctf.intel[intel].carrier == id;
}

void drop_intel(int id) {
    for (int e = 0; e < 2; e++) {
        if (!carries(id, e)) continue;
        const Vec3 p = wire_pos(id);
        const int x = std::clamp((int)p.x, 0, MAP_WIDTH - 1), y = std::clamp((int)p.y, 0, MAP_HEIGHT - 1);
        const Vec3 at = {x + 0.5f, y + 0.5f, (float)ground_below(x, y, (int)p.z)};
        server.ctf.intel_flags &= (uint8_t) ~(1 << e);
        server.ctf.intel[e] = CtfIntel{0, at};
        send_to_all(PacketIntelDrop{(uint8_t)id, at});
        log_info("player %d dropped intel %d", id, e);
    }
}

void kill(int victim, int killer, uint8_t kill_type) {
    Client& v = server.clients[victim];
    if (!v.alive) return;
    drop_intel(victim);
    v.alive = false;
    v.health = 0;
    v.reload_start = 0;
    v.respawn_at = server.now + server.opt.respawn_seconds;
    players[victim].alive = 0;
    players[victim].input_keys = players[victim].weapon_input = 0;
    if (killer != victim && client_used(server.clients[killer])) server.clients[killer].kills++;
    send_to_all(PacketKillAction{(uint8_t)victim, (uint8_t)killer, kill_type, respawn_byte()});
    log_info("player %d killed by %d (kill type %d)", victim, killer, kill_type);
}

// Damage from `source` (the victim itself for a fall); the victim hears its health and
// where the damage came from, and dies at 0.
void hurt(int victim, int amount, int source, uint8_t kill_type) {
    Client& v = server.clients[victim];
    if (!v.alive || amount <= 0) return;
    v.health = std::max(0, v.health - amount);
    PacketSetHP hp{};
    hp.health = (uint8_t)v.health;
    hp.damage_type = kill_type == KILL_FALL ? 0 : 1;
    hp.source = wire_pos(source);
    send_to(v, hp);
    if (v.health == 0) kill(victim, source, kill_type);
}

// Standing on the team's base.
Vec3 spawn_point(uint8_t team) {
    const Vec3 g = ground_point(team, 256);
    return {g.x, g.y, g.z - 2.4f};
}

void refill(Client& c) {
    c.health = RULES_FULL_HEALTH;
    c.blocks = RULES_FULL_BLOCKS;
    c.grenades = RULES_FULL_GRENADES;
    c.reserve = player_weapon_reserve(c.weapon);
    c.reload_start = 0;
}

// Puts the player at its team's base and tells everyone, the player included.
void spawn(int id) {
    Client& c = server.clients[id];
    const Vec3 pos = c.team == TEAM_SPECTATOR ? Vec3{256, 256, 10} : spawn_point(c.team);
    player_reset_on_create((uint8_t)id, c.team, c.weapon, player_wire_to_world_pos(pos), c.name);
    players[id].eye = players[id].pos;
    // Every client resets the player's block colour on CreatePlayer; so does the server, or
    // those who join later would be told another colour than everybody else uses.
    memset(c.color, PLAYER_DEFAULT_BLOCK_GREY, sizeof c.color);
    c.tool = TOOL_GUN;
    c.alive = true;
    c.respawn_at = 0;
    refill(c);
    c.clip = player_weapon_magazine(c.weapon);
    c.shot_time = -1e9;
    c.shot_hits = 0;
    c.restocked_at = -1e9;  // full now, and the base restocks whenever that changes
    PacketCreatePlayer cp{};
    cp.player_id = (uint8_t)id;
    cp.weapon = c.weapon;
    cp.team = c.team;
    cp.pos = pos;
    memcpy(cp.name, c.name, sizeof cp.name);
    send_to_all(cp);
}

// --- Reloads and restocks ---

// Ends a reload: complete, or a shotgun's cut short by firing with the shells loaded so far.
void reload_end(int id, bool complete) {
    Client& c = server.clients[id];
    const int need = std::min(player_weapon_magazine(c.weapon) - c.clip, c.reserve);
    int n = need;
    if (!complete) n = c.weapon == WEAPON_SHOTGUN ? std::min(need, (int)((server.now - c.reload_start) / RULES_RELOAD_SHELL)) : 0;
    c.clip += std::max(n, 0);
    c.reserve -= std::max(n, 0);
    c.reload_start = 0;
    const PacketWeaponReload r{(uint8_t)id, (uint8_t)c.clip, (uint8_t)c.reserve};
    if (complete) send_to_all(r);
    else send_to(c, r);
}

bool full(const Client& c) {
    return c.health == RULES_FULL_HEALTH && c.blocks == RULES_FULL_BLOCKS && c.grenades == RULES_FULL_GRENADES &&
           c.reserve == player_weapon_reserve(c.weapon);
}

void restock(int id) {
    Client& c = server.clients[id];
    refill(c);
    c.restocked_at = server.now;
    send_to(c, PacketRestock{(uint8_t)id});
}

// --- Capture the flag ---

void move_intel_home(int intel) {
    server.ctf.intel_flags &= (uint8_t) ~(1 << intel);
    server.ctf.intel[intel] = CtfIntel{0, server.intel_home[intel]};
    send_to_all(PacketMoveObject{(uint8_t)intel, (uint8_t)intel, server.intel_home[intel]});
}

// A winning capture ends the round: scores start again, the intels go home, and everybody
// on a team starts again at the base.
void end_round(uint8_t team) {
    log_info("team %d wins the round", team);
    server.ctf.score[0] = server.ctf.score[1] = 0;
    for (int e = 0; e < 2; e++) move_intel_home(e);
    for (int i = 0; i < MAX_CLIENTS; i++)
        if (client_playing(server.clients[i])) spawn(i);
}

void capture(int id) {
    Client& c = server.clients[id];
    const int e = 1 - c.team;
    server.ctf.score[c.team]++;
    c.kills += 10;
    const bool winning = server.ctf.score[c.team] >= server.opt.score_limit;
    send_to_all(PacketIntelCapture{(uint8_t)id, (uint8_t)winning});
    log_info("player %d captured intel %d: %d to %d", id, e, server.ctf.score[0], server.ctf.score[1]);
    move_intel_home(e);
    if (winning) end_round(c.team);
}

void ctf_touch(int id) {
    Client& c = server.clients[id];
    const int e = 1 - c.team;
    const Vec3 p = wire_pos(id);
    if (!(server.ctf.intel_flags & (1 << e)) && rules_touches(p, server.ctf.intel[e].pos)) {
        server.ctf.intel_flags |= (uint8_t)(1 << e);
        server.ctf.intel[e] = CtfIntel{(uint8_t)id, {0, 0, 0}};
        send_to_all(PacketIntelPickup{(uint8_t)id});
        log_info("player %d picked up intel %d", id, e);
    }
    if (!rules_touches(p, server.ctf.base[c.team])) return;
    if (carries(id, e)) capture(id);
    // At most every two seconds, so that a fight at the base does not keep the defenders whole.
    if (c.alive && !full(c) && server.now - c.restocked_at >= 2.0) restock(id);
}

// --- Grenades ---

// The same bounce as the clients draw: a blocked move reverses the velocity along the
// axes whose cell changed and damps it, the grenade stays.
void grenade_step(Grenade& g) {
    Vec3 v = g.velocity;
    v.z += PHYSICS_TICK;
    const float f = 32.0f * PHYSICS_TICK;
    const Vec3 n = {g.pos.x + v.x * f, g.pos.y + v.y * f, g.pos.z + v.z * f};
    if (!map_is_solid_clipped((int)std::floor(n.x), (int)std::floor(n.y), (int)std::floor(n.z))) {
        g.pos = n;
        g.velocity = v;
        return;
    }
    if (std::floor(n.x) != std::floor(g.pos.x)) v.x = -v.x;
    if (std::floor(n.y) != std::floor(g.pos.y)) v.y = -v.y;
    if (std::floor(n.z) != std::floor(g.pos.z)) v.z = -v.z;
    g.velocity = {v.x * 0.36f, v.y * 0.36f, v.z * 0.36f};
}

void explode(const Grenade& g) {
    const Vec3i cell = {(int)std::floor(g.pos.x), (int)std::floor(g.pos.y), (int)std::floor(g.pos.z)};
    if (on_map(cell)) {
        for (int i = -1; i <= 1; i++)
            for (int j = -1; j <= 1; j++)
                for (int k = -1; k <= 1; k++) {
                    const Vec3i c = {cell.x + i, cell.y + j, cell.z + k};
                    if (on_map(c) && c.z <= RULES_LOWEST_EDIT_Z) remove_block(c.x, c.y, c.z);
                }
        send_to_all(PacketBlockAction{g.thrower, BLOCK_ACTION_GRENADE, cell});
    }
    const uint8_t team = server.clients[g.thrower].team;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const Client& v = server.clients[i];
        if (!client_playing(v) || !v.alive || (v.team == team && i != g.thrower)) continue;
        hurt(i, rules_grenade_damage(distance(wire_pos(i), g.pos)), g.thrower, KILL_GRENADE);
    }
}

void grenades_tick() {
    for (size_t i = 0; i < server.grenades.size();) {
        Grenade& g = server.grenades[i];
        if (server.now >= g.explode_at) {
            const Grenade done = g;
            server.grenades.erase(server.grenades.begin() + (long)i);
            explode(done);
            continue;
        }
        grenade_step(g);
        i++;
    }
}

// One movement tick of a player on a team. Spectators fly their own camera; the spot the
// server gave them stays. A held jump key jumps whenever the player stands, as the
// player's own client does: the key is sent once, not at every landing. A landing faster
// than the hard-landing speed hurts.
void move(int id) {
    Player& p = players[id];
    if ((p.input_keys & INPUT_JUMP) && !p.airborne) p.jump_requested = 1;
    const bool jumping = p.jump_requested;
    const float down = -p.velocity.y;  // map z speed before the tick
    physics_player_step(id);
    const float landing = (down + PHYSICS_TICK) / (1.0f + PHYSICS_TICK);
    if (!jumping && p.velocity.y == 0 && landing > RULES_FALL_SPEED)
        hurt(id, rules_fall_damage(landing), id, KILL_FALL);
}

// --- Client packets ---

// A handler that reads T and hands it to `apply` once the player has joined.
template <class T, auto apply>
bool on(int id, ClientPayload payload) {
    T p;
    if (!packet_read(payload, &p)) {
        log_info("player %d: %s of %zu bytes ignored", id, packet_name(T::id), payload.size());
        return false;
    }
    if (server.clients[id].joined) apply(id, p);
    return true;
}

}  // namespace

int top_solid(int x, int y) {
    int z = 0;
    while (z < MAP_DEPTH - 1 && !map_is_solid(&g_map, x, y, z)) z++;
    return z;
}

void game_setup() {
    for (uint8_t t = 0; t < 2; t++) {
        server.ctf.base[t] = ground_point(t, 256);
        server.intel_home[t] = ground_point(t, 256 + 32);
        server.ctf.intel[t] = CtfIntel{0, server.intel_home[t]};
    }
    server.ctf.score_limit = (uint8_t)std::clamp(server.opt.score_limit, 1, 255);
}

void game_fill_state(PacketStateData* s) {
    s->mode = GAMEMODE_CTF;
    s->ctf = server.ctf;
}

PacketExistingPlayer game_existing_player(int id) {
    const Client& c = server.clients[id];
    PacketExistingPlayer e{};
    e.player_id = (uint8_t)id;
    e.team = c.team;
    e.weapon = c.weapon;
    e.tool = c.tool;
    e.kills = c.kills;
    memcpy(e.color, c.color, 3);
    memcpy(e.name, c.name, sizeof e.name);
    return e;
}

void game_join(int id, uint8_t team, uint8_t weapon) {
    Client& c = server.clients[id];
    c.joined = true;
    c.team = team;
    c.weapon = weapon;
    log_info("player %d (%s) joined team %d with weapon %d", id, c.name, c.team, c.weapon);
    spawn(id);
}

void game_leave(int id) {
    drop_intel(id);
    std::erase_if(server.grenades, [&](const Grenade& g) { return g.thrower == id; });
}

void game_tick() {
    for (int i = 0; i < MAX_CLIENTS; i++) {
        Client& c = server.clients[i];
        if (!client_used(c) || !c.joined) continue;
        if (!c.alive) {
            if (c.respawn_at > 0 && server.now >= c.respawn_at) spawn(i);
            continue;
        }
        if (!player_team_playing(c.team)) continue;
        move(i);
        if (!c.alive) continue;  // the landing killed it
        if (c.reload_start > 0 && server.now >= c.reload_done) reload_end(i, true);
        ctf_touch(i);
    }
    grenades_tick();
}

bool game_hit(int shooter, int target, uint8_t hit_type) {
    Client& s = server.clients[shooter];
    if (target < 0 || target >= MAX_CLIENTS) return refuse(shooter, "hit", "no such player");
    const Client& t = server.clients[target];
    if (!client_playing(s) || !s.alive) return refuse(shooter, "hit", "the shooter is not alive on a team");
    if (!client_playing(t) || !t.alive || t.team == s.team) return refuse(shooter, "hit", "the target is no live enemy");
    const Vec3 from = wire_pos(shooter), to = wire_pos(target);
    if (hit_type == HIT_SPADE) {
        if (s.tool != TOOL_SPADE) return refuse(shooter, "spade hit", "no spade in hand");
        if (distance(from, to) > RULES_SPADE_REACH) return refuse(shooter, "spade hit", "out of reach");
        if (server.now - s.shot_time < RULES_SPADE_INTERVAL * RULES_FIRE_LEEWAY) return refuse(shooter, "spade hit", "too fast");
        s.shot_time = server.now;
    } else {
        if (s.tool != TOOL_GUN || !player_weapon_valid(s.weapon)) return refuse(shooter, "hit", "no gun in hand");
        if (horizontal_distance(from, to) > RULES_GUN_REACH) return refuse(shooter, "hit", "out of range");
        if (s.reload_start > 0) {
            if (s.weapon != WEAPON_SHOTGUN) return refuse(shooter, "hit", "reloading");
            reload_end(shooter, false);  // firing cuts a shotgun's reload short
        }
        const bool same_shot = server.now - s.shot_time < RULES_SAME_SHOT && s.shot_hits < rules_weapon_pellets(s.weapon);
        if (same_shot) {
            s.shot_hits++;
        } else {
            if (server.now - s.shot_time < player_weapon_delay(s.weapon) * RULES_FIRE_LEEWAY) return refuse(shooter, "hit", "faster than the gun fires");
            if (s.clip <= 0) return refuse(shooter, "hit", "empty magazine");
            s.clip--;
            s.shot_time = server.now;
            s.shot_hits = 1;
        }
    }
    hurt(target, rules_hit_damage(s.weapon, hit_type), shooter, rules_hit_kill_type(hit_type));
    return true;
}

bool game_block_action(int id, uint8_t action, Vec3i cell) {
    Client& c = server.clients[id];
    if (!client_playing(c) || !c.alive) return refuse(id, "block action", "not alive on a team");
    if (!on_map(cell)) return refuse(id, "block action", "off the map");
    if (cell.z > RULES_LOWEST_EDIT_Z) return refuse(id, "block action", "below the lowest layer that changes");
    const Vec3 eye = wire_pos(id);
    const float reach = distance(eye, centre(cell));
    switch (action) {
    case BLOCK_ACTION_BUILD:
        if (c.tool != TOOL_BLOCK || c.blocks <= 0) return refuse(id, "build", "no block in hand");
        if (solid(cell.x, cell.y, cell.z) || !has_solid_neighbour(cell)) return refuse(id, "build", "nothing to build on");
        if (reach > RULES_BUILD_REACH) return refuse(id, "build", "out of reach");
        set_block(cell, c.color);
        c.blocks--;
        break;
    case BLOCK_ACTION_DESTROY:
        if (c.tool != TOOL_GUN && c.tool != TOOL_SPADE) return refuse(id, "destroy", "neither gun nor spade in hand");
        if (!solid(cell.x, cell.y, cell.z)) return refuse(id, "destroy", "no block there");
        if (c.tool == TOOL_SPADE ? reach > RULES_SPADE_REACH : horizontal_distance(eye, centre(cell)) > RULES_GUN_REACH)
            return refuse(id, "destroy", "out of reach");
        remove_block(cell.x, cell.y, cell.z);
        if (c.tool == TOOL_SPADE) c.blocks = std::min(c.blocks + 1, RULES_FULL_BLOCKS);
        break;
    case BLOCK_ACTION_SPADE:
        if (c.tool != TOOL_SPADE) return refuse(id, "dig", "no spade in hand");
        if (reach > RULES_SPADE_REACH) return refuse(id, "dig", "out of reach");
        for (int z = cell.z + 1; z >= cell.z - 1; z--)
            if (z >= 0 && z <= RULES_LOWEST_EDIT_Z) remove_block(cell.x, cell.y, z);
        break;
    default:
        return refuse(id, "block action", "grenades explode on the server");
    }
    send_to_all(PacketBlockAction{(uint8_t)id, action, cell});
    log_debug("player %d: block action %d at %d, %d, %d", id, action, cell.x, cell.y, cell.z);
    return true;
}

bool game_block_line(int id, Vec3i start, Vec3i end) {
    Client& c = server.clients[id];
    if (!client_playing(c) || !c.alive) return refuse(id, "block line", "not alive on a team");
    if (c.tool != TOOL_BLOCK) return refuse(id, "block line", "no block in hand");
    // Clamped before anything is computed from the ends, and never into the two bottom layers.
    auto clamp = [](Vec3i v) {
        return Vec3i{std::clamp(v.x, 0, MAP_WIDTH - 1), std::clamp(v.y, 0, MAP_HEIGHT - 1), std::clamp(v.z, 0, RULES_LOWEST_EDIT_Z)};
    };
    const Vec3i a = clamp(start), b = clamp(end);
    const Vec3 eye = wire_pos(id);
    if (distance(eye, centre(a)) > RULES_BUILD_REACH || distance(eye, centre(b)) > RULES_BUILD_REACH)
        return refuse(id, "block line", "out of reach");
    map_cell line[MAP_LINE_MAX];
    const int count = cube_line({a.x, a.y, a.z}, {b.x, b.y, b.z}, line);
    if (c.blocks < count) return refuse(id, "block line", "not enough blocks");
    c.blocks -= count;
    for (int i = 0; i < count; i++)
        if (!solid(line[i].x, line[i].y, line[i].z)) set_block({line[i].x, line[i].y, line[i].z}, c.color);
    send_to_all(PacketBlockLine{(uint8_t)id, a, b});
    return true;
}

bool game_grenade(int id, float fuse, Vec3 pos, Vec3 velocity) {
    Client& c = server.clients[id];
    if (!client_playing(c) || !c.alive) return refuse(id, "grenade", "not alive on a team");
    if (c.tool != TOOL_GRENADE || c.grenades <= 0) return refuse(id, "grenade", "no grenade in hand");
    c.grenades--;
    fuse = std::clamp(std::isfinite(fuse) ? fuse : 0.0f, 0.0f, RULES_GRENADE_FUSE_MAX);
    // It leaves the thrower's hand, whatever position the packet says.
    const Vec3 own = wire_pos(id);
    if (!std::isfinite(pos.x + pos.y + pos.z) || distance(pos, own) > 3.0f) pos = own;
    const float speed = distance(velocity, {0, 0, 0});
    if (!std::isfinite(speed)) velocity = {0, 0, 0};
    else if (speed > RULES_GRENADE_SPEED_MAX) {
        const float k = RULES_GRENADE_SPEED_MAX / speed;
        velocity = {velocity.x * k, velocity.y * k, velocity.z * k};
    }
    server.grenades.push_back({(uint8_t)id, server.now + fuse, pos, velocity});
    send_to_all(PacketGrenade{(uint8_t)id, fuse, pos, velocity}, id);
    return true;
}

bool game_reload(int id, int clip, int reserve) {
    Client& c = server.clients[id];
    if (!client_playing(c) || !c.alive) return refuse(id, "reload", "not alive on a team");
    if (c.tool != TOOL_GUN || !player_weapon_valid(c.weapon)) return refuse(id, "reload", "no gun in hand");
    if (c.reload_start > 0) return refuse(id, "reload", "already reloading");
    // The player's own counts, where they are below what the server counted (its misses).
    c.clip = std::clamp(clip, 0, c.clip);
    c.reserve = std::clamp(reserve, 0, c.reserve);
    const int shells = std::min(player_weapon_magazine(c.weapon) - c.clip, c.reserve);
    if (shells <= 0) return refuse(id, "reload", "nothing to load");
    c.reload_start = server.now;
    c.reload_done = server.now + rules_reload_seconds(c.weapon, shells);
    return true;
}

// Changing team or weapon while alive costs that life; the change comes with the next spawn.
void game_change_team(int id, uint8_t team) {
    Client& c = server.clients[id];
    if (team == c.team) return;
    const bool was_playing = player_team_playing(c.team) && c.alive;
    log_info("player %d (%s) changes to team %d", id, c.name, team);
    drop_intel(id);
    c.team = team;
    if (was_playing) kill(id, id, KILL_TEAM_CHANGE);
    else if (c.alive || c.respawn_at == 0) spawn(id);  // from spectating: at once
}

void game_change_weapon(int id, uint8_t weapon) {
    Client& c = server.clients[id];
    if (weapon == c.weapon || !player_weapon_valid(weapon)) return;
    log_info("player %d (%s) changes to weapon %d", id, c.name, weapon);
    c.weapon = weapon;
    if (player_team_playing(c.team) && c.alive) kill(id, id, KILL_WEAPON_CHANGE);
}

void game_set_tool(int id, uint8_t tool) {
    Client& c = server.clients[id];
    if (!player_tool_valid(tool)) return;
    c.tool = players[id].tool = tool;
    send_to_all(PacketSetTool{(uint8_t)id, tool}, id);
}

void game_weapon_input(int id, uint8_t fire) {
    Client& c = server.clients[id];
    players[id].weapon_input = fire;
    if ((fire & WEAPON_INPUT_PRIMARY) && c.tool == TOOL_GUN && c.weapon == WEAPON_SHOTGUN && c.reload_start > 0)
        reload_end(id, false);
    send_to_all(PacketWeaponInput{(uint8_t)id, fire}, id);
}

void game_register_handlers(client_handler by_id[256]) {
    by_id[PACKET_HIT] = on<PacketHit, [](int id, const PacketHit& p) { game_hit(id, p.target, p.hit_type); }>;
    by_id[PACKET_BLOCK_ACTION] =
        on<PacketBlockAction, [](int id, const PacketBlockAction& p) { game_block_action(id, p.action, p.pos); }>;
    by_id[PACKET_BLOCK_LINE] =
        on<PacketBlockLine, [](int id, const PacketBlockLine& p) { game_block_line(id, p.start, p.end); }>;
    by_id[PACKET_GRENADE] =
        on<PacketGrenade, [](int id, const PacketGrenade& p) { game_grenade(id, p.fuse, p.pos, p.velocity); }>;
    by_id[PACKET_WEAPON_RELOAD] =
        on<PacketWeaponReload, [](int id, const PacketWeaponReload& p) { game_reload(id, p.ammo_clip, p.ammo_reserve); }>;
    by_id[PACKET_CHANGE_TEAM] = on<PacketChangeTeam, [](int id, const PacketChangeTeam& p) { game_change_team(id, p.team); }>;
    by_id[PACKET_CHANGE_WEAPON] =
        on<PacketChangeWeapon, [](int id, const PacketChangeWeapon& p) { game_change_weapon(id, p.weapon); }>;
    by_id[PACKET_SET_TOOL] = on<PacketSetTool, [](int id, const PacketSetTool& p) { game_set_tool(id, p.tool); }>;
    by_id[PACKET_WEAPON_INPUT] = on<PacketWeaponInput, [](int id, const PacketWeaponInput& p) { game_weapon_input(id, p.fire); }>;
}
