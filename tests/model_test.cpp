// links: window
// Voxel models: the shipped model table read back through the loader, and both drawing
// styles in a real window (Xvfb, Mesa) with the team colour on the black voxels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "config.h"
#include "kv6_files.h"
#include "log.h"
#include "matrix.h"
#include "model.h"
#include "player.h"
#include "tesselator_gl_window.h"

namespace {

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
    ASSERT_EQ(chdir(kv6_run_dir().c_str()), 0) << kv6_run_dir();
    EXPECT_EQ(kv6_error_lines(model_init), 0);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(model_table_count, 21);
    for (int i = 0; i < model_table_count; i++) {
        const model_table_entry& e = model_table[i];
        const Kv6Shape& m = e.model->shape;
        SCOPED_TRACE(e.path);
        EXPECT_GT(m.voxel_count, 0);
        EXPECT_EQ(m.scale, e.scale);
        if (e.size_limit > 0) {
            EXPECT_LE(std::max({m.xsiz, m.ysiz, m.zsiz}) * m.scale, e.size_limit);
        }
        // Counted again from the file: every voxel of the file is in the model.
        const std::vector<uint8_t> bytes = kv6_file_bytes(kv6_run_dir() + "/" + e.path);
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
        EXPECT_EQ(s.model->shape.xsiz, s.xsiz);
        EXPECT_EQ(s.model->shape.ysiz, s.ysiz);
        EXPECT_EQ(s.model->shape.zsiz, s.zsiz);
    }
    EXPECT_EQ(model_block.colorize, 1);
    EXPECT_EQ(model_semi.colorize, 0);
    // The pivot is kept as a height above the bottom: the head stands on the neck.
    EXPECT_FLOAT_EQ(model_playerhead.shape.zpiv, 0.5f);
    EXPECT_FLOAT_EQ(model_playerleg.shape.zpiv, 12);
}

// --- Drawing ---

constexpr int W = 128, H = 128;
// Shared by the ModelDraw tests and read by their static pixel helpers. TearDown leaves it open,
// so GL state set in one test can still be there in the next.
gl_window window;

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
        const std::vector<uint8_t> b = kv6_cube(4, [](int x, int, int) -> uint32_t { return x < 2 ? 0 : 0x00C800; });
        ASSERT_TRUE(kv6_parse(&m.shape, b.data(), b.size(), 0.25f));
    }
    void TearDown() override {
        kv6_release(&m);
        kv6_free(&m.shape);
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
    // Both halves must still be black after the first draw, which is spent on building the meshes.
    EXPECT_LT(team_side().r + own_side().g, 8) << "the first draw only builds";
    EXPECT_EQ(m.built, 1);
    draw(1);
    const Rgb t = team_side(), o = own_side();
    EXPECT_GT(t.r, 60) << "team 1 is red";
    EXPECT_LT(t.g + t.b, 8);
    // 0.75 * 255 is 191.25, and the 2 leaves room for rounding.
    EXPECT_LT(t.r, 0.75 * 255 + 2) << "three quarters of the team colour at most";
    EXPECT_GT(o.g, 60) << "own colour";
    EXPECT_LT(o.r + o.b, 8);
    draw(0);
    EXPECT_GT(team_side().b, 60);
    EXPECT_LT(team_side().r, 8);
    // Numbers without a team colour, including a negative one, leave the team half black while the
    // green half is drawn as usual.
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
    // The meshes are already built, so this new setting must not affect the next draw.
    settings.voxlap_models = 1;
    draw(1);
    EXPECT_EQ(m.points, 0) << "the style changes only when the model is released";
    EXPECT_GT(team_side().r, 60);
    kv6_release(&m);
    EXPECT_EQ(m.built, 0);
    // One draw is enough here: unlike the meshes, points show in the same call that builds them.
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
    const std::vector<uint8_t> b = kv6_cube(2, [](int, int, int) -> uint32_t { return 0x808080; });
    ASSERT_TRUE(kv6_parse(&other.shape, b.data(), b.size(), 0.25f));
    const int errors = kv6_error_lines([&] {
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
    kv6_free(&other.shape);
    model_point_shader_retry(nullptr, nullptr);
}

// Under the lighting fog the frame keeps lighting on, with the vertex colours tracked into
// the diffuse material; whatever is drawn after a lit model (falling debris after a
// grenade) must still show its own colours.
TEST_F(ModelDraw, LitModelLeavesTheLightingFogMaterialAsItFoundIt) {
    const auto lighting_fog = [](bool on) {
        // As the world pass sets it up once per frame: a light on, colours into the diffuse.
        const GLfloat ambient[4] = {0.3f, 0.3f, 0.3f, 1}, one[4] = {1, 1, 1, 1}, up[4] = {0, 0, 1, 0}, plain[4] = {0.2f, 0.2f, 0.2f, 1};
        // Light 1 is used because draw() sets light 0 for the model, so the two setups do not
        // overwrite each other.
        for (GLenum cap : {GL_LIGHTING, GL_LIGHT1, GL_COLOR_MATERIAL}) on ? glEnable(cap) : glDisable(cap);
        glLightfv(GL_LIGHT1, GL_POSITION, up);
        glLightfv(GL_LIGHT1, GL_AMBIENT, ambient);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, one);
        // Only the diffuse part follows glColor. The ambient part is a fixed material value, set
        // on the next line, and a model that changes it would tint whatever comes after.
        glColorMaterial(GL_FRONT, GL_DIFFUSE);
        glMaterialfv(GL_FRONT, GL_AMBIENT, on ? one : plain);
    };
    const auto debris = [] {
        // A quad left of the cube in its own colour.
        matrix_identity(matrix_model);
        // draw() resets its model matrix without uploading it, so the identity has to be uploaded
        // here or the quad could land in the wrong place.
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
        // At distance 3, 40 pixels left of the middle is about x = -1.3, inside the quad and well
        // clear of the cube.
        return at(W / 2 - 40, H / 2);
    };
    // Once with meshes and once with points, which the broken shader forces through GL's own
    // lighting.
    for (int points : {0, 1}) {
        settings.voxlap_models = points;
        if (points) model_point_shader_retry("void main(void) { not GLSL }", nullptr);  // lit by GL
        // Only a released model takes up the new drawing style.
        kv6_release(&m);
        lighting_fog(true);
        draw(1);  // builds
        // Set again after the building draw, so that `alone` is measured in the intended state and
        // not in whatever that draw left.
        lighting_fog(true);
        debris();
        const Rgb alone = debris();
        EXPECT_GT(alone.r, 60) << "the debris shows its own colour";
        // lighting_fog is deliberately not called again after this draw. Any light or material the
        // model leaves changed then shows as a different debris colour.
        draw(1);
        const Rgb after = debris();
        EXPECT_GT(own_side().g, 60) << "the model shows";
        EXPECT_EQ(after.r, alone.r) << "points " << points;
        EXPECT_EQ(after.g, alone.g) << "points " << points;
        EXPECT_EQ(after.b, alone.b) << "points " << points;
    }
    // The window outlives this test, so lighting is switched off again for the others.
    lighting_fog(false);
    model_point_shader_retry(nullptr, nullptr);
}

TEST_F(ModelDraw, ColorizedModelTakesItsTint) {
    settings.voxlap_models = 0;
    m.colorize = 1;
    // Pure blue, so it cannot be confused with the cube's own green, which it has to replace.
    m.tint[0] = 0, m.tint[1] = 0, m.tint[2] = 1;
    // Drawn twice because the first draw only builds the meshes.
    draw(2);
    draw(2);
    const Rgb o = own_side();
    EXPECT_GT(o.b, 60);
    EXPECT_LT(o.r + o.g, 8);
}

TEST_F(ModelDraw, EmptyOrNullModelDrawsNothing) {
    Kv6Model empty{};
    kv6_parse(&empty.shape, "nope", 4, 0.1f);
    draw(1);  // builds the cube; then nothing else must show
    glClear(GL_COLOR_BUFFER_BIT);
    kv6_draw(&empty, 1);
    kv6_draw(nullptr, 1);
    const Rgb c = at(W / 2, H / 2);
    EXPECT_EQ(c.r + c.g + c.b, 0);
    EXPECT_EQ(empty.built, 0);
}

}  // namespace
