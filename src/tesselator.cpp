#include "tesselator.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>

#include "config.h"
#include "log.h"

int tesselator_vbo_supported = 0;

namespace {
constexpr uint32_t INITIAL_QUADS = 128;

size_t vertex_bytes_per_quad(int vertex_type) {
    return vertex_type == TESSELATOR_VERTEX_FLOAT ? 12 * sizeof(float) : 12 * sizeof(int16_t);
}

// Reserves the next quad slot and returns its index.
uint32_t reserve_quad(tesselator* t) {
    tesselator_check_space(t);
    return t->quad_count++;
}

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

void tesselator_draw(const tesselator* t) {
    glEnableClientState(GL_VERTEX_ARRAY);
    if (t->has_normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_BYTE, 0, t->normals);
    }
    glVertexPointer(3, t->vertex_type == TESSELATOR_VERTEX_FLOAT ? GL_FLOAT : GL_SHORT, 0, t->vertices);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, t->colors);
    glDrawArrays(GL_QUADS, 0, (GLsizei)(t->quad_count * 4));
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    if (t->has_normals) glDisableClientState(GL_NORMAL_ARRAY);
}

void tesselator_clear(tesselator* t) { t->quad_count = 0; }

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

// --- mesh_buffer ---

namespace {
size_t position_bytes(int data_type) { return data_type == MESH_INT16_QUADS ? 6 : 12; }
GLenum position_gl_type(int data_type) { return data_type == MESH_INT16_QUADS ? GL_SHORT : GL_FLOAT; }
GLenum primitive(int data_type) { return data_type == MESH_FLOAT_POINTS ? GL_POINTS : GL_QUADS; }

void enable_arrays(const mesh_buffer* m) {
    glEnableClientState(GL_VERTEX_ARRAY);
    if (m->has_colors) glEnableClientState(GL_COLOR_ARRAY);
    if (m->has_normals) glEnableClientState(GL_NORMAL_ARRAY);
}

void disable_arrays(const mesh_buffer* m) {
    glDisableClientState(GL_VERTEX_ARRAY);
    if (m->has_colors) glDisableClientState(GL_COLOR_ARRAY);
    if (m->has_normals) glDisableClientState(GL_NORMAL_ARRAY);
}

// Offsets of the colour and normal blocks inside a buffer object of `count` vertices.
size_t color_offset(const mesh_buffer* m, int data_type) { return m->count * position_bytes(data_type); }
size_t normal_offset(const mesh_buffer* m, int data_type) {
    return m->count * (position_bytes(data_type) + 4 * m->has_colors);
}
}  // namespace

bool mesh_buffer_prefers_buffer() { return tesselator_vbo_supported && !settings.force_displaylist; }

void mesh_buffer_create(mesh_buffer* m, int has_normals, int has_colors) {
    m->display_list = 0;
    m->buffer = 0;
    m->count = 0;
    m->max_count = 0;
    m->has_normals = has_normals ? 1 : 0;
    m->has_colors = has_colors ? 1 : 0;
    m->uses_buffer = mesh_buffer_prefers_buffer() ? 1 : 0;
    if (m->uses_buffer) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        m->buffer = name;
    } else {
        m->display_list = glGenLists(1);
    }
}

void mesh_buffer_upload(mesh_buffer* m, uint32_t count, int data_type, const void* colors,
                        const void* positions, const void* normals) {
    uint32_t previous_max = m->max_count;
    m->count = count;
    if (count > m->max_count) m->max_count = count;
    if (!m->uses_buffer) {
        enable_arrays(m);
        glNewList(m->display_list, GL_COMPILE);
        if (count) {
            if (m->has_colors) glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors);
            glVertexPointer(3, position_gl_type(data_type), 0, positions);
            if (m->has_normals) glNormalPointer(GL_BYTE, 0, normals);
            glDrawArrays(primitive(data_type), 0, (GLsizei)count);
        }
        glEndList();
        disable_arrays(m);
        return;
    }
    size_t p = position_bytes(data_type);
    glBindBuffer(GL_ARRAY_BUFFER, m->buffer);
    if (previous_max < count)
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(count * (p + 4 * m->has_colors + 3 * m->has_normals)),
                     nullptr, GL_STATIC_DRAW);
    if (count) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(count * p), positions);
        if (m->has_colors)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)color_offset(m, data_type), (GLsizeiptr)(count * 4), colors);
        if (m->has_normals)
            glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)normal_offset(m, data_type), (GLsizeiptr)(count * 3), normals);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void mesh_buffer_draw(const mesh_buffer* m, int data_type) {
    if (!m->uses_buffer) {
        glCallList(m->display_list);
        return;
    }
    enable_arrays(m);
    glBindBuffer(GL_ARRAY_BUFFER, m->buffer);
    glVertexPointer(3, position_gl_type(data_type), 0, (const void*)0);
    if (m->has_colors) glColorPointer(4, GL_UNSIGNED_BYTE, 0, (const void*)color_offset(m, data_type));
    if (m->has_normals) glNormalPointer(GL_BYTE, 0, (const void*)normal_offset(m, data_type));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawArrays(primitive(data_type), 0, (GLsizei)m->count);
    disable_arrays(m);
}

void mesh_buffer_delete(mesh_buffer* m) {
    if (m->uses_buffer) {
        GLuint name = m->buffer;
        if (name) glDeleteBuffers(1, &name);
    } else if (m->display_list) {
        glDeleteLists(m->display_list, 1);
    }
    m->buffer = 0;
    m->display_list = 0;
    m->count = 0;
    m->max_count = 0;
}

void mesh_buffer_upload_tesselator(mesh_buffer* m, const tesselator* t) {
    int type = t->vertex_type == TESSELATOR_VERTEX_FLOAT ? MESH_FLOAT_QUADS : MESH_INT16_QUADS;
    mesh_buffer_upload(m, t->quad_count * 4, type, t->colors, t->vertices, t->normals);
}
