/*
 * Drives the map store through creation, single edits, bulk fill, the global map's edit hooks,
 * region and chunk copies, and the block line walk. The fixture tests work on one zeroed store
 * that is freed after each test, while the GlobalMap tests go through g_map and record what its
 * hooks report. Where a test edits or fills a map, it usually passes the store to
 * map_check_invariant, which recounts the surface voxels from the solid bits alone. That check
 * ignores colours, so colours are read back separately. In map coordinates z grows downwards, so
 * the floor is the layer with the highest z.
 */
#include "map.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <random>
#include <tuple>
#include <vector>

#include "map_check.h"

namespace {

// The store starts zeroed and TearDown also runs after a failed ASSERT or a failed map_create, so
// map_free has to cope with a store that holds no map.
struct MapFixture : ::testing::Test {
    map_store m{};
    void TearDown() override { map_free(&m); }
};

using FreshMap = MapFixture;

TEST_F(FreshMap, HasColouredFloorAndAirAbove) {
    ASSERT_TRUE(map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0));
    for (int x : {0, 17, 511})
        for (int y : {0, 300, 511}) {
            EXPECT_TRUE(map_is_solid(&m, x, y, 63));
            EXPECT_EQ(map_get_color(&m, x, y, 63), MAP_DEFAULT_COLOR);
            EXPECT_FALSE(map_is_solid(&m, x, y, 62));
            EXPECT_EQ(map_get_color(&m, x, y, 62), 0u);
        }
    // Solidity wraps in x, so -1 reads column 511, but the colour lookup does not wrap and gives 0
    // for the same cell.
    EXPECT_EQ(map_is_solid(&m, -1, 0, 63), map_is_solid(&m, 511, 0, 63));
    EXPECT_EQ(map_get_color(&m, -1, 0, 63), 0u);
    EXPECT_FALSE(map_is_solid(&m, 5, 5, -1));
    EXPECT_TRUE(map_is_solid(&m, 5, 5, 64));
    // The bottom layer cannot be dug out: removing at z = 63 leaves the floor in place.
    map_remove_block(&m, 3, 3, 63);
    EXPECT_TRUE(map_is_solid(&m, 3, 3, 63));
}

// A zero width makes creation fail. The store left behind must still answer queries: solid
// everywhere, colour 0, and edits dropped.
TEST_F(FreshMap, NoMapIsSolidEverywhere) {
    EXPECT_FALSE(map_create(&m, 0, 4, 4, nullptr, 0));
    EXPECT_TRUE(map_is_solid(&m, 1, 1, 1));
    EXPECT_EQ(map_get_color(&m, 1, 1, 1), 0u);
    map_set_block(&m, 1, 1, 1, 5);  // ignored, no crash
}

using BlockEdit = MapFixture;

TEST_F(BlockEdit, DiggingIntoSolidGroundColoursTheNewlyExposedVoxels) {
    // Fill the map solid below z = 2 so every voxel at z >= 3 is interior.
    ASSERT_TRUE(map_create(&m, 8, 8, 8, nullptr, 0));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            for (int z = 2; z < 8; z++) map_set_block(&m, x, y, z, 0x112233);
    EXPECT_EQ(map_check_invariant(&m, true), "");
    // The first removal exposes (4,4,3) from above. The second opens that cell too, which exposes
    // (4,4,4) below it and its four side neighbours at z = 3. Interior voxels keep no colour, so
    // the 0x112233 they were placed with is gone and they come back in the default colour.
    map_remove_block(&m, 4, 4, 2);
    map_remove_block(&m, 4, 4, 3);
    EXPECT_EQ(map_get_color(&m, 4, 4, 4), MAP_DEFAULT_COLOR);
    for (auto [x, y] : {std::pair{3, 4}, {5, 4}, {4, 3}, {4, 5}})
        EXPECT_EQ(map_get_color(&m, x, y, 3), MAP_DEFAULT_COLOR);
    // This voxel was on the surface all along, so digging next to it must not reset its colour.
    EXPECT_EQ(map_get_color(&m, 3, 4, 2), 0x112233u);
    EXPECT_EQ(map_check_invariant(&m, true), "");
}

TEST_F(BlockEdit, PlacingOnTheFloorHidesOnlyFullyCoveredVoxels) {
    ASSERT_TRUE(map_create(&m, 8, 8, 4, nullptr, 0));
    // The floor voxel at z = 3 has solid neighbours on all four sides and solid below the map, so
    // covering its top hides its last open face and its entry has to go.
    map_set_block(&m, 2, 2, 2, 0xABCDEF);
    EXPECT_EQ(map_get_color(&m, 2, 2, 2), 0xABCDEFu);
    EXPECT_EQ(map_get_color(&m, 2, 2, 3), MAP_DEFAULT_COLOR);  // interior now, reads default
    EXPECT_EQ(map_check_invariant(&m, true), "");
}

// Edits must not wrap the way solidity reads do. If they did, placing at (-1,0,1) would fill
// (7,0,1), which the closing scan of the layers above the floor would find.
TEST_F(BlockEdit, OffMapEditsAreIgnored) {
    ASSERT_TRUE(map_create(&m, 8, 8, 4, nullptr, 0));
    for (auto [x, y, z] : {std::tuple{-1, 0, 1}, {8, 0, 1}, {0, -1, 1}, {0, 8, 1}, {0, 0, -1}, {0, 0, 4}})
        map_set_block(&m, x, y, z, 1);
    map_remove_block(&m, 0, 0, 4);
    map_remove_block(&m, -1, 0, 3);
    EXPECT_EQ(map_check_invariant(&m, true), "");
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            for (int z = 0; z < 3; z++) EXPECT_FALSE(map_is_solid(&m, x, y, z));
}

// Random edits, biased towards the map edges and chunk borders, on small maps of several
// shapes: after each batch the surface-voxel invariant must hold exactly, across the edges.
TEST_F(BlockEdit, RandomEditsKeepSurfaceInvariantAcrossEdges) {
    // The shapes cover maps smaller than one 16-wide chunk, maps with partly filled chunks (20 by
    // 17, 33 by 16), and depths such as 6 and 12 whose columns straddle the 32-bit geometry words.
    struct Shape { int w, h, d; };
    for (Shape s : {Shape{8, 8, 8}, Shape{3, 5, 6}, Shape{20, 17, 12}, Shape{33, 16, 40}}) {
        // The fixture's store is reused for each shape, so the previous map is released first; on
        // the first pass it is still zeroed.
        map_free(&m);
        ASSERT_TRUE(map_create(&m, s.w, s.h, s.d, nullptr, 0));
        // The seed depends only on the shape, so a failing batch can be reproduced.
        std::mt19937 rng(s.w * 1000 + s.h);
        // A quarter of the picks give 0, a quarter give size - 1, and the rest are uniform over
        // the whole range.
        auto coord = [&](int size) {
            int r = (int)(rng() % 4);
            if (r == 0) return 0;
            if (r == 1) return size - 1;
            return (int)(rng() % size);
        };
        for (int batch = 0; batch < 40; batch++) {
            for (int i = 0; i < 60; i++) {
                int x = coord(s.w), y = coord(s.h), z = (int)(rng() % s.d);
                if (rng() % 3)
                    map_set_block(&m, x, y, z, rng() & 0xFFFFFF);
                else
                    map_remove_block(&m, x, y, z);
            }
            ASSERT_EQ(map_check_invariant(&m, true), "")
                << s.w << "x" << s.h << "x" << s.d << " batch " << batch;
        }
    }
}

TEST_F(BlockEdit, FillColoursExactlyTheSurface) {
    ASSERT_TRUE(map_create(&m, 20, 17, 12, nullptr, 0));
    std::vector<uint8_t> solid(20 * 17 * 12);
    std::mt19937 rng(5);
    for (auto& v : solid) v = rng() % 3 != 0;
    // Each colour is the voxel's own key with one extra bit set, so an entry shows by itself
    // whether it got the colour meant for its position.
    map_fill(&m, solid.data(), [](int x, int y, int z, void*) { return map_key(x, y, z) | 0x10000000u; },
             nullptr);
    EXPECT_EQ(map_check_invariant(&m, true), "");
    for (uint32_t c = 0; c < m.chunks_x * m.chunks_y; c++)
        for (uint32_t i = 0; i < m.chunks[c].count; i++)
            ASSERT_EQ(m.chunks[c].entries[i].color, m.chunks[c].entries[i].key | 0x10000000u);
}

TEST_F(BlockEdit, PlacedColourReadsBackWhileExposed) {
    ASSERT_TRUE(map_create(&m, 16, 16, 8, nullptr, 0));
    // On a map 16 wide, x = 0 and x = 15 are neighbours across the edge. Removing one must clear
    // only its own entry and leave the other's colour alone.
    map_set_block(&m, 0, 0, 5, 0x102030);
    map_set_block(&m, 15, 0, 5, 0x405060);
    EXPECT_EQ(map_get_color(&m, 0, 0, 5), 0x102030u);
    EXPECT_EQ(map_get_color(&m, 15, 0, 5), 0x405060u);
    map_remove_block(&m, 0, 0, 5);
    EXPECT_EQ(map_get_color(&m, 0, 0, 5), 0u);
    EXPECT_EQ(map_get_color(&m, 15, 0, 5), 0x405060u);
}

// The global map with its edit entry point and hooks.
struct GlobalMap : ::testing::Test {
    // Static because the hooks are plain functions without a context argument and cannot reach the
    // fixture object. SetUp therefore has to clear what the previous test recorded.
    static inline std::vector<std::array<int, 3>> changed;
    static inline int replaced = 0;
    void SetUp() override {
        // The map is created before the hooks go in, so the counts cover only what the test itself
        // does.
        map_init();
        changed.clear();
        replaced = 0;
        map_on_block_changed = [](int x, int y, int z) { changed.push_back({x, y, z}); };
        event_subscribe(map_replaced, count_replaced);
    }
    static void count_replaced() { replaced++; }
    // The hooks come off before the map is freed, and g_map is freed with the write lock held.
    void TearDown() override {
        map_on_block_changed = nullptr;
        event_unsubscribe(map_replaced, count_replaced);
        map_lock_write();
        map_free(&g_map);
        map_unlock_write();
    }
};

TEST_F(GlobalMap, EditBlockConvertsGameCoordinatesAndColour) {
    // Game height counts up from the floor and map z counts down, so height 1 becomes 63 - 1 = 62.
    // Game z becomes map y, and the red and blue bytes swap. The hook receives map coordinates.
    map_edit_block(10, 1, 20, 0x0000FF);  // game red
    EXPECT_TRUE(map_is_solid(&g_map, 10, 20, 62));
    EXPECT_EQ(map_get_color(&g_map, 10, 20, 62), 0xFF0000u);  // map red
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], (std::array<int, 3>{10, 20, 62}));
    map_edit_block(10, 1, 20, MAP_EDIT_REMOVE);
    EXPECT_FALSE(map_is_solid(&g_map, 10, 20, 62));
    EXPECT_EQ(changed.size(), 2u);
}

// Heights just outside the range convert to z = 64 (for -1) and z = -1 (for 64). Each cell is
// tried with both a placement and a removal.
TEST_F(GlobalMap, EditBlockIgnoresOffMapCellsWithoutNotifying) {
    // Wire values reach this unchecked: the extremes must not overflow the height conversion.
    for (auto [x, h, z] : {std::tuple{-1, 1, 0}, {512, 1, 0}, {0, 1, -1}, {0, 1, 512}, {0, -1, 0}, {0, 64, 0},
                           {0, INT_MIN, 0}, {0, INT_MAX, 0}, {INT_MIN, 1, INT_MAX}})
        for (uint32_t color : {0x123456u, MAP_EDIT_REMOVE}) map_edit_block(x, h, z, color);
    EXPECT_TRUE(changed.empty());
}

TEST_F(GlobalMap, ReplaceNotifiesAndKeepsMapUsableOnBadData) {
    const uint8_t junk[3] = {1, 2, 3};
    // Three bytes cannot hold even one four-byte span header. The load fails, yet listeners are
    // still told once, because the old map has been replaced by solid ground.
    EXPECT_FALSE(map_replace(junk, sizeof junk));
    EXPECT_EQ(replaced, 1);
    EXPECT_TRUE(map_is_solid(&g_map, 100, 100, 0));
    // Only the partial check fits here: the solid columns have a top layer touching the air above,
    // but no colour entries for it.
    EXPECT_EQ(map_check_invariant(&g_map, false), "");
}

TEST_F(GlobalMap, SolidClippedOpensTheFloorAndShiftsOnce) {
    EXPECT_FALSE(map_is_solid_clipped(5, 5, -1));
    EXPECT_TRUE(map_is_solid_clipped(5, 5, 64));
    // z = 63 is answered from 62, which is air here. z = 64 must not be shifted twice down to 62,
    // or it would read as air as well.
    EXPECT_FALSE(map_is_solid_clipped(5, 5, 63));  // floor reads as the air above it
    map_edit_block(511, 1, 0, 0x10);
    // The edit filled map cell (511,0,62). The first query wraps x and shifts 63 to 62; the second
    // wraps y and must read 62 unshifted, since 61 is air.
    EXPECT_TRUE(map_is_solid_clipped(-1, 0, 63));
    EXPECT_TRUE(map_is_solid_clipped(511, 512, 62));
}

// A region copy answers exactly as map_is_solid for every voxel, wherever the region lies.
TEST(MapSnapshot, RegionCopyMatchesWholeMapAcrossEdges) {
    // The regions cross the low edges, the high edges, or both. The one starting at x = -20 is 45
    // wide on a map of width 20, so it passes over the same columns more than once.
    struct Case { int w, h, d, x0, y0, rw, rh; };
    for (Case c : {Case{64, 48, 64, -3, -3, 22, 22}, Case{64, 48, 64, 60, 44, 9, 9},
                   Case{20, 17, 12, -20, 5, 45, 3}, Case{16, 16, 40, 15, -1, 3, 18},
                   Case{512, 512, 64, 496, -16, 20, 40}}) {
        map_store m{};
        ASSERT_TRUE(map_create(&m, c.w, c.h, c.d, nullptr, 0));
        std::mt19937 rng(c.w + c.d);
        for (int i = 0; i < 3000; i++)
            map_set_block(&m, (int)(rng() % c.w), (int)(rng() % c.h), (int)(rng() % c.d), 7);
        const int words = map_column_words(&m);
        // Prefilled with a pattern so that words the copy fails to write show up as wrong bits.
        std::vector<uint32_t> out((size_t)c.rw * c.rh * words, 0xDEADBEEF);
        map_copy_solid_region(&m, c.x0, c.y0, c.rw, c.rh, out.data());
        for (int j = 0; j < c.rh; j++)
            for (int i = 0; i < c.rw; i++)
                for (int z = 0; z < words * 32; z++) {
                    bool bit = (out[((size_t)j * c.rw + i) * words + z / 32] >> (z % 32)) & 1;
                    // Bits from the depth to the end of the column's last word must be clear, even
                    // though map_is_solid calls everything below the bottom solid.
                    bool want = z < c.d && map_is_solid(&m, c.x0 + i, c.y0 + j, z);
                    ASSERT_EQ(bit, want) << c.w << "x" << c.h << "x" << c.d << " at " << i << ","
                                         << j << "," << z;
                }
        map_free(&m);
    }
}

TEST(MapSnapshot, WholeMapSnapshotAnswersWithoutWrapping) {
    map_store m{};
    ASSERT_TRUE(map_create(&m, 32, 32, 16, nullptr, 0));
    map_set_block(&m, 17, 3, 10, 0x7F0A0B0C);
    map_snapshot s{};
    // This call takes block coordinates, so 16 selects the second chunk in x;
    // map_copy_chunk_entries below takes the chunk index 1 for the same chunk.
    map_copy_chunk(&m, &s, 16, 0);
    EXPECT_TRUE(chunk_copy_is_solid(&s, 17, 3, 10));
    EXPECT_FALSE(chunk_copy_is_solid(&s, 17, 3, 9));
    // Off the map counts as solid here. Wrapping would have read x = 31 at z = 9, which is air.
    EXPECT_TRUE(chunk_copy_is_solid(&s, -1, 3, 9));
    EXPECT_TRUE(chunk_copy_is_solid(&s, 17, 3, 16));
    // The top byte 0x7F of the stored colour is masked off.
    EXPECT_EQ(chunk_copy_get_color(&s, 17, 3, 10), 0x0A0B0Cu);
    // A coloured floor voxel on the map, but the snapshot carries colours for the copied chunk
    // only.
    EXPECT_EQ(chunk_copy_get_color(&s, 1, 3, 15), 0u);  // other chunk
    std::vector<map_entry> e;
    map_copy_chunk_entries(&m, 1, 0, &e);
    EXPECT_EQ(e.size(), s.entries.size());
    chunk_copy_free(&s);
    map_free(&m);
}

// Hand-worked: from (0, 0, 0) to (3, 1, 0) x leads with 1024 per step against y's 3072,
// and the tie at 1536 goes to y.
TEST(MapLine, CellsOfABlockLine) {
    // In the shallow case the first boundary lies half a step away, so x crosses at 512, 1536 and
    // 2560 and y at 1536. The order is x, y, x, x, which gives the five cells listed.
    struct Case {
        const char* what;
        map_cell a, b;
        std::vector<map_cell> cells;
    };
    const Case cases[] = {
        {"one cell", {7, 8, 9}, {7, 8, 9}, {{7, 8, 9}}},
        {"shallow", {0, 0, 0}, {3, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
        {"straight down", {4, 4, 10}, {4, 4, 12}, {{4, 4, 10}, {4, 4, 11}, {4, 4, 12}}},
        {"backwards", {3, 1, 0}, {0, 1, 0}, {{3, 1, 0}, {2, 1, 0}, {1, 1, 0}, {0, 1, 0}}},
        {"stops at the border", {510, 5, 5}, {600, 5, 5}, {{510, 5, 5}, {511, 5, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        map_cell out[MAP_LINE_MAX];
        const int n = cube_line(c.a, c.b, out);
        ASSERT_EQ(n, (int)c.cells.size());
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(out[i].x, c.cells[i].x) << i;
            EXPECT_EQ(out[i].y, c.cells[i].y) << i;
            EXPECT_EQ(out[i].z, c.cells[i].z) << i;
        }
    }
    map_cell out[MAP_LINE_MAX];
    ASSERT_EQ(cube_line({0, 0, 10}, {100, 0, 10}, out), MAP_LINE_MAX) << "cut after 64";
    EXPECT_EQ(out[MAP_LINE_MAX - 1].x, 63);
    // Ends at the far limits of 32 bits: no overflow, and every cell inside the map.
    const int n = cube_line({5, 5, 5}, {INT32_MAX, 5, INT32_MIN}, out);
    // The start cell is inside the map, so at least one cell must come back. y stays at 5 and
    // needs no check.
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; i++) {
        EXPECT_TRUE(out[i].x >= 0 && out[i].x < MAP_WIDTH && out[i].z >= 0 && out[i].z < MAP_DEPTH) << i;
    }
}

}  // namespace
