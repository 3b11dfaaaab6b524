// links: window
// Voxel models: the shipped models read back through the loader, damaged files that must
// leave an empty model with one ERROR line, face merging, and both drawing styles in a
// real window (Xvfb, Mesa) with the team colour on the black voxels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config.h"
#include "log.h"
#include "matrix.h"
#include "model.h"
#include "player.h"
#include "tesselator_gl_window.h"

namespace {

std::string run_dir() {
    const char* d = getenv("CW_RUN_DIR");
    return d ? d : "run";
}

// Counts the ERROR lines the code under test writes while `body` runs.
template <typename F>
int error_lines(F&& body) {
    char path[] = "/tmp/cw_model_log_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    log_open_file(path);
    body();
    log_close_file();
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(" ERROR ") != std::string::npos;
    unlink(path);
    return n;
}

// Model axes: x, y forward, z up; colours 0xRRGGBB.
Kv6Voxel vox(int x, int y, int z, uint32_t rgb) { return {(uint16_t)x, (uint16_t)y, (uint16_t)z, 0, rgb}; }

std::vector<uint8_t> cube(int side, uint32_t (*colour)(int x, int y, int z)) {
    std::vector<Kv6Voxel> v;
    for (int x = 0; x < side; x++)
        for (int y = 0; y < side; y++)
            for (int z = 0; z < side; z++) v.push_back(vox(x, y, z, colour(x, y, z)));
    return kv6_encode((uint16_t)side, (uint16_t)side, (uint16_t)side, side / 2.0f, side / 2.0f, side / 2.0f, v);
}

TEST(Model, EveryShippedModelLoadsWithinItsLimit) {
    struct Expect {
        Kv6Model* model;
        int xsiz, ysiz, zsiz;
    } sizes[] = {
        {&model_playerhead, 6, 6, 6}, {&model_playertorso, 8, 4, 9}, {&model_playertorsoc, 8, 8, 7},
        {&model_playerleg, 3, 5, 12}, {&model_playerlegc, 3, 7, 8},
    };
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(run_dir().c_str()), 0) << run_dir();
    EXPECT_EQ(error_lines(model_init), 0);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(model_table_count, 21);
    for (int i = 0; i < model_table_count; i++) {
        const model_table_entry& e = model_table[i];
        const Kv6Model& m = *e.model;
        SCOPED_TRACE(e.path);
        EXPECT_GT(m.voxel_count, 0);
        EXPECT_EQ(m.scale, e.scale);
        if (e.size_limit > 0) {
            EXPECT_LE(std::max({m.xsiz, m.ysiz, m.zsiz}) * m.scale, e.size_limit);
        }
        // Counted again from the file: every voxel of the file is in the model.
        std::ifstream in(run_dir() + "/" + e.path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GE(bytes.size(), 32u);
        EXPECT_EQ((uint32_t)m.voxel_count, bytes[28] | bytes[29] << 8 | bytes[30] << 16 | (uint32_t)bytes[31] << 24);
        int team = 0;
        for (int v = 0; v < m.voxel_count; v++) {
            EXPECT_LT(m.voxels[v].z, m.zsiz);
            team += (m.voxels[v].color & 0xFFFFFF) == 0;
        }
        // Players and the team objects show their team.
        if (i <= 8) {
            EXPECT_GT(team, 0);
        }
    }
    for (const Expect& s : sizes) {
        EXPECT_EQ(s.model->xsiz, s.xsiz);
        EXPECT_EQ(s.model->ysiz, s.ysiz);
        EXPECT_EQ(s.model->zsiz, s.zsiz);
    }
    EXPECT_EQ(model_block.colorize, 1);
    EXPECT_EQ(model_semi.colorize, 0);
    // The pivot is kept as a height above the bottom: the head stands on the neck.
    EXPECT_FLOAT_EQ(model_playerhead.zpiv, 0.5f);
    EXPECT_FLOAT_EQ(model_playerleg.zpiv, 12);
}

TEST(Model, VoxelsComeBackAsWritten) {
    const std::vector<Kv6Voxel> in = {vox(0, 0, 0, 0x102030), vox(0, 0, 2, 0x405060), vox(1, 2, 1, 0), vox(2, 1, 0, 0xFF0000)};
    const std::vector<uint8_t> bytes = kv6_encode(3, 3, 3, 1.5f, 1.5f, 2.5f, in);
    Kv6Model m;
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

TEST(Model, DamagedFilesGiveAnEmptyModelAndOneErrorLine) {
    const std::vector<uint8_t> good = kv6_encode(2, 2, 2, 1, 1, 1, {vox(0, 0, 0, 0x808080), vox(1, 1, 1, 0x808080)});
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
        Kv6Model m;
        bool ok = true;
        EXPECT_EQ(error_lines([&] { ok = kv6_parse(&m, c.bytes.data(), c.bytes.size(), 0.1f, c.what); }), 1) << c.what;
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(m.voxel_count, 0) << c.what;
        EXPECT_EQ(m.voxels, nullptr) << c.what;
        EXPECT_EQ(m.xsiz + m.ysiz + m.zsiz, 0) << c.what;
    }
    // Bytes past the column counts are ignored.
    std::vector<uint8_t> longer = good;
    longer.resize(good.size() + 7, 0xEE);
    Kv6Model m;
    EXPECT_TRUE(kv6_parse(&m, longer.data(), longer.size(), 0.1f));
    EXPECT_EQ(m.voxel_count, 2);
    kv6_free(&m);
}

TEST(Model, SizeLimitEmptiesOnlyModelsAboveIt) {
    for (int length : {40, 45, 50}) {
        std::vector<Kv6Voxel> v;
        for (int x = 0; x < length; x++) v.push_back(vox(x, 0, 0, 0x808080));
        const std::vector<uint8_t> b = kv6_encode((uint16_t)length, 1, 1, 0, 0, 0, v);
        Kv6Model m;
        ASSERT_TRUE(kv6_parse(&m, b.data(), b.size(), 0.05f));
        const int errors = error_lines([&] { kv6_check_size(&m, 2.25f); });
        const bool kept = length * 0.05f <= 2.25f;
        EXPECT_EQ(m.voxel_count, kept ? length : 0) << length;
        EXPECT_EQ(errors, kept ? 0 : 1) << length;
        kv6_free(&m);
    }
}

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

TEST(Model, MergingJoinsFacesOfOneColourOnly) {
    auto slab = [](bool two_colours) {
        std::vector<Kv6Voxel> v;
        for (int x = 0; x < 4; x++)
            for (int y = 0; y < 4; y++) v.push_back(vox(x, y, 0, two_colours && x >= 2 ? 0x00C800 : 0xC80000));
        return kv6_encode(4, 4, 1, 2, 2, 1, v);
    };
    const uint32_t RED_TOP = tesselator_rgba(0xC8, 0, 0, 255), GREEN_TOP = tesselator_rgba(0, 0xC8, 0, 255);
    struct Case {
        bool two_colours, greedy;
        int red_tops, green_tops;
    } cases[] = {{false, true, 1, 0}, {true, true, 1, 1}, {false, false, 16, 0}, {true, false, 8, 8}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = slab(c.two_colours);
        Kv6Model m;
        ASSERT_TRUE(kv6_parse(&m, b.data(), b.size(), 1));
        Mesh mesh;
        kv6_build_polygons(&m, c.greedy, &mesh.main, &mesh.team);
        EXPECT_EQ(Mesh::quads_of(mesh.main, RED_TOP), c.red_tops) << c.two_colours << c.greedy;
        EXPECT_EQ(Mesh::quads_of(mesh.main, GREEN_TOP), c.green_tops) << c.two_colours << c.greedy;
        EXPECT_EQ(mesh.team.quad_count, 0u);
        EXPECT_DOUBLE_EQ(Mesh::area(mesh.main), 16 + 16 + 4 * 4);
        kv6_free(&m);
    }
}

TEST(Model, MergedMeshesCoverTheSameSurfaceForEveryShippedModel) {
    for (int i = 0; i < model_table_count; i++) {
        std::ifstream in(run_dir() + "/" + model_table[i].path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        Kv6Model m;
        ASSERT_TRUE(kv6_parse(&m, bytes.data(), bytes.size(), 0.1f)) << model_table[i].path;
        Mesh single;
        kv6_build_polygons(&m, false, &single.main, &single.team);
        // Merged by colour, by colour and normal, and the flat far faces: fewer quads each,
        // over the same surface.
        for (kv6_merge merge : {KV6_MERGE_COLOUR, KV6_MERGE_NORMAL, KV6_MERGE_FLAT}) {
            Mesh merged;
            kv6_build_polygons(&m, true, &merged.main, &merged.team, merge);
            EXPECT_DOUBLE_EQ(Mesh::area(merged.main), Mesh::area(single.main)) << model_table[i].path << " " << merge;
            EXPECT_DOUBLE_EQ(Mesh::area(merged.team), Mesh::area(single.team)) << model_table[i].path << " " << merge;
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
                        ASSERT_EQ(n[a], c[a] > 0 ? 127 : c[a] < 0 ? -127 : 0) << model_table[i].path << " quad " << q;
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
        kv6_build_polygons(&m, true, &by_normal.main, &by_normal.team, KV6_MERGE_NORMAL);
        const struct {
            const std::vector<uint16_t>& classes;
            int max_side;
        } joins[] = {{apart, 0}, {alike, 0}, {alike, 2}};
        for (const auto& j : joins) {
            const kv6_alike classes = {shades.data(), j.classes.data(), shades.size(), j.max_side};
            Mesh joined;
            kv6_build_polygons(&m, true, &joined.main, &joined.team, KV6_MERGE_NORMAL, &classes);
            const std::string what = std::string(model_table[i].path) + (&j.classes == &apart ? " apart" : " alike") +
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

// --- Drawing ---

constexpr int W = 128, H = 128;
gl_window window;

TEST(Model, SheetsHoldEveryVisibleFaceOnceWithItsShade) {
    for (int i = 0; i < model_table_count; i++) {
        std::ifstream in(run_dir() + "/" + model_table[i].path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        Kv6Model m;
        ASSERT_TRUE(kv6_parse(&m, bytes.data(), bytes.size(), 0.1f)) << model_table[i].path;
        std::vector<uint64_t> shades = kv6_face_shades(&m);
        size_t faces = 0;
        for (int32_t v = 0; v < m.voxel_count; v++) faces += __builtin_popcount(m.voxels[v].visfaces & 63);
        kv6_sheets sheets;
        kv6_build_sheets(&m, shades.data(), shades.size(), KV6_SHEET_SIDE_MAX, &sheets);
        const std::string name = model_table[i].path;
        Mesh by_normal;
        kv6_build_polygons(&m, true, &by_normal.main, &by_normal.team, KV6_MERGE_NORMAL);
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

struct ModelDraw : ::testing::Test {
    Kv6Model m{};
    void SetUp() override {
        GL_WINDOW_OPEN(window, W, H);
        config_defaults();
        settings.xres = W, settings.yres = H;
        player_init();
        const uint8_t red[3] = {255, 0, 0}, blue[3] = {0, 0, 255};
        memcpy(teams[0].color, blue, 3);
        memcpy(teams[1].color, red, 3);
        // Left half (x < 2) black: the team's; right half green.
        const std::vector<uint8_t> b = cube(4, [](int x, int, int) -> uint32_t { return x < 2 ? 0 : 0x00C800; });
        ASSERT_TRUE(kv6_parse(&m, b.data(), b.size(), 0.25f));
    }
    void TearDown() override {
        kv6_release(&m);
        kv6_free(&m);
    }
    // The cube one unit wide, 3 in front of a camera looking along -z.
    void draw(int team) {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_projection_world(70, W, H, 128, false);
        matrix_upload_p();
        matrix_identity(matrix_view);
        matrix_identity(matrix_model);
        matrix_upload();
        const GLfloat dir[4] = {0, -1, 1, 0}, level[4] = {0.5f, 0.5f, 0.5f, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, dir);
        glLightfv(GL_LIGHT0, GL_AMBIENT, level);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, level);
        matrix_translate(matrix_model, 0, 0, -3);
        matrix_upload();
        kv6_draw(&m, team);
        matrix_identity(matrix_model);
        ASSERT_EQ(matrix_stack_depth(), 0);
        glFinish();
    }
    struct Rgb {
        int r, g, b;
    };
    static Rgb at(int x, int y) {
        const uint32_t c = window.pixel(x, y);
        return {int(c & 255), int(c >> 8 & 255), int(c >> 16 & 255)};
    }
    static Rgb team_side() { return at(W / 2 - 8, H / 2); }
    static Rgb own_side() { return at(W / 2 + 8, H / 2); }
};

TEST_F(ModelDraw, PolygonsShowFromTheSecondDrawWithTheTeamColourOnBlackVoxels) {
    settings.voxlap_models = 0;
    draw(1);
    EXPECT_LT(team_side().r + own_side().g, 8) << "the first draw only builds";
    EXPECT_EQ(m.built, 1);
    draw(1);
    const Rgb t = team_side(), o = own_side();
    EXPECT_GT(t.r, 60) << "team 1 is red";
    EXPECT_LT(t.g + t.b, 8);
    EXPECT_LT(t.r, 0.75 * 255 + 2) << "three quarters of the team colour at most";
    EXPECT_GT(o.g, 60) << "own colour";
    EXPECT_LT(o.r + o.b, 8);
    draw(0);
    EXPECT_GT(team_side().b, 60);
    EXPECT_LT(team_side().r, 8);
    for (int team : {5, 2, -1}) {
        draw(team);
        const Rgb n = team_side();
        EXPECT_LT(n.r + n.g + n.b, 8) << "team " << team << " draws black";
        EXPECT_GT(own_side().g, 60);
    }
}

TEST_F(ModelDraw, PointSpritesDrawAtOnceAfterTheMeshesAreReleased) {
    settings.voxlap_models = 0;
    draw(1);
    settings.voxlap_models = 1;
    draw(1);
    EXPECT_EQ(m.points, 0) << "the style changes only when the model is released";
    EXPECT_GT(team_side().r, 60);
    kv6_release(&m);
    EXPECT_EQ(m.built, 0);
    draw(1);
    EXPECT_EQ(m.points, 1);
    EXPECT_TRUE(model_point_shader_ready());
    const Rgb t = team_side(), o = own_side();
    EXPECT_GT(t.r, 60);
    EXPECT_LT(t.g + t.b, 8);
    EXPECT_GT(o.g, 60);
    EXPECT_LT(o.r + o.b, 8);
}

TEST_F(ModelDraw, ShaderThatDoesNotCompileFallsBackToPlainPointsOnce) {
    settings.voxlap_models = 1;
    model_point_shader_retry("void main(void) { this is not GLSL }", nullptr);
    Kv6Model other{};
    const std::vector<uint8_t> b = cube(2, [](int, int, int) -> uint32_t { return 0x808080; });
    ASSERT_TRUE(kv6_parse(&other, b.data(), b.size(), 0.25f));
    const int errors = error_lines([&] {
        draw(1);
        kv6_draw(&other, 1);  // a second model does not try (or log) again
    });
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(model_point_shader_ready());
    const Rgb t = team_side(), o = own_side();
    EXPECT_GT(t.r, 60) << "fixed-function points still show the team";
    EXPECT_LT(t.g + t.b, 8);
    EXPECT_GT(o.g, 60);
    kv6_release(&other);
    kv6_free(&other);
    model_point_shader_retry(nullptr, nullptr);
}

// Under the lighting fog the frame keeps lighting on, with the vertex colours tracked into
// the diffuse material; whatever is drawn after a lit model (falling debris after a
// grenade) must still show its own colours.
TEST_F(ModelDraw, LitModelLeavesTheLightingFogMaterialAsItFoundIt) {
    const auto lighting_fog = [](bool on) {
        // As the world pass sets it up once per frame: a light on, colours into the diffuse.
        const GLfloat ambient[4] = {0.3f, 0.3f, 0.3f, 1}, one[4] = {1, 1, 1, 1}, up[4] = {0, 0, 1, 0}, plain[4] = {0.2f, 0.2f, 0.2f, 1};
        for (GLenum cap : {GL_LIGHTING, GL_LIGHT1, GL_COLOR_MATERIAL}) on ? glEnable(cap) : glDisable(cap);
        glLightfv(GL_LIGHT1, GL_POSITION, up);
        glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, one);
        glColorMaterial(GL_FRONT, GL_DIFFUSE);
        glMaterialfv(GL_FRONT, GL_AMBIENT, on ? one : plain);
    };
    const auto debris = [] {
        // A quad left of the cube in its own colour.
        matrix_identity(matrix_model);
        matrix_upload();
        glBegin(GL_QUADS);
        glColor3f(0.9f, 0.1f, 0.6f);
        glNormal3f(0, 0, 1);
        glVertex3f(-1.6f, -0.3f, -3);
        glVertex3f(-1.0f, -0.3f, -3);
        glVertex3f(-1.0f, 0.3f, -3);
        glVertex3f(-1.6f, 0.3f, -3);
        glEnd();
        glFinish();
        return at(W / 2 - 40, H / 2);
    };
    for (int points : {0, 1}) {
        settings.voxlap_models = points;
        if (points) model_point_shader_retry("void main(void) { not GLSL }", nullptr);  // lit by GL
        kv6_release(&m);
        lighting_fog(true);
        draw(1);  // builds
        lighting_fog(true);
        debris();
        const Rgb alone = debris();
        EXPECT_GT(alone.r, 60) << "the debris shows its own colour";
        draw(1);
        const Rgb after = debris();
        EXPECT_GT(own_side().g, 60) << "the model shows";
        EXPECT_EQ(after.r, alone.r) << "points " << points;
        EXPECT_EQ(after.g, alone.g) << "points " << points;
        EXPECT_EQ(after.b, alone.b) << "points " << points;
    }
    lighting_fog(false);
    model_point_shader_retry(nullptr, nullptr);
}

TEST_F(ModelDraw, ColorizedModelTakesItsTint) {
    settings.voxlap_models = 0;
    m.colorize = 1;
    m.tint[0] = 0, m.tint[1] = 0, m.tint[2] = 1;
    draw(2);
    draw(2);
    const Rgb o = own_side();
    EXPECT_GT(o.b, 60);
    EXPECT_LT(o.r + o.g, 8);
}

TEST_F(ModelDraw, EmptyOrNullModelDrawsNothing) {
    Kv6Model empty{};
    kv6_parse(&empty, "nope", 4, 0.1f);
    draw(1);  // builds the cube; then nothing else must show
    glClear(GL_COLOR_BUFFER_BIT);
    kv6_draw(&empty, 1);
    kv6_draw(nullptr, 1);
    const Rgb c = at(W / 2, H / 2);
    EXPECT_EQ(c.r + c.g + c.b, 0);
    EXPECT_EQ(empty.built, 0);
}

}  // namespace
