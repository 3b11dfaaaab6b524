// Meshes on the graphics side: a mesh_buffer keeps a copy of tesselator-style arrays as a
// display list or a buffer object, and tesselator_draw draws a tesselator straight from
// client memory. Main thread only, GL context current.
#pragma once
#include <cstdint>

#include "tesselator.h"

// Set by main from the GL version string: 1 when buffer objects may be used.
extern int tesselator_vbo_supported;

enum mesh_data_type {
    MESH_INT16_QUADS = 0,
    MESH_FLOAT_QUADS = 1,
    MESH_FLOAT_POINTS = 2,
};

struct mesh_buffer {
    uint32_t display_list;  // 0 when the mesh is a buffer object
    uint32_t buffer;        // 0 when the mesh is a display list
    uint32_t count;         // vertices of the last upload
    uint32_t max_count;     // storage of the buffer object, in vertices
    uint8_t has_normals;
    uint8_t has_colors;
    // Which kind the mesh was made as (1 = buffer object). Uploads and draws follow it,
    // so a later change of force_displaylist never sends a mesh down the wrong path.
    uint8_t uses_buffer;
};

// Whether new meshes become buffer objects: supported and force_displaylist off.
bool mesh_buffer_prefers_buffer();
// Creates the display list or buffer object (by mesh_buffer_prefers_buffer now).
void mesh_buffer_create(mesh_buffer* m, int has_normals, int has_colors);
// colors: 4 bytes per vertex; positions by data_type; normals: 3 signed bytes per vertex
// (each used only when the mesh has them). Pointers may be null when count is 0.
void mesh_buffer_upload(mesh_buffer* m, uint32_t count, int data_type, const void* colors,
                        const void* positions, const void* normals);
void mesh_buffer_draw(const mesh_buffer* m, int data_type);
// Draws only the given vertex ranges (first vertex, vertex count) of the last upload, in one
// call; a display list has no ranges and is drawn whole.
void mesh_buffer_draw_ranges(const mesh_buffer* m, int data_type, const int* first, const int* count, int ranges);
void mesh_buffer_delete(mesh_buffer* m);
// Uploads all quads of a tesselator (4 vertices each, by its vertex type).
void mesh_buffer_upload_tesselator(mesh_buffer* m, const tesselator* t);

// Draws the quads from client memory as vertex arrays.
void tesselator_draw(const tesselator* t);
