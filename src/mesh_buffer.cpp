/*
 * Stores vertex arrays on the GL side and draws them again, through either a display list or one
 * buffer object per mesh. The kind is fixed at creation, and upload, draw and delete all branch on
 * it. In a buffer object the positions, colours and normals lie in consecutive blocks whose
 * offsets are worked out from the vertex count and data type, so a draw must name the same data
 * type as the last upload. Uploads and draws leave no array buffer bound and switch off the client
 * arrays they enabled, which tesselator_draw relies on when it passes plain memory pointers.
 */
#include "mesh_buffer.h"

#include <GL/glew.h>

#include "config.h"

int tesselator_vbo_supported = 0;

namespace {
// Three shorts take 6 bytes and three floats 12, tightly packed to match the stride of 0 in the
// pointer calls.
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
// Four int16 vertices with colours and normals put positions at byte 0, colours at 24 and normals
// at 24 + 16 = 40, 52 bytes in all.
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
    // Reduced to exactly 0 or 1 because the size and offset sums multiply by these flags.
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
    // Taken before max_count is raised; otherwise the growth test below could never succeed.
    uint32_t previous_max = m->max_count;
    m->count = count;
    if (count > m->max_count) m->max_count = count;
    if (!m->uses_buffer) {
        // Client array state is not compiled into a list, so it is set outside; glDrawArrays
        // copies the vertices into the list, and the caller's arrays are not needed afterwards.
        enable_arrays(m);
        glNewList(m->display_list, GL_COMPILE);
        // With no vertices an empty list still replaces the old one, so the previous mesh stops
        // being drawn.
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
    // Storage only grows; a smaller upload reuses it, with its blocks packed by the new count.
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

void mesh_buffer_draw_ranges(const mesh_buffer* m, int data_type, const int* first, const int* count, int ranges) {
    if (!m->uses_buffer) {
        glCallList(m->display_list);
        return;
    }
    enable_arrays(m);
    glBindBuffer(GL_ARRAY_BUFFER, m->buffer);
    glVertexPointer(3, position_gl_type(data_type), 0, (const void*)0);
    if (m->has_colors) glColorPointer(4, GL_UNSIGNED_BYTE, 0, (const void*)color_offset(m, data_type));
    if (m->has_normals) glNormalPointer(GL_BYTE, 0, (const void*)normal_offset(m, data_type));
    // The pointer calls have already captured the buffer, so unbinding here does not affect the
    // draw.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Zero ranges draw nothing on this path.
    if (ranges == 1)
        glDrawArrays(primitive(data_type), first[0], count[0]);
    else if (ranges > 1)
        glMultiDrawArrays(primitive(data_type), first, count, ranges);
    disable_arrays(m);
}

void mesh_buffer_draw(const mesh_buffer* m, int data_type) {
    const int first = 0, count = (int)m->count;
    mesh_buffer_draw_ranges(m, data_type, &first, &count, 1);
}

void mesh_buffer_delete(mesh_buffer* m) {
    if (m->uses_buffer) {
        GLuint name = m->buffer;
        if (name) glDeleteBuffers(1, &name);
    } else if (m->display_list) {
        glDeleteLists(m->display_list, 1);
    }
    // Cleared names make a second delete do nothing.
    m->buffer = 0;
    m->display_list = 0;
    m->count = 0;
    m->max_count = 0;
}

void mesh_buffer_upload_tesselator(mesh_buffer* m, const tesselator* t) {
    int type = t->vertex_type == TESSELATOR_VERTEX_FLOAT ? MESH_FLOAT_QUADS : MESH_INT16_QUADS;
    mesh_buffer_upload(m, t->quad_count * 4, type, t->colors, t->vertices, t->normals);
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
