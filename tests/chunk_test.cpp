// The meshers: quads, colours, shadow and ambient occlusion of the per-block mesher, the
// greedy mesher covering exactly the visible faces, and the chunk snapshot giving the same
// meshes as a whole-map snapshot.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "chunk_test_maps.h"

namespace {
struct meshed {
    tesselator t;
    int height;
    uint8_t tile[CHUNK_TILE_BYTES];
    meshed() { tesselator_create(&t, 0); }
    ~meshed() { tesselator_free(&t); }
    const int16_t* quad(uint32_t q) const { return (const int16_t*)t.vertices + q * 12; }
    uint32_t color(uint32_t q, int v = 0) const { return t.colors[q * 4 + v]; }
};

void mesh_chunk(const map_store* m, int cx, int cy, chunk_mesh_options o, meshed* out) {
    chunk_snapshot s;
    chunk_snapshot_take(m, cx, cy, &s);
    out->height = chunk_mesh(&s, o, &out->t, out->tile);
}

constexpr chunk_mesh_options PER_BLOCK{false, false};
constexpr chunk_mesh_options PER_BLOCK_AO{false, true};
constexpr chunk_mesh_options GREEDY{true, false};

uint32_t rgba(int r, int g, int b) { return tesselator_rgba(r, g, b, 255); }

// Every chunk; in sanitizer builds (which check memory, and run unoptimised) only the
// chunks that touch the map edges, the crafted terrain and the centre.
std::vector<std::pair<int, int>> chunks_to_check() {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    static const int picked[] = {0, 1, 2, 15, 16, 30, 31};
    std::vector<std::pair<int, int>> out;
    for (int cy : picked)
        for (int cx : picked) out.push_back({cx, cy});
    return out;
#endif
#endif
    std::vector<std::pair<int, int>> all;
    for (int cy = 0; cy < 32; cy++)
        for (int cx = 0; cx < 32; cx++) all.push_back({cx, cy});
    return all;
}

// One map for the tests that only read it.
class CraftedMap : public testing::Test {
protected:
    static map_store* m;
    static void SetUpTestSuite() {
        m = new map_store();
        build_crafted_map(m);
    }
    static void TearDownTestSuite() {
        map_free(m);
        delete m;
    }
};
map_store* CraftedMap::m = nullptr;

class EmptyMap : public testing::Test {
protected:
    map_store m{};
    void SetUp() override { map_create(&m, 512, 512, 64, nullptr, 0); }
    void TearDown() override { map_free(&m); }
};
}  // namespace

TEST_F(EmptyMap, SingleBlockGetsItsFacesInOrderWithShades) {
    // A block of colour (200, 100, 40) on the floor at column (100, 37): all but the bottom.
    map_set_block(&m, 100, 37, 62, 0xC86428);
    meshed r;
    mesh_chunk(&m, 6, 2, PER_BLOCK, &r);
    const struct {
        int16_t v[12];
        uint32_t color;
    } expect[] = {
        {{100, 1, 37, 100, 2, 37, 101, 2, 37, 101, 1, 37}, rgba(175, 87, 35)},   // toward map y - 1
        {{100, 1, 38, 101, 1, 38, 101, 2, 38, 100, 2, 38}, rgba(125, 62, 25)},   // toward map y + 1
        {{100, 1, 37, 100, 1, 38, 100, 2, 38, 100, 2, 37}, rgba(150, 75, 30)},   // toward x - 1
        {{101, 1, 37, 101, 2, 37, 101, 2, 38, 101, 1, 38}, rgba(150, 75, 30)},   // toward x + 1
        {{100, 2, 37, 100, 2, 38, 101, 2, 38, 101, 2, 37}, rgba(200, 100, 40)},  // top
    };
    // The block's five quads come in this order.
    uint32_t first = 0;
    while (first < r.t.quad_count && memcmp(r.quad(first), expect[0].v, sizeof expect[0].v)) first++;
    ASSERT_LT(first + 5, r.t.quad_count + 1);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(memcmp(r.quad(first + i), expect[i].v, sizeof expect[i].v), 0) << "face " << i;
        for (int v = 0; v < 4; v++) EXPECT_EQ(r.color(first + i, v), expect[i].color) << "face " << i;
    }
    EXPECT_EQ(r.t.quad_count, 255u + 5u);  // the covered floor cell has no top face
    EXPECT_EQ(r.height, 2);
}

TEST_F(EmptyMap, LayerZeroAlwaysHasATopAndTheFloorNeverABottom) {
    map_set_block(&m, 5, 5, 0, 0x102030);
    meshed r;
    mesh_chunk(&m, 0, 0, PER_BLOCK, &r);
    bool top_of_layer0 = false;
    for (uint32_t q = 0; q < r.t.quad_count; q++) {
        const int16_t* v = r.quad(q);
        bool flat = v[1] == v[4] && v[4] == v[7] && v[7] == v[10];
        if (flat && v[1] == 64 && v[0] == 5 && v[2] == 5) top_of_layer0 = true;
        EXPECT_FALSE(flat && v[1] == 0) << "bottom face of the floor";
    }
    EXPECT_TRUE(top_of_layer0);
    EXPECT_EQ(r.height, 64);
}

TEST_F(EmptyMap, DiagonalShadowWeightsAndWrap) {
    const struct {
        const char* name;
        int z;                         // of the lit block, at column (40, 0)
        std::vector<std::pair<int, int>> casters;  // (k, z - k) offsets up the slope
        int s;                         // expected 127 - weights
    } cases[] = {
        {"open sky", 50, {}, 127},
        {"k = 1", 50, {{1, 1}}, 109},
        {"k = 1 and 2", 50, {{1, 1}, {2, 2}}, 127 - 18 - 16},
        {"k = 9 only", 50, {{9, 9}}, 125},
        {"k = 10 is out of reach", 50, {{10, 10}}, 127},
        {"off the slope does not count", 50, {{1, 0}, {2, 3}}, 127},
        {"layer 0 is never shadowed", 0, {}, 127},
        {"near the top: k stops at z", 3, {{1, 1}, {3, 3}}, 127 - 18 - 14},
    };
    for (const auto& c : cases) {
        std::vector<std::array<int, 3>> placed = {{40, 0, c.z}};
        // Casters at map y = 0 - k, that is across the map edge at 512 - k.
        for (auto [k, up] : c.casters) placed.push_back({40, 512 - k, c.z - up});
        for (auto [x, y, z] : placed) map_set_block(&m, x, y, z, 0xC8C8C8);
        meshed r;
        mesh_chunk(&m, 2, 0, PER_BLOCK, &r);
        int16_t top[12] = {40, (int16_t)(64 - c.z), 0, 40, (int16_t)(64 - c.z), 1, 41, (int16_t)(64 - c.z), 1,
                           41, (int16_t)(64 - c.z), 0};
        bool found = false;
        for (uint32_t q = 0; q < r.t.quad_count && !found; q++) {
            if (memcmp(r.quad(q), top, sizeof top)) continue;
            found = true;
            int expect = (int)(200 * (c.s / 127.0f));
            EXPECT_EQ(r.color(q), rgba(expect, expect, expect)) << c.name;
        }
        EXPECT_TRUE(found) << c.name;
        for (auto [x, y, z] : placed) map_remove_block(&m, x, y, z);
    }
    // 109 / 127 of 200 truncates to 171.
    EXPECT_EQ((int)(200 * (109 / 127.0f)), 171);
}

TEST_F(EmptyMap, AmbientOcclusionOfTopVertices) {
    // Block at (20, 20, 60); blocks placed in the layer above (z = 59) around it.
    // Top vertices in order: (x, zz), (x, zz + 1), (x + 1, zz + 1), (x + 1, zz).
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> above;  // (dx, dy) of blocks at z = 59
        float expect[4];
    } cases[] = {
        {"open", {}, {1, 1, 1, 1}},
        {"one edge", {{-1, 0}}, {0.75f, 0.75f, 1, 1}},
        {"diagonal only", {{-1, -1}}, {0.75f, 1, 1, 1}},
        {"edge and diagonal", {{-1, 0}, {-1, -1}}, {0.5f, 0.75f, 1, 1}},
        {"both edges", {{-1, 0}, {0, -1}}, {0.25f, 0.75f, 1, 0.75f}},
        {"both edges and diagonal", {{-1, 0}, {0, -1}, {-1, -1}}, {0.25f, 0.75f, 1, 0.75f}},
        {"ring", {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}, {0.25f, 0.25f, 0.25f, 0.25f}},
    };
    for (const auto& c : cases) {
        std::vector<std::array<int, 3>> placed = {{20, 20, 60}, {20, 20, 61}, {20, 20, 62}};
        for (auto [dx, dy] : c.above) placed.push_back({20 + dx, 20 + dy, 59});
        for (auto [x, y, z] : placed) map_set_block(&m, x, y, z, 0xC8C8C8);
        meshed r;
        mesh_chunk(&m, 1, 1, PER_BLOCK_AO, &r);
        int16_t top[12] = {20, 4, 20, 20, 4, 21, 21, 4, 21, 21, 4, 20};
        bool found = false;
        for (uint32_t q = 0; q < r.t.quad_count && !found; q++) {
            if (memcmp(r.quad(q), top, sizeof top)) continue;
            found = true;
            // A block at (20, 19, 59) is also the first step of the diagonal shadow.
            bool shadowed = std::find(c.above.begin(), c.above.end(), std::pair{0, -1}) != c.above.end();
            float base = shadowed ? (float)(int)(200 * (109 / 127.0f)) : 200.0f;
            for (int v = 0; v < 4; v++) {
                int e = (int)(c.expect[v] * base);
                EXPECT_EQ(r.color(q, v), rgba(e, e, e)) << c.name << " vertex " << v;
            }
        }
        EXPECT_TRUE(found) << c.name;
        for (auto [x, y, z] : placed) map_remove_block(&m, x, y, z);
    }
}

TEST_F(EmptyMap, AmbientOcclusionAndFacesWrapAcrossTheMapEdge) {
    // A block at x = 0 on the floor; a block at x = 511 beside it in the layer above.
    map_set_block(&m, 0, 30, 62, 0xC8C8C8);
    map_set_block(&m, 511, 30, 61, 0x808080);
    meshed r;
    mesh_chunk(&m, 0, 1, PER_BLOCK_AO, &r);
    int16_t top[12] = {0, 2, 30, 0, 2, 31, 1, 2, 31, 1, 2, 30};
    int16_t left[12] = {0, 1, 30, 0, 1, 31, 0, 2, 31, 0, 2, 30};
    int found = 0;
    for (uint32_t q = 0; q < r.t.quad_count; q++) {
        if (!memcmp(r.quad(q), top, sizeof top)) {
            found++;
            EXPECT_EQ(r.color(q, 0), rgba(150, 150, 150));  // x-side vertices see the edge block
            EXPECT_EQ(r.color(q, 1), rgba(150, 150, 150));
            EXPECT_EQ(r.color(q, 2), rgba(200, 200, 200));
        }
        if (!memcmp(r.quad(q), left, sizeof left)) found++;  // (511, 30, 62) is air: face shown
    }
    EXPECT_EQ(found, 2);
    // Fill the neighbour across the edge: the x - 1 face goes away.
    map_set_block(&m, 511, 30, 62, 0x808080);
    meshed r2;
    mesh_chunk(&m, 0, 1, PER_BLOCK_AO, &r2);
    for (uint32_t q = 0; q < r2.t.quad_count; q++) EXPECT_NE(memcmp(r2.quad(q), left, sizeof left), 0);
}

TEST_F(EmptyMap, GreedyMergesFlatAreasByColour) {
    meshed flat;
    mesh_chunk(&m, 3, 4, GREEDY, &flat);
    ASSERT_EQ(flat.t.quad_count, 1u);
    int16_t whole[12] = {48, 1, 64, 48, 1, 80, 64, 1, 80, 64, 1, 64};
    EXPECT_EQ(memcmp(flat.quad(0), whole, sizeof whole), 0);
    EXPECT_EQ(flat.color(0), rgba(0x67, 0x40, 0x28));
    EXPECT_EQ(flat.height, 1);
    // Recolouring one floor cell splits the top into more rectangles of both colours.
    map_set_block(&m, 50, 70, 63, 0x112233);
    meshed split;
    mesh_chunk(&m, 3, 4, GREEDY, &split);
    EXPECT_GE(split.t.quad_count, 2u);
    EXPECT_LE(split.t.quad_count, 5u);
}

// Both meshers against the brute-force face set; the greedy rectangles must also carry
// the colour of every face they cover.
static uint64_t expect_face_sets_match(const map_store* m) {
    uint64_t total = 0;
    for (auto [cx, cy] : chunks_to_check()) {
        SCOPED_TRACE(testing::Message() << "chunk " << cx << "," << cy);
        std::vector<uint64_t> truth = brute_force_faces(m, cx, cy);
        meshed per_block, greedy;
        mesh_chunk(m, cx, cy, PER_BLOCK, &per_block);
        mesh_chunk(m, cx, cy, GREEDY, &greedy);
        std::vector<covered_face> g = rasterise(&greedy.t);
        EXPECT_EQ(face_keys(rasterise(&per_block.t)), truth) << "per-block";
        EXPECT_EQ(face_keys(g), truth) << "greedy";  // sorted with duplicates: no face twice
        EXPECT_LE(greedy.t.quad_count, per_block.t.quad_count);
        if (testing::Test::HasFailure()) return total;
        for (const covered_face& f : g) {
            int dir = (int)(f.key % 6), h = (int)(f.key / 6 % 64), x = (int)(f.key / 384 % 512),
                y = (int)(f.key / (384 * 512));
            uint32_t c = map_get_color(m, x, y, 63 - h) & 0xFFFFFF;
            float s = face_shade(dir);
            uint32_t expect = rgba((int)((c >> 16) * s), (int)((c >> 8 & 0xFF) * s), (int)((c & 0xFF) * s));
            if (f.color != expect) {
                ADD_FAILURE() << "face at " << x << "," << y << " height " << h << " coloured " << std::hex << f.color;
                return total;
            }
        }
        total += truth.size();
    }
    return total;
}

TEST_F(CraftedMap, GreedyAndPerBlockCoverExactlyTheVisibleFaces) {
    uint64_t total = expect_face_sets_match(m);
    EXPECT_GT(total, chunks_to_check().size() * 256 + 20000);  // the terrain really is there
}

TEST(DefaultMap, GreedyAndPerBlockCoverExactlyTheVisibleFaces) {
    map_store m{};
    if (!load_default_map(&m)) GTEST_SKIP() << "no default.vxl in CW_RUN_DIR";
    expect_face_sets_match(&m);
    map_free(&m);
}

// The chunk snapshot must give byte-identical meshes, heights and tiles to the whole-map
// snapshot (the edge chunks read across the map edge).
static void expect_snapshots_agree(const map_store* m) {
    map_snapshot whole;
    whole.width = m->width;
    whole.height = m->height;
    whole.depth = m->depth;
    whole.geometry.assign(m->geometry, m->geometry + m->geometry_words);
    for (chunk_mesh_options o : {PER_BLOCK, PER_BLOCK_AO, GREEDY})
        for (auto [cx, cy] : chunks_to_check()) {
            SCOPED_TRACE(testing::Message() << "chunk " << cx << "," << cy << " greedy " << o.greedy << " ao "
                                            << o.ambient_occlusion);
            meshed a, b;
            mesh_chunk(m, cx, cy, o, &a);
            map_copy_chunk_entries(m, cx, cy, &whole.entries);
            b.height = chunk_mesh_whole(&whole, cx, cy, o, &b.t, b.tile);
            ASSERT_EQ(a.height, b.height);
            ASSERT_EQ(a.t.quad_count, b.t.quad_count);
            ASSERT_EQ(memcmp(a.t.vertices, b.t.vertices, a.t.quad_count * 24), 0);
            ASSERT_EQ(memcmp(a.t.colors, b.t.colors, a.t.quad_count * 16), 0);
            ASSERT_EQ(memcmp(a.tile, b.tile, sizeof a.tile), 0);
        }
}

// Per-block colours recomputed from the map's bits for every quad: the diagonal shadow
// summed up the slope, and each vertex's occlusion found geometrically as the cells of the
// outer layer that touch the vertex (the outer neighbour itself excluded).
static void expect_per_block_colors(const map_store* m, bool ao) {
    static const int weight[10] = {0, 18, 16, 14, 12, 10, 8, 6, 4, 2};
    // Solid test on world cells (x, height, map y).
    auto world_solid = [&](int x, int h, int y) { return test_solid(m, x, y, 63 - h); };
    for (auto [cx, cy] : chunks_to_check()) {
        meshed r;
        mesh_chunk(m, cx, cy, ao ? PER_BLOCK_AO : PER_BLOCK, &r);
        std::vector<covered_face> faces = rasterise(&r.t);
        ASSERT_EQ(faces.size(), r.t.quad_count);
        for (uint32_t q = 0; q < r.t.quad_count; q++) {
            uint64_t key = faces[q].key;
            int dir = (int)(key % 6), h = (int)(key / 6 % 64), x = (int)(key / 384 % 512), y = (int)(key / (384 * 512));
            int z = 63 - h;
            int s = 127;
            for (int k = 1; k <= 9 && z >= 1 && z - k >= 0; k++) s -= test_solid(m, x, y - k, z - k) ? weight[k] : 0;
            uint32_t c = map_get_color(m, x, y, z);
            float f = s / 127.0f, shade = face_shade(dir);
            int rgb_[3] = {(int)((c >> 16 & 0xFF) * f), (int)((c >> 8 & 0xFF) * f), (int)((c & 0xFF) * f)};
            // The outer neighbour cell in world coordinates, and the face normal's world axis.
            static const int normal[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
            int n[3] = {x + normal[dir][0], h + normal[dir][1], y + normal[dir][2]};
            for (int v = 0; v < 4; v++) {
                float occ = 1;
                if (ao) {
                    const int16_t* p = r.quad(q) + v * 3;
                    int solid_edges = 0, solid_diagonal = 0;
                    // Outer-layer cells with p as a corner: min corner p - 1 or p on each tangent axis.
                    for (int a = 0; a < 2; a++)
                        for (int b = 0; b < 2; b++) {
                            int cell[3], differs = 0, t = 0;
                            for (int axis = 0; axis < 3; axis++) {
                                if (normal[dir][axis]) {
                                    cell[axis] = n[axis];
                                    continue;
                                }
                                cell[axis] = p[axis] - ((t++ == 0 ? a : b) ? 1 : 0);
                                differs += cell[axis] != n[axis];
                            }
                            if (differs == 0 || !world_solid(cell[0], cell[1], cell[2])) continue;
                            if (differs == 1) solid_edges++;
                            else solid_diagonal++;
                        }
                    occ = solid_edges == 2 ? 0.25f : 1 - 0.25f * (solid_edges + solid_diagonal);
                }
                uint32_t expect = rgba((int)(occ * (rgb_[0] * shade)), (int)(occ * (rgb_[1] * shade)),
                                       (int)(occ * (rgb_[2] * shade)));
                if (r.color(q, v) != expect) {
                    ADD_FAILURE() << "chunk " << cx << "," << cy << " block " << x << "," << y << "," << z << " dir "
                                  << dir << " vertex " << v << ": " << std::hex << r.color(q, v) << " != " << expect;
                    return;
                }
            }
        }
    }
}

TEST_F(CraftedMap, PerBlockColoursShadowAndOcclusion) {
    expect_per_block_colors(m, false);
    expect_per_block_colors(m, true);
}

TEST(DefaultMap, PerBlockColoursShadowAndOcclusion) {
    map_store m{};
    if (!load_default_map(&m)) GTEST_SKIP() << "no default.vxl in CW_RUN_DIR";
    expect_per_block_colors(&m, false);
    expect_per_block_colors(&m, true);
    map_free(&m);
}

// The grouped copy the view draws from holds the mesher's quads, each with its colours,
// every group in mesh order, and each quad in the group of the direction its block face
// looks (the plane it lies in is its block's side on that direction).
TEST_F(CraftedMap, GroupedCopyKeepsEveryQuadUnderItsDirection) {
    const struct {
        chunk_face_group group;
        int axis, outward;  // the constant coordinate, and +1 when the face looks toward larger values
    } direction[] = {{CHUNK_FACES_WEST, 0, -1}, {CHUNK_FACES_NORTH, 2, -1}, {CHUNK_FACES_TOP, 1, 1},
                     {CHUNK_FACES_BOTTOM, 1, -1}, {CHUNK_FACES_SOUTH, 2, 1}, {CHUNK_FACES_EAST, 0, 1}};
    for (chunk_mesh_options o : {PER_BLOCK, PER_BLOCK_AO, GREEDY})
        for (auto [cx, cy] : {std::pair{0, 0}, std::pair{15, 15}, std::pair{31, 16}}) {
            meshed r;
            mesh_chunk(m, cx, cy, o, &r);
            tesselator grouped;
            uint32_t face_end[CHUNK_FACE_GROUPS];
            chunk_copy_grouped(&r.t, &grouped, face_end);
            ASSERT_EQ(grouped.quad_count, r.t.quad_count);
            ASSERT_EQ(face_end[CHUNK_FACE_GROUPS - 1], r.t.quad_count);
            std::vector<uint32_t> next(CHUNK_FACE_GROUPS);  // where each group's next quad must be
            for (int g = 0; g < CHUNK_FACE_GROUPS; g++) next[g] = g ? face_end[g - 1] : 0;
            for (uint32_t q = 0; q < r.t.quad_count; q++) {
                const int16_t* v = r.quad(q);
                const chunk_face_group g = chunk_face_group_of(v);
                for (const auto& d : direction) {
                    if (d.group != g) continue;
                    for (int k = 1; k < 4; k++) ASSERT_EQ(v[3 * k + d.axis], v[d.axis]) << "quad " << q;
                }
                ASSERT_LT(next[g], face_end[g]);
                const uint32_t at = next[g]++;
                EXPECT_EQ(memcmp((const int16_t*)grouped.vertices + 12 * at, v, 12 * sizeof(int16_t)), 0);
                EXPECT_EQ(memcmp(grouped.colors + 4 * at, r.t.colors + 4 * q, 4 * sizeof(uint32_t)), 0);
            }
            tesselator_free(&grouped);
        }
}

TEST_F(EmptyMap, EachFaceOfABlockFallsInItsOwnGroup) {
    map_set_block(&m, 100, 37, 30, 0xC86428);  // a floating block: all six faces
    meshed r;
    mesh_chunk(&m, 6, 2, PER_BLOCK, &r);
    // In the mesher's order: toward map y - 1 (-z), map y + 1 (+z), -x, +x, top, bottom.
    const chunk_face_group expect[] = {CHUNK_FACES_NORTH, CHUNK_FACES_SOUTH, CHUNK_FACES_WEST,
                                       CHUNK_FACES_EAST,  CHUNK_FACES_TOP,   CHUNK_FACES_BOTTOM};
    uint32_t first = 0;
    while (first < r.t.quad_count && r.quad(first)[1] != 63 - 30) first++;
    ASSERT_LE(first + 6, r.t.quad_count);
    for (int i = 0; i < 6; i++) EXPECT_EQ(chunk_face_group_of(r.quad(first + i)), expect[i]) << "face " << i;
}

TEST_F(CraftedMap, ChunkSnapshotMeshesLikeTheWholeMap) { expect_snapshots_agree(m); }

TEST(DefaultMap, ChunkSnapshotMeshesLikeTheWholeMap) {
    map_store m{};
    if (!load_default_map(&m)) GTEST_SKIP() << "no default.vxl in CW_RUN_DIR";
    expect_snapshots_agree(&m);
    map_free(&m);
}

TEST(ChunkTile, TopColoursGridLinesAndUncolouredColumns) {
    // A hand-made snapshot of chunk (4, 0): column (64, 3) is on a grid line, column
    // (65, 0) too (map y = 0); column (70, 5) has two entries, the higher wins; the
    // column (71, 5) has none at all (as in a cut map) and must stay zero.
    chunk_snapshot s;
    s.cx = 4;
    s.cy = 0;
    s.valid = true;
    for (uint64_t& c : s.columns) c = ~0ull;
    s.entries = {{map_key(64, 3, 10), 0x112233}, {map_key(65, 0, 12), 0x445566}, {map_key(70, 5, 20), 0x0000FF},
                 {map_key(70, 5, 30), 0xFF0000}};
    for (int y = 0; y < 16; y++)
        for (int x = 64; x < 80; x++)
            if (!(x == 71 && y == 5) && !(x == 64 && y == 3) && !(x == 65 && y == 0) && !(x == 70 && y == 5))
                s.entries.push_back({map_key(x, y, 40), 0x7F010203});  // fourth byte ignored
    std::sort(s.entries.begin(), s.entries.end(), [](const map_entry& a, const map_entry& b) { return a.key < b.key; });
    tesselator t;
    tesselator_create(&t, 0);
    uint8_t tile[CHUNK_TILE_BYTES];
    memset(tile, 0xAB, sizeof tile);
    chunk_mesh(&s, PER_BLOCK, &t, tile);
    auto px = [&](int x, int y) {
        const uint8_t* p = tile + ((y * 16) + (x - 64)) * 4;
        return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    EXPECT_EQ(px(64, 3), 0xFFFFFFFFu);
    EXPECT_EQ(px(65, 0), 0xFFFFFFFFu);
    EXPECT_EQ(px(70, 5), 0x0000FFFFu);  // the entry at z = 20 (blue) is higher than z = 30
    EXPECT_EQ(px(71, 5), 0u);
    EXPECT_EQ(px(72, 6), 0x010203FFu);
    tesselator_free(&t);
}

TEST(ChunkSnapshot, MapOfOtherSizeMeshesToNothing) {
    map_store m{};
    map_create(&m, 64, 64, 64, nullptr, 0);
    chunk_snapshot s;
    chunk_snapshot_take(&m, 0, 0, &s);
    EXPECT_FALSE(s.valid);
    tesselator t;
    tesselator_create(&t, 0);
    uint8_t tile[CHUNK_TILE_BYTES];
    EXPECT_EQ(chunk_mesh(&s, PER_BLOCK, &t, tile), 1);
    EXPECT_EQ(t.quad_count, 0u);
    EXPECT_EQ(tile[0], 0);
    tesselator_free(&t);
    map_free(&m);
}
