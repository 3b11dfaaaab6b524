// The tesselator collects coloured quads in client-side arrays (positions, colours,
// optional normals). Plain memory, no GL: chunk workers and the collapse detector build
// meshes with it, and the view uploads them (mesh_buffer). A tesselator belongs to one
// thread at a time.
#pragma once
#include <cstdint>

#include "colour.h"

enum tesselator_vertex_type {
    TESSELATOR_VERTEX_INT16 = 0,  // 3 x int16 per vertex, 24 bytes per quad
    TESSELATOR_VERTEX_FLOAT = 1,  // 3 x float per vertex, 48 bytes per quad
};

struct tesselator {
    void* vertices;  // 4 vertices per quad, int16_t[12] or float[12] by vertex_type
    int8_t* normals;  // 4 x 3 signed bytes per quad; null without normals
    uint32_t* colors;  // 4 per quad, bytes red, green, blue, alpha in memory
    uint32_t quad_count;
    uint32_t quad_space;  // capacity in quads; every array has room for this many
    int has_normals;
    uint32_t color;  // current colour: red in bits 0-7, alpha in bits 24-31
    int8_t normal[3];  // current normal
    int vertex_type;
};

// The colour value a tesselator stores (colour.h's rgba); each component is cut to its byte.
inline uint32_t tesselator_rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return colour_rgba({(uint8_t)r, (uint8_t)g, (uint8_t)b}, (uint8_t)a);
}

// Room for 128 quads, no quads yet. Allocation failure ends the program.
void tesselator_create(tesselator* t, int has_normals, int vertex_type = TESSELATOR_VERTEX_INT16);
// Doubles the capacity when it is used up (every add calls it).
void tesselator_check_space(tesselator* t);
inline void tesselator_set_color(tesselator* t, uint32_t rgba) { t->color = rgba; }
inline void tesselator_set_normal(tesselator* t, int8_t x, int8_t y, int8_t z) {
    t->normal[0] = x;
    t->normal[1] = y;
    t->normal[2] = z;
}
// Appends one quad (4 vertices x 3 coordinates) in the current colour (and normal).
// The coordinates are converted when they do not match the vertex type. Returns the
// stored vertices (of the tesselator's own vertex type), valid until the next add.
void* tesselator_add_quad(tesselator* t, const int16_t coords[12]);
void* tesselator_add_quad_float(tesselator* t, const float coords[12]);
// One colour per vertex (tesselator_rgba values); normals get the current normal.
void tesselator_add_quad_colors(tesselator* t, const int16_t coords[12], const uint32_t colors[4]);
// Face 0..5 = -x, +x, -y, +y, -z, +z of the cube (x, y, z)..(x + size, ...); any other
// face number is taken as 0.
void tesselator_add_cube_face(tesselator* t, int face, float x, float y, float z, float size);
void tesselator_clear(tesselator* t);
// Makes *to a tesselator of its own holding exactly from's quads (no spare capacity; no
// arrays at all when there are none), for handing over a finished mesh while the source is
// reused. Adding to it later grows it as usual.
void tesselator_copy_exact(const tesselator* from, tesselator* to);
void tesselator_free(tesselator* t);
