/*
 * Checks the mesh builder by reading its arrays directly after quads are added. Each test creates
 * a tesselator, feeds it quads whose numbers encode their own position, compares the vertex,
 * colour and normal arrays, and frees it. The tests run on the CPU without a window. Between them
 * they cover growth, exact copies, colour order, cube faces and conversion from 16-bit to float
 * coordinates.
 */
#include "tesselator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// A quad is four vertices of three coordinates, hence 12 numbers. The cast must match the vertex
// type given to tesselator_create: this one is for the default, quadf for TESSELATOR_VERTEX_FLOAT.
const int16_t* quad16(const tesselator* t, uint32_t q) { return (const int16_t*)t->vertices + q * 12; }
const float* quadf(const tesselator* t, uint32_t q) { return (const float*)t->vertices + q * 12; }
}  // namespace

TEST(Tesselator, GrowthDoublesAndKeepsQuads) {
    tesselator t;
    tesselator_create(&t, 1);
    EXPECT_EQ(t.quad_space, 128u);
    // One quad more than the initial 128, so the last add has to grow the arrays.
    for (int i = 0; i < 129; i++) {
        int16_t v[12];
        // Each coordinate in the mesh is different, up to 128 * 12 + 11 = 1547, so a quad lost or
        // shifted by the growth shows up.
        for (int k = 0; k < 12; k++) v[k] = (int16_t)(i * 12 + k);
        tesselator_set_color(&t, (uint32_t)i);
        tesselator_set_normal(&t, (int8_t)i, 1, -1);
        tesselator_add_quad(&t, v);
    }
    EXPECT_EQ(t.quad_count, 129u);
    EXPECT_EQ(t.quad_space, 256u);
    for (uint32_t q = 0; q < 129; q++) {
        for (int k = 0; k < 12; k++) ASSERT_EQ(quad16(&t, q)[k], (int16_t)(q * 12 + k));
        for (int v = 0; v < 4; v++) {
            ASSERT_EQ(t.colors[q * 4 + v], q);
            // Quad 128 wraps to -128 in int8_t; the same cast on both sides keeps the comparison
            // valid.
            ASSERT_EQ(t.normals[q * 12 + v * 3], (int8_t)q);
            ASSERT_EQ(t.normals[q * 12 + v * 3 + 2], -1);
        }
    }
    tesselator_clear(&t);
    EXPECT_EQ(t.quad_count, 0u);
    // Clearing drops the quads but keeps the grown capacity for reuse.
    EXPECT_EQ(t.quad_space, 256u);
    tesselator_free(&t);
}

TEST(Tesselator, ExactCopyHoldsTheQuadsAndStillGrows) {
    for (int has_normals : {0, 1}) {
        // An empty mesh, a single quad, and 200 quads, which lie between the capacities 128 and
        // 256 and so leave the source with spare room that the copy must not take over.
        for (uint32_t quads : {0u, 1u, 200u}) {
            tesselator t;
            tesselator_create(&t, has_normals);
            for (uint32_t i = 0; i < quads; i++) {
                int16_t v[12];
                for (int k = 0; k < 12; k++) v[k] = (int16_t)(i + k);
                tesselator_set_color(&t, i);
                tesselator_set_normal(&t, (int8_t)i, 0, 1);
                tesselator_add_quad(&t, v);
            }
            tesselator copy;
            tesselator_copy_exact(&t, &copy);
            EXPECT_EQ(copy.quad_count, quads);
            EXPECT_EQ(copy.quad_space, quads) << "no room to spare";
            EXPECT_EQ(copy.has_normals, has_normals);
            if (quads) {
                // Per quad: 12 coordinates of 2 bytes are 24, 4 colours of 4 bytes are 16, and 12
                // normal components of 1 byte are 12.
                EXPECT_EQ(memcmp(copy.vertices, t.vertices, quads * 24), 0);
                EXPECT_EQ(memcmp(copy.colors, t.colors, quads * 16), 0);
                if (has_normals) {
                    EXPECT_EQ(memcmp(copy.normals, t.normals, quads * 12), 0);
                }
            }
            tesselator_clear(&t);  // the source is reused; the copy keeps its own arrays
            const int16_t one[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
            // The copy is full, so this add must grow it. With no quads it starts from capacity 0,
            // which doubling alone would leave at 0.
            tesselator_add_quad(&copy, one);
            EXPECT_EQ(copy.quad_count, quads + 1);
            EXPECT_EQ(quad16(&copy, quads)[11], 7);
            if (quads) {
                // The last quad copied must survive that growth: of 200 quads, number 199 starts
                // with 199.
                EXPECT_EQ(quad16(&copy, quads - 1)[0], (int16_t)(quads - 1));
            }
            tesselator_free(&copy);
            tesselator_free(&t);
        }
    }
}

TEST(Tesselator, PerVertexColoursKeepTheirOrder) {
    tesselator t;
    tesselator_create(&t, 0);
    EXPECT_EQ(t.normals, nullptr);
    int16_t v[12] = {0};
    // Each colour sets a different one of its four bytes, so both a swapped vertex and a swapped
    // channel are noticed. The second colour fills bytes 4 to 7 and its 0x22 lands in byte 5.
    const uint32_t colors[4] = {0x11, 0x2200, 0x330000, 0x44000000};
    tesselator_add_quad_colors(&t, v, colors);
    EXPECT_EQ(memcmp(t.colors, colors, sizeof colors), 0);
    // Memory order is red, green, blue, alpha.
    const uint8_t* bytes = (const uint8_t*)t.colors;
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[5], 0x22);
    EXPECT_EQ(bytes[10], 0x33);
    EXPECT_EQ(bytes[15], 0x44);
    tesselator_free(&t);
}

TEST(Tesselator, CubeFacesFollowTheFaceTable) {
    // Expected corners (offsets times size) of faces 0..5, in stored order.
    const int expect[6][12] = {
        {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0}, {1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1},
        {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1}, {0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0},
        {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
    };
    tesselator t;
    tesselator_create(&t, 0, TESSELATOR_VERTEX_FLOAT);
    for (int f = 0; f < 6; f++) tesselator_add_cube_face(&t, f, 1, 2, 3, 0.5f);
    tesselator_add_cube_face(&t, 7, 1, 2, 3, 0.5f);  // unknown face: as face 0
    tesselator_add_cube_face(&t, -1, 1, 2, 3, 0.5f);
    ASSERT_EQ(t.quad_count, 8u);
    // The three base coordinates differ, so mixed-up axes cannot cancel out. For face 1 the first
    // x is 1 + 0.5 * 1 = 1.5.
    const float base[3] = {1, 2, 3};
    for (int q = 0; q < 8; q++) {
        int f = q < 6 ? q : 0;
        for (int k = 0; k < 12; k++)
            EXPECT_FLOAT_EQ(quadf(&t, q)[k], base[k % 3] + 0.5f * expect[f][k]) << "face " << q << " coord " << k;
    }
    for (int v = 0; v < 4; v++) EXPECT_FLOAT_EQ(quadf(&t, 3)[v * 3 + 1], 2.5f);  // top: all at y + size
    tesselator_free(&t);
}

TEST(Tesselator, ConvertsCoordinatesToItsVertexType) {
    tesselator t;
    tesselator_create(&t, 0, TESSELATOR_VERTEX_FLOAT);
    // The negative values show that the sign survives the conversion to float.
    int16_t v[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, -10, -11, -12};
    tesselator_add_quad(&t, v);
    for (int k = 0; k < 12; k++) EXPECT_FLOAT_EQ(quadf(&t, 0)[k], v[k]);
    tesselator_free(&t);
}
