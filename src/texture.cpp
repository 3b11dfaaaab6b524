/*
 * Turns PNG files and generated pixels into OpenGL textures and draws textured quads and triangles
 * with the fixed-function pipeline. A loaded picture passes through texture_load,
 * texture_load_memory and texture_decode_png, is fitted to the driver by texture_resize_pow2 and
 * sent by upload; generated ones enter at texture_create and share the last two steps. A Texture
 * owns both its GL object and its malloc'ed RGBA pixels, which stay in memory after the upload
 * until texture_delete. The GL context must be current before texture_init and for everything else
 * here except decoding and texture_resize.
 */
#include "texture.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "colour.h"
#include "file.h"
#include "log.h"
#include "weapon.h"

// As globals these start zeroed, and id 0 is what tells upload to create a GL texture.
Texture texture_splash, texture_health, texture_block, texture_grenade;
Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
Texture texture_zoom_semi, texture_zoom_smg, texture_zoom_shotgun;
Texture texture_white, texture_target, texture_indicator, texture_player;
Texture texture_medical, texture_intel, texture_command, texture_tracer;
Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg;
Texture texture_ui_input, texture_ui_box_empty, texture_ui_box_check;
Texture texture_ui_collapsed, texture_ui_expanded, texture_ui_flags, texture_ui_alert;
Texture texture_palette;
// Has GL storage but no pixels in memory; texture_map_overview_tile fills it piece by piece.
Texture texture_map_overview;
Texture fog_texture;
Texture texture_blank;

namespace {

// A picture file larger than this is refused before it is read.
constexpr size_t MAX_FILE_SIZE = size_t(64) << 20;

// Our own codes for refusals the decoder does not report itself.
constexpr unsigned ERROR_EMPTY_IMAGE = 10000;
constexpr unsigned ERROR_TOO_LARGE = 10001;

// Our own codes are handled first, since the decoder's table does not know them.
const char* decode_error_text(unsigned code) {
    switch (code) {
    case ERROR_EMPTY_IMAGE: return "image has no pixels";
    case ERROR_TOO_LARGE: return "image is too large";
    default: {
        const char* text = lodepng_error_text(code);
        return text ? text : "unknown error code";
    }
    }
}

// Bytes of filtered scanlines a PNG of this size and layout inflates to. A compressed
// stream that would inflate to more is refused as soon as it passes this, instead of first
// filling memory with it (a tiny file can claim gigabytes).
size_t scanline_bytes(unsigned w, unsigned h, unsigned bpp, bool interlaced) {
    // Each row is one filter byte plus its pixels' bits rounded up to whole bytes: 10 pixels at 1
    // bit take 1 + 2 bytes, so two such rows give 6. An empty pass has no rows and not even filter
    // bytes.
    auto pass = [&](size_t pw, size_t ph) { return pw && ph ? ph * (1 + (pw * bpp + 7) / 8) : 0; };
    if (!interlaced) return pass(w, h);
    // Adam7 interlacing: pass i starts at column IX[i], row IY[i] and takes every DX[i]-th column
    // and DY[i]-th row.
    static const unsigned IX[7] = {0, 4, 0, 2, 0, 1, 0}, IY[7] = {0, 0, 4, 0, 2, 0, 1};
    static const unsigned DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
    size_t total = 0;
    // The pass size is (w - IX) / DX rounded up, written so that it cannot go below zero. In the
    // second pass (start 4, step 8) a width of 4 gives 7 / 8 = 0 columns and a width of 5 gives 8
    // / 8 = 1.
    for (int i = 0; i < 7; i++)
        total += pass((size_t(w) + DX[i] - IX[i] - 1) / DX[i], (size_t(h) + DY[i] - IY[i] - 1) / DY[i]);
    return total;
}

// Creates the GL texture on first use and redefines the same one afterwards. Each call sets
// nearest filtering again, so texture_filter_linear must come after it. Null pixels reserve
// storage with undefined contents.
void upload(Texture* t) {
    if (!t->id) glGenTextures(1, &t->id);
    glBindTexture(GL_TEXTURE_2D, t->id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Global GL state, set here in case other code changed it; rows of 4-byte pixels always meet
    // an alignment of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t->width, t->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 t->pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Smallest power of two >= n (1 for n <= 1).
long next_pow2(long n) {
    long p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Draws two triangles from six x, y pairs and six u, v pairs. Texture, blending and colour are
// whatever the caller has set.
void draw_quad(const float vertices[12], const float coords[12]) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// (x, y) is the top left corner with y pointing up, so the quad hangs below it: x 10, y 100, w 20,
// h 30 covers 10..30 by 70..100.
void quad_vertices(float x, float y, float w, float h, float out[12]) {
    const float v[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    std::memcpy(out, v, sizeof v);
}

// The whole picture, in quad_vertices' corner order. v is 0 at the top because the first pixel row
// uploaded lies at v = 0.
const float UNIT_COORDS[12] = {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0};

struct PictureFile {
    Texture* texture;
    const char* path;
    // True switches the texture to smooth filtering once it has loaded.
    bool linear;
};

const PictureFile PICTURES[] = {
    {&texture_splash, "png/splash.png", false},
    {&texture_health, "png/health.png", false},
    {&texture_block, "png/block.png", false},
    {&texture_grenade, "png/grenade.png", false},
    {&texture_ammo_semi, "png/semiammo.png", false},
    {&texture_ammo_smg, "png/smgammo.png", false},
    {&texture_ammo_shotgun, "png/shotgunammo.png", false},
    {&texture_zoom_semi, "png/semi.png", false},
    {&texture_zoom_smg, "png/smg.png", false},
    {&texture_zoom_shotgun, "png/shotgun.png", false},
    {&texture_white, "png/white.png", false},
    {&texture_target, "png/target.png", false},
    {&texture_indicator, "png/indicator.png", false},
    {&texture_player, "png/player.png", false},
    {&texture_medical, "png/medical.png", false},
    {&texture_intel, "png/intel.png", false},
    {&texture_command, "png/command.png", false},
    {&texture_tracer, "png/tracer.png", false},
    {&texture_ui_wait, "png/ui/wait.png", true},
    {&texture_ui_join, "png/ui/join.png", false},
    {&texture_ui_reload, "png/ui/reload.png", false},
    {&texture_ui_bg, "png/ui/bg.png", false},
    {&texture_ui_input, "png/ui/input.png", false},
    {&texture_ui_box_empty, "png/ui/box_empty.png", false},
    {&texture_ui_box_check, "png/ui/box_check.png", false},
    {&texture_ui_collapsed, "png/ui/collapsed.png", false},
    {&texture_ui_expanded, "png/ui/expanded.png", false},
    {&texture_ui_flags, "png/ui/flags.png", true},
    {&texture_ui_alert, "png/ui/alert.png", true},
};

// Draws an 8 x 8 grid of colour swatches, each 6 x 6 pixels in a cell of 8, leaving a 2-pixel
// transparent gap to the right and below. Column 3, row 1 fills x 24..29 and y 8..13.
void create_palette() {
    unsigned char pixels[64 * 64 * 4] = {};
    for (int row = 0; row < 8; row++) {
        for (int column = 0; column < 8; column++) {
            const colour_rgb c = colour_from_text(weapon_palette_color(column, row));
            for (int y = 8 * row; y < 8 * row + 6; y++) {
                for (int x = 8 * column; x < 8 * column + 6; x++) {
                    unsigned char* p = pixels + (y * 64 + x) * 4;
                    colour_rgb_store(c, p);
                    // The colour is made opaque; pixels the loops skip keep alpha 0 from the
                    // initialiser.
                    p[3] = 255;
                }
            }
        }
    }
    texture_create(&texture_palette, 64, 64, pixels);
}

// Makes a radial gradient, black in the centre at (256, 256) and white from a radius of 256
// outwards.
void create_fog_gradient() {
    auto* pixels = static_cast<unsigned char*>(malloc(512 * 512 * 4));
    if (!pixels) log_alloc_failed("texture_init", __LINE__);
    for (int i = 0; i < 512; i++) {
        for (int j = 0; j < 512; j++) {
            float dist = std::sqrt(float((i - 256) * (i - 256) + (j - 256) * (j - 256)));
            float g = dist / 512.0f * 2.0f * 255.0f;
            // At distance 128 g is 127.5 and is stored as 127; in the corner it is about 360 and
            // must be capped before the cast, because converting an out-of-range float is
            // undefined.
            unsigned char grey = g < 255.0f ? (unsigned char)g : 255;
            unsigned char* p = pixels + (i * 512 + j) * 4;
            p[0] = p[1] = p[2] = grey;
            p[3] = 255;
        }
    }
    texture_create(&fog_texture, 512, 512, pixels);
    // texture_create has taken its own copy.
    free(pixels);
    texture_filter_linear(fog_texture.id);
}

}  // namespace

// On success the caller owns *pixels and releases it with free; on failure it is null and both
// sizes are 0. The checks run from cheap to costly, each only while no error is set, so the pixels
// are decoded only for a picture of acceptable size.
bool texture_decode_png(const void* data, size_t size, unsigned char** pixels, int* width,
                        int* height, bool check_sums) {
    *pixels = nullptr;
    *width = *height = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    // Whatever colour type and depth the file has, the decoder converts it to 8-bit RGBA, the
    // layout the rest of the code expects.
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.decoder.read_text_chunks = 0;
    state.decoder.remember_unknown_chunks = 0;
    state.decoder.ignore_crc = !check_sums;
    state.decoder.zlibsettings.ignore_adler32 = !check_sums;
    auto* bytes = static_cast<const unsigned char*>(data);
    unsigned w = 0, h = 0;
    // Reads only the header, which also fills in the colour type and interlacing needed for the
    // output limit below.
    unsigned error = lodepng_inspect(&w, &h, &state, bytes, size);
    if (!error && (w == 0 || h == 0)) error = ERROR_EMPTY_IMAGE;
    // The sides are compared before the area, and the area is computed in size_t so that the
    // product does not wrap in 32 bits.
    if (!error && (w > TEXTURE_MAX_SIDE || h > TEXTURE_MAX_SIDE ||
                   size_t(w) * size_t(h) > TEXTURE_MAX_PIXELS))
        error = ERROR_TOO_LARGE;
    // The limit uses the file's own bits per pixel, not the RGBA output's, because it bounds the
    // inflated data before conversion.
    if (!error)
        state.decoder.zlibsettings.max_output_size =
            scanline_bytes(w, h, lodepng_get_bpp(&state.info_png.color), state.info_png.interlace_method != 0);
    unsigned char* out = nullptr;
    if (!error) error = lodepng_decode(&out, &w, &h, &state, bytes, size);
    lodepng_state_cleanup(&state);
    if (error) {
        // The decoder may fail with or without a buffer allocated; free accepts null.
        free(out);
        log_warn("Could not load texture (%u): %s", error, decode_error_text(error));
        return false;
    }
    *pixels = out;
    *width = int(w);
    *height = int(h);
    return true;
}

// *t is overwritten, not released, so a texture in use has to go through texture_delete first.
bool texture_load_memory(Texture* t, const void* data, size_t size) {
    unsigned char* pixels;
    int w, h;
    if (!texture_decode_png(data, size, &pixels, &w, &h)) {
        *t = Texture{};
        return false;
    }
    *t = Texture{w, h, 0, pixels};
    // A minimum of 0 leaves the driver's maximum as the only limit, so a picture too large for it
    // is shrunk.
    texture_resize_pow2(t, 0);
    upload(t);
    return true;
}

bool texture_load(Texture* t, const char* path) {
    size_t size = 0;
    char* data = file_try_load(path, &size, MAX_FILE_SIZE);
    // No data for a file that does exist means it could not be read or was refused for its size;
    // the texture is then left empty and the program goes on.
    if (!data) {
        if (!file_exists(path)) file_load(path);  // a missing asset ends the program
        *t = Texture{};
        log_warn("Could not load texture '%s'", path);
        return false;
    }
    bool ok = texture_load_memory(t, data, size);
    free(data);
    if (!ok) log_warn("Could not load texture '%s'", path);  // the decoder's warning names no file
    return ok;
}

// The pixels are copied, so the caller keeps its own. With null pixels the texture gets storage of
// exactly this size, as there is nothing to resample. An existing t->id is kept and reused by
// upload.
void texture_create(Texture* t, int width, int height, const unsigned char* pixels) {
    if (width <= 0 || height <= 0) {
        log_error("texture_create: invalid size %i x %i", width, height);
        *t = Texture{};
        return;
    }
    unsigned char* copy = nullptr;
    if (pixels) {
        size_t bytes = size_t(width) * size_t(height) * 4;
        copy = static_cast<unsigned char*>(malloc(bytes));
        CHECK_ALLOCATION_ERROR(copy);
        std::memcpy(copy, pixels, bytes);
    }
    t->width = width;
    t->height = height;
    t->pixels = copy;
    // Passing the longer side keeps the limit from falling below the picture's own size, so this
    // call may enlarge it but never shrink it.
    texture_resize_pow2(t, std::max(width, height));
    upload(t);
}

void texture_resize_pow2(Texture* t, int min_limit) {
    if (!t->pixels) return;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // The string may be null, as in a core profile context; sizes are then rounded to powers of
    // two.
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    bool npot = ext && std::strstr(ext, "ARB_texture_non_power_of_two");
    texture_resize(t, min_limit, max_size, npot);
}

// Resamples the pixels in memory and makes no GL calls; the driver's abilities come in as
// arguments. The larger of the two limits applies to each side.
void texture_resize(Texture* t, int min_limit, int driver_max_size, bool non_power_of_two) {
    if (!t->pixels || t->width <= 0 || t->height <= 0) return;
    long limit = std::max(driver_max_size, min_limit);
    long nw, nh;
    if (non_power_of_two) {
        if (t->width <= limit && t->height <= limit) return;
        // Each side is cut on its own, so proportions can change: 5000 x 1000 under a limit of
        // 4096 becomes 4096 x 1000.
        nw = std::min<long>(t->width, limit);
        nh = std::min<long>(t->height, limit);
    } else {
        // Rounds up first and then applies the limit: 300 x 200 under 4096 becomes 512 x 256.
        nw = std::min(next_pow2(t->width), limit);
        nh = std::min(next_pow2(t->height), limit);
    }
    if (nw <= 0 || nh <= 0 || (nw == t->width && nh == t->height)) return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", t->width, t->height, int(nw),
             int(nh), int(limit));

    auto* out = static_cast<unsigned char*>(malloc(size_t(nw) * size_t(nh) * 4));
    if (!out) log_alloc_failed("texture_resize_pow2", __LINE__);
    const size_t ow = size_t(t->width), oh = size_t(t->height);
    const size_t count = ow * oh;
    const unsigned char* src = t->pixels;
    // In the last row the neighbours below would lie past the buffer; they are read as the last
    // pixel instead.
    auto sample = [&](size_t i) { return src + std::min(i, count - 1) * 4; };
    for (long y = 0; y < nh; y++) {
        // Maps the output row back to a source position, whose whole part picks the row and whose
        // fraction weighs the next one. Columns work alike: widening 2 pixels to 4, x = 1 gives sx
        // 0.5, an even mix of pixels 0 and 1.
        float sy = float(y) / float(nh) * float(oh);
        size_t ry = size_t(sy);
        float fy = sy - float(ry);
        for (long x = 0; x < nw; x++) {
            float sx = float(x) / float(nw) * float(ow);
            size_t rx = size_t(sx);
            float fx = sx - float(rx);
            size_t i = ry * ow + rx;
            const unsigned char* p00 = sample(i);
            const unsigned char* p10 = sample(i + 1);
            const unsigned char* p01 = sample(i + ow);
            const unsigned char* p11 = sample(i + ow + 1);
            unsigned char* d = out + (size_t(y) * size_t(nw) + size_t(x)) * 4;
            for (int c = 0; c < 4; c++) {
                // The four weights add up to 1; the clamp only catches rounding before the cast
                // cuts off the fraction.
                float v = (1 - fy) * (1 - fx) * p00[c] + (1 - fy) * fx * p10[c] +
                          fy * fx * p11[c] + fy * (1 - fx) * p01[c];
                d[c] = (unsigned char)std::clamp(v, 0.0f, 255.0f);
            }
        }
    }
    // Only now may the old pixels go, since src pointed into them throughout the loop.
    free(t->pixels);
    t->pixels = out;
    t->width = int(nw);
    t->height = int(nh);
}

void texture_filter_linear(unsigned int id) {
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Clearing *t afterwards makes a second call harmless and lets the texture be filled again.
void texture_delete(Texture* t) {
    if (t->id) glDeleteTextures(1, &t->id);
    free(t->pixels);
    *t = Texture{};
}

// Replaces one 16 x 16 tile of the overview; rgba must hold 1024 bytes. Tiles run from 0 to 31
// each way: 31 * 16 + 16 is exactly 512, while 32 would end at 528 and is ignored.
void texture_map_overview_tile(int tile_x, int tile_z, const void* rgba) {
    if (!texture_map_overview.id || tile_x < 0 || tile_z < 0 || tile_x * 16 + 16 > 512 ||
        tile_z * 16 + 16 > 512)
        return;
    glBindTexture(GL_TEXTURE_2D, texture_map_overview.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, tile_x * 16, tile_z * 16, 16, 16, GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_init() {
    for (const PictureFile& p : PICTURES) {
        // The filter is changed only after a successful load, because a failed one has no GL
        // texture to bind.
        if (texture_load(p.texture, file_asset(p.path).c_str()) && p.linear) texture_filter_linear(p.texture->id);
    }
    create_palette();
    // 512 is already a power of two and nothing is resampled, so tile offsets match the texture's
    // pixels exactly.
    texture_create(&texture_map_overview, 512, 512, nullptr);
    create_fog_gradient();
    const unsigned char blank[4] = {0, 0, 0, 0};
    texture_create(&texture_blank, 1, 1, blank);
}

// Draws the part of the picture that starts at (u, v) and spans du by dv, in fractions of the
// whole: u 0.25 with du 0.5 shows the middle half. A null t binds texture 0. Blending and
// texturing are switched off on return, whatever they were before.
void texture_draw_region(const Texture* t, float x, float y, float w, float h, float u,
                         float v, float du, float dv) {
    float vertices[12];
    quad_vertices(x, y, w, h, vertices);
    // Must follow the corner order of quad_vertices, or the picture would be twisted across the
    // two triangles.
    const float coords[12] = {u,      v, u,      v + dv, u + du, v + dv,
                              u,      v, u + du, v + dv, u + du, v};
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, t ? t->id : 0);
    draw_quad(vertices, coords);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

// Unlike texture_draw_region this sets no state: the caller enables texturing and binds the
// texture.
void texture_draw_quad(float x, float y, float w, float h) {
    float vertices[12];
    quad_vertices(x, y, w, h, vertices);
    draw_quad(vertices, UNIT_COORDS);
}

// Here (x, y) is the centre, not a corner, and the angle is in radians, counterclockwise with y
// up.
void texture_draw_rotated(float x, float y, float w, float h, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    // Corners before rotation in the quad's vertex order: top left, bottom left,
    // bottom right, top left, bottom right, top right.
    const float corners[12] = {-w / 2, h / 2,  -w / 2, -h / 2, w / 2, -h / 2,
                               -w / 2, h / 2,  w / 2,  -h / 2, w / 2, h / 2};
    float vertices[12];
    for (int i = 0; i < 6; i++) {
        float cx = corners[2 * i], cy = corners[2 * i + 1];
        // A quarter turn takes the top left corner (-w/2, h/2) to (-h/2, -w/2), which is then
        // moved to the centre.
        vertices[2 * i] = x + cx * c - cy * s;
        vertices[2 * i + 1] = y + cx * s + cy * c;
    }
    draw_quad(vertices, UNIT_COORDS);
}

// Draws an indexed mesh whose y runs downwards from the top of the window. A texture_id of 0 gives
// plain vertex colours. The arrays are read during the call, so the caller may reuse them
// afterwards.
void texture_draw_triangles(unsigned int texture_id, const TexturedVertex* vertices,
                            const uint16_t* indices, int index_count, int window_height) {
    if (index_count <= 0) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (texture_id) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture_id);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Together with the scale this maps y to window_height - y: in a window of 600, y = 10 lands
    // at 590.
    glTranslatef(0, float(window_height), 0);
    glScalef(1, -1, 1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // The attributes are interleaved, so all three pointers use the vertex size as stride. They
    // are client memory addresses and need no buffer object bound to GL_ARRAY_BUFFER.
    glVertexPointer(2, GL_FLOAT, sizeof(TexturedVertex), &vertices->x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(TexturedVertex), &vertices->u);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(TexturedVertex), &vertices->rgba);
    glDrawElements(GL_TRIANGLES, index_count, GL_UNSIGNED_SHORT, indices);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);  // the colour array leaves the current colour undefined
}

// The box is in window pixels with its origin at the bottom left, as glScissor counts.
void texture_clip(int x, int y, int w, int h) {
    glEnable(GL_SCISSOR_TEST);
    // A negative size would be a GL error and leave the previous box in force; 0 hides everything
    // instead.
    glScissor(x, y, std::max(w, 0), std::max(h, 0));
}

void texture_clip_off() { glDisable(GL_SCISSOR_TEST); }
