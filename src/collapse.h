// The collapse detector and falling groups. After a block removal the detector thread
// flood-fills from each solid neighbour, lowest blocks first; a group that cannot reach
// height 1 is removed from the map (through map_edit_block, so map_on_block_changed is
// called from the detector thread) and handed to the main thread as a falling group,
// which tumbles, bounces and shatters into particles. Coordinates are the game's: x, z
// horizontal (z = map y), height = map_height_of(map z). Falling groups are main-thread only.
#pragma once
#include <cstdint>

#include "tesselator.h"

struct collapse_request {
    int x, height, z;
};

struct falling_voxel {
    int16_t x, height, z;
    uint32_t color;  // red bits 0-7, green 8-15, blue 16-23
};

struct falling_group {
    falling_voxel* voxels;  // owned
    uint32_t block_count;
    float velocity[3];  // x, height, z in blocks per 1/32 s
    float position[3];  // where the local origin is drawn; starts at the pivot
    float pivot[3];     // centroid (+0.5) the voxels' local coordinates are measured from
    float angles[3];    // degrees about x, about the height axis, unused
    int spin;           // bit 0: x rotation direction, bit 1: height-axis rotation direction
    uint32_t id;        // unique for the run: the view keys its uploaded mesh by it
    tesselator mesh_data;  // float quads, colours, alpha 204
};

// What falling groups make happen elsewhere; null entries are skipped. Main thread.
struct collapse_hooks_record {
    void (*group_arrived)(const float position[3]);  // "wav/debris.wav"
    void (*bounce)(const float position[3]);         // "wav/bounce.wav" when sound is on
    // One debris particle (world x, height, z), made with the current time.
    void (*particle)(const float position[3], const float velocity[3], float size, uint32_t color);
};
extern collapse_hooks_record collapse_hooks;

// Start-up, after map_init: the request and result channels and the falling-group list,
// then the detector thread (detached, runs forever).
void collapse_init();
void collapse_start();

// After a block at (x, height, z) was removed by a game event: queues each solid
// neighbour (x +- 1, z +- 1 inside the map, height - 1 when height > 2, height + 1 below
// 64). Off-map cells are ignored. Any thread.
void collapse_check_around(int x, int height, int z);
// True when every queued request has been handled and its group (if any) handed over.
bool collapse_idle();
// What the detector does with one request: null when the block is air, off the map, at
// height 0 or 1, or supported; otherwise removes the group from the map and returns it.
falling_group* collapse_detect(const collapse_request& request);

// Once per effects step: moves finished groups from the detector into the list (calling
// group_arrived), then moves, turns, bounces and shatters every group by step dt (s).
void falling_group_update(float dt);
// Model matrix of a group, column-major: translate(position) x rotate_x x rotate_height.
void falling_group_matrix(const falling_group* g, float out[16]);
// view x model: what GL_MODELVIEW holds while the group is drawn.
void falling_group_modelview(const falling_group* g, const float view[16], float out[16]);
// Calls fn for every group in the list, holding the list's lock (so fn must not call
// back into the falling groups). Main thread.
void falling_groups_each(void (*fn)(const falling_group* g, void* context), void* context);
uint32_t falling_group_count();
// Frees a group's voxels and mesh data.
void falling_group_free(falling_group* g);
