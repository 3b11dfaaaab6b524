// Server-side players, so that one client alone sees a busy game. A bot runs for the
// enemy intel and carries it home, shoots enemies it can see and lobs a grenade at them
// now and then, and builds a block or a short wall or digs in front of it; a bot that walks into a wall jumps and then
// digs through. Bots act only through the game's own rules (game_*), exactly as a client's
// packets do, so everything they do reaches every client as the same packets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devserver.h"
#include "devserver_rules.h"
#include "log.h"
#include "map.h"

namespace {

constexpr double THINK_INTERVAL = 0.2;
constexpr float SIGHT = 48.0f;          // blocks it sees and shoots enemies within
constexpr float HIT_CHANCE = 0.3f;      // per bullet or pellet
constexpr double STUCK_DIG = 1.5;       // seconds against a wall before digging through it

float uniform() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(server.rng); }
double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }

Vec3 wire_pos(int id) { return player_world_to_wire_pos(players[id].pos); }

// Free sight between two wire positions: no solid cell on the way, sampled every half block.
bool can_see(Vec3 a, Vec3 b) {
    const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const int steps = (int)(length * 2.0f);
    for (int k = 1; k < steps; k++) {
        const float t = (float)k / (float)steps;
        if (map_is_solid(&g_map, (int)std::floor(a.x + dx * t), (int)std::floor(a.y + dy * t), (int)std::floor(a.z + dz * t)))
            return false;
    }
    return true;
}

// The nearest enemy alive in sight, or -1.
int enemy_in_sight(int id) {
    const Client& me = server.clients[id];
    const Vec3 p = wire_pos(id);
    int best = -1;
    float best_d = SIGHT;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const Client& o = server.clients[i];
        if (!client_playing(o) || !o.alive || o.team == me.team) continue;
        const Vec3 q = wire_pos(i);
        const float d = std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) + (q.z - p.z) * (q.z - p.z));
        if (d < best_d && can_see(p, q)) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Where the bot runs: home with the enemy intel, else to the enemy intel where it lies,
// else (a team mate has it) home to meet it.
Vec3 goal_of(int id) {
    const Client& c = server.clients[id];
    const int e = 1 - c.team;
    const bool carried = server.ctf.intel_flags & (1 << e);
    return carried ? server.ctf.base[c.team] : server.ctf.intel[e].pos;
}

void aim(int id, Vec3 wire_direction) {
    const float length = std::sqrt(wire_direction.x * wire_direction.x + wire_direction.y * wire_direction.y +
                                   wire_direction.z * wire_direction.z);
    if (length < 1e-4f) return;
    const Vec3 d = {wire_direction.x / length, wire_direction.y / length, wire_direction.z / length};
    players[id].orientation = player_wire_to_world_dir(d);
}

void set_keys(int id, uint8_t keys) {
    if (players[id].input_keys == keys) return;
    players[id].input_keys = keys;
    send_to_all(PacketInputData{(uint8_t)id, keys});
}

void set_fire(int id, bool fire) {
    const uint8_t bits = fire ? WEAPON_INPUT_PRIMARY : 0;
    if (players[id].weapon_input != bits) game_weapon_input(id, bits);
}

void take(int id, uint8_t tool) {
    if (server.clients[id].tool != tool) game_set_tool(id, tool);
}

// One shot when the gun is ready: every bullet or pellet hits by chance, a random part.
void shoot(int id, int target) {
    Client& c = server.clients[id];
    if (c.reload_start > 0 || server.now - c.shot_time < player_weapon_delay(c.weapon)) return;
    if (c.clip <= 0) {
        game_reload(id, c.clip, c.reserve);
        return;
    }
    bool hit = false;
    for (int k = 0; k < rules_weapon_pellets(c.weapon); k++) {
        if (uniform() >= HIT_CHANCE) continue;
        const float r = uniform();
        const uint8_t part = r < 0.15f ? HIT_HEAD : r < 0.65f ? HIT_TORSO : r < 0.8f ? HIT_ARMS : HIT_LEGS;
        hit = game_hit(id, target, part) || hit;
        if (!server.clients[target].alive) break;
    }
    if (!hit) {  // a miss uses its round too
        c.clip--;
        c.shot_time = server.now;
    }
}

// The cell in front of the bot's feet (`up` cells higher), in the walking direction.
Vec3i in_front(int id, int up) {
    const Vec3 p = wire_pos(id);
    const Vec3 d = player_world_to_wire_dir(players[id].orientation);
    const float flat = std::hypot(d.x, d.y);
    const float fx = flat > 0 ? d.x / flat : 1, fy = flat > 0 ? d.y / flat : 0;
    const int x = (int)std::floor(p.x), y = (int)std::floor(p.y);
    int ground = std::clamp((int)std::floor(p.z), 0, MAP_DEPTH - 1);
    while (ground < MAP_DEPTH - 1 && !map_is_solid(&g_map, x, y, ground)) ground++;
    return {(int)std::floor(p.x + fx * 1.5f), (int)std::floor(p.y + fy * 1.5f), ground - 1 - up};
}

void build(int id) {
    Client& c = server.clients[id];
    take(id, TOOL_BLOCK);
    const uint8_t colour[3] = {(uint8_t)(c.team == 0 ? 40 : 60), (uint8_t)(c.team == 0 ? 60 : 160), (uint8_t)(c.team == 0 ? 200 : 50)};
    if (memcmp(c.color, colour, 3) != 0) {
        memcpy(c.color, colour, 3);
        send_to_all(PacketSetColor{(uint8_t)id, {colour[0], colour[1], colour[2]}});
    }
    // On the ground in front: at the feet, or a step higher or lower on a slope.
    Vec3i cell{};
    bool found = false;
    for (int up : {0, 1, -1}) {
        const Vec3i at = in_front(id, up);
        if (!found && !map_is_solid(&g_map, at.x, at.y, at.z) && map_is_solid(&g_map, at.x, at.y, at.z + 1)) {
            cell = at;
            found = true;
        }
    }
    if (!found) return;
    if (c.plan.actions % 4 == 2) {  // now and then a short wall across the way
        const Vec3 d = player_world_to_wire_dir(players[id].orientation);
        const int sx = std::fabs(d.x) > std::fabs(d.y) ? 0 : 1, sy = 1 - sx;
        game_block_line(id, {cell.x - sx, cell.y - sy, cell.z}, {cell.x + sx, cell.y + sy, cell.z});
    } else {
        game_block_action(id, BLOCK_ACTION_BUILD, cell);
    }
}

void dig(int id) {
    take(id, TOOL_SPADE);
    const Vec3i wall = in_front(id, 0);
    const bool blocked = map_is_solid(&g_map, wall.x, wall.y, wall.z);
    game_block_action(id, BLOCK_ACTION_SPADE, blocked ? wall : in_front(id, -1));
}

// A lob that comes down on the target: up and forward at the same speed u, which for a
// throw at the height it lands at covers 64 u² blocks in 2 u seconds.
void throw_grenade(int id, int target) {
    Client& c = server.clients[id];
    const Vec3 p = wire_pos(id), q = wire_pos(target);
    const float dx = q.x - p.x, dy = q.y - p.y, d = std::hypot(dx, dy);
    const float u = std::sqrt(d / 64.0f);
    take(id, TOOL_GRENADE);
    game_grenade(id, 2.0f * u + 0.2f, p, {dx / d * u, dy / d * u, -u});
    c.plan.next_grenade = server.now + between(6.0, 12.0);
    c.plan.tool_back = server.now + 0.6;
}

void think(int id) {
    Client& c = server.clients[id];
    BotPlan& plan = c.plan;
    plan.next_think = server.now + THINK_INTERVAL;
    const int enemy = enemy_in_sight(id);
    plan.target = enemy;
    const Vec3 p = wire_pos(id);
    if (enemy >= 0 && plan.tool_back == 0 && c.grenades > 0 && server.now >= plan.next_grenade) {
        const Vec3 q = wire_pos(enemy);
        const float d = std::hypot(q.x - p.x, q.y - p.y);
        if (d > 8.0f && d < 30.0f) throw_grenade(id, enemy);
    }
    if (enemy >= 0 && plan.tool_back == 0) {
        const Vec3 q = wire_pos(enemy);
        aim(id, {q.x - p.x, q.y - p.y, q.z - p.z});
        take(id, TOOL_GUN);
        set_fire(id, true);
    } else {
        set_fire(id, false);
        plan.goal = goal_of(id);
        aim(id, {plan.goal.x - p.x, plan.goal.y - p.y, 0});
    }
    // Walking, and against a wall first a jump, then the spade.
    const Vec3 v = players[id].velocity;
    const bool moving = std::hypot(v.x, v.z) > 0.05f;
    if (moving) plan.stuck_since = 0;
    else if (plan.stuck_since == 0) plan.stuck_since = server.now;
    uint8_t keys = INPUT_FORWARD;
    if (plan.stuck_since > 0 && server.now - plan.stuck_since > THINK_INTERVAL * 2) keys |= INPUT_JUMP;
    set_keys(id, keys);
    if (plan.stuck_since > 0 && server.now - plan.stuck_since > STUCK_DIG && plan.tool_back == 0) {
        dig(id);
        plan.stuck_since = 0;
        plan.tool_back = server.now + 0.6;
    }
    if (enemy < 0 && plan.tool_back == 0 && server.now >= plan.next_action) {
        if (plan.actions++ % 2 == 0) build(id);
        else dig(id);
        plan.next_action = server.now + between(2.0, 5.0);
        plan.tool_back = server.now + 0.6;
    }
}

}  // namespace

void bots_add(int n) {
    for (int k = 0; k < n; k++) {
        int id = -1;
        for (int i = 0; i < MAX_CLIENTS && id < 0; i++)
            if (!client_used(server.clients[i])) id = i;
        if (id < 0) return;
        Client& c = server.clients[id];
        c = Client{};
        c.bot = true;
        snprintf(c.name, sizeof c.name, "Bot %d", k + 1);
        c.plan.next_think = server.now + between(0.0, THINK_INTERVAL);
        c.plan.next_action = server.now + between(0.5, 1.5);
        c.plan.target = -1;
        c.plan.next_grenade = server.now + between(2.0, 6.0);
        game_join(id, (uint8_t)(k % 2), (uint8_t)(k / 2 % WEAPON_COUNT));
    }
    if (n > 0) log_info("%d bots in the game", n);
}

void bots_tick() {
    for (int i = 0; i < MAX_CLIENTS; i++) {
        Client& c = server.clients[i];
        if (!c.bot || !c.alive) continue;
        if (c.plan.tool_back > 0 && server.now >= c.plan.tool_back) {
            take(i, TOOL_GUN);
            c.plan.tool_back = 0;
        }
        if (server.now >= c.plan.next_think) think(i);
        const int target = c.plan.target;
        if (target >= 0 && c.tool == TOOL_GUN && server.clients[target].alive) shoot(i, target);
    }
}
