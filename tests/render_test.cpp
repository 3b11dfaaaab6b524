// The frame as a player sees it: the real renderer in a real window (Xvfb, Mesa), the
// pixels read back from the frame it drew.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "chunk_view.h"
#include "config.h"
#include "font.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "render.h"
#include "mesh_buffer.h"
#include "texture.h"
#include "window.h"

namespace {

constexpr int W = 800, H = 600;
constexpr float PI = 3.14159265f;
const float FOCAL = 1.0f / std::tan(70.0f * PI / 360.0f);  // default camera_fov 70

struct Rgb {
    int r, g, b;
};
std::ostream& operator<<(std::ostream& o, Rgb c) { return o << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// Map colours are 0xRRGGBB (blue lowest).
constexpr uint32_t FLOOR = MAP_DEFAULT_COLOR;
constexpr Rgb FLOOR_RGB = {0x67, 0x40, 0x28};
constexpr uint32_t COLUMN = 0xC8283C;  // the column under the downward camera
constexpr Rgb COLUMN_RGB = {0xC8, 0x28, 0x3C};
constexpr uint32_t GREEN = 0x1EC81E;    // pillar in front of the level camera
constexpr uint32_t MAGENTA = 0xC81EC8;  // pillar at the far edge, seen as a wrapped copy

Rgb sky() {
    const float* f = local_player.fog_color;
    return {(int)std::lround(f[0] * 255), (int)std::lround(f[1] * 255), (int)std::lround(f[2] * 255)};
}
// A surface colour times its shade, blended towards the fog by horizontal distance.
Rgb fogged(Rgb c, float shade, float distance) {
    const float t = std::fmin(distance / 128.0f, 1.0f);
    const Rgb s = sky();
    auto mix = [&](int v, int f) { return (int)std::lround((int)(v * shade) * (1 - t) + f * t); };
    return {mix(c.r, s.r), mix(c.g, s.g), mix(c.b, s.b)};
}
bool near(Rgb a, Rgb b, int tol) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}
#define EXPECT_NEAR_RGB(actual, expected, tol) \
    EXPECT_PRED3(near, actual, expected, tol) << "actual " << (actual) << " expected " << (expected)

struct Frame {
    std::vector<uint8_t> rgb;  // bottom row first, as GL reads it
    Rgb at(int x, int y) const {  // window coordinates, origin bottom left
        const uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Frame draw_frame() {
    frame_render();
    glFinish();
    Frame f;
    f.rgb.resize(size_t(W) * H * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
    window_swap();
    return f;
}

void place_camera(float x, float y, float z, float yaw, float tilt) {
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 0;
    camera_pos[0] = x;
    camera_pos[1] = y;
    camera_pos[2] = z;
    camera_yaw = yaw;
    camera_tilt = tilt;
}

// Window pixel of world point p for a level camera looking along +z (yaw 0, tilt pi/2):
// screen right is world -x, up is +y.
void project_forward(const float p[3], float* sx, float* sy) {
    const float dz = p[2] - camera_pos[2];
    *sx = W / 2.0f * (1 + FOCAL * H / W * (camera_pos[0] - p[0]) / dz);
    *sy = H / 2.0f * (1 + FOCAL * (p[1] - camera_pos[1]) / dz);
}

// World block (x, height, z) of a column of `top` blocks standing on the floor.
void add_pillar(int x, int z, int w, int top, uint32_t color) {
    for (int i = x; i < x + w; i++)
        for (int j = z; j < z + w; j++)
            for (int h = 1; h <= top; h++) map_set_block(&g_map, i, j, MAP_DEPTH - 1 - h, color);
}

bool tile_seen[CHUNK_COUNT];
void record_tile(int tx, int ty, const void* rgba) {
    tile_seen[ty * CHUNKS_PER_SIDE + tx] = true;
    texture_map_overview_tile(tx, ty, rgba);
}

// Rebuilds every chunk and waits until each took a result and the workers fell quiet.
void rebuild_chunks() {
    std::fill(std::begin(tile_seen), std::end(tile_seen), false);
    chunk_rebuild_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int quiet = 0;
    while (quiet < 20 && std::chrono::steady_clock::now() < deadline) {
        const bool all = std::all_of(std::begin(tile_seen), std::end(tile_seen), [](bool b) { return b; });
        quiet = chunk_apply_results(record_tile) == 0 && all ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(quiet, 20) << "chunk meshes did not arrive";
}

// The scenes: a flat floor with one coloured column and two pillars.
void build_world() {
    map_lock_write();
    map_free(&g_map);
    map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    add_pillar(60, 60, 1, 5, COLUMN);
    add_pillar(249, 270, 2, 14, GREEN);
    add_pillar(500, 400, 2, 14, MAGENTA);
    map_unlock_write();
    rebuild_chunks();
}

class Render : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* run = getenv("CW_RUN_DIR");
        ASSERT_TRUE(run && chdir(run) == 0) << "CW_RUN_DIR must name the run directory with the assets";
        config_defaults();
        settings.xres = W;
        settings.yres = H;
        settings.fullscreen = 0;
        settings.multisamples = 0;
        settings.vsync = 0;
        ASSERT_TRUE(window_open("render test"));
        window_apply_swap_interval();
        tesselator_vbo_supported = window.gl.vertex_buffers;
        player_init();
        map_init();
        texture_init();
        font_init();
        font_set_window_height(H);
        chunk_init();
        chunk_start_worker_threads(2);
        render_init();
        build_world();
    }
    void SetUp() override {
        render_hooks = {};
        settings.smooth_fog = 0;
        render_init();
    }
};

TEST_F(Render, HorizonShowsSkyAndFloorFadingIntoFog) {
    place_camera(150.5f, 12, 100.5f, 0, PI / 2);
    const Frame f = draw_frame();
    // Sky above the horizon, and the far floor (fully fogged) just below it: one colour.
    for (int y = H - 1; y >= H / 2 - 33; y -= 3) EXPECT_NEAR_RGB(f.at(W / 2, y), sky(), 3) << "row " << y;
    // The bottom row sees the floor at a known distance, fogged in proportion to it.
    const float ndc = (0.5f - H / 2.0f) / (H / 2.0f);
    const float distance = (camera_pos[1] - 1) / (-ndc / FOCAL);
    EXPECT_NEAR_RGB(f.at(W / 2, 0), fogged(FLOOR_RGB, 1, distance), 8);
}

TEST_F(Render, DownwardCameraSeesTopColourOfColumnBelow) {
    place_camera(60.5f, 20, 60.5f, 0, 3.14f);
    const Frame f = draw_frame();
    EXPECT_NEAR_RGB(f.at(W / 2, H / 2), COLUMN_RGB, 3);
    // The floor beside it: its own top colour, a little fogged by the horizontal distance.
    const float offset = 150.0f / (W / 2) * W / H / FOCAL * (camera_pos[1] - 1);
    EXPECT_NEAR_RGB(f.at(W / 2 + 150, H / 2), fogged(FLOOR_RGB, 1, offset), 4);
}

// The front face of the green pillar (x 249..251, z = 270, heights 1..15) seen from 13.5
// blocks: inside its projected outline the pillar's colour, just outside it not.
void expect_green_pillar(const Frame& f) {
    float sx, sy;
    const float centre[3] = {250, 8, 270};
    project_forward(centre, &sx, &sy);
    const float distance = std::hypot(camera_pos[0] - 250, camera_pos[2] - 270);
    EXPECT_NEAR_RGB(f.at((int)sx, (int)sy), fogged({0x1E, 0xC8, 0x1E}, 0.875f, distance), 8);
    const float outer_edge[3] = {249, 8, 270};
    float ex, ey;
    project_forward(outer_edge, &ex, &ey);
    const Rgb face = fogged({0x1E, 0xC8, 0x1E}, 0.875f, distance);
    EXPECT_NEAR_RGB(f.at((int)ex - 3, (int)sy), face, 8);
    EXPECT_NEAR_RGB(f.at((int)ex + 3, (int)sy), sky(), 3);  // the horizon beyond it
    const float top[3] = {250, 15, 270};
    project_forward(top, &ex, &ey);
    EXPECT_NEAR_RGB(f.at((int)sx, (int)ey - 3), face, 8);
    EXPECT_NEAR_RGB(f.at((int)sx, (int)ey + 3), sky(), 3);
}

TEST_F(Render, PillarAppearsWhereTheProjectionPutsIt) {
    place_camera(256.5f, 8, 256.5f, 0, PI / 2);
    expect_green_pillar(draw_frame());
}

TEST_F(Render, WrappedCopyShowsAcrossTheMapEdge) {
    // 4.5 blocks inside the map's x = 0 edge, looking towards -x: the pillar at x = 500
    // stands 14.5 blocks ahead in the copy of the map shifted by -512.
    place_camera(4.5f, 8, 401, 3 * PI / 2, PI / 2);
    const Frame f = draw_frame();
    EXPECT_NEAR_RGB(f.at(W / 2, H / 2), fogged({0xC8, 0x1E, 0xC8}, 0.75f, 14.5f), 8);
}

TEST_F(Render, TextOverCameraInsideBlockShowsOnlyClearColourAndHud) {
    place_camera(250.5f, 8, 270.5f, 0, PI / 2);  // inside the green pillar
    static const char* text = "HUD";
    render_hooks.draw_ui = [](float, float) {
        glColor4f(1, 1, 1, 1);
        font_render(text, 100, 500, 32);
    };
    const Frame f = draw_frame();
    const int right = 100 + (int)font_length(text, 32);
    int white = 0;
    for (int y = 468; y < 500; y++)
        for (int x = 100; x < right; x++) {
            const Rgb c = f.at(x, y);
            white += c.r > 200 && c.g > 200 && c.b > 200;
        }
    EXPECT_GT(white, 100);
    for (int y = 10; y < H; y += 37)
        for (int x = 10; x < W; x += 41) {
            if (x >= 95 && x < right + 5 && y >= 460 && y < 505) continue;
            EXPECT_NEAR_RGB(f.at(x, y), sky(), 1) << "at " << x << ", " << y;
        }
}

TEST_F(Render, OnlyTheBlockHoldingTheCameraHidesTheWorld) {
    // The green pillar's blocks reach height 14, its top face y = 15.
    const struct {
        float y;
        bool inside;
    } cases[] = {{14.5f, true}, {15.5f, false}};
    for (const auto& c : cases) {
        place_camera(250.5f, c.y, 270.5f, 0, 3.14f);
        const Rgb centre = draw_frame().at(W / 2, H / 2);
        if (c.inside)
            EXPECT_NEAR_RGB(centre, sky(), 1) << "camera at height " << c.y;
        else
            EXPECT_NEAR_RGB(centre, (Rgb{0x1E, 0xC8, 0x1E}), 3) << "camera at height " << c.y;
    }
}

// A red quad 4 blocks wide around world x = quad_x, facing a camera that looks along z.
float quad_x, quad_distance, quad_bottom, quad_top;
void draw_red_quad() {
    const float z = camera_pos[2] + quad_distance, x = quad_x;
    glDisable(GL_CULL_FACE);
    glColor3ub(255, 0, 0);
    glBegin(GL_QUADS);
    glVertex3f(x - 2, quad_bottom, z);
    glVertex3f(x + 2, quad_bottom, z);
    glVertex3f(x + 2, quad_top, z);
    glVertex3f(x - 2, quad_top, z);
    glEnd();
    glEnable(GL_CULL_FACE);
}

TEST_F(Render, HeldToolIsDrawnLowerAndInFrontOfTheWorld) {
    place_camera(256.5f, 8, 256.5f, 0, PI / 2);
    camera_mode = CAMERA_FIRST_PERSON;
    render_hooks.shows_held_item = [] { return true; };
    render_hooks.first_person = draw_red_quad;
    // 20 blocks ahead, behind the green pillar (13.5 ahead), from eye height 2 blocks up.
    // Where the world would put it, it covers rows 300..342; the held-tool projection moves
    // it a quarter block down in eye space, to rows 295..337.
    quad_x = 247, quad_distance = 20, quad_bottom = 8, quad_top = 10;  // on the line to the pillar
    const Frame f = draw_frame();
    float x, y;
    const float pillar_centre[3] = {250, 8, 270};
    project_forward(pillar_centre, &x, &y);
    const Rgb red = fogged({255, 0, 0}, 1, 20);
    const Rgb pillar = fogged({0x1E, 0xC8, 0x1E}, 0.875f, std::hypot(camera_pos[0] - 250, camera_pos[2] - 270));
    EXPECT_NEAR_RGB(f.at((int)x, 320), red, 6) << "in front of the pillar";
    EXPECT_NEAR_RGB(f.at((int)x, 297), red, 6) << "lowered";
    EXPECT_NEAR_RGB(f.at((int)x, 340), pillar, 8) << "lowered";
}

TEST_F(Render, EffectsFadeIntoTheFogLikeTheTerrain) {
    // Effects may draw unlit; both fog modes must still fade them with distance.
    place_camera(256.5f, 8, 256.5f, PI, PI / 2);  // looking along -z, away from the pillars
    render_hooks.effects = [] {
        const bool lit = glIsEnabled(GL_LIGHTING);
        glDisable(GL_LIGHTING);
        quad_x = camera_pos[0], quad_bottom = 9, quad_top = 12;
        for (float d : {-8.0f, -110.0f}) {
            quad_distance = d;
            draw_red_quad();
        }
        if (lit) glEnable(GL_LIGHTING);
    };
    // The quads span 1 to 4 blocks above the eye; rows that see them 1.75 and 1.5 blocks up.
    const int near_row = (int)(H / 2.0f * (1 + FOCAL * 1.75f / 8)), far_row = (int)(H / 2.0f * (1 + FOCAL * 1.5f / 110));
    for (int smooth : {0, 1}) {
        settings.smooth_fog = smooth;
        const Frame f = draw_frame();
        const Rgb near_quad = f.at(W / 2, near_row), far_quad = f.at(W / 2, far_row);
        EXPECT_GT(near_quad.r, 200) << "smooth_fog " << smooth << ": " << near_quad;
        EXPECT_LT(near_quad.g, 60) << "smooth_fog " << smooth << ": " << near_quad;
        EXPECT_NEAR_RGB(far_quad, sky(), 40) << "smooth_fog " << smooth;
    }
}

// A camera far outside the map (a followed player at a position no map holds) sees an
// empty sky; it is not taken for a camera inside a block.
TEST_F(Render, CameraFarOutsideTheMapSeesTheSky) {
    for (float far : {3e9f, -3e9f, 1e30f}) {
        place_camera(far, far, far, 0, PI / 2);
        const Frame f = draw_frame();
        EXPECT_NEAR_RGB(f.at(W / 2, H / 2), sky(), 1) << "camera at " << far;
    }
}

TEST_F(Render, FrustumCullingHidesNothingVisible) {
    const struct {
        float x, y, z, yaw, tilt;
    } views[] = {
        {256.5f, 8, 256.5f, 0, PI / 2},         // the green pillar
        {4.5f, 8, 401, 3 * PI / 2, PI / 2},     // the wrapped copy across x = 0
        {3.5f, 30, 3.5f, 5 * PI / 4, 2.2f},     // down across the map's corner, into three copies
        {60.5f, 20, 60.5f, 0, 3.14f},           // straight down
        {256.5f, 62, 256.5f, 1, 0.3f},          // nearly straight up
    };
    for (const auto& v : views) {
        place_camera(v.x, v.y, v.z, v.yaw, v.tilt);
        render.frustum_culling = true;
        const Frame culled = draw_frame();
        render.frustum_culling = false;
        EXPECT_EQ(culled.rgb, draw_frame().rgb) << "camera at " << v.x << ", " << v.y << ", " << v.z;
    }
    render.frustum_culling = true;
}

// The chunk faces that look away from the eye are left out before the driver sees them,
// and the drawing is handed over to it in parts: the frame stays exactly what sending every
// face at once at the swap draws, seen from inside a chunk among pillars and under a slab
// (every face direction on both sides of the eye), from above, and across the map's
// corner.
TEST_F(Render, LeavingOutFacesThatLookAwayDrawsTheSameFrame) {
    constexpr uint32_t STONE = 0x8C8C8C, SLAB = 0x3C64C8;
    const auto place_scene = [](bool on) {
        map_lock_write();
        const int pillars[][2] = {{131, 131}, {138, 132}, {132, 139}, {140, 140}};
        for (const auto& p : pillars)
            for (int h = 1; h <= 6; h++) {
                if (on) map_set_block(&g_map, p[0], p[1], MAP_DEPTH - 1 - h, STONE);
                else map_remove_block(&g_map, p[0], p[1], MAP_DEPTH - 1 - h);
            }
        for (int x = 134; x < 138; x++)
            for (int z = 134; z < 138; z++) {
                if (on) map_set_block(&g_map, x, z, MAP_DEPTH - 1 - 8, SLAB);
                else map_remove_block(&g_map, x, z, MAP_DEPTH - 1 - 8);
            }
        map_unlock_write();
    };
    place_scene(true);
    std::vector<std::array<float, 5>> views;
    for (float yaw : {0.0f, PI / 2, PI, 3 * PI / 2}) {
        views.push_back({135.5f, 4, 135.5f, yaw, PI / 2 - 0.6f});  // under the slab, looking up past it
        views.push_back({135.5f, 4, 135.5f, yaw, PI / 2 + 0.3f});
        views.push_back({135.5f, 14, 135.5f, yaw, PI / 2 + 0.9f});  // above it
    }
    views.push_back({3.5f, 30, 3.5f, 5 * PI / 4, 2.2f});  // down across the map's corner, into three copies
    for (int ao = 0; ao < 2; ao++) {
        settings.ambient_occlusion = ao;
        rebuild_chunks();
        for (const auto& v : views) {
            place_camera(v[0], v[1], v[2], v[3], v[4]);
            render.face_groups = false;
            render.flush_quads = 0;
            const Frame all = draw_frame();
            render.face_groups = true;
            render.flush_quads = 1;  // after every chunk
            const Frame facing = draw_frame();
            EXPECT_EQ(all.rgb, facing.rgb) << "camera at " << v[0] << ", " << v[1] << ", " << v[2] << " yaw " << v[3]
                                           << " tilt " << v[4] << ", ambient occlusion " << ao;
        }
    }
    settings.ambient_occlusion = 0;
    place_scene(false);
    rebuild_chunks();
    render_init();
}

// All chunk meshes made again, as display lists or buffer objects.
void remake_meshes(int force_displaylist) {
    settings.force_displaylist = force_displaylist;
    chunk_view_reset();
    rebuild_chunks();
}

TEST_F(Render, DisplayListsAndBufferObjectsDrawTheSameFrame) {
    ASSERT_TRUE(window.gl.vertex_buffers) << "the test driver offers buffer objects";
    place_camera(256.5f, 8, 256.5f, 0, PI / 2);
    // Fogged per pixel, a face is one colour however the driver splits it into triangles,
    // so equal quads give equal bytes.
    render.fog_per_corner = false;
    remake_meshes(0);
    ASSERT_EQ(chunk_views[0].mesh.uses_buffer, 1);
    const Frame buffers = draw_frame();
    remake_meshes(1);
    ASSERT_EQ(chunk_views[0].mesh.uses_buffer, 0);
    const Frame lists = draw_frame();
    remake_meshes(0);
    render.fog_per_corner = true;
    expect_green_pillar(buffers);
    expect_green_pillar(lists);
    EXPECT_EQ(buffers.rgb, lists.rgb);
}

// The terrain's texture fog is computed by a program where the driver has one; it must fog
// exactly as far as the fixed-function texture path does (up to rounding), near and far,
// on the map and on its wrapped copies, whether it fogs each pixel or each quad's corners.
TEST_F(Render, FogProgramMatchesTheTextureFog) {
    ASSERT_TRUE(window.gl.shaders) << "the test driver offers programs";
    const struct {
        float x, y, z, yaw, tilt;
    } views[] = {{150.5f, 12, 100.5f, 0, PI / 2}, {249.5f, 20, 240.5f, 0, PI / 2 + 0.3f}, {505.5f, 6, 400.5f, PI / 2, PI / 2}};
    // The greedy mesher joins the floor under the eye into faces of a chunk's size.
    for (int greedy : {0, 1}) {
        settings.greedy_meshing = greedy;
        rebuild_chunks();
        for (const auto& v : views) {
            place_camera(v.x, v.y, v.z, v.yaw, v.tilt);
            render.fog_program = false;
            const Frame fixed = draw_frame();
            render.fog_program = true;
            for (bool per_corner : {false, true}) {
                render.fog_per_corner = per_corner;
                const Frame program = draw_frame();
                int worst = 0;
                for (size_t i = 0; i < fixed.rgb.size(); i++)
                    worst = std::max(worst, std::abs(fixed.rgb[i] - program.rgb[i]));
                EXPECT_LE(worst, 2) << "camera at " << v.x << ", " << v.z << (per_corner ? ", per corner" : ", per pixel")
                                    << ", greedy " << greedy;
            }
            EXPECT_FALSE(near(fixed.at(W / 2, 0), sky(), 3)) << "the view shows terrain";
        }
    }
    settings.greedy_meshing = 0;
    rebuild_chunks();
}

// Chunks lying wholly beyond the fog's end are not drawn, as the fog would paint every pixel
// of them the clear colour: the frame stays the same over the map and its wrapped copies,
// to the byte with the per-pixel program; the fixed-function path and the interpolated
// colours round the complete fog a level apart from the clear colour at most.
TEST_F(Render, ChunksBeyondTheFogAreLeftOutUnseen) {
    const struct {
        float x, y, z, yaw, tilt;
    } views[] = {{150.5f, 14, 100.5f, 0, PI / 2 - 0.1f}, {8.5f, 20, 500.5f, 2.4f, PI / 2 - 0.05f}};
    const struct {
        bool program, per_corner;
        int tolerance;
    } fogs[] = {{false, false, 1}, {true, false, 0}, {true, true, 1}};
    for (const auto& v : views) {
        place_camera(v.x, v.y, v.z, v.yaw, v.tilt);
        draw_frame();  // the frustum of this view
        std::vector<chunk_visible> all, cut;
        chunk_collect_visible(v.x, v.z, 128, frustum_test_box, &all);
        chunk_collect_visible(v.x, v.z, 128, frustum_test_box, &cut, 132);
        EXPECT_LT(cut.size(), all.size()) << "chunks in view lie beyond the fog";
        for (const auto& fog : fogs) {
            render.fog_program = fog.program;
            render.fog_per_corner = fog.per_corner;
            render.skip_fogged = false;
            const Frame every = draw_frame();
            render.skip_fogged = true;
            const Frame fewer = draw_frame();
            int worst = 0;
            for (size_t i = 0; i < every.rgb.size(); i++)
                worst = std::max(worst, std::abs(every.rgb[i] - fewer.rgb[i]));
            EXPECT_LE(worst, fog.tolerance) << "camera at " << v.x << ", " << v.z << ", program " << fog.program
                                            << ", per corner " << fog.per_corner;
        }
    }
}

// Players and objectives are drawn before the terrain; what a lit model leaves behind (its
// material, colour and normal) must not change how the terrain looks after it.
TEST_F(Render, ModelsDrawnFirstLeaveTheTerrainAsItWas) {
    place_camera(150.5f, 12, 100.5f, 0, PI / 2);
    for (int smooth : {0, 1}) {
        settings.smooth_fog = smooth;
        render_hooks.players = nullptr;
        const Frame plain = draw_frame();
        render_hooks.players = [] {
            // As a model lit by GL_LIGHT0 leaves the state, drawing nothing that shows.
            glEnable(GL_COLOR_MATERIAL);
            glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
            glColor3f(0.1f, 0.7f, 0.2f);
            glNormal3f(0.6f, -0.8f, 0);
            glDisable(GL_COLOR_MATERIAL);
        };
        EXPECT_EQ(draw_frame().rgb, plain.rgb) << "smooth_fog " << smooth;
        EXPECT_FALSE(near(plain.at(W / 2, 0), sky(), 3)) << "the view shows terrain";
    }
}

TEST_F(Render, LightingFogFadesToTheSameHorizon) {
    place_camera(150.5f, 12, 100.5f, 0, PI / 2);
    settings.smooth_fog = 1;
    const Frame lit = draw_frame();
    for (int y = H - 1; y >= H / 2 - 33; y -= 3) EXPECT_NEAR_RGB(lit.at(W / 2, y), sky(), 3) << "row " << y;
    // Close to the camera, inside the light cone, the floor keeps most of its colour.
    const Rgb near_floor = lit.at(W / 2, 0);
    EXPECT_LT(near_floor.b, 100) << near_floor;
    EXPECT_GT(near_floor.r, near_floor.b) << near_floor;

    // A context without a second texture unit takes the same fog whatever the setting.
    settings.smooth_fog = 0;
    render.multitexture = false;
    EXPECT_EQ(draw_frame().rgb, lit.rgb);
}

TEST_F(Render, SightsNarrowTheViewOnlyForTheViewedPlayerAimingAGun) {
    static float focal;  // of the world projection, as the players pass sees it
    render_hooks.players = [] { focal = matrix_projection[1][1]; };
    const float zoomed = 1 / std::tan(ZOOM_FOV / 2);
    const struct {
        const char* what;
        int mode, follow, slot;
        uint8_t tool, weapon_input, keys, alive;
        bool zoom;
    } cases[] = {
        {"aiming", CAMERA_FIRST_PERSON, 0, 0, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 1, true},
        {"sprinting", CAMERA_FIRST_PERSON, 0, 0, TOOL_GUN, WEAPON_INPUT_SECONDARY, INPUT_SPRINT, 1, false},
        {"dead", CAMERA_FIRST_PERSON, 0, 0, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 0, false},
        {"spade", CAMERA_FIRST_PERSON, 0, 0, TOOL_SPADE, WEAPON_INPUT_SECONDARY, 0, 1, false},
        {"firing only", CAMERA_FIRST_PERSON, 0, 0, TOOL_GUN, WEAPON_INPUT_PRIMARY, 0, 1, false},
        {"followed player aiming", CAMERA_SPECTATOR, 1, 5, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 1, true},
        {"watched, not followed", CAMERA_SPECTATOR, 0, 5, TOOL_GUN, WEAPON_INPUT_SECONDARY, 0, 1, false},
    };
    for (const auto& c : cases) {
        player_init();
        place_camera(256.5f, 8, 256.5f, 0, PI / 2);
        camera_mode = c.mode;
        camera_follow = c.follow;
        camera_target = c.slot;
        local_player.id = 0;
        Player& p = players[c.slot];
        p.tool = c.tool, p.weapon_input = c.weapon_input, p.input_keys = c.keys, p.alive = c.alive;
        draw_frame();
        EXPECT_NEAR(focal, c.zoom ? zoomed : FOCAL, 1e-4) << c.what;
    }
    player_init();
    camera_target = 0;
}

TEST_F(Render, LoadingMapShowsBlackAndSkipsTheWorld) {
    place_camera(256.5f, 8, 256.5f, 0, PI / 2);
    static std::string calls;
    calls.clear();
    render_hooks.map_loading = [] { return true; };
    render_hooks.players = [] { calls += "players "; };
    render_hooks.draw_ui = [](float, float) { calls += "ui "; };
    const Frame f = draw_frame();
    EXPECT_NEAR_RGB(f.at(W / 2, H / 2), (Rgb{0, 0, 0}), 0);
    EXPECT_EQ(calls, "ui ");
}

TEST_F(Render, HooksRunInFrameOrder) {
    place_camera(256.5f, 8, 256.5f, 0, PI / 2);
    static std::string calls;
    static bool world = true;
    render_hooks.shows_world = [] { return world; };
    render_hooks.shows_held_item = [] { return true; };
    render_hooks.effects = [] { calls += render.world_lighting ? "effects " : "effects-unlit "; };
    render_hooks.block_damage = [] { calls += "damage "; };
    render_hooks.objectives = [] { calls += "objectives "; };
    render_hooks.block_cursor = [] { calls += "cursor "; };
    render_hooks.first_person = [] { calls += "held "; };
    render_hooks.players = [] { calls += "players "; };
    render_hooks.name_tags = [] { calls += "tags "; };
    render_hooks.falling_groups = [] { calls += "falling "; };
    render_hooks.draw_scene = [] { calls += "scene "; };
    render_hooks.draw_ui = [](float sx, float sy) {
        calls += "ui ";
        EXPECT_FLOAT_EQ(sx, 1);
        EXPECT_FLOAT_EQ(sy, 1);
    };
    const struct {
        bool world;
        const char* calls;
    } cases[] = {
        // The opaque models before the terrain (the chunks come between players and effects).
        {true, "objectives players effects damage cursor held tags falling scene ui "},
        {false, "scene ui "},
    };
    for (const auto& c : cases) {
        calls.clear();
        world = c.world;
        draw_frame();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(matrix_stack_depth(), 0);
        EXPECT_FALSE(render.world_lighting);
    }
}

TEST(RenderLight, DiagonalOverhangsDarkenModels) {
    // Blocks on the diagonal rising towards -z from (300, 1, 300); nearer ones weigh more.
    const struct {
        std::vector<int> diagonal;  // k of the solid blocks (x, y + 1 + k, z - 1 - k)
        int x, y;
        float level;
    } cases[] = {
        {{}, 300, 1, 0.5f},
        {{0}, 300, 1, (127 - 18) / 127.0f * 0.5f},
        {{0, 1}, 300, 1, (127 - 18 - 16) / 127.0f * 0.5f},
        {{8}, 300, 1, (127 - 2) / 127.0f * 0.5f},
        {{0}, -1, 1, 0.5f},  // off the map
        {{0}, 300, 64, 0.5f},
    };
    for (const auto& c : cases) {
        map_lock_write();
        map_free(&g_map);
        map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
        for (int k : c.diagonal) map_set_block(&g_map, 300, 300 - 1 - k, MAP_DEPTH - 1 - (c.y + 1 + k), FLOOR);
        map_unlock_write();
        EXPECT_FLOAT_EQ(render_light_level(c.x, c.y, 300), c.level) << c.diagonal.size() << " blocks, x " << c.x;
    }
    map_lock_write();
    map_free(&g_map);
    map_create(&g_map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    map_unlock_write();
}

}  // namespace
