// The KV6 format: what the writer puts down comes back through the reader, damaged files
// leave an empty model with one ERROR line, and the size limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kv6.h"
#include "kv6_files.h"

namespace {

TEST(Kv6, VoxelsComeBackAsWritten) {
    const std::vector<Kv6Voxel> in = {kv6_vox(0, 0, 0, 0x102030), kv6_vox(0, 0, 2, 0x405060), kv6_vox(1, 2, 1, 0), kv6_vox(2, 1, 0, 0xFF0000)};
    const std::vector<uint8_t> bytes = kv6_encode(3, 3, 3, 1.5f, 1.5f, 2.5f, in);
    Kv6Shape m;
    ASSERT_TRUE(kv6_parse(&m, bytes.data(), bytes.size(), 0.5f));
    EXPECT_EQ(m.xsiz, 3);
    EXPECT_FLOAT_EQ(m.zpiv, 0.5f);
    ASSERT_EQ(m.voxel_count, 4);
    // File order: x, then y, then from the top down.
    EXPECT_EQ(m.voxels[0].z, 2);
    EXPECT_EQ(m.voxels[0].color & 0xFFFFFF, 0x405060u);
    EXPECT_EQ(m.voxels[1].z, 0);
    EXPECT_EQ(m.voxels[3].x, 2);
    EXPECT_EQ(m.voxels[3].color & 0xFFFFFF, 0xFF0000u);
    // A lone voxel shows all six faces; its normal is a unit vector of the table.
    EXPECT_EQ(m.voxels[3].visfaces, 63);
    const float* n = kv6_normals[m.voxels[2].color >> 24];
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-3);
    EXPECT_FLOAT_EQ(kv6_normals[0][0], 0.08847f);
    EXPECT_FLOAT_EQ(kv6_normals[0][2], -0.99608f);
    kv6_free(&m);
}

TEST(Kv6, DamagedFilesGiveAnEmptyModelAndOneErrorLine) {
    const std::vector<uint8_t> good = kv6_encode(2, 2, 2, 1, 1, 1, {kv6_vox(0, 0, 0, 0x808080), kv6_vox(1, 1, 1, 0x808080)});
    auto put32 = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = v >> (8 * i) & 0xFF;
        return b;
    };
    std::vector<uint8_t> wrong_z = good;
    wrong_z[32 + 4] = 2;  // first voxel's z: not above zsiz 2
    std::vector<uint8_t> columns = good;
    columns[columns.size() - 2] = 5;  // last column claims 5 voxels
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"not kv6", {'K', 'v', 'x', 'x', 0, 0, 0, 0}},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"voxels cut", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
        {"columns cut", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"numvoxs beyond the file", put32(good, 28, 0xFFFFFFFF)},
        {"sides beyond the file", put32(put32(good, 4, 0xFFFF), 8, 0x7FFF)},
        {"side over 32767", put32(good, 4, 40000)},
        {"columns not adding up", columns},
        {"z below the model", wrong_z},
        {"pivot not a number", put32(good, 16, 0x7FC00000)},
    };
    for (const Case& c : cases) {
        Kv6Shape m;
        bool ok = true;
        EXPECT_EQ(kv6_error_lines([&] { ok = kv6_parse(&m, c.bytes.data(), c.bytes.size(), 0.1f, c.what); }), 1) << c.what;
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(m.voxel_count, 0) << c.what;
        EXPECT_EQ(m.voxels, nullptr) << c.what;
        EXPECT_EQ(m.xsiz + m.ysiz + m.zsiz, 0) << c.what;
    }
    // Bytes past the column counts are ignored.
    std::vector<uint8_t> longer = good;
    longer.resize(good.size() + 7, 0xEE);
    Kv6Shape m;
    EXPECT_TRUE(kv6_parse(&m, longer.data(), longer.size(), 0.1f));
    EXPECT_EQ(m.voxel_count, 2);
    kv6_free(&m);
}

TEST(Kv6, SizeLimitEmptiesOnlyModelsAboveIt) {
    for (int length : {40, 45, 50}) {
        std::vector<Kv6Voxel> v;
        for (int x = 0; x < length; x++) v.push_back(kv6_vox(x, 0, 0, 0x808080));
        const std::vector<uint8_t> b = kv6_encode((uint16_t)length, 1, 1, 0, 0, 0, v);
        Kv6Shape m;
        ASSERT_TRUE(kv6_parse(&m, b.data(), b.size(), 0.05f));
        const int errors = kv6_error_lines([&] { kv6_check_size(&m, 2.25f); });
        const bool kept = length * 0.05f <= 2.25f;
        EXPECT_EQ(m.voxel_count, kept ? length : 0) << length;
        EXPECT_EQ(errors, kept ? 0 : 1) << length;
        kv6_free(&m);
    }
}

}  // namespace
