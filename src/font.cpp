#include "font.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    size_t size;
    bool usable;  // false: the check or the rasteriser refused the file
    stbtt_fontinfo info;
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

struct Box {
    int x0, y0, x1, y1;
};

// What the glyph checks need to know about a face.
struct FaceLayout {
    const unsigned char* d;
    size_t glyphs;
    Table loca, glyf;
    bool long_loca;
    std::vector<int8_t> state;     // per glyph: 0 unknown, 1 being checked, 2 good, 3 bad
    std::vector<uint32_t> points;  // per good glyph: an upper bound of its outline vertices
    std::vector<Box> boxes;        // per good glyph with an outline: its header box
};

// A face larger than this many outline vertices per glyph is refused; composite glyphs
// multiply their parts, and the rasteriser allocates for all of them at once.
constexpr uint32_t MAX_GLYPH_VERTICES = 1 << 16;
constexpr int MAX_COMPOSITE_DEPTH = 8;

size_t glyph_start(const FaceLayout& f, size_t g) {
    const unsigned char* l = f.d + f.loca.offset;
    return f.glyf.offset + (f.long_loca ? be32(l + 4 * g) : 2 * size_t(be16(l + 2 * g)));
}

bool inside(const Box& b, float x, float y) {
    return x >= b.x0 - 1 && x <= b.x1 + 1 && y >= b.y0 - 1 && y <= b.y1 + 1;
}

// Contours, instructions, flags and coordinates of a simple glyph at [p, end): all there,
// contours ending in increasing order, every point inside the header box (the rasteriser
// sizes its bitmap from that box). Returns the vertex bound, or 0 when it is not sound.
uint32_t simple_glyph_vertices(const unsigned char* d, size_t p, size_t end, int contours, const Box& box) {
    if (p + 2 * size_t(contours) + 2 > end) return 0;
    long last = -1;
    for (int c = 0; c < contours; c++) {
        long e = be16(d + p + 2 * c);
        if (e <= last) return 0;
        last = e;
    }
    const size_t n = size_t(last) + 1;
    const size_t ends_at = p;
    p += 2 * size_t(contours);
    p += 2 + be16(d + p);  // instructions
    std::vector<uint8_t> flags;
    flags.reserve(n);
    while (flags.size() < n) {
        if (p >= end) return 0;
        uint8_t f = d[p++];
        size_t repeat = 0;
        if (f & 8) {
            if (p >= end) return 0;
            repeat = d[p++];
        }
        for (size_t r = 0; r <= repeat && flags.size() < n; r++) flags.push_back(f);
    }
    // A contour that starts off the curve makes the rasteriser read the point after it;
    // for a lone point at the end of the outline that is past its own vertex array.
    for (int c = 0, start = 0; c < contours; c++) {
        const int end_point = be16(d + ends_at + 2 * c);
        if (end_point == start && !(flags[size_t(start)] & 1)) return 0;
        start = end_point + 1;
    }
    // x: bit 1 one byte (bit 4 its sign), else bit 4 "same", else two bytes; y: bits 2, 5.
    std::vector<int> xs(n);
    for (int axis = 0; axis < 2; axis++) {
        const uint8_t short_bit = axis ? 4 : 2, same_bit = axis ? 32 : 16;
        int at = 0;
        for (size_t i = 0; i < n; i++) {
            if (flags[i] & short_bit) {
                if (p + 1 > end) return 0;
                at += (flags[i] & same_bit) ? d[p] : -int(d[p]);
                p += 1;
            } else if (!(flags[i] & same_bit)) {
                if (p + 2 > end) return 0;
                at += int16_t(be16(d + p));
                p += 2;
            }
            if (axis == 0) {
                xs[i] = at;
            } else if (!inside(box, float(xs[i]), float(at))) {
                return 0;
            }
        }
    }
    return uint32_t(std::min<size_t>(n + 2 * size_t(contours), MAX_GLYPH_VERTICES + 1));
}

bool glyph_ok(FaceLayout& f, size_t g, int depth);

// Parts of a composite glyph at [p, end): placed by offsets (not by matching points),
// sound themselves, and their boxes, moved and scaled as the rasteriser does it, inside
// the composite's box. Returns the vertex bound, or -1 when it is not sound.
int64_t composite_glyph_vertices(FaceLayout& f, size_t p, size_t end, const Box& box, int depth) {
    const unsigned char* d = f.d;
    int64_t vertices = 0;
    for (bool more = true; more;) {
        if (p + 4 > end) return -1;
        const unsigned flags = be16(d + p);
        const size_t part = be16(d + p + 2);
        p += 4;
        if (!(flags & 2)) return -1;
        float m[6] = {1, 0, 0, 1, 0, 0};
        size_t need = ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0);
        if (p + need > end) return -1;
        if (flags & 1) {
            m[4] = int16_t(be16(d + p));
            m[5] = int16_t(be16(d + p + 2));
            p += 4;
        } else {
            m[4] = int8_t(d[p]);
            m[5] = int8_t(d[p + 1]);
            p += 2;
        }
        auto f2dot14 = [&](size_t at) { return int16_t(be16(d + at)) / 16384.0f; };
        if (flags & 8) {
            m[0] = m[3] = f2dot14(p);
            p += 2;
        } else if (flags & 64) {
            m[0] = f2dot14(p);
            m[3] = f2dot14(p + 2);
            p += 4;
        } else if (flags & 128) {
            m[0] = f2dot14(p);
            m[1] = f2dot14(p + 2);
            m[2] = f2dot14(p + 4);
            m[3] = f2dot14(p + 6);
            p += 8;
        }
        more = flags & 32;
        if (!glyph_ok(f, part, depth + 1)) return -1;
        if (part >= f.glyphs || f.points[part] == 0) continue;
        vertices += f.points[part];
        const Box& b = f.boxes[part];
        const float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]), sy = std::sqrt(m[2] * m[2] + m[3] * m[3]);
        for (int corner = 0; corner < 4; corner++) {
            float x = float(corner & 1 ? b.x1 : b.x0), y = float(corner & 2 ? b.y1 : b.y0);
            if (!inside(box, sx * (m[0] * x + m[2] * y + m[4]), sy * (m[1] * x + m[3] * y + m[5]))) return -1;
        }
    }
    return vertices;
}

// Walks a glyph outline as the rasteriser will read it: every byte it reads lies in the
// glyph's own range, composite parts are glyphs of the face without cycles, every point
// lies inside the glyph's box, and the vertex count stays bounded.
bool glyph_ok(FaceLayout& f, size_t g, int depth) {
    if (g >= f.glyphs) return g < 0x8000;  // read as signed; at or past the count nothing is drawn
    if (f.state[g] == 2) return true;
    if (f.state[g] != 0 || depth > MAX_COMPOSITE_DEPTH) return false;
    f.state[g] = 1;
    const unsigned char* d = f.d;
    const size_t start = glyph_start(f, g), end = glyph_start(f, g + 1);
    int64_t vertices = 0;
    bool ok = true;
    if (start != end) {
        ok = end - start >= 10;
        // Header: contour count, then the box xMin, yMin, xMax, yMax.
        const int contours = ok ? int16_t(be16(d + start)) : 0;
        const Box box = ok ? Box{int16_t(be16(d + start + 2)), int16_t(be16(d + start + 4)),
                                 int16_t(be16(d + start + 6)), int16_t(be16(d + start + 8))}
                           : Box{};
        ok = ok && box.x0 <= box.x1 && box.y0 <= box.y1;
        if (ok && contours > 0) {
            vertices = simple_glyph_vertices(d, start + 10, end, contours, box);
            ok = vertices > 0;
        } else if (ok && contours < 0) {
            vertices = composite_glyph_vertices(f, start + 10, end, box, depth);
            ok = vertices >= 0;
        }
        f.boxes[g] = box;
    }
    ok = ok && vertices <= MAX_GLYPH_VERTICES;
    f.state[g] = ok ? 2 : 3;
    f.points[g] = ok ? uint32_t(vertices) : 0;
    return ok;
}

// The character map the rasteriser chose: lookups of the codes we bake stay inside it.
bool character_map_ok(const stbtt_fontinfo& info, const unsigned char* d, size_t cmap_end) {
    const size_t m = size_t(info.index_map);
    if (m == 0 || m + 4 > cmap_end) return false;
    const unsigned format = be16(d + m);
    if (format == 0) return true;  // lookups are limited by the subtable's own length
    if (format == 6) return m + 10 <= cmap_end && m + 10 + 2 * size_t(be16(d + m + 8)) <= m + be16(d + m + 2);
    if (format == 12 || format == 13)
        return m + 16 <= cmap_end && m + 16 + 12 * size_t(be32(d + m + 12)) <= m + be32(d + m + 4);
    if (format != 4) return false;  // the rasteriser does not read other formats
    const size_t length = be16(d + m + 2);
    const size_t segments = be16(d + m + 6) / 2;
    if (segments == 0 || length < 16 + 8 * segments) return false;
    // The binary search reads where these say, so they must have their only valid values.
    size_t range = 1, selector = 0;
    while (range * 2 <= segments) {
        range *= 2;
        selector++;
    }
    if (be16(d + m + 8) != 2 * range || be16(d + m + 10) != selector ||
        be16(d + m + 12) != 2 * (segments - range))
        return false;
    // Every lookup of a code we bake is walked exactly as the rasteriser's binary search
    // walks it, and each of its reads must lie inside the subtable.
    const size_t ends = m + 14, limit = m + length;
    auto in_table = [&](size_t at) { return at >= m && at + 2 <= limit; };
    const size_t range_shift = be16(d + m + 12) >> 1;
    for (unsigned code = FIRST_CHAR; code < unsigned(FIRST_CHAR + FONT_GLYPHS); code++) {
        size_t search = ends;
        if (!in_table(search + range_shift * 2)) return false;
        if (code >= be16(d + search + range_shift * 2)) search += range_shift * 2;
        search -= 2;
        for (size_t step = be16(d + m + 8) >> 1, left = be16(d + m + 10); left > 0; left--) {
            step >>= 1;
            if (!in_table(search + step * 2)) return false;
            if (code > be16(d + search + step * 2)) search += step * 2;
        }
        search += 2;
        const size_t item = ((search - ends) >> 1) & 0xFFFF;
        const size_t start_at = ends + segments * 2 + 2 + 2 * item, end_at = ends + 2 * item;
        const size_t offset_at = ends + segments * 6 + 2 + 2 * item;
        if (!in_table(start_at) || !in_table(end_at) || !in_table(offset_at) ||
            !in_table(ends + segments * 4 + 2 + 2 * item))
            return false;
        const unsigned first = be16(d + start_at), last = be16(d + end_at);
        const size_t offset = be16(d + offset_at);
        if (code < first || code > last || offset == 0) continue;
        if (!in_table(offset + 2 * size_t(code - first) + offset_at)) return false;
    }
    return true;
}

}  // namespace

// The rasteriser follows the offsets inside a face without checking them, so a face is
// only handed to it when everything it will read for the baked character range lies
// inside the file: table directory, metrics, glyph locations, the character map and each
// glyph outline. Only plain TrueType faces (glyf outlines) are accepted.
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
    FaceLayout f{d, 0, {}, {}, false, {}, {}, {}};
    Table cmap, head, hhea, hmtx, maxp;
    if (!find("cmap", 4, &cmap) || !find("head", 54, &head) || !find("hhea", 36, &hhea) ||
        !find("hmtx", 0, &hmtx) || !find("maxp", 6, &maxp) || !find("loca", 0, &f.loca) ||
        !find("glyf", 0, &f.glyf))
        return false;

    f.glyphs = be16(d + maxp.offset + 4);
    if (f.glyphs == 0) return false;
    const unsigned loca_format = be16(d + head.offset + 50);
    if (loca_format > 1) return false;
    f.long_loca = loca_format == 1;
    if (f.loca.length < (f.glyphs + 1) * (f.long_loca ? 4 : 2)) return false;
    for (size_t g = 0; g <= f.glyphs; g++) {
        size_t at = glyph_start(f, g) - f.glyf.offset;
        if (at > f.glyf.length || (g > 0 && at < glyph_start(f, g - 1) - f.glyf.offset)) return false;
    }
    const size_t long_metrics = be16(d + hhea.offset + 34);
    if (long_metrics == 0 || long_metrics > f.glyphs + 1 ||
        hmtx.length < 4 * long_metrics + 2 * (f.glyphs > long_metrics ? f.glyphs - long_metrics : 0))
        return false;
    // ascent - descent: the rasteriser divides the pixel height by it.
    if (int16_t(be16(d + hhea.offset + 4)) - int16_t(be16(d + hhea.offset + 6)) <= 0) return false;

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
    }

    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, d, 0) || !character_map_ok(info, d, cmap.offset + cmap.length)) return false;
    f.state.assign(f.glyphs, 0);
    f.points.assign(f.glyphs, 0);
    f.boxes.assign(f.glyphs, Box{});
    // Metrics are read for every code's glyph, so each must be one of the face's glyphs.
    for (int code = FIRST_CHAR; code < FIRST_CHAR + FONT_GLYPHS; code++) {
        int g = stbtt_FindGlyphIndex(&info, code);
        if (g < 0 || size_t(g) >= f.glyphs || !glyph_ok(f, size_t(g), 0)) return false;
    }
    return true;
}

namespace {

// Bakes the character range row by row as the rasteriser's simple baker does (glyphs left
// to right one pixel apart, a new row below the tallest glyph so far), but also reports a
// glyph wider than the atlas as not fitting instead of drawing past the row.
int bake(const stbtt_fontinfo& f, float pixel_height, unsigned char* pixels, int pw, int ph,
         stbtt_bakedchar* glyphs) {
    std::memset(pixels, 0, size_t(pw) * size_t(ph));
    std::memset(glyphs, 0, sizeof(stbtt_bakedchar) * FONT_GLYPHS);
    const float scale = stbtt_ScaleForPixelHeight(&f, pixel_height);
    int x = 1, y = 1, bottom = 1;
    for (int i = 0; i < FONT_GLYPHS; i++) {
        int g = stbtt_FindGlyphIndex(&f, FIRST_CHAR + i);
        int advance, lsb, x0, y0, x1, y1;
        stbtt_GetGlyphHMetrics(&f, g, &advance, &lsb);
        stbtt_GetGlyphBitmapBox(&f, g, scale, scale, &x0, &y0, &x1, &y1);
        int gw = std::max(0, x1 - x0), gh = std::max(0, y1 - y0);
        if (x + gw + 1 >= pw) {
            y = bottom;
            x = 1;
        }
        if (y + gh + 1 >= ph || x + gw + 1 >= pw) return -i;
        if (gw > 0 && gh > 0) stbtt_MakeGlyphBitmap(&f, pixels + x + size_t(y) * pw, gw, gh, pw, scale, scale, g);
        glyphs[i] = {uint16_t(x), uint16_t(y), uint16_t(x + gw), uint16_t(y + gh), float(x0), float(y0),
                     scale * advance};
        x += gw + 1;
        bottom = std::max(bottom, y + gh + 1);
    }
    return bottom;
}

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
            reinterpret_cast<unsigned char*>(file_try_load(file_asset(FACE_FILES[i]).c_str(), &size, MAX_FACE_SIZE));
        if (!data) log_alloc_failed("font_init", __LINE__);
        Face& face = font.faces[i];
        face.data = data;
        face.size = size;
        face.usable = font_face_check(data, size) && stbtt_InitFont(&face.info, data, 0);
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
        int fit = bake(face.info, effective, pixels, w, h, atlas.glyphs);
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

const FontAtlas* font_layout(const char* text, float x, float y, float size,
                             void (*emit)(const FontQuad& quad, void* context), void* context) {
    FontAtlas* atlas = font_find(size);
    if (!atlas || !text || !emit) return nullptr;
    float pen_x = x;
    float pen_y = size * 0.75f;  // baseline, measured downwards from y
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
        emit({q.x0, y - q.y0, q.x1, y - q.y1, q.s0, q.t0, q.s1, q.t1}, context);
    }
    return atlas;
}

namespace {

struct RenderBatch {
    const FontAtlas* atlas;
    int glyphs;
};

void add_to_batch(const FontQuad& q, void* context) {
    auto* b = static_cast<RenderBatch*>(context);
    const float vx[6] = {q.x0, q.x1, q.x1, q.x0, q.x1, q.x0};
    const float vy[6] = {q.y1, q.y1, q.y0, q.y1, q.y0, q.y0};
    const float vs[6] = {q.s0, q.s1, q.s1, q.s0, q.s1, q.s0};
    const float vt[6] = {q.t1, q.t1, q.t0, q.t1, q.t0, q.t0};
    int16_t* pos = font.positions + b->glyphs * 12;
    int16_t* tex = font.coords + b->glyphs * 12;
    for (int v = 0; v < 6; v++) {
        pos[2 * v] = to_short(vx[v]);
        pos[2 * v + 1] = to_short(vy[v]);
        tex[2 * v] = to_short(vs[v] * COORD_SCALE);
        tex[2 * v + 1] = to_short(vt[v] * COORD_SCALE);
    }
    if (++b->glyphs == BATCH_GLYPHS) {
        draw_batch(b->atlas, b->glyphs * 6);
        b->glyphs = 0;
    }
}

}  // namespace

void font_render(const char* text, float x, float y, float size) {
    RenderBatch b{font_find(size), 0};
    if (!b.atlas || !text) return;
    font_layout(text, x, y, size, add_to_batch, &b);
    draw_batch(b.atlas, b.glyphs * 6);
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

int font_bake(const unsigned char* data, float pixel_height, unsigned char* pixels, int width,
              int height, stbtt_bakedchar* glyphs) {
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data, 0)) return 0;
    return bake(info, pixel_height, pixels, width, height, glyphs);
}

const unsigned char* font_face_bytes(int face, size_t* size) {
    if (!font.ready || face < 0 || face > 1 || !font.faces[face].usable) return nullptr;
    *size = font.faces[face].size;
    return font.faces[face].data;
}
