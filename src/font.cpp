#include "font.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "hashtable.h"
#include "log.h"

namespace {

constexpr int FIRST_CHAR = 31;
// Two arrays of 16-bit values; a glyph takes 12 of each (six 2D vertices), so one
// draw call carries at most 341 glyphs and longer texts are drawn in batches.
constexpr int BUFFER_ENTRIES = 4096;
constexpr int BATCH_GLYPHS = BUFFER_ENTRIES / 12;
constexpr float COORD_SCALE = 8192.0f;
// A face file larger than this is refused.
constexpr size_t MAX_FACE_SIZE = size_t(32) << 20;
// Atlases stop growing here even if the driver allows more, bounding the bake's memory.
constexpr int MAX_ATLAS_SIDE = 8192;
// Pixel sizes outside (0, MAX_SIZE] get no atlas.
constexpr float MAX_SIZE = 1024.0f;

struct Face {
    unsigned char* data;
    bool usable;  // false: the check or the rasteriser refused the file
};

struct AtlasKey {
    int face;
    float size;
};
static_assert(sizeof(AtlasKey) == 8, "the cache key is 8 bytes");

struct FontState {
    Face faces[2];
    int current;
    int window_height = 600;
    hashtable cache;
    bool ready;
    int16_t* positions;
    int16_t* coords;
};
FontState font;

const char* const FACE_FILES[2] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};

uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }

struct Table {
    size_t offset, length;
};

}  // namespace

// The rasteriser follows the offsets inside a face without checking them, so a face is
// only handed to it when its table directory, glyph locations and metrics lie inside
// the file. Only plain TrueType faces (glyf outlines) are accepted.
bool font_face_check(const unsigned char* d, size_t size) {
    if (size < 12 || !(be32(d) == 0x00010000 || be32(d) == 0x74727565 /* 'true' */)) return false;
    const size_t tables = be16(d + 4);
    if (12 + 16 * tables > size) return false;
    auto find = [&](const char* tag, size_t min_length, Table* out) {
        for (size_t i = 0; i < tables; i++) {
            const unsigned char* r = d + 12 + 16 * i;
            if (std::memcmp(r, tag, 4) != 0) continue;
            out->offset = be32(r + 8);
            out->length = be32(r + 12);
            return out->offset + out->length <= size && out->length >= min_length;
        }
        return false;
    };
    Table cmap, head, hhea, hmtx, maxp, loca, glyf;
    if (!find("cmap", 4, &cmap) || !find("head", 54, &head) || !find("hhea", 36, &hhea) ||
        !find("hmtx", 0, &hmtx) || !find("maxp", 6, &maxp) || !find("loca", 0, &loca) ||
        !find("glyf", 0, &glyf))
        return false;

    const size_t glyphs = be16(d + maxp.offset + 4);
    const bool long_loca = be16(d + head.offset + 50) != 0;
    if (loca.length < (glyphs + 1) * (long_loca ? 4 : 2)) return false;
    size_t previous = 0;
    for (size_t g = 0; g <= glyphs; g++) {
        size_t at = long_loca ? be32(d + loca.offset + 4 * g) : 2 * be16(d + loca.offset + 2 * g);
        if (at < previous || at > glyf.length) return false;
        previous = at;
    }
    const size_t long_metrics = be16(d + hhea.offset + 34);
    if (long_metrics == 0 || long_metrics > glyphs + 1 ||
        hmtx.length < 4 * long_metrics + 2 * (glyphs > long_metrics ? glyphs - long_metrics : 0))
        return false;

    const size_t maps = be16(d + cmap.offset + 2);
    if (4 + 8 * maps > cmap.length) return false;
    for (size_t i = 0; i < maps; i++) {
        size_t sub = be32(d + cmap.offset + 4 + 8 * i + 4);
        if (sub + 4 > cmap.length) return false;
        size_t format = be16(d + cmap.offset + sub);
        // Formats 0, 4 and 6 carry a 16-bit length, 12 and 13 a 32-bit one.
        size_t length = format >= 8 ? (sub + 8 <= cmap.length ? be32(d + cmap.offset + sub + 4) : SIZE_MAX)
                                    : be16(d + cmap.offset + sub + 2);
        if (length > cmap.length - sub) return false;
        if (format == 4 && (length < 14 || 16 + 4 * size_t(be16(d + cmap.offset + sub + 6)) > length))
            return false;
    }
    return true;
}

namespace {

bool drawable(char c) { return static_cast<signed char>(c) >= FIRST_CHAR; }

int16_t to_short(float v) { return int16_t(std::clamp(v, -32768.0f, 32767.0f)); }

int max_atlas_side() {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    return std::clamp<int>(max_size, 64, MAX_ATLAS_SIDE);
}

// Width of the widest of the first n bytes' lines.
float widest_line(const FontAtlas* atlas, const char* text, size_t n) {
    float widest = 0, line = 0;
    for (size_t i = 0; i < n && text[i]; i++) {
        if (text[i] == '\n') {
            line = 0;
        } else if (drawable(text[i])) {
            line += atlas->glyphs[text[i] - FIRST_CHAR].xadvance;
            widest = std::max(widest, line);
        }
    }
    return widest;
}

float length_of(const char* text, size_t n, float size) {
    FontAtlas* atlas = font_find(size);
    if (!atlas || !text) return 0.0f;
    return widest_line(atlas, text, n) + size * 0.125f;
}

void draw_batch(const FontAtlas* atlas, int vertices) {
    if (vertices == 0) return;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / COORD_SCALE, 1.0f / COORD_SCALE, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, atlas->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, font.positions);
    glTexCoordPointer(2, GL_SHORT, 0, font.coords);
    glDrawArrays(GL_TRIANGLES, 0, vertices);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

int drop_atlas(void*, void* value, void*) {
    auto* atlas = static_cast<FontAtlas*>(value);
    glDeleteTextures(1, &atlas->texture);
    free(atlas->glyphs);
    return 1;
}

}  // namespace

void font_init() {
    font.positions = static_cast<int16_t*>(malloc(BUFFER_ENTRIES * sizeof(int16_t)));
    if (!font.positions) log_alloc_failed("font_init", __LINE__);
    font.coords = static_cast<int16_t*>(malloc(BUFFER_ENTRIES * sizeof(int16_t)));
    if (!font.coords) log_alloc_failed("font_init", __LINE__);
    for (int i = 0; i < 2; i++) {
        size_t size = 0;
        auto* data =
            reinterpret_cast<unsigned char*>(file_try_load(FACE_FILES[i], &size, MAX_FACE_SIZE));
        if (!data) log_alloc_failed("font_init", __LINE__);
        Face& face = font.faces[i];
        face.data = data;
        stbtt_fontinfo info;
        face.usable = font_face_check(data, size) && stbtt_InitFont(&info, data, 0);
        if (!face.usable) log_error("font file '%s' is not a usable TrueType font", FACE_FILES[i]);
    }
    ht_init(&font.cache, sizeof(AtlasKey), sizeof(FontAtlas), 8);
    font.current = 0;
    font.ready = true;
}

void font_select(int face) { font.current = face; }

int font_current() { return font.current; }

FontAtlas* font_find(float size) {
    if (!font.ready || font.current < 0 || font.current > 1) return nullptr;
    const Face& face = font.faces[font.current];
    if (!face.usable) return nullptr;
    float effective = font.current == 1 ? size * 1.5f : size;
    if (!(effective > 0.0f && effective <= MAX_SIZE)) return nullptr;

    AtlasKey key{font.current, effective};
    if (auto* found = static_cast<FontAtlas*>(ht_get(&font.cache, &key))) return found;

    FontAtlas atlas{};
    atlas.glyphs = static_cast<stbtt_bakedchar*>(calloc(FONT_GLYPHS, sizeof(stbtt_bakedchar)));
    if (!atlas.glyphs) log_alloc_failed("font_find", __LINE__);
    const int max_side = max_atlas_side();
    int w = 64, h = 64;
    unsigned char* pixels = nullptr;
    for (;;) {
        free(pixels);
        pixels = static_cast<unsigned char*>(malloc(size_t(w) * size_t(h)));
        if (!pixels) log_alloc_failed("font_find", __LINE__);
        int fit = stbtt_BakeFontBitmap(face.data, 0, effective, pixels, w, h,
                                       FIRST_CHAR, FONT_GLYPHS, atlas.glyphs);
        if (fit > 0 || (w >= max_side && h >= max_side)) break;
        if (w < h)
            w *= 2;
        else
            h *= 2;
    }
    atlas.width = w;
    atlas.height = h;
    log_info("font texsize: %i:%ipx [size %f] type: %i", w, h, effective, font.current);

    glGenTextures(1, &atlas.texture);
    glBindTexture(GL_TEXTURE_2D, atlas.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    free(pixels);

    ht_put(&font.cache, &key, &atlas);
    return static_cast<FontAtlas*>(ht_get(&font.cache, &key));
}

float font_length(const char* text, float size) { return length_of(text, SIZE_MAX, size); }

void font_render(const char* text, float x, float y, float size) {
    FontAtlas* atlas = font_find(size);
    if (!atlas || !text) return;
    float pen_x = x;
    float pen_y = size * 0.75f;  // baseline, measured downwards from y
    int glyphs = 0;
    for (const char* p = text; *p; p++) {
        if (*p == '\n') {
            pen_x = x;
            pen_y += size;
            continue;
        }
        if (!drawable(*p)) continue;
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(atlas->glyphs, atlas->width, atlas->height, *p - FIRST_CHAR, &pen_x,
                           &pen_y, &q, 1);
        const float vx[6] = {q.x0, q.x1, q.x1, q.x0, q.x1, q.x0};
        const float vy[6] = {q.y1, q.y1, q.y0, q.y1, q.y0, q.y0};
        const float vs[6] = {q.s0, q.s1, q.s1, q.s0, q.s1, q.s0};
        const float vt[6] = {q.t1, q.t1, q.t0, q.t1, q.t0, q.t0};
        int16_t* pos = font.positions + glyphs * 12;
        int16_t* tex = font.coords + glyphs * 12;
        for (int v = 0; v < 6; v++) {
            pos[2 * v] = to_short(vx[v]);
            pos[2 * v + 1] = to_short(y - vy[v]);
            tex[2 * v] = to_short(vs[v] * COORD_SCALE);
            tex[2 * v + 1] = to_short(vt[v] * COORD_SCALE);
        }
        if (++glyphs == BATCH_GLYPHS) {
            draw_batch(atlas, glyphs * 6);
            glyphs = 0;
        }
    }
    draw_batch(atlas, glyphs * 6);
}

int text_width(void*, const char* text, int length) {
    size_t n = length > 0 ? size_t(length) : SIZE_MAX;
    return int(std::ceil(length_of(text, n, float(text_height(nullptr)))));
}

int text_height(void*) { return int(std::round(font.window_height / 600.0 * 16.0)); }

void font_reset() {
    if (font.ready) ht_walk_remove(&font.cache, nullptr, drop_atlas);
}

void font_set_window_height(int height) { font.window_height = height; }
