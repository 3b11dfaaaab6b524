// links: window
#include "texture.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "texture_gl_run.h"
#include "weapon.h"

namespace {

// Checks texture resizing, PNG decoding, loading and drawing in two stages. The first tests work
// on bytes and malloc'd pixels alone: encode, png_claiming and png_inflating_to build good and bad
// PNG streams, image wraps raw pixels in a Texture, and captured_log collects the warnings to
// compare. The TextureGl tests then share one window and framebuffer, opened once for the suite,
// and texture_init has to run there before they look at the global textures. Drawn results are
// read back as pixels with red in the lowest byte, the same packing this helper produces.
uint32_t rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

// The encoder hands back a malloc'd buffer, so it is copied into a vector and freed here; callers
// never hold C memory.
std::vector<unsigned char> encode(const std::vector<unsigned char>& rgba, unsigned w, unsigned h) {
    unsigned char* png = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&png, &size, rgba.data(), w, h), 0u);
    std::vector<unsigned char> out(png, png + size);
    free(png);
    return out;
}

// A valid PNG whose header then claims another size (with a matching CRC, so only
// the size check can refuse it).
std::vector<unsigned char> png_claiming(uint32_t w, uint32_t h) {
    // Four white pixels of 4 bytes each: a small valid stream whose data stays untouched while the
    // header is rewritten.
    std::vector<unsigned char> png = encode(std::vector<unsigned char>(4 * 4, 255), 2, 2);
    // Skips the 8-byte signature and the 4-byte chunk length. From here the type takes bytes 0 to
    // 3, the width 4 to 7 and the height 8 to 11.
    unsigned char* ihdr = png.data() + 12;  // chunk type, then 13 data bytes, then the CRC
    // PNG stores integers with the highest byte first: 100000 is 0x000186A0 and goes in as 00 01
    // 86 A0.
    for (int i = 0; i < 4; i++) {
        ihdr[4 + i] = (unsigned char)(w >> (24 - 8 * i));
        ihdr[8 + i] = (unsigned char)(h >> (24 - 8 * i));
    }
    // A chunk's CRC covers its type and data but not its length: 4 + 13 = 17 bytes, which is also
    // the offset where the CRC itself is stored.
    unsigned crc = lodepng_crc32(ihdr, 17);
    for (int i = 0; i < 4; i++) ihdr[17 + i] = (unsigned char)(crc >> (24 - 8 * i));
    return png;
}

// A 1 x 1 RGBA picture whose compressed data inflates to `bytes` zeros instead of its 5.
std::vector<unsigned char> png_inflating_to(size_t bytes) {
    std::vector<unsigned char> head = encode(std::vector<unsigned char>(4, 255), 1, 1);
    // The header chunk is 4 length + 4 type + 13 data + 4 CRC = 25 bytes. Cutting here drops the
    // encoder's own data and end chunks, which are replaced below.
    head.resize(8 + 25);  // signature and header chunk
    // lodepng_chunk_create grows the buffer with realloc, so it has to start as a malloc block and
    // not as the vector's memory. The block may move, which is why its address is passed.
    unsigned char* png = static_cast<unsigned char*>(malloc(head.size()));
    memcpy(png, head.data(), head.size());
    size_t size = head.size();
    const std::vector<unsigned char> zeros(bytes, 0);
    unsigned char* z = nullptr;
    size_t zsize = 0;
    EXPECT_EQ(lodepng_zlib_compress(&z, &zsize, zeros.data(), zeros.size(), &lodepng_default_compress_settings), 0u);
    // Appends at the current size and writes length, type and CRC itself, so the stream is well
    // formed and the amount of inflated data is what remains to object to.
    EXPECT_EQ(lodepng_chunk_create(&png, &size, unsigned(zsize), "IDAT", z), 0u);
    EXPECT_EQ(lodepng_chunk_create(&png, &size, 0, "IEND", nullptr), 0u);
    std::vector<unsigned char> out(png, png + size);
    free(z);
    free(png);
    return out;
}

// The pixels come from malloc because texture_resize may exchange the buffer, and the tests
// release whatever t.pixels holds afterwards with free. The whole vector is copied, so it must
// hold at least w * h * 4 bytes for the resize to read.
Texture image(int w, int h, const std::vector<unsigned char>& rgba) {
    Texture t{w, h, 0, static_cast<unsigned char*>(malloc(rgba.size()))};
    memcpy(t.pixels, rgba.data(), rgba.size());
    return t;
}

// Runs f with stderr redirected and returns what was written. Captures cannot be nested, so f must
// not start one. An ASSERT inside f leaves f alone and not the test, so results are passed out
// through captured variables.
std::string captured_log(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

TEST(Resize, FitsToDriverRules) {
    std::vector<unsigned char> px(300 * 20 * 4, 200);
    // ew and eh are the expected size. Without npot a side goes up to the next power of two and is
    // then capped: 300 becomes 512, then 128 under a limit of 128, while 20 becomes 32 and fits. A
    // min_limit above driver_max raises the cap, so 300 survives a driver maximum of 128.
    struct Case {
        const char* what;
        int w, h, min_limit, driver_max;
        bool npot;
        int ew, eh;
        const char* logged;  // null: nothing logged
    } cases[] = {
        {"npot, within limits", 300, 20, 0, 2048, true, 300, 20, nullptr},
        {"powers of two", 300, 20, 0, 2048, false, 512, 32, "texture original: 300:20 now: 512:32 limit: 2048"},
        {"npot, over the driver limit", 300, 20, 0, 256, true, 256, 20, "now: 256:20 limit: 256"},
        {"generated texture keeps its size", 300, 20, 300, 128, true, 300, 20, nullptr},
        {"powers of two capped", 300, 20, 0, 128, false, 128, 32, "now: 128:32 limit: 128"},
    };
    for (const Case& c : cases) {
        Texture t = image(c.w, c.h, px);
        std::string log = captured_log([&] { texture_resize(&t, c.min_limit, c.driver_max, c.npot); });
        EXPECT_EQ(t.width, c.ew) << c.what;
        EXPECT_EQ(t.height, c.eh) << c.what;
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
        } else {
            // Searches for the start of the resize message rather than for an empty log, so other
            // output does not fail the case.
            EXPECT_EQ(log.find("texture original"), std::string::npos) << c.what;
        }
        // All input bytes are 200, and any weighted mean of equal values is 200 again. Another
        // value means the weights do not add up to one or a sample came from outside the picture.
        // ASSERT stops at the first wrong byte instead of reporting thousands.
        for (size_t i = 0; i < size_t(t.width) * t.height * 4; i++) ASSERT_EQ(t.pixels[i], 200) << c.what;
        free(t.pixels);
    }
}

TEST(Resize, BilinearSamplesAndLastPixelAtTheEnd) {
    // One row, red 0, 100, 200 -> four columns at source x 0, 0.75, 1.5, 2.25.
    std::vector<unsigned char> px = {0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255};
    // Without npot, 3 columns become 4 and the single row stays, so each target column advances 3
    // / 4 = 0.75 source pixels.
    Texture t = image(3, 1, px);
    captured_log([&] { texture_resize(&t, 0, 4096, false); });
    ASSERT_EQ(t.width, 4);
    ASSERT_EQ(t.height, 1);
    const int expect[4] = {0, 75, 150, 200};  // the last reads past the end: last pixel
    // Column 1 is 0.25 x 0 + 0.75 x 100 = 75. Column 3 is 0.75 x 200 plus 0.25 of a neighbour
    // beyond the data, which counts as the last pixel, giving 200.
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(t.pixels[x * 4], expect[x]) << x;
        EXPECT_EQ(t.pixels[x * 4 + 3], 255) << x;
    }
    free(t.pixels);

    // 3 x 3 -> 4 x 4, red 200 only at column 0 of row 1: weights in both directions, and the
    // right neighbour of a row's last pixel is the next row's first.
    std::vector<unsigned char> grid(3 * 3 * 4, 0);
    // Pixel index 3 is column 0 of row 1, and in memory it directly follows the last pixel of row
    // 0.
    grid[3 * 4] = 200;
    t = image(3, 3, grid);
    captured_log([&] { texture_resize(&t, 0, 4096, false); });
    ASSERT_EQ(t.width, 4);
    ASSERT_EQ(t.height, 4);
    // Results are cut off, not rounded: at (1, 1) the weight 0.1875 x 200 gives 37.5 and 37 is
    // expected.
    const struct {
        int x, y, red;
    } samples[] = {
        {1, 1, 37},   // source (0.75, 0.75): the pixel below-left weighs 0.75 x 0.25
        {0, 2, 100},  // source (0, 1.5): halfway down from it
        {3, 0, 50},   // source (2.25, 0): a quarter of the next row's first pixel
        {2, 3, 0},
    };
    for (const auto& c : samples) EXPECT_EQ(t.pixels[(c.y * 4 + c.x) * 4], c.red) << c.x << ", " << c.y;
    free(t.pixels);
}

TEST(Decode, AcceptsPngAndRefusesBadOnesWithAWarning) {
    std::vector<unsigned char> rgba(5 * 3 * 4);
    // 7 is odd and there are 60 bytes, so all of them differ, alpha included. A swapped channel,
    // row or pixel therefore shows up in the memcmp.
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = (unsigned char)(i * 7);
    std::vector<unsigned char> good = encode(rgba, 5, 3);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(texture_decode_png(good.data(), good.size(), &px, &w, &h));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(memcmp(px, rgba.data(), rgba.size()), 0);
    free(px);

    std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<unsigned char> garbage(64, 0x5A);
    // A null text asks for the general warning alone. 16000 x 16000 has moderate sides but 256
    // million pixels, about 1 GB as RGBA, so the product has to be limited as well as each side.
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* text;
    } cases[] = {
        {"truncated", truncated, nullptr},
        {"not a PNG", garbage, nullptr},
        {"empty", {}, nullptr},
        {"zero width", png_claiming(0, 16), nullptr},
        {"enormous", png_claiming(100000, 100000), "image is too large"},
        {"too many pixels", png_claiming(16000, 16000), "image is too large"},
        // Stopped while inflating, not after the whole megabyte sits in memory.
        {"data inflating past the picture", png_inflating_to(1 << 20), "Could not load texture (109)"},
    };
    for (const Case& c : cases) {
        // Stale values go in on purpose: the null pointer and zero width checked below can then
        // come only from the decoder clearing its outputs on failure. The pointer is never
        // dereferenced.
        px = reinterpret_cast<unsigned char*>(1);
        w = h = 7;
        bool ok = true;
        // For the empty case data() may be null, so the decoder has to cope with a null pointer
        // and length 0.
        std::string log = captured_log([&] { ok = texture_decode_png(c.bytes.data(), c.bytes.size(), &px, &w, &h); });
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(px, nullptr) << c.what;
        EXPECT_EQ(w, 0) << c.what;
        EXPECT_NE(log.find("Could not load texture ("), std::string::npos) << c.what;
        if (c.text) {
            EXPECT_NE(log.find(c.text), std::string::npos) << c.what << ": " << log;
        }
    }
}

TEST(Decode, EveryLayoutOfTheDataDecodes) {
    // The bound on the inflated data must admit every legal picture: interlaced or not,
    // and at the bit depths the encoder picks for two colours, a few or many.
    for (unsigned w : {1u, 3u, 9u, 17u, 33u})
        for (unsigned h : {1u, 2u, 5u, 9u})
            for (int colours : {2, 3, 256})
                for (unsigned interlace : {0u, 1u}) {
                    // The odd widths make rows end inside a byte at low bit depths: 9 pixels at 1
                    // bit need 2 bytes. Very small interlaced pictures leave some passes empty.
                    // Both change how many bytes the inflated data may have.
                    std::vector<unsigned char> rgba(size_t(w) * h * 4);
                    for (size_t i = 0; i < size_t(w) * h; i++) {
                        // Two or three colours give greys of 0, 120 and 240. For 256, the factor
                        // 37 is odd, so the values repeat only after 256 pixels.
                        unsigned v = colours == 256 ? unsigned(i * 37 + 11) : unsigned(i % colours) * 120;
                        // The comparison counts as 1 or 0, so the channels are shifted apart by 50
                        // only in the many-colour case: pixel 0 becomes 11, 61, 111. The other
                        // cases stay grey.
                        for (int c = 0; c < 3; c++) rgba[i * 4 + c] = (unsigned char)(v + 50 * c * (colours == 256));
                        rgba[i * 4 + 3] = 255;
                    }
                    // The full encoder state is needed to choose interlacing, which
                    // lodepng_encode32 has no parameter for. Its defaults take 8-bit RGBA input
                    // and pick the stored colour type themselves.
                    LodePNGState state;
                    lodepng_state_init(&state);
                    state.info_png.interlace_method = interlace;
                    unsigned char* png = nullptr;
                    size_t size = 0;
                    ASSERT_EQ(lodepng_encode(&png, &size, rgba.data(), w, h, &state), 0u);
                    lodepng_state_cleanup(&state);
                    unsigned char* px = nullptr;
                    int dw = 0, dh = 0;
                    // The result is kept in a variable so that png is freed before the ASSERT,
                    // which would return from the test.
                    const bool ok = texture_decode_png(png, size, &px, &dw, &dh);
                    free(png);
                    ASSERT_TRUE(ok) << w << "x" << h << " colours " << colours << " interlace " << interlace;
                    EXPECT_EQ(memcmp(px, rgba.data(), rgba.size()), 0) << w << "x" << h;
                    free(px);
                }
}

TEST(Load, UndecodableFileLeavesTheRecordEmpty) {
    // A writable array, because mkstemp replaces the X characters with the name it created.
    char path[] = "/tmp/texture_test_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "not a png", 9), 9);
    close(fd);
    // Starts with a size and id that are not zero, so the checks below prove that a failed load
    // resets the record.
    Texture t{3, 4, 5, nullptr};
    std::string log = captured_log([&] { EXPECT_FALSE(texture_load(&t, path)); });
    unlink(path);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_NE(log.find("Could not load texture ("), std::string::npos);
}

TEST(LoadDeathTest, MissingFileEndsTheProgram) {
    Texture t{};
    // The load runs in a child process, which must exit with status 1 and print the text on
    // stderr; the test program itself carries on. GoogleTest runs suites named DeathTest ahead of
    // the others, so the fork comes before the GL window is opened.
    EXPECT_EXIT(texture_load(&t, "/nonexistent/png/alert.png"), testing::ExitedWithCode(1), "failed to open");
}

// ---- with a GL context ------------------------------------------------------------

class TextureGl : public ::testing::Test {
protected:
    // Shared by the whole suite. Its problem text starts as "not opened" and is emptied once the
    // window, framebuffer and files are ready.
    static run_dir_gl gl;
    static void SetUpTestSuite() {
        gl.open(128, 128, {"png/target.png", "png/ui/alert.png"});
        // Needs the current GL context and the run directory that open has just set up, so it is
        // left out if either failed; SetUp then skips or fails each test.
        if (gl.problem.empty()) texture_init();
    }
    // Besides the check, this clears the picture and sets the colour back to white, so a colour
    // set by one test does not tint the textures drawn by the next.
    void SetUp() override { RUN_DIR_GL_REQUIRE(gl); }
    // Drops alpha so results compare directly with rgb() and weapon_palette_color, which carry
    // none.
    static uint32_t rgb_at(int x, int y) { return gl.win.pixel(x, y) & 0xFFFFFF; }
};
run_dir_gl TextureGl::gl;

TEST_F(TextureGl, InitLoadsEveryPictureAtItsSize) {
    struct Case {
        const Texture* t;
        const char* name;
        int w, h;  // 0: any size
    } cases[] = {
        {&texture_splash, "splash", 0, 0},      {&texture_health, "health", 0, 0},
        {&texture_block, "block", 0, 0},        {&texture_grenade, "grenade", 0, 0},
        {&texture_ammo_semi, "semiammo", 0, 0}, {&texture_ammo_smg, "smgammo", 0, 0},
        {&texture_ammo_shotgun, "shotgunammo", 0, 0},
        {&texture_zoom_semi, "semi", 0, 0},     {&texture_zoom_smg, "smg", 0, 0},
        {&texture_zoom_shotgun, "shotgun", 0, 0},
        {&texture_white, "white", 0, 0},        {&texture_target, "target", 16, 16},
        {&texture_indicator, "indicator", 200, 200}, {&texture_player, "player", 0, 0},
        {&texture_medical, "medical", 0, 0},    {&texture_intel, "intel", 0, 0},
        {&texture_command, "command", 0, 0},    {&texture_tracer, "tracer", 0, 0},
        {&texture_ui_wait, "ui/wait", 0, 0},    {&texture_ui_join, "ui/join", 0, 0},
        {&texture_ui_reload, "ui/reload", 0, 0}, {&texture_ui_bg, "ui/bg", 512, 512},
        {&texture_ui_input, "ui/input", 0, 0},  {&texture_ui_box_empty, "ui/box_empty", 0, 0},
        {&texture_ui_box_check, "ui/box_check", 0, 0}, {&texture_ui_collapsed, "ui/collapsed", 0, 0},
        {&texture_ui_expanded, "ui/expanded", 0, 0}, {&texture_ui_flags, "ui/flags", 256, 256},
        {&texture_ui_alert, "ui/alert", 0, 0},
        {&texture_palette, "palette", 64, 64},  {&texture_map_overview, "map overview", 512, 512},
        {&fog_texture, "fog", 512, 512},        {&texture_blank, "blank", 1, 1},
    };
    for (const Case& c : cases) {
        // GL never hands out 0 as a texture name, so a zero id means the upload did not happen.
        EXPECT_NE(c.t->id, 0u) << c.name;
        EXPECT_GT(c.t->width, 0) << c.name;
        if (c.w) {
            EXPECT_EQ(c.t->width, c.w) << c.name;
            EXPECT_EQ(c.t->height, c.h) << c.name;
        }
    }
    // Square icons the GUI draws as squares.
    EXPECT_EQ(texture_ui_join.width, texture_ui_join.height);
    EXPECT_EQ(texture_ui_wait.width, texture_ui_wait.height);
    // The splash is drawn at 4:3.
    EXPECT_EQ(texture_splash.width * 3, texture_splash.height * 4);
}

TEST_F(TextureGl, GeneratedContents) {
    // Reads the copy in main memory, so the generated textures must keep their pixels after the
    // upload.
    const unsigned char* fog = fog_texture.pixels;
    auto grey = [&](int row, int col) { return fog[(row * 512 + col) * 4]; };
    EXPECT_EQ(grey(256, 256), 0);
    EXPECT_EQ(grey(256, 256 + 128), 127);  // 128 / 512 * 2 * 255 = 127.5
    // The corner is 256 away along both axes, about 362 in a straight line; the formula below the
    // centre checks would give 360 for that, and the byte has to stop at 255.
    EXPECT_EQ(grey(0, 0), 255);
    EXPECT_EQ(fog[(10 * 512 + 3) * 4 + 3], 255) << "opaque";

    const unsigned char* pal = texture_palette.pixels;
    // Packs as gl_window::pixel does, alpha included. The cast matters because 255 shifted by 24
    // does not fit a signed int.
    auto at = [&](int x, int y) { const unsigned char* p = pal + (y * 64 + x) * 4; return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; };
    // Cells are 8 x 8 texels with a 6 x 6 swatch in the top-left part. Offsets 2 and 5 lie in the
    // swatch, 6 and 7 in the gap.
    EXPECT_EQ(at(8 * 4 + 2, 8 * 6 + 5), weapon_palette_color(4, 6) | 0xFF000000u);
    EXPECT_EQ(at(8 * 4 + 6, 8 * 6 + 2), 0u) << "gap column is transparent";
    EXPECT_EQ(at(8 * 4 + 2, 8 * 6 + 7), 0u) << "gap row is transparent";
}

TEST_F(TextureGl, RegionDrawsThePaletteCellAtItsPlace) {
    // The palette as a 64 x 64 square with its top-left corner at (32, 100):
    // cell (column 2, row 1) covers x 48..54, window y 100-8..100-14.
    texture_draw_region(&texture_palette, 32, 100, 64, 64, 0, 0, 1, 1);
    // Window y runs upwards and the palette downwards: y 89 is 11 below the top edge, in row 1,
    // and x 50 is 18 from the left, in column 2.
    EXPECT_EQ(rgb_at(50, 89), weapon_palette_color(2, 1));
    EXPECT_EQ(rgb_at(32 + 7, 100 - 1), 0u) << "transparent gap shows the black background";
    EXPECT_EQ(rgb_at(20, 50), 0u) << "outside the quad";
    // GL state outlives the call, so a draw that left texturing on would also texture the next
    // plain quad.
    GLboolean blend = glIsEnabled(GL_BLEND), tex = glIsEnabled(GL_TEXTURE_2D);
    EXPECT_FALSE(blend);
    EXPECT_FALSE(tex);
}

TEST_F(TextureGl, PicturesStayCrispAndRepeatBeyondTheirEdge) {
    // The palette's lightest grey cell, magnified 16 times: texels stay sharp squares, and
    // texture coordinates past 1 wrap around (the menu background tiles that way).
    texture_draw_region(&texture_palette, 0, 128, 128, 128, 1.875f, 0, 0.125f, 0.125f);
    // u = 1.875 wraps to 0.875, which is texel 56, the start of column 7. At 16 pixels a texel, x
    // 95 is still in texel 5, the swatch's last, and x 97 is in texel 6, the gap. Linear filtering
    // would mix the two at x 95.
    const uint32_t grey = weapon_palette_color(7, 0);
    EXPECT_EQ(rgb_at(50, 100), grey);
    EXPECT_EQ(rgb_at(95, 100), grey) << "the swatch's last texel is not blended with the gap";
    EXPECT_EQ(rgb_at(97, 100), 0u) << "gap";
}

TEST_F(TextureGl, QuadIsFilledDownwardsFromTheTopLeft) {
    glColor3ub(200, 40, 10);
    texture_draw_quad(10, 80, 30, 20);  // x 10..40, y 60..80
    EXPECT_EQ(rgb_at(12, 78), rgb(200, 40, 10));
    EXPECT_EQ(rgb_at(38, 62), rgb(200, 40, 10));
    // Just above, below and to the right of the quad. One drawn upwards from y 80 would fill the
    // first of these points.
    EXPECT_EQ(rgb_at(12, 82), 0u);
    EXPECT_EQ(rgb_at(12, 58), 0u);
    EXPECT_EQ(rgb_at(42, 70), 0u);
}

TEST_F(TextureGl, RotatedQuadTurnsCounterClockwise) {
    glColor3ub(0, 255, 0);
    // 60 wide, 10 high, centred on (64, 64), turned a quarter: now 10 wide, 60 high.
    texture_draw_rotated(64, 64, 60, 10, 1.5707963f);
    EXPECT_EQ(rgb_at(64, 90), rgb(0, 255, 0));
    EXPECT_EQ(rgb_at(64, 38), rgb(0, 255, 0));
    // Inside the bar before turning (x 34 to 94) but outside it afterwards (x 59 to 69).
    EXPECT_EQ(rgb_at(90, 64), 0u);
    // Texture coordinate (0,0), the unrotated top-left corner, is now bottom left.
    glClear(GL_COLOR_BUFFER_BIT);
    // The bar looks the same turned either way, so a textured square settles the direction. Here
    // the caller binds the texture and switches texturing on.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture_palette.id);
    // White, because the current colour multiplies the texels and the green from above would
    // remove red and blue.
    glColor3ub(255, 255, 255);
    texture_draw_rotated(64, 64, 64, 64, 1.5707963f);
    // SetUp resets neither the binding nor the texturing switch, so both are put back here.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    EXPECT_EQ(rgb_at(32 + 2, 32 + 2), weapon_palette_color(0, 0));
}

TEST_F(TextureGl, OverviewTileLandsAtItsTexels) {
    std::vector<unsigned char> tile(16 * 16 * 4);
    for (size_t i = 0; i < tile.size(); i += 4) {
        tile[i] = 10;
        tile[i + 1] = 20;
        tile[i + 2] = 30;
        tile[i + 3] = 255;
    }
    // The 512-texel map holds 32 x 32 tiles, numbered 0 to 31, so 32 is the first column beyond
    // it. This tile covers texels x 48 to 63 and y 32 to 47.
    texture_map_overview_tile(3, 2, tile.data());
    texture_map_overview_tile(32, 0, tile.data());  // outside the map: ignored
    texture_map_overview_tile(-1, 5, tile.data());
    std::vector<unsigned char> all(512 * 512 * 4);
    glBindTexture(GL_TEXTURE_2D, texture_map_overview.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // First texel of the tile's last row, x 48 and y 47, so a tile written with too few rows is
    // noticed.
    const unsigned char* p = all.data() + ((2 * 16 + 15) * 512 + 3 * 16) * 4;
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[2], 30);
    // GL keeps an error until it is asked for, so a tile upload outside the texture would surface
    // here.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(TextureGl, NewsPictureLoadsFromMemoryAndIsReleased) {
    std::vector<unsigned char> rgba(3 * 2 * 4, 255);
    std::vector<unsigned char> png = encode(rgba, 3, 2);
    Texture t{};
    ASSERT_TRUE(texture_load_memory(&t, png.data(), png.size()));
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 2);
    ASSERT_NE(t.id, 0u);
    // Kept aside because texture_delete zeroes the record, and GL still has to be asked about the
    // old name.
    GLuint id = t.id;
    EXPECT_TRUE(glIsTexture(id));
    texture_delete(&t);
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.pixels, nullptr);
    texture_delete(&t);  // twice is harmless
}

TEST_F(TextureGl, FailedTextureDrawsWithoutCrashing) {
    Texture empty{};
    std::vector<unsigned char> garbage(40, 1);
    captured_log([&] { EXPECT_FALSE(texture_load_memory(&empty, garbage.data(), garbage.size())); });
    // The record has no GL texture behind it. What appears is left open; the call just has to
    // return without raising a GL error.
    texture_draw_region(&empty, 0, 128, 128, 128, 0, 0, 1, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
