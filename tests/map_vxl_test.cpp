#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "file.h"
#include "map.h"
#include "map_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A span header followed by `colours` colours 0xF0F0F0 + i (fourth byte `extra`).
Bytes span(int n, int s, int e, int a, int colours, uint8_t extra = 0x7F) {
    Bytes b = {(uint8_t)n, (uint8_t)s, (uint8_t)e, (uint8_t)a};
    for (int i = 0; i < colours; i++) b.insert(b.end(), {(uint8_t)(0xF0 + i), 0xF0, 0xF0, extra});
    return b;
}
Bytes prefix(Bytes b, size_t n) {
    b.resize(n);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes r;
    for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

void expect_same_map(const map_store* a, const map_store* b) {
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->geometry_words, b->geometry_words);
    for (size_t i = 0; i < a->geometry_words; i++) ASSERT_EQ(a->geometry[i], b->geometry[i]) << i;
    for (uint32_t c = 0; c < a->chunks_x * a->chunks_y; c++) {
        ASSERT_EQ(a->chunks[c].count, b->chunks[c].count) << "chunk " << c;
        for (uint32_t i = 0; i < a->chunks[c].count; i++) {
            ASSERT_EQ(a->chunks[c].entries[i].key, b->chunks[c].entries[i].key);
            ASSERT_EQ(a->chunks[c].entries[i].color & 0xFFFFFF, b->chunks[c].entries[i].color & 0xFFFFFF);
        }
    }
}

// Depth 8, two columns: the crafted column first, then a plain one.
constexpr int D = 8;
const Bytes PLAIN = span(0, 7, 7, 0, 1);

struct ValidCase {
    const char* name;
    Bytes column;
    const char* solid;  // z = 0..7: '.' air, 'c' coloured, '#' solid without entry
};

TEST(VxlRead, AcceptsWellFormedColumns) {
    const ValidCase cases[] = {
        {"single span", span(0, 2, 3, 0, 2), "..cc####"},
        {"air to the bottom", span(0, 8, 7, 0, 0), "........"},
        {"solid from the top", span(0, 0, 1, 0, 2), "cc######"},
        {"solid from the top without colours (E = 255 for S - 1)", span(0, 0, 255, 0, 0), "########"},
        {"bottom colours above next air", cat({span(3, 1, 1, 0, 2), span(0, 5, 5, 4, 1)}), ".c#c.c##"},
        {"span without air", cat({span(2, 1, 1, 0, 1), span(0, 3, 3, 3, 1)}), ".c#c####"},
        {"bottom colours above layer 0 are dropped", cat({span(5, 1, 1, 0, 4), span(0, 3, 3, 2, 1)}),
         ".c.c####"},
        {"empty top run before a deeper span", cat({span(1, 2, 1, 1, 0), span(0, 4, 4, 3, 1)}),
         "#.#.c###"},
    };
    for (const ValidCase& c : cases) {
        map_store m{};
        Bytes data = cat({c.column, PLAIN});
        EXPECT_TRUE(map_create(&m, 2, 1, D, data.data(), data.size())) << c.name;
        EXPECT_EQ(map_check_invariant(&m, false), "") << c.name;
        std::string got;
        for (int z = 0; z < D; z++) {
            bool entry = false;
            for (uint32_t i = 0; i < m.chunks[0].count; i++)
                entry |= m.chunks[0].entries[i].key == map_key(0, 0, z);
            got += !map_is_solid(&m, 0, 0, z) ? '.' : entry ? 'c' : '#';
        }
        // The wrap fix-up may colour voxels exposed across the edge; compare solidity and colours
        // from the file only where the file put them.
        for (int z = 0; z < D; z++) {
            EXPECT_EQ(got[z] == '.', c.solid[z] == '.') << c.name << " z=" << z << " got " << got;
            if (c.solid[z] == 'c') {
                EXPECT_EQ(got[z], 'c') << c.name << " z=" << z;
            }
        }
        map_free(&m);
    }
}

// A file colours what touches air inside the map; voxels that touch air only across the
// map edge get the default colour after reading, so the surface invariant holds exactly.
TEST(VxlRead, ColoursVoxelsExposedOnlyAcrossTheEdge) {
    // Three columns in a row: the first and second solid from z = 2 (the second coloured
    // down to the open third column's depth), the third air down to z = 5.
    const Bytes first = span(0, 2, 2, 0, 1), second = span(0, 2, 4, 0, 3), open = span(0, 5, 5, 0, 1);
    const struct {
        const char* name;
        int w, h;
        Bytes data;
        int x, y;  // the column whose z = 3, 4 touch the open column across the edge
    } cases[] = {
        {"along x, open column last", 3, 1, cat({first, second, open}), 0, 0},
        {"along x, open column first", 3, 1, cat({open, second, first}), 2, 0},
        {"along y, open column last", 1, 3, cat({first, second, open}), 0, 0},
        {"along y, open column first", 1, 3, cat({open, second, first}), 0, 2},
    };
    for (const auto& c : cases) {
        map_store m{};
        ASSERT_TRUE(map_create(&m, c.w, c.h, D, c.data.data(), c.data.size())) << c.name;
        for (int z : {3, 4}) {
            const map_chunk& ch = m.chunks[0];
            EXPECT_TRUE(std::any_of(ch.entries, ch.entries + ch.count,
                                    [&](const map_entry& e) {
                                        return e.key == map_key(c.x, c.y, z) && e.color == MAP_DEFAULT_COLOR;
                                    }))
                << c.name << " z=" << z;
        }
        EXPECT_EQ(map_check_invariant(&m, true), "") << c.name;
        map_free(&m);
    }
}

TEST(VxlRead, KeepsAnyFourthColourByte) {
    for (uint8_t extra : {0x00, 0x7F, 0x80, 0xFF}) {
        map_store m{};
        Bytes data = cat({span(0, 2, 2, 0, 1, extra), PLAIN});
        ASSERT_TRUE(map_create(&m, 2, 1, D, data.data(), data.size()));
        EXPECT_EQ(map_get_color(&m, 0, 0, 2), 0xF0F0F0u | (uint32_t)extra << 24);
        map_free(&m);
    }
}

struct BadCase {
    const char* name;
    Bytes column;
};

// Every malformed or cut column is rejected: the map stays consistent, the faulty column
// and all later ones are solid without colours.
TEST(VxlRead, RejectsMalformedSpansSafely) {
    const BadCase cases[] = {
        {"air begins below the colours (A > S)", span(0, 2, 2, 3, 1)},
        {"S beyond the depth", span(0, 9, 9, 0, 1)},
        {"E at the depth", span(0, 6, 8, 0, 3)},
        {"E below S - 1", span(0, 4, 2, 0, 0)},
        {"N too small for its top colours", cat({span(2, 2, 3, 0, 2), span(0, 6, 6, 6, 1)})},
        {"next span's A beyond the depth", cat({span(2, 1, 1, 0, 1), span(0, 9, 9, 9, 0)})},
        {"next span's air over the top colours", cat({span(3, 1, 2, 0, 2), span(0, 3, 3, 2, 1)})},
        {"bottom colours over the top colours", cat({span(4, 1, 2, 0, 3), span(0, 4, 4, 3, 1)})},
        {"cut inside a header", {0, 2}},
        {"cut inside the colours", prefix(span(0, 2, 5, 0, 4), 10)},
        {"next header missing", span(2, 1, 1, 0, 1)},
    };
    for (const BadCase& c : cases) {
        map_store m{};
        Bytes data = c.column;
        bool cut = c.column.size() < 4 || std::string(c.name).rfind("cut", 0) == 0 ||
                   std::string(c.name) == "next header missing";
        if (!cut) data = cat({c.column, PLAIN});
        EXPECT_FALSE(map_create(&m, 2, 1, D, data.data(), data.size())) << c.name;
        EXPECT_EQ(map_check_invariant(&m, false), "") << c.name;
        EXPECT_EQ(m.chunks[0].count, 0u) << c.name;
        for (int x = 0; x < 2; x++)
            for (int z = 0; z < D; z++) EXPECT_TRUE(map_is_solid(&m, x, 0, z)) << c.name << " " << x << "," << z;
        map_free(&m);
    }
}

TEST(VxlRead, CutDataKeepsColumnsAlreadyRead) {
    Bytes data = cat({span(0, 3, 3, 0, 1), span(0, 5, 5, 0, 1)});
    data.resize(data.size() - 2);
    map_store m{};
    EXPECT_FALSE(map_create(&m, 2, 1, D, data.data(), data.size()));
    EXPECT_FALSE(map_is_solid(&m, 0, 0, 2));
    EXPECT_EQ(map_get_color(&m, 0, 0, 3) & 0xFFFFFF, 0xF0F0F0u);
    EXPECT_TRUE(map_is_solid(&m, 1, 0, 0));
    map_free(&m);
}

// Maps made by edits (with overhangs, tunnels, edge-crossing exposure) survive a write and
// a read unchanged, and writing the read map gives the same bytes.
TEST(VxlRoundTrip, KeepsBytesOfWriterOutput) {
    struct Shape { int w, h, d; };
    for (Shape s : {Shape{16, 16, 64}, Shape{20, 17, 12}, Shape{5, 3, 40}}) {
        map_store m{};
        ASSERT_TRUE(map_create(&m, s.w, s.h, s.d, nullptr, 0));
        std::mt19937 rng(s.w * 7 + s.d);
        for (int i = 0; i < s.w * s.h * s.d / 2; i++) {
            int x = (int)(rng() % s.w), y = (int)(rng() % s.h), z = (int)(rng() % s.d);
            if (rng() % 4)
                map_set_block(&m, x, y, z, rng() & 0xFFFFFF);
            else
                map_remove_block(&m, x, y, z);
        }
        Bytes first;
        map_write_buffer(&m, &first);
        map_store back{};
        ASSERT_TRUE(map_create(&back, s.w, s.h, s.d, first.data(), first.size()));
        expect_same_map(&m, &back);
        Bytes second;
        map_write_buffer(&back, &second);
        EXPECT_EQ(first, second) << s.w << "x" << s.h << "x" << s.d;
        map_free(&back);
        map_free(&m);
    }
}

// A loaded map's entry arrays are sized to what they hold; edits after the load must grow
// (and shrink) them and end where the same edits leave the map the data was written from.
TEST(VxlRead, LoadedMapTakesEditsLikeTheOriginal) {
    struct Shape { int w, h, d; };
    for (Shape s : {Shape{16, 16, 64}, Shape{33, 20, 12}}) {
        map_store m{};
        ASSERT_TRUE(map_create(&m, s.w, s.h, s.d, nullptr, 0));
        std::mt19937 rng(s.w + s.h);
        auto edit = [&](map_store* a, map_store* b, int n) {
            for (int i = 0; i < n; i++) {
                int x = (int)(rng() % s.w), y = (int)(rng() % s.h), z = (int)(rng() % s.d);
                uint32_t color = rng() & 0xFFFFFF;
                bool place = rng() % 3;
                for (map_store* t : {a, b}) {
                    if (!t) continue;
                    if (place)
                        map_set_block(t, x, y, z, color);
                    else
                        map_remove_block(t, x, y, z);
                }
            }
        };
        edit(&m, nullptr, s.w * s.h * s.d / 2);
        Bytes bytes;
        map_write_buffer(&m, &bytes);
        map_store back{};
        ASSERT_TRUE(map_create(&back, s.w, s.h, s.d, bytes.data(), bytes.size()));
        edit(&m, &back, s.w * s.h * s.d);
        EXPECT_EQ(map_check_invariant(&back, true), "") << s.w << "x" << s.h << "x" << s.d;
        expect_same_map(&m, &back);
        map_free(&back);
        map_free(&m);
    }
}

// Files in the writer's own encoding come back byte for byte, for every kind of span.
TEST(VxlRoundTrip, KeepsCraftedSpanShapes) {
    const BadCase shapes[] = {  // name and bytes of one column of depth 8
        {"single span", span(0, 2, 3, 0, 2)},
        {"air to the bottom", span(0, 8, 7, 0, 0)},
        {"bottom colours, then spans without air or top colours",
         cat({span(3, 1, 1, 0, 2), span(2, 4, 3, 4, 1), span(0, 6, 5, 6, 0)})},
        {"run to the bottom carried by the last span", cat({span(2, 1, 1, 0, 1), span(0, 3, 7, 3, 5)})},
        {"air below a span", cat({span(2, 0, 0, 0, 1), span(0, 5, 6, 1, 2)})},
    };
    for (const BadCase& c : shapes) {
        map_store m{};
        ASSERT_TRUE(map_create(&m, 1, 1, D, c.column.data(), c.column.size())) << c.name;
        Bytes out;
        map_write_buffer(&m, &out);
        EXPECT_EQ(out, c.column) << c.name;
        map_free(&m);
    }
}

TEST(VxlRoundTrip, DefaultMapIsByteIdentical) {
    const char* run = getenv("CW_RUN_DIR");
    std::string path = std::string(run ? run : ".") + "/default.vxl";
    if (!file_exists(path.c_str())) GTEST_SKIP() << "no " << path;
    size_t size = 0;
    char* raw = file_try_load(path.c_str(), &size, 16 << 20);
    ASSERT_TRUE(raw);
    map_store m{};
    ASSERT_TRUE(map_create(&m, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, (const uint8_t*)raw, size));
    EXPECT_EQ(map_check_invariant(&m, true), "");
    Bytes out;
    map_write_buffer(&m, &out);
    ASSERT_EQ(out.size(), size);
    EXPECT_EQ(memcmp(out.data(), raw, size), 0);
    free(raw);
    map_free(&m);
}

TEST(VxlWrite, ReportsFailureForAnUnwritablePath) {
    map_store m{};
    ASSERT_TRUE(map_create(&m, 4, 4, 4, nullptr, 0));
    EXPECT_EQ(map_write(&m, "/nonexistent-dir/sub/x.vxl"), 0u);
    map_free(&m);
    map_init();
    EXPECT_FALSE(map_save_file("/nonexistent-dir/sub/x.vxl"));
    std::string ok = std::string(getenv("CW_BUILD_DIR") ? getenv("CW_BUILD_DIR") : "/tmp") + "/map_vxl_test_save.vxl";
    EXPECT_TRUE(map_save_file(ok.c_str()));
    map_free(&g_map);
}

}  // namespace
