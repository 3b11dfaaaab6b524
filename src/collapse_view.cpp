/*
 * Keeps one uploaded mesh per falling group, matched by the group's id, and draws it with the
 * group's current matrix. Each draw clears the drawn flags, lets draw_group set them for groups
 * still in the list, then deletes the unmarked meshes.
 */
#include "collapse_view.h"

#include <GL/glew.h>

#include <vector>

#include "collapse.h"
#include "mesh_buffer.h"

namespace {
struct group_mesh {
    uint32_t id;
    mesh_buffer mesh;
    bool drawn;  // in this draw: a mesh not drawn belongs to a group that is gone
};
std::vector<group_mesh> meshes;

// The returned pointer is good only until the next new group, because emplace_back may move the
// vector's elements.
group_mesh* mesh_of(const falling_group* g) {
    for (group_mesh& m : meshes)
        if (m.id == g->id) return &m;
    group_mesh& m = meshes.emplace_back();
    m.id = g->id;
    mesh_buffer_create(&m.mesh, 0, 1);
    mesh_buffer_upload_tesselator(&m.mesh, &g->mesh_data);
    return &m;
}

void draw_group(const falling_group* g, void* view) {
    group_mesh* m = mesh_of(g);
    m->drawn = true;
    float mv[16];
    falling_group_modelview(g, (const float*)view, mv);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(mv);
    // Fills depth with colour writes off, so the group's own hidden faces do not blend through in
    // the second pass.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    mesh_buffer_draw(&m->mesh, MESH_FLOAT_QUADS);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    mesh_buffer_draw(&m->mesh, MESH_FLOAT_QUADS);
}
}  // namespace

void falling_groups_draw(const float view[16]) {
    for (group_mesh& m : meshes) m.drawn = false;
    falling_groups_each(draw_group, (void*)view);
    std::erase_if(meshes, [](group_mesh& m) {
        if (!m.drawn) mesh_buffer_delete(&m.mesh);
        return !m.drawn;
    });
}
