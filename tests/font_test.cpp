// links: window
#include "font.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "texture_gl_run.h"

namespace {

// The frame is 520 rows high and GL counts rows from the bottom, so text drawn with its top at H
// starts at the upper edge.
constexpr int W = 600, H = 520;

// GoogleTest allows one stderr capture at a time, so `f` must not start another. An ASSERT inside
// `f` only leaves `f`, not the calling test.
std::string captured_log(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// Each search resumes one character after the last match, so overlapping matches count: "aa" is
// found twice in "aaa".
int count(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

// Moves into a fresh directory holding the given face files (null: file absent).
void in_dir_with_faces(const std::string* fixedsys, const std::string* terminal) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. The chdir
    // affects the whole process, so call this only inside an EXPECT_EXIT child. Exit code 3 keeps
    // a failed setup apart from the codes the tests look for.
    char dir[] = "/tmp/font_test_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) exit(3);
    mkdir("fonts", 0755);
    const char* names[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};
    const std::string* contents[2] = {fixedsys, terminal};
    for (int i = 0; i < 2; i++) {
        if (!contents[i]) continue;
        FILE* f = fopen(names[i], "wb");
        fwrite(contents[i]->data(), 1, contents[i]->size(), f);
        fclose(f);
    }
}

// A file under the directory the environment variable names (or `fallback`), "" if absent.
std::string read_file_in(const char* variable, const char* fallback, const char* name) {
    std::string path = std::string(getenv(variable) ? getenv(variable) : fallback) + "/" + name;
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

std::string read_run_file(const char* name) { return read_file_in("CW_RUN_DIR", ".", name); }

// The first face exists, though it is one byte of junk, and the second is absent. An absent file
// ends the program, while unusable content is only logged, as the next test shows. The message is
// a regular expression, hence the escaped parenthesis.
TEST(FontStartDeathTest, MissingFaceEndsWithTheAllocationMessage) {
    const std::string one = "x";
    EXPECT_EXIT(
        {
            in_dir_with_faces(&one, nullptr);
            font_init();
        },
        testing::ExitedWithCode(1), "Critical error: memory allocation failed \\(font_init:");
}

// Reads up to four bytes, highest first, as TrueType stores numbers: 01 F4 gives 500. The uint8_t
// cast stops bytes from 0x80 up from being sign-extended into the result. The caller keeps `at +
// bytes` within the string.
uint32_t be(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | uint8_t(s[at + i]);
    return v;
}
// Stores the low 16 bits, highest byte first; a negative value goes in as two's complement, so -10
// becomes FF F6.
void put16(std::string& s, size_t at, int v) {
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}
// Where table `tag`'s record sits in the directory.
size_t record_of(const std::string& face, const char* tag) {
    // Records of 16 bytes follow a 12-byte header: tag, checksum, offset at +8, length at +12.
    // Since the first record is at 12, a result of 0 can only mean that the tag was not found.
    for (size_t at = 12; at + 16 <= face.size(); at += 16)
        if (face.compare(at, 4, tag) == 0) return at;
    return 0;
}
size_t glyph_of(const std::string& face, char c) {
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char*>(face.data()), 0);
    int g = stbtt_FindGlyphIndex(&info, c);
    // The `loca` table gives each glyph's place within `glyf`. Its long format holds byte offsets
    // in four bytes, its short one half the offset in two, so a stored 300 means byte 600. The sum
    // is a position in the whole file.
    return size_t(info.glyf) + (info.indexToLocFormat ? be(face, info.loca + 4 * g, 4) : 2 * be(face, info.loca + 2 * g, 2));
}
size_t character_map_of(const std::string& face) {
    stbtt_fontinfo info;
    stbtt_InitFont(&info, reinterpret_cast<const unsigned char*>(face.data()), 0);
    return size_t(info.index_map);
}

TEST(FontStartDeathTest, BrokenFacesGiveNoAtlasButKeepRunning) {
    const std::string real = read_run_file("fonts/Fixedsys.ttf");
    ASSERT_GT(real.size(), 1000u) << "build the assets target first";
    ASSERT_TRUE(font_face_check(reinterpret_cast<const unsigned char*>(real.data()), real.size()));
    // These positions are taken from the intact face and stay valid in every case, because each
    // case damages a fresh copy.
    const size_t hhea = be(real, record_of(real, "hhea") + 8, 4), glyph_h = glyph_of(real, 'H');
    const size_t map = character_map_of(real);
    // The last case below writes to offset 12 of this map, which is the group count only in format
    // 12.
    ASSERT_EQ(be(real, map, 2), 12u) << "the face maps characters in groups";
    // Offsets 4 and 6 in `hhea` are ascent and descent; 2 and 6 in a glyph are its left and right
    // edges. Setting right to left - 10 inverts the box, and left + 1 leaves it valid but too
    // narrow for its points. Writing 1 into the upper half of the 32-bit group count makes a count
    // of 5, say, 65541.
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"empty", [](std::string& f) { f.clear(); }},
        {"not a font", [](std::string& f) { f = "not a font at all"; }},
        {"header only", [](std::string& f) { f.resize(6); }},
        {"tables cut off", [](std::string& f) { f.resize(f.size() / 3); }},
        {"glyph table of one byte", [](std::string& f) { f.replace(record_of(f, "glyf") + 12, 4, std::string("\0\0\0\1", 4)); }},
        {"no height", [&](std::string& f) { put16(f, hhea + 4, 0), put16(f, hhea + 6, 0); }},
        {"inverted glyph box", [&](std::string& f) { put16(f, glyph_h + 6, int16_t(be(f, glyph_h + 2, 2)) - 10); }},
        {"points outside the glyph box", [&](std::string& f) { put16(f, glyph_h + 6, int16_t(be(f, glyph_h + 2, 2)) + 1); }},
        {"more character groups than the map holds", [&](std::string& f) { put16(f, map + 12, 1); }},
    };
    for (const Case& c : cases) {
        std::string face = real;
        c.damage(face);
        EXPECT_FALSE(font_face_check(reinterpret_cast<const unsigned char*>(face.data()), face.size())) << c.what;
        // The child process takes the directory change and the font state with it, so no case
        // affects the next. Exit code 0 means that neither face gave an atlas or a length, 2 that
        // one did.
        EXPECT_EXIT(
            {
                in_dir_with_faces(&face, &face);
                font_init();
                bool none = true;
                for (int f = 0; f < 2; f++) {
                    font_select(f);
                    none = none && font_find(16) == nullptr && font_length("abc", 16) == 0;
                    font_render("abc", 0, 0, 16);  // no atlas: nothing to draw, no GL needed
                }
                exit(none ? 0 : 2);
            },
            testing::ExitedWithCode(0), "not a usable TrueType font")
            << c.what;
    }
}

// Found by the face fuzzer: the outline's last contour is one point off the curve, from
// which the rasteriser reads the point after it, past its own vertex array.
TEST(FontFaceCheck, RefusesLoneOffCurvePointEndingTheOutline) {
    const std::string face = read_file_in("CW_TEST_DATA", "tests/data", "fonts/lone_off_curve_point.ttf");
    // A missing file reads as "", which would be refused as well; the exact size proves that the
    // refusal below concerns the intended outline.
    ASSERT_EQ(face.size(), 480u);
    EXPECT_FALSE(font_face_check(reinterpret_cast<const unsigned char*>(face.data()), face.size()));
}

TEST(TextHeight, ScalesWithWindowHeight) {
    // The height is 16 at 600 and scales in proportion: 900 * 16 / 600 = 24. At 480 the result is
    // 12.8, which must give 13 and not be cut to 12.
    struct Case {
        int height, expect;
    } cases[] = {{600, 16}, {900, 24}, {1200, 32}, {480, 13}, {300, 8}};
    for (const Case& c : cases) {
        font_set_window_height(c.height);
        EXPECT_EQ(text_height(nullptr), c.expect) << c.height;
    }
    font_set_window_height(600);
}

// All tests here share one GL window and one font state, so atlases baked by one test are still
// cached in the next. The selected face and window height are set anew before each test.
class Font : public ::testing::Test {
protected:
    static run_dir_gl gl;
    static void SetUpTestSuite() {
        gl.open(W, H, {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"});
        // Without a working window the fonts are not loaded; SetUp then checks `gl` before each
        // test touches them.
        if (gl.problem.empty()) font_init();
    }
    void SetUp() override {
        RUN_DIR_GL_REQUIRE(gl);
        font_select(0);
        font_set_window_height(600);
    }
    void TearDown() override { font_select(0); }

    // Returns rows from the bottom up, so pixel (x, y) is at y * W + x. On a little-endian machine
    // the lowest byte is red and the next green.
    static std::vector<uint32_t> frame() {
        std::vector<uint32_t> px(W * H);
        glFinish();
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    // Pixels of the box [x0, x1) x [y0, y1) brighter than half.
    static int ink(const std::vector<uint32_t>& f, int x0, int y0, int x1, int y1) {
        // Only red is tested, so white and red text both count. Parts of the box outside the frame
        // are ignored.
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(H, y1); y++)
            for (int x = std::max(0, x0); x < std::min(W, x1); x++)
                if ((f[y * W + x] & 0xFF) > 128) n++;
        return n;
    }
    static std::vector<uint32_t> drawn(const std::function<void()>& draw) {
        gl.win.clear();
        draw();
        return frame();
    }
};
run_dir_gl Font::gl;

// 20 on face 1 and 30 on face 0 both bake at 30 pixels, yet must be separate atlases. A cached
// atlas logs nothing, so these sizes must not be baked on these faces by other tests of the suite.
TEST_F(Font, FaceOneBakesOneAndAHalfTimesLarger) {
    FontAtlas* a = nullptr;
    std::string log = captured_log([&] {
        font_select(1);
        a = font_find(20);
    });
    ASSERT_NE(a, nullptr);
    EXPECT_NE(log.find("[size 30.000000] type: 1"), std::string::npos) << log;
    font_select(0);
    FontAtlas* b = nullptr;
    log = captured_log([&] { b = font_find(30); });
    EXPECT_NE(b, a) << "cached per face";
    EXPECT_NE(log.find("[size 30.000000] type: 0"), std::string::npos) << log;
    // There is no face 7: lookups find nothing and lengths are zero. TearDown selects face 0
    // again.
    font_select(7);
    EXPECT_EQ(font_find(16), nullptr);
    EXPECT_EQ(font_length("abc", 16), 0.0f);
}

TEST_F(Font, AtlasIsBakedOncePerSizeUntilReset) {
    // Two lookups must log one bake. That needs a size no other test uses, or the first lookup
    // would already come from the cache.
    std::string log = captured_log([&] {
        FontAtlas* a = font_find(21);
        FontAtlas* b = font_find(21);
        EXPECT_EQ(a, b);
    });
    EXPECT_EQ(count(log, "font texsize:"), 1) << log;
    EXPECT_NE(log.find("[size 21.000000] type: 0"), std::string::npos);
    log = captured_log([&] {
        font_reset();
        ASSERT_NE(font_find(21), nullptr);
    });
    EXPECT_EQ(count(log, "font texsize:"), 1) << "bakes again after a resize";
}

TEST_F(Font, AtlasGrowsInTheStatedOrder) {
    // 64x64, 64x128, 128x128, 128x256, ...: powers of two, the height the width or twice it.
    int last = 0;
    // Sizes must ascend, since each atlas is compared with the area of the one before.
    for (float size : {8.0f, 16.0f, 40.0f, 80.0f}) {
        FontAtlas* a = font_find(size);
        ASSERT_NE(a, nullptr) << size;
        // A power of two shares no bit with the number below it: 128 & 127 is 0, but 96 & 95 is
        // 64.
        EXPECT_EQ(a->width & (a->width - 1), 0) << size;
        EXPECT_GE(a->width, 64) << size;
        EXPECT_TRUE(a->height == a->width || a->height == 2 * a->width) << a->width << "x" << a->height;
        EXPECT_GE(a->width * a->height, last) << size;
        last = a->width * a->height;
    }
    EXPECT_EQ(font_find(0), nullptr);
    EXPECT_EQ(font_find(NAN), nullptr);
    EXPECT_EQ(font_find(1e9f), nullptr);
}

TEST_F(Font, LargeSizesBakeWithoutOverrunningTheAtlas) {
    // At 300 pixels some glyph is wider than the early 64 x 128 atlas, while others fit
    // in height: such a glyph must count as not fitting rather than be drawn past the row.
    FontAtlas* a = font_find(300);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < FONT_GLYPHS; i++) {
        const stbtt_bakedchar& g = a->glyphs[i];
        ASSERT_LE(g.x0, g.x1) << i;
        ASSERT_LT(g.x1, a->width) << i;
        ASSERT_LT(g.y1, a->height) << i;
    }
    // Glyph 0 is character 31, so 'W' (87) is entry 56. Its width shows that the boxes above were
    // not merely empty.
    EXPECT_GT(a->glyphs['W' - 31].x1 - a->glyphs['W' - 31].x0, 100);
}

TEST_F(Font, LengthIsTheWidestLinePlusAnEighth) {
    // The eighth of size 16 is 2; taking it off leaves the bare width of the line.
    float abc = font_length("abc", 16) - 2;
    EXPECT_GT(abc, 10);
    EXPECT_FLOAT_EQ(font_length("abc\nx", 16), abc + 2);
    EXPECT_FLOAT_EQ(font_length("x\nabc", 16), abc + 2);
    // The literal is split because a hex escape takes in every hex digit after it, and 'b' and 'c'
    // are such digits.
    EXPECT_FLOAT_EQ(font_length("a\xE9"
                                "bc",
                                16),
                    abc + 2)
        << "high bytes add nothing";
    EXPECT_FLOAT_EQ(font_length("", 16), 2);
    // The last argument limits the number of characters, with 0 meaning the whole string. The
    // width is rounded up to whole pixels.
    EXPECT_EQ(text_width(nullptr, "abcdef", 3), int(std::ceil(font_length("abc", 16))));
    EXPECT_EQ(text_width(nullptr, "abc", 0), int(std::ceil(font_length("abc", 16))));
}

TEST_F(Font, TextHasInkWhereItIsDrawn) {
    glColor3ub(255, 255, 255);
    auto f = drawn([] { font_render("WM", 40, 300, 32); });
    float len = font_length("WM", 32);
    // The y given is the top of the text, so size 32 fills rows 268 to 299. The checks around the
    // box allow two pixels of slack.
    EXPECT_GT(ink(f, 40, 300 - 32, 40 + int(len), 300), 60) << "ink inside the text box";
    EXPECT_EQ(ink(f, 0, 0, W, 300 - 34), 0) << "nothing below the line";
    EXPECT_EQ(ink(f, 0, 302, W, H), 0) << "nothing above the top";
    EXPECT_EQ(ink(f, 0, 0, 38, H), 0) << "nothing left of x";
    // Colour comes from the current colour.
    glColor3ub(255, 0, 0);
    f = drawn([] { font_render("WM", 40, 300, 32); });
    EXPECT_EQ(ink(f, 0, 0, W, H) > 0, true);
    int green = 0;
    for (uint32_t p : f) green += ((p >> 8) & 0xFF) > 60;
    EXPECT_EQ(green, 0);
}

TEST_F(Font, GlyphSitsOnTheBaselineAtWholePixels) {
    // The baseline lies three quarters of the size below the top; the glyph's box is placed
    // at its offset from the pen, rounded to a whole pixel.
    const float x = 40.3f, top = 300, size = 32;
    auto f = drawn([&] { font_render("H", x, top, size); });
    const stbtt_bakedchar& g = font_find(size)->glyphs['H' - 31];
    const int left = (int)std::floor(x + g.xoff + 0.5f);
    // The baseline is 24 below the top, and yoff is negative for a glyph rising above it. With
    // yoff = -20 the distance is floor(24 - 20 + 0.5) = 4, so the box's top edge is at 296 and its
    // highest row is 295.
    const int box_top = (int)top - (int)std::floor(size * 0.75f + g.yoff + 0.5f);  // first row above the box
    // If nothing is drawn these starting values remain and both comparisons fail. Any nonzero
    // pixel counts here, so faint edges are included.
    int ink_left = W, ink_top = -1;
    for (int y = 0; y < H; y++)
        for (int px = 0; px < W; px++)
            if ((f[y * W + px] & 0xFF) > 0) {
                ink_left = std::min(ink_left, px);
                ink_top = std::max(ink_top, y);
            }
    EXPECT_EQ(ink_left, left);
    EXPECT_EQ(ink_top, box_top - 1);
    // Drawing leaves no state behind that would distort the next picture.
    GLfloat texture_matrix[16];
    glGetFloatv(GL_TEXTURE_MATRIX, texture_matrix);
    // Entries 0, 5, 10 and 15 are the diagonal, so this expects the identity matrix.
    for (int i = 0; i < 16; i++) EXPECT_EQ(texture_matrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(Font, SecondLineStartsAgainAtXOneSizeLower) {
    auto together = drawn([] { font_render("ab\ncd", 10, 500, 16); });
    auto apart = drawn([] {
        font_render("ab", 10, 500, 16);
        font_render("cd", 10, 484, 16);
    });
    // Two blank pictures would also be equal, so some ink is required first.
    EXPECT_GT(ink(together, 0, 0, W, H), 20);
    EXPECT_EQ(together, apart);
}

TEST_F(Font, HighBytesAreNeitherDrawnNorAdvanced) {
    // Byte 0x01 must be skipped as well as 0xE9. Equal pictures also prove that the 'z' has not
    // moved.
    auto with = drawn([] { font_render("a\xE9\x01z", 10, 200, 24); });
    auto without = drawn([] { font_render("az", 10, 200, 24); });
    EXPECT_EQ(with, without);
}

TEST_F(Font, TextLongerThanOneBatchIsDrawnWhole) {
    // 24 lines of 40 glyphs: 960 glyphs, nearly three batches of 341.
    std::string text;
    for (int line = 0; line < 24; line++) text += std::string(40, 'H') + "\n";
    auto f = drawn([&] { font_render(text.c_str(), 0, H, 20); });
    // Takes off the eighth of the size that font_length adds, 2.5 here, to get the right edge of
    // the last glyph.
    float line_width = font_length(std::string(40, 'H').c_str(), 20) - 20 * 0.125f;
    ASSERT_LT(line_width, W);
    for (int line : {0, 8, 9, 17, 23}) {
        int top = H - line * 20;
        EXPECT_GT(ink(f, 0, top - 20, int(line_width), top), 100) << "line " << line;
    }
    // The last glyph of the text, number 960, is there too.
    int top = H - 23 * 20;
    // The box is one glyph wide, a fortieth of the line, so earlier glyphs cannot stand in for a
    // lost last one.
    EXPECT_GT(ink(f, int(line_width) - int(line_width / 40), top - 20, int(line_width), top), 5);
}

}  // namespace
