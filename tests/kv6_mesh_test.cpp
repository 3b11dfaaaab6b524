// Meshes built from a model's voxels: face merging in every way over the shipped models,
// joining by classes of looks, point sprites and the sheets cut from the faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kv6.h"
#include "kv6_files.h"
#include "kv6_mesh.h"
#include "tesselator.h"

namespace {

struct Mesh {
    tesselator main, team;
    Mesh() {
        tesselator_create(&main, 1);
        tesselator_create(&team, 1);
    }
    ~Mesh() {
        tesselator_free(&main);
        tesselator_free(&team);
    }
    // Quads of exactly this colour (only the top faces keep the full colour).
    static int quads_of(const tesselator& t, uint32_t rgba) {
        int n = 0;
        for (uint32_t q = 0; q < t.quad_count; q++) n += t.colors[q * 4] == rgba;
        return n;
    }
    static double area(const tesselator& t) {
        double a = 0;
        for (uint32_t q = 0; q < t.quad_count; q++) {
            const int16_t* v = (const int16_t*)t.vertices + q * 12;
            double e1[3], e2[3];
            for (int i = 0; i < 3; i++) e1[i] = v[3 + i] - v[i], e2[i] = v[9 + i] - v[i];
            const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            a += std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        }
        return a;
    }
};

TEST(Kv6Mesh, MergingJoinsFacesOfOneColourOnly) {
    auto slab = [](bool two_colours) {
        std::vector<Kv6Voxel> v;
        for (int x = 0; x < 4; x++)
            for (int y = 0; y < 4; y++) v.push_back(kv6_vox(x, y, 0, two_colours && x >= 2 ? 0x00C800 : 0xC80000));
        return kv6_encode(4, 4, 1, 2, 2, 1, v);
    };
    const uint32_t RED_TOP = tesselator_rgba(0xC8, 0, 0, 255), GREEN_TOP = tesselator_rgba(0, 0xC8, 0, 255);
    struct Case {
        bool two_colours, greedy;
        int red_tops, green_tops;
    } cases[] = {{false, true, 1, 0}, {true, true, 1, 1}, {false, false, 16, 0}, {true, false, 8, 8}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = slab(c.two_colours);
        Kv6Shape m;
        ASSERT_TRUE(kv6_parse(&m, b.data(), b.size(), 1));
        Mesh mesh;
        kv6_build_polygons(&m, false, c.greedy ? KV6_MERGE_COLOUR : KV6_MERGE_NONE, &mesh.main, &mesh.team);
        EXPECT_EQ(Mesh::quads_of(mesh.main, RED_TOP), c.red_tops) << c.two_colours << c.greedy;
        EXPECT_EQ(Mesh::quads_of(mesh.main, GREEN_TOP), c.green_tops) << c.two_colours << c.greedy;
        EXPECT_EQ(mesh.team.quad_count, 0u);
        EXPECT_DOUBLE_EQ(Mesh::area(mesh.main), 16 + 16 + 4 * 4);
        kv6_free(&m);
    }
}

TEST(Kv6Mesh, MergedMeshesCoverTheSameSurfaceForEveryShippedModel) {
    for (auto [path, m] : kv6_read_shipped()) {
        Mesh single;
        kv6_build_polygons(&m, false, KV6_MERGE_NONE, &single.main, &single.team);
        // Merged by colour, by colour and normal, and the flat far faces: fewer quads each,
        // over the same surface.
        for (kv6_merge merge : {KV6_MERGE_COLOUR, KV6_MERGE_NORMAL, KV6_MERGE_FLAT}) {
            Mesh merged;
            kv6_build_polygons(&m, false, merge, &merged.main, &merged.team);
            EXPECT_DOUBLE_EQ(Mesh::area(merged.main), Mesh::area(single.main)) << path << " " << merge;
            EXPECT_DOUBLE_EQ(Mesh::area(merged.team), Mesh::area(single.team)) << path << " " << merge;
            EXPECT_LE(merged.main.quad_count + merged.team.quad_count, single.main.quad_count + single.team.quad_count);
            if (merge != KV6_MERGE_FLAT) continue;
            // Each flat face carries its own direction: out of the model, across its plane.
            for (const tesselator* t : {&merged.main, &merged.team})
                for (uint32_t q = 0; q < t->quad_count; q++) {
                    const int16_t* v = (const int16_t*)t->vertices + q * 12;
                    const int8_t* n = t->normals + q * 12;
                    const int e1[3] = {v[3] - v[0], v[4] - v[1], v[5] - v[2]}, e2[3] = {v[6] - v[0], v[7] - v[1], v[8] - v[2]};
                    const int c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
                    for (int a = 0; a < 3; a++)
                        ASSERT_EQ(n[a], c[a] > 0 ? 127 : c[a] < 0 ? -127 : 0) << path << " quad " << q;
                }
        }
        // Joined by classes of looks: every shade apart gives the faces of one colour and
        // normal; all shades of a face direction in one class (team voxels apart, as they
        // are drawn apart) fewer quads than faces, and a capped rectangle spans at most
        // its cap. Always over the same surface.
        std::vector<uint64_t> shades = kv6_face_shades(&m);
        std::vector<uint16_t> apart(shades.size()), alike(shades.size());
        for (size_t s = 0; s < shades.size(); s++) {
            apart[s] = (uint16_t)s;
            alike[s] = (uint16_t)((shades[s] >> 32) * 2 + ((shades[s] & 0xFFFFFF) == 0));
        }
        Mesh by_normal;
        kv6_build_polygons(&m, false, KV6_MERGE_NORMAL, &by_normal.main, &by_normal.team);
        const struct {
            const std::vector<uint16_t>& classes;
            int max_side;
        } joins[] = {{apart, 0}, {alike, 0}, {alike, 2}};
        for (const auto& j : joins) {
            const kv6_alike classes = {shades.data(), j.classes.data(), shades.size(), j.max_side};
            Mesh joined;
            kv6_build_polygons(&m, false, KV6_MERGE_NORMAL, &joined.main, &joined.team, &classes);
            const std::string what = path + (&j.classes == &apart ? " apart" : " alike") +
                                     " cap " + std::to_string(j.max_side);
            EXPECT_DOUBLE_EQ(Mesh::area(joined.main), Mesh::area(single.main)) << what;
            EXPECT_DOUBLE_EQ(Mesh::area(joined.team), Mesh::area(single.team)) << what;
            if (&j.classes == &apart) {
                EXPECT_EQ(joined.main.quad_count, by_normal.main.quad_count) << what;
                EXPECT_EQ(joined.team.quad_count, by_normal.team.quad_count) << what;
            } else {
                EXPECT_LT(joined.main.quad_count + joined.team.quad_count, single.main.quad_count + single.team.quad_count)
                    << what;
            }
            for (const tesselator* t : {&joined.main, &joined.team})
                for (uint32_t q = 0; q < t->quad_count && j.max_side; q++) {
                    const int16_t* v = (const int16_t*)t->vertices + q * 12;
                    for (int a = 0; a < 3; a++)
                        ASSERT_LE(std::max({v[a], v[3 + a], v[6 + a], v[9 + a]}) - std::min({v[a], v[3 + a], v[6 + a], v[9 + a]}),
                                  j.max_side)
                            << what << " quad " << q;
                }
        }
        kv6_points main, team;
        kv6_build_points(&m, &main, &team);
        EXPECT_EQ(main.positions.size() / 3 + team.positions.size() / 3, (size_t)m.voxel_count);
        kv6_free(&m);
    }
}

TEST(Kv6Mesh, SheetsHoldEveryVisibleFaceOnceWithItsShade) {
    for (auto [path, m] : kv6_read_shipped()) {
        std::vector<uint64_t> shades = kv6_face_shades(&m);
        size_t faces = 0;
        for (int32_t v = 0; v < m.voxel_count; v++) faces += __builtin_popcount(m.voxels[v].visfaces & 63);
        kv6_sheets sheets;
        kv6_build_sheets(&m, shades.data(), shades.size(), KV6_SHEET_SIDE_MAX, &sheets);
        const std::string& name = path;
        Mesh by_normal;
        kv6_build_polygons(&m, false, KV6_MERGE_NORMAL, &by_normal.main, &by_normal.team);
        EXPECT_LT(sheets.sheets.size(), by_normal.main.quad_count + by_normal.team.quad_count) << name;
        EXPECT_EQ(sheets.texels.size(), faces) << name;
        // Every texel, followed from the sheet's corners to the middle of its face, lands
        // on a voxel showing that face in the texel's shade; with the count above, each
        // face is on a sheet once.
        uint32_t height_sum = 0, last_h = UINT32_MAX;
        std::vector<uint8_t> seen(faces, 0);
        for (const kv6_sheet& sh : sheets.sheets) {
            ASSERT_GE(sh.w, sh.h) << name;
            ASSERT_LE(sh.w, KV6_SHEET_SIDE_MAX) << name;
            ASSERT_LE(sh.h, last_h) << name << ": tallest first";
            last_h = sh.h;
            height_sum += sh.h;
            const int16_t *origin = nullptr, *end_u = nullptr, *end_v = nullptr;
            for (int c = 0; c < 4; c++) {
                const uint16_t u = sh.corner_uv[c][0], v = sh.corner_uv[c][1];
                ASSERT_TRUE((u == 0 || u == sh.w) && (v == 0 || v == sh.h)) << name;
                if (!u && !v) origin = &sh.corners[c * 3];
                if (u && !v) end_u = &sh.corners[c * 3];
                if (!u && v) end_v = &sh.corners[c * 3];
            }
            ASSERT_TRUE(origin && end_u && end_v) << name;
            const int e1[3] = {end_u[0] - origin[0], end_u[1] - origin[1], end_u[2] - origin[2]};
            const int e2[3] = {end_v[0] - origin[0], end_v[1] - origin[1], end_v[2] - origin[2]};
            // Outwards: the corners wind counter-clockwise seen from outside (first, second,
            // third corner).
            const int16_t* q = sh.corners;
            const int a1[3] = {q[3] - q[0], q[4] - q[1], q[5] - q[2]}, a2[3] = {q[6] - q[0], q[7] - q[1], q[8] - q[2]};
            const int n[3] = {a1[1] * a2[2] - a1[2] * a2[1], a1[2] * a2[0] - a1[0] * a2[2], a1[0] * a2[1] - a1[1] * a2[0]};
            int out[3];
            for (int a = 0; a < 3; a++) out[a] = (n[a] > 0) - (n[a] < 0);
            const uint8_t bit = out[0] < 0 ? KV6_FACE_NEG_X : out[0] > 0 ? KV6_FACE_POS_X : out[1] > 0 ? KV6_FACE_TOP
                              : out[1] < 0 ? KV6_FACE_BOTTOM : out[2] < 0 ? KV6_FACE_NEG_Y : KV6_FACE_POS_Y;
            for (int j = 0; j < sh.h; j++)
                for (int k = 0; k < sh.w; k++) {
                    float at[3];  // world axes: x, height, file y; half a voxel inside
                    for (int a = 0; a < 3; a++)
                        at[a] = origin[a] + e1[a] * (k + 0.5f) / sh.w + e2[a] * (j + 0.5f) / sh.h - 0.5f * out[a];
                    const int x = (int)std::floor(at[0]), height = (int)std::floor(at[1]), y = (int)std::floor(at[2]);
                    int32_t found = -1;
                    for (int32_t v = 0; v < m.voxel_count && found < 0; v++)
                        if (m.voxels[v].x == x && m.voxels[v].y == y && m.voxels[v].z == height) found = v;
                    ASSERT_GE(found, 0) << name << " texel " << k << "," << j;
                    ASSERT_TRUE(m.voxels[found].visfaces & bit) << name;
                    const uint16_t shade = sheets.texels[sh.first + size_t(j) * sh.w + k];
                    ASSERT_LT(shade, shades.size());
                    EXPECT_EQ(shades[shade], uint64_t(bit) << 32 | m.voxels[found].color) << name;
                }
        }
        EXPECT_EQ(sheets.height_sum, height_sum) << name;
        // A face the shade list leaves out: no sheets rather than a texel of no shade.
        shades.erase(shades.begin());
        kv6_build_sheets(&m, shades.data(), shades.size(), KV6_SHEET_SIDE_MAX, &sheets);
        EXPECT_TRUE(sheets.sheets.empty() && sheets.texels.empty()) << name;
        kv6_free(&m);
    }
}

}  // namespace
