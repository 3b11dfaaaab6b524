/*
 * Builds quad meshes in parallel arrays that share one quad index. An add first reserves a slot,
 * which may grow and move the arrays, then writes colours, normals (if kept) and vertices at
 * offsets computed from that index. The current colour and normal are read at the moment of the
 * add, so set them beforehand. Coordinates are converted on the way in when the caller's type
 * differs from the stored one.
 */
#include "tesselator.h"

#include <cstdlib>
#include <cstring>

#include "log.h"

namespace {
constexpr uint32_t INITIAL_QUADS = 128;

size_t vertex_bytes_per_quad(int vertex_type) {
    return vertex_type == TESSELATOR_VERTEX_FLOAT ? 12 * sizeof(float) : 12 * sizeof(int16_t);
}

// Reserves the next quad slot and returns its index.
uint32_t reserve_quad(tesselator* t) {
    // Growth may move the arrays, so callers work out their addresses only after this returns.
    tesselator_check_space(t);
    return t->quad_count++;
}

// Repeats the current normal for the four vertices: quad 2, vertex 1 starts at byte 2 * 12 + 1 * 3
// = 27.
void store_normals(tesselator* t, uint32_t q) {
    if (!t->has_normals) return;
    for (int v = 0; v < 4; v++) memcpy(t->normals + q * 12 + v * 3, t->normal, 3);
}

void* store_int16(tesselator* t, uint32_t q, const int16_t coords[12]) {
    if (t->vertex_type == TESSELATOR_VERTEX_FLOAT) {
        float* dst = (float*)t->vertices + q * 12;
        for (int i = 0; i < 12; i++) dst[i] = coords[i];
        return dst;
    }
    int16_t* dst = (int16_t*)t->vertices + q * 12;
    memcpy(dst, coords, 12 * sizeof(int16_t));
    return dst;
}
}  // namespace

void tesselator_create(tesselator* t, int has_normals, int vertex_type) {
    t->quad_count = 0;
    t->quad_space = INITIAL_QUADS;
    t->has_normals = has_normals ? 1 : 0;
    t->color = tesselator_rgba(255, 255, 255, 255);
    t->normal[0] = 0;
    t->normal[1] = 1;
    t->normal[2] = 0;
    // An unknown type becomes int16, so testing for either constant later settles the case.
    t->vertex_type = vertex_type == TESSELATOR_VERTEX_FLOAT ? TESSELATOR_VERTEX_FLOAT : TESSELATOR_VERTEX_INT16;
    t->vertices = malloc(INITIAL_QUADS * vertex_bytes_per_quad(t->vertex_type));
    CHECK_ALLOCATION_ERROR(t->vertices);
    t->colors = (uint32_t*)malloc(INITIAL_QUADS * 16);
    CHECK_ALLOCATION_ERROR(t->colors);
    t->normals = nullptr;
    if (t->has_normals) {
        t->normals = (int8_t*)malloc(INITIAL_QUADS * 12);
        CHECK_ALLOCATION_ERROR(t->normals);
    }
}

// Capacity goes 128, 256, 512 and so on. A capacity of 0, left by tesselator_free or an empty
// exact copy, restarts at 128, where realloc on a null pointer acts as malloc.
void tesselator_check_space(tesselator* t) {
    if (t->quad_count < t->quad_space) return;
    uint32_t space = t->quad_space ? t->quad_space * 2 : INITIAL_QUADS;
    void* vertices = realloc(t->vertices, space * vertex_bytes_per_quad(t->vertex_type));
    CHECK_ALLOCATION_ERROR(vertices);
    t->vertices = vertices;
    uint32_t* colors = (uint32_t*)realloc(t->colors, (size_t)space * 16);
    CHECK_ALLOCATION_ERROR(colors);
    t->colors = colors;
    if (t->has_normals) {
        int8_t* normals = (int8_t*)realloc(t->normals, (size_t)space * 12);
        CHECK_ALLOCATION_ERROR(normals);
        t->normals = normals;
    }
    // Raised only once the arrays in use have the new size.
    t->quad_space = space;
}

void* tesselator_add_quad(tesselator* t, const int16_t coords[12]) {
    uint32_t q = reserve_quad(t);
    for (int v = 0; v < 4; v++) t->colors[q * 4 + v] = t->color;
    store_normals(t, q);
    return store_int16(t, q, coords);
}

void* tesselator_add_quad_float(tesselator* t, const float coords[12]) {
    uint32_t q = reserve_quad(t);
    for (int v = 0; v < 4; v++) t->colors[q * 4 + v] = t->color;
    store_normals(t, q);
    if (t->vertex_type == TESSELATOR_VERTEX_INT16) {
        int16_t* dst = (int16_t*)t->vertices + q * 12;
        // The cast drops the fraction towards zero (1.75 gives 1, -1.75 gives -1); values must fit
        // int16.
        for (int i = 0; i < 12; i++) dst[i] = (int16_t)coords[i];
        return dst;
    }
    float* dst = (float*)t->vertices + q * 12;
    memcpy(dst, coords, 12 * sizeof(float));
    return dst;
}

void tesselator_add_quad_colors(tesselator* t, const int16_t coords[12], const uint32_t colors[4]) {
    uint32_t q = reserve_quad(t);
    memcpy(t->colors + q * 4, colors, 4 * sizeof(uint32_t));
    store_normals(t, q);
    store_int16(t, q, coords);
}

// Each corner is the origin plus s times its offset: face 3 at (2, 5, 7) with s = 1 starts at (2,
// 6, 7). The normal is not derived from the face, so the caller sets it first.
void tesselator_add_cube_face(tesselator* t, int face, float x, float y, float z, float s) {
    // Corner offsets (0 or 1 per axis) of each face, counter-clockwise seen from outside.
    static const uint8_t corners[6][4][3] = {
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},
        {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},
        {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
    };
    if (face < 0 || face > 5) face = 0;
    float v[12];
    for (int i = 0; i < 4; i++) {
        v[i * 3 + 0] = x + s * corners[face][i][0];
        v[i * 3 + 1] = y + s * corners[face][i][1];
        v[i * 3 + 2] = z + s * corners[face][i][2];
    }
    tesselator_add_quad_float(t, v);
}

// Arrays, capacity, colour and normal stay, so refilling needs no new allocation.
void tesselator_clear(tesselator* t) { t->quad_count = 0; }

// The old contents of *to are overwritten, not freed, so it must own no arrays.
void tesselator_copy_exact(const tesselator* from, tesselator* to) {
    *to = *from;
    to->quad_space = from->quad_count;
    // The struct copy duplicated from's pointers; clearing them keeps the two from owning the same
    // memory, also on the early return.
    to->vertices = nullptr;
    to->colors = nullptr;
    to->normals = nullptr;
    if (!from->quad_count) return;
    const size_t n = from->quad_count;
    to->vertices = malloc(n * vertex_bytes_per_quad(from->vertex_type));
    CHECK_ALLOCATION_ERROR(to->vertices);
    memcpy(to->vertices, from->vertices, n * vertex_bytes_per_quad(from->vertex_type));
    to->colors = (uint32_t*)malloc(n * 16);
    CHECK_ALLOCATION_ERROR(to->colors);
    memcpy(to->colors, from->colors, n * 16);
    if (from->has_normals) {
        to->normals = (int8_t*)malloc(n * 12);
        CHECK_ALLOCATION_ERROR(to->normals);
        memcpy(to->normals, from->normals, n * 12);
    }
}

// has_normals and vertex_type survive, so a later add can start afresh.
void tesselator_free(tesselator* t) {
    free(t->vertices);
    free(t->colors);
    free(t->normals);
    t->vertices = nullptr;
    t->colors = nullptr;
    t->normals = nullptr;
    t->quad_count = 0;
    t->quad_space = 0;
}
