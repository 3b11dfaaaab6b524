// links: window
// Meshes on the graphics side, drawn in a real (hidden) window: buffer objects and display
// lists, and tesselators drawn straight from client memory.
#include "mesh_buffer.h"

#include <gtest/gtest.h>

#include "config.h"
#include "tesselator_gl_window.h"

// Draws meshes of known size and judges them by the pixels that light up. The fixture opens a
// window and sets the globals so that mesh_buffer_create picks a buffer object unless a test
// forces display lists. Tests fill a tesselator with one-pixel quads, upload it, draw, and compare
// the lit pixels with the quads uploaded. The kind of mesh is settled at creation, so the setting
// has to be in place before that call.
class MeshBuffer : public testing::Test {
protected:
    gl_window win;
    void SetUp() override {
        GL_WINDOW_OPEN(win, 64, 64);
        settings.force_displaylist = 0;
        tesselator_vbo_supported = 1;
    }
    void TearDown() override {
        settings.force_displaylist = 0;
        win.close();
    }
    // n one-pixel quads along the bottom rows: quad i covers pixel (i % 64, i / 64), white.
    static void pixel_quads(tesselator* t, int n) {
        tesselator_set_color(t, tesselator_rgba(255, 255, 255, 255));
        for (int i = 0; i < n; i++) {
            // Quads wrap to the next row after 64: quad 70 covers pixel (6, 1).
            int16_t x = (int16_t)(i % 64), y = (int16_t)(i / 64);
            int16_t v[12] = {x, y, 0, (int16_t)(x + 1), y, 0, (int16_t)(x + 1), (int16_t)(y + 1), 0,
                             x, (int16_t)(y + 1), 0};
            tesselator_add_quad(t, v);
        }
    }
    // Number of lit pixels among the first 100 quad positions.
    int lit_pixels() {
        int lit = 0;
        // Walks the same positions as pixel_quads, so the two must change together. The mask
        // leaves alpha out.
        for (int i = 0; i < 100; i++) lit += (win.pixel(i % 64, i / 64) & 0xFFFFFF) == 0xFFFFFF;
        return lit;
    }
    void draw(const mesh_buffer* m) {
        // Without clearing, pixels of an earlier, larger draw would still be counted.
        win.clear();
        mesh_buffer_draw(m, MESH_INT16_QUADS);
    }
};

TEST_F(MeshBuffer, BufferObjectGrowsOnlyBeyondItsLargestUpload) {
    tesselator t;
    tesselator_create(&t, 0);
    pixel_quads(&t, 100);
    mesh_buffer m;
    mesh_buffer_create(&m, 0, 1);
    ASSERT_TRUE(m.uses_buffer);
    ASSERT_NE(m.buffer, 0u);
    auto storage = [&] {
        GLint size = 0;
        glBindBuffer(GL_ARRAY_BUFFER, m.buffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        // Unbound again because, with a buffer bound, OpenGL reads client-memory pointers as
        // offsets into it.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return size;
    };
    const struct {
        uint32_t vertices;
        // Four vertices make a quad, so 400, 100 and 300 vertices light 100, 25 and 75 pixels. The
        // largest comes first, so the later two must reuse its storage.
        int lit;
    } steps[] = {{400, 100}, {100, 25}, {300, 75}};
    for (const auto& s : steps) {
        mesh_buffer_upload(&m, s.vertices, MESH_INT16_QUADS, t.colors, t.vertices, nullptr);
        // Three int16 coordinates and four colour bytes make 10 bytes a vertex, 4000 in all.
        EXPECT_EQ(storage(), 400 * (6 + 4)) << "after uploading " << s.vertices;
        EXPECT_EQ(m.max_count, 400u);
        draw(&m);
        EXPECT_EQ(lit_pixels(), s.lit) << "after uploading " << s.vertices;
    }
    mesh_buffer_delete(&m);
    tesselator_free(&t);
}

TEST_F(MeshBuffer, DisplayListDrawsItsUploadAndEmptyListDrawsNothing) {
    settings.force_displaylist = 1;
    tesselator t;
    tesselator_create(&t, 0);
    pixel_quads(&t, 10);
    mesh_buffer m;
    mesh_buffer_create(&m, 0, 1);
    ASSERT_FALSE(m.uses_buffer);
    ASSERT_NE(m.display_list, 0u);
    mesh_buffer_upload_tesselator(&m, &t);
    draw(&m);
    EXPECT_EQ(lit_pixels(), 10);
    // With zero vertices the arrays may be null, and the ten quads recorded before must be gone.
    mesh_buffer_upload(&m, 0, MESH_INT16_QUADS, nullptr, nullptr, nullptr);
    draw(&m);
    EXPECT_EQ(lit_pixels(), 0);
    mesh_buffer_delete(&m);
    tesselator_free(&t);
}

TEST_F(MeshBuffer, KeepsItsKindWhenForceDisplaylistChanges) {
    tesselator t;
    tesselator_create(&t, 0);
    pixel_quads(&t, 30);
    for (int start : {0, 1}) {
        settings.force_displaylist = start;
        mesh_buffer m;
        mesh_buffer_create(&m, 0, 1);
        settings.force_displaylist = !start;  // flipped at run time, between create and upload
        mesh_buffer_upload_tesselator(&m, &t);
        // Upload and draw have to follow the kind stored in the mesh; going by the current setting
        // would pick the other path.
        EXPECT_EQ(m.uses_buffer, start ? 0 : 1);
        draw(&m);
        EXPECT_EQ(lit_pixels(), 30) << "made with force_displaylist " << start;
        mesh_buffer_delete(&m);
    }
    tesselator_free(&t);
}

TEST_F(MeshBuffer, TesselatorDrawShowsColours) {
    tesselator t;
    tesselator_create(&t, 0);
    // The quad covers pixels 0 to 7 both ways, so (4, 4) is inside and (12, 4) outside.
    int16_t v[12] = {0, 0, 0, 8, 0, 0, 8, 8, 0, 0, 8, 0};
    tesselator_set_color(&t, tesselator_rgba(255, 0, 0, 255));
    tesselator_add_quad(&t, v);
    win.clear();
    tesselator_draw(&t);
    EXPECT_EQ(win.pixel(4, 4), tesselator_rgba(255, 0, 0, 255));
    EXPECT_EQ(win.pixel(12, 4) & 0xFFFFFF, 0u);
    tesselator_free(&t);
}
