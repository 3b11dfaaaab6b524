/*
 * Finds blocks that have lost their support, cuts them out of the map and animates them as falling
 * bodies. collapse_check_around queues solid neighbours as requests; the detector thread passes
 * each one to collapse_detect and pushes any group found into results. On the main thread,
 * falling_group_update moves those groups into the list and steps them until they shatter. Map
 * reads take the read lock for one look at a time, not for a whole search. collapse_init creates
 * the channels and the list, so it must run before collapse_start or any request.
 */
#include "collapse.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "channel.h"
#include "colour.h"
#include "list.h"
#include "log.h"
#include "map.h"

collapse_hooks_record collapse_hooks;

namespace {

channel requests;  // collapse_request
std::atomic<int> requests_open{0};  // queued and not yet fully handled
channel results;   // falling_group*
locked_list groups;  // falling_group
std::atomic<uint32_t> next_group_id{1};

// z << 20 | x << 8 | height: the lowest byte orders the search by height.
uint32_t voxel_key(int x, int height, int z) {
    // Height has 8 bits and x and z have 12 each, so larger values would run into the next field.
    // Example: x 5, height 3, z 2 gives 0x200503.
    return (uint32_t)z << 20 | (uint32_t)x << 8 | (uint32_t)height;
}

int map_z(int height) { return map_z_of(height, (int)g_map.depth); }

// Reads the map's size, so the caller must hold the read lock.
bool on_map(int x, int height, int z) {
    return x >= 0 && z >= 0 && height >= 0 && (uint32_t)x < g_map.width &&
           (uint32_t)z < g_map.height && (uint32_t)height < g_map.depth;
}

// Makes no bounds test of its own: collapse_check_around rules out cells off the map before
// calling it.
bool solid_locked(int x, int height, int z) {
    map_lock_read();
    bool r = map_is_solid(&g_map, x, z, map_z(height));
    map_unlock_read();
    return r;
}

// Solidity and colour in one read-locked look; colour converted to red in bits 0-7.
bool look(int x, int height, int z, uint32_t* color) {
    map_lock_read();
    bool solid = on_map(x, height, z) && map_is_solid(&g_map, x, z, map_z(height));
    uint32_t c = solid ? map_get_color(&g_map, x, z, map_z(height)) : 0;
    map_unlock_read();
    *color = colour_swap_red_blue(c);
    return solid;
}

// priority_queue keeps its largest element on top; the reversed comparison brings out the lowest
// block instead, so a search heads for the ground first.
struct by_height {
    bool operator()(uint32_t a, uint32_t b) const { return (a & 0xFF) > (b & 0xFF); }
};

// Faces of a group's voxel: neighbour offset (x, height, z), cube face, shade.
struct face_rule {
    int dx, dh, dz, face;
    float shade;
};
constexpr face_rule FACES[6] = {
    {0, -1, 0, 2, 0.5f}, {0, 1, 0, 3, 1.0f},  {0, 0, -1, 4, 0.7f},
    {0, 0, 1, 5, 0.6f},  {-1, 0, 0, 0, 0.9f}, {1, 0, 0, 1, 0.8f},
};

// Truncates: 255 at 0.5 gives 127. With shades of at most 1 the result still fits the component's
// byte.
uint32_t shade(uint32_t component, float s) { return (uint32_t)((double)component * (double)s); }

// Emits only faces without a neighbour in the group, so two stacked voxels give 10 faces, not 12.
// Vertices are relative to the pivot, which lets the model matrix turn the group about its
// centroid.
void build_mesh(falling_group* g, const std::unordered_map<uint32_t, uint32_t>& set) {
    tesselator_create(&g->mesh_data, 0, TESSELATOR_VERTEX_FLOAT);
    for (uint32_t i = 0; i < g->block_count; i++) {
        const falling_voxel& v = g->voxels[i];
        const colour_rgb c = colour_from_text(v.color);
        for (const face_rule& f : FACES) {
            if (set.count(voxel_key(v.x + f.dx, v.height + f.dh, v.z + f.dz))) continue;
            tesselator_set_color(&g->mesh_data,
                                 tesselator_rgba(shade(c.r, f.shade), shade(c.g, f.shade), shade(c.b, f.shade), 204));
            tesselator_add_cube_face(&g->mesh_data, f.face, v.x - g->pivot[0], v.height - g->pivot[1],
                                     v.z - g->pivot[2], 1.0f);
        }
    }
}

void detector_thread() {
    for (;;) {
        collapse_request r;
        channel_pop(&requests, &r);
        falling_group* g = collapse_detect(r);
        if (g) channel_push(&results, &g);
        // Counted down only after the result is pushed; otherwise collapse_idle could report true
        // while a group is still on its way.
        requests_open--;
    }
}

void mat_identity(float m[16]) {
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
}

// m = a x b, column-major.
void mat_mul(const float a[16], const float b[16], float m[16]) {
    // The product is built in a temporary because m may be one of the inputs, as in
    // falling_group_matrix.
    float t[16];
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) {
            float s = 0;
            for (int k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
            t[c * 4 + r] = s;
        }
    memcpy(m, t, sizeof t);
}

void mat_vector(const float m[16], const float in[4], float out[3]) {
    float v[4];
    for (int r = 0; r < 4; r++) v[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
    for (int i = 0; i < 3; i++) out[i] = v[i] / v[3];
}

float random_unit() { return (float)rand() / (float)RAND_MAX; }

// Throws two particles from the centre of each voxel, at speed 2.5 in random directions and with
// sizes from 0.25 to 0.4.
void shatter(const falling_group* g, const float m[16]) {
    if (!collapse_hooks.particle) return;
    for (uint32_t i = 0; i < g->block_count; i++) {
        const falling_voxel& v = g->voxels[i];
        float local[4] = {v.x - g->pivot[0] + 0.5f, v.height - g->pivot[1] + 0.5f, v.z - g->pivot[2] + 0.5f, 1};
        float pos[3];
        mat_vector(m, local, pos);
        for (int k = 0; k < 2; k++) {
            float d[3] = {random_unit() * 2 - 1, random_unit() * 2 - 1, random_unit() * 2 - 1};
            float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // A vector this short cannot be normalised reliably, so the particle goes straight up.
            if (len < 1e-6f) {
                d[0] = d[2] = 0;
                d[1] = len = 1;
            }
            float vel[3] = {d[0] / len * 2.5f, d[1] / len * 2.5f, d[2] / len * 2.5f};
            collapse_hooks.particle(pos, vel, 0.25f + 0.15f * random_unit(), v.color);
        }
    }
}

// Turns 75 degrees per second about both axes; each spin bit picks the sign for its axis.
void turn(falling_group* g, float dt) {
    g->angles[0] += (g->spin & 1) ? 75 * dt : -75 * dt;
    g->angles[1] += (g->spin & 2) ? 75 * dt : -75 * dt;
}

// One step; returns false when the group shattered (the caller frees and removes it).
bool step_group(falling_group* g, float dt) {
    // Velocity is in blocks per 1/32 s, hence the factor 32 below: at velocity -1 a step of 1/64 s
    // moves the group down half a block.
    g->velocity[1] -= dt;
    float m[16];
    falling_group_matrix(g, m);
    bool hit = false;
    for (uint32_t i = 0; i < g->block_count && !hit; i++) {
        const falling_voxel& v = g->voxels[i];
        float local[4] = {v.x + 32 * dt * g->velocity[0] - g->pivot[0] + 0.5f,
                          v.height + 32 * dt * g->velocity[1] - g->pivot[1] + 0.5f,
                          v.z + 32 * dt * g->velocity[2] - g->pivot[2] + 0.5f, 1};
        float p[3];
        mat_vector(m, local, p);
        // The block containing the point: floor, so a point inside a block tests that block.
        int bx = (int)std::floor(p[0]), bh = (int)std::floor(p[1]), bz = (int)std::floor(p[2]);
        map_lock_read();
        hit = map_is_solid(&g_map, bx, bz, map_z(bh));
        map_unlock_read();
    }
    if (!hit) {
        for (int k = 0; k < 3; k++) g->position[k] += 32 * dt * g->velocity[k];
        turn(g, dt);
        return true;
    }
    // On a hit the position stays as it was; the new spin changes the tumbling, and each velocity
    // component keeps 85% of its size, the vertical one reversed.
    g->spin = (g->spin + 1) % 4;
    g->velocity[0] *= 0.85f;
    g->velocity[2] *= 0.85f;
    g->velocity[1] *= -0.85f;
    if (collapse_hooks.bounce) collapse_hooks.bounce(g->position);
    // Tested after the damping: an impact at -0.11 leaves 0.0935 and shatters the group, one at
    // -0.2 leaves 0.17 and bounces on. m still fits, as position and angles have not changed since
    // it was computed.
    if (std::fabs(g->velocity[1]) < 0.1f) {
        shatter(g, m);
        return false;
    }
    turn(g, dt);
    return true;
}

}  // namespace

void collapse_init() {
    channel_create(&requests, sizeof(collapse_request), 64);
    channel_create(&results, sizeof(falling_group*), 16);
    locked_list_create(&groups, sizeof(falling_group), 16);
}

void collapse_start() { std::thread(detector_thread).detach(); }

void collapse_check_around(int x, int height, int z) {
    map_lock_read();
    const bool inside = on_map(x, height, z);
    const int w = (int)g_map.width, h = (int)g_map.height, d = (int)g_map.depth;
    map_unlock_read();
    if (!inside) return;
    const collapse_request n[6] = {{x + 1, height, z}, {x - 1, height, z}, {x, height, z + 1},
                                   {x, height, z - 1}, {x, height - 1, z}, {x, height + 1, z}};
    // The block below counts only from height 3 up, because one at height 1 is supported by
    // definition.
    const bool ok[6] = {x + 1 < w, x > 0, z + 1 < h, z > 0, height > 2, height + 1 < d};
    for (int i = 0; i < 6; i++)
        if (ok[i] && solid_locked(n[i].x, n[i].height, n[i].z)) {
            // Counted before the push, so the detector cannot finish the request and count it down
            // first.
            requests_open++;
            channel_push(&requests, &n[i]);
        }
}

bool collapse_idle() { return requests_open.load() == 0; }

falling_group* collapse_detect(const collapse_request& request) {
    uint32_t color;
    // Several neighbours may belong to one group. The first request removes it, and the later ones
    // find air here and end.
    if (request.height < 2 || !look(request.x, request.height, request.z, &color)) return nullptr;
    std::priority_queue<uint32_t, std::vector<uint32_t>, by_height> heap;
    std::unordered_map<uint32_t, uint32_t> set;
    uint32_t start = voxel_key(request.x, request.height, request.z);
    heap.push(start);
    set.emplace(start, color);
    map_lock_read();
    const int w = (int)g_map.width, h = (int)g_map.height, top = (int)g_map.depth - 1;
    map_unlock_read();
    while (!heap.empty()) {
        uint32_t k = heap.top();
        heap.pop();
        int x = k >> 8 & 0xFFF, ht = k & 0xFF, z = k >> 20;
        // The search touched the ground, so the whole group is supported and the map stays
        // untouched.
        if (ht <= 1) return nullptr;
        const int n[6][3] = {{x + 1, ht, z}, {x - 1, ht, z}, {x, ht + 1, z},
                             {x, ht - 1, z}, {x, ht, z + 1}, {x, ht, z - 1}};
        for (const auto& c : n) {
            // No test for negative heights is needed: blocks at height 1 or below have already
            // ended the search.
            if (c[0] < 0 || c[0] >= w || c[2] < 0 || c[2] >= h || c[1] > top) continue;
            uint32_t nk = voxel_key(c[0], c[1], c[2]);
            if (set.count(nk)) continue;
            if (look(c[0], c[1], c[2], &color)) {
                // Entered in the set when queued, not when popped, so no voxel is queued twice.
                heap.push(nk);
                set.emplace(nk, color);
            }
        }
    }

    // Zeroed memory starts the group at rest and unrotated.
    falling_group* g = (falling_group*)calloc(1, sizeof(falling_group));
    CHECK_ALLOCATION_ERROR(g);
    g->block_count = (uint32_t)set.size();
    g->voxels = (falling_voxel*)malloc(g->block_count * sizeof(falling_voxel));
    CHECK_ALLOCATION_ERROR(g->voxels);
    double sum[3] = {0, 0, 0};
    uint32_t i = 0;
    for (const auto& [key, c] : set) {
        falling_voxel v = {(int16_t)(key >> 8 & 0xFFF), (int16_t)(key & 0xFF), (int16_t)(key >> 20), c};
        g->voxels[i++] = v;
        // The blocks must leave the map before the group is stepped, or it would collide with
        // itself.
        map_edit_block(v.x, v.height, v.z, MAP_EDIT_REMOVE);
        sum[0] += v.x;
        sum[1] += v.height;
        sum[2] += v.z;
    }
    // The 0.5 turns the mean of block corners into the centre: voxels at x 10 and 11 give 10.5 +
    // 0.5 = 11, the middle of the span 10 to 12.
    for (int k = 0; k < 3; k++) g->pivot[k] = g->position[k] = (float)(sum[k] / g->block_count) + 0.5f;
    g->spin = rand() % 4;
    g->id = next_group_id++;
    build_mesh(g, set);
    return g;
}

// A vertex is turned about the height axis first, then about x, then moved to position.
void falling_group_matrix(const falling_group* g, float out[16]) {
    const float ax = g->angles[0] * (float)M_PI / 180, ay = g->angles[1] * (float)M_PI / 180;
    float t[16], rx[16], ry[16];
    mat_identity(t);
    t[12] = g->position[0];
    t[13] = g->position[1];
    t[14] = g->position[2];
    mat_identity(rx);
    rx[5] = std::cos(ax);
    rx[6] = std::sin(ax);
    rx[9] = -std::sin(ax);
    rx[10] = std::cos(ax);
    mat_identity(ry);
    ry[0] = std::cos(ay);
    ry[2] = -std::sin(ay);
    ry[8] = std::sin(ay);
    ry[10] = std::cos(ay);
    mat_mul(t, rx, out);
    mat_mul(out, ry, out);
}

void falling_group_modelview(const falling_group* g, const float view[16], float out[16]) {
    float model[16];
    falling_group_matrix(g, model);
    mat_mul(view, model, out);
}

void falling_group_free(falling_group* g) {
    free(g->voxels);
    g->voxels = nullptr;
    tesselator_free(&g->mesh_data);
}

void falling_group_update(float dt) {
    // The count is taken once, so groups arriving during the loop wait for the next update.
    for (size_t n = channel_count(&results); n > 0; n--) {
        falling_group* g;
        channel_pop(&results, &g);
        locked_list_add(&groups, g);
        if (collapse_hooks.group_arrived) collapse_hooks.group_arrived(g->position);
        // Frees only the outer record; voxels and mesh data live on in the list's entry until
        // falling_group_free.
        free(g);
    }
    locked_list_lock(&groups);
    for (uint32_t i = 0; i < locked_list_count(&groups);) {
        falling_group* g = (falling_group*)locked_list_get(&groups, i);
        if (step_group(g, dt)) {
            i++;
            continue;
        }
        falling_group_free(g);
        // i stays put, since another group may now occupy this index. The bounce and particle
        // hooks run inside this loop with the list locked.
        locked_list_remove(&groups, i);
    }
    locked_list_unlock(&groups);
}

void falling_groups_each(void (*fn)(const falling_group* g, void* context), void* context) {
    locked_list_lock(&groups);
    for (uint32_t i = 0; i < locked_list_count(&groups); i++) fn((const falling_group*)locked_list_get(&groups, i), context);
    locked_list_unlock(&groups);
}

uint32_t falling_group_count() {
    locked_list_lock(&groups);
    uint32_t n = locked_list_count(&groups);
    locked_list_unlock(&groups);
    return n;
}
