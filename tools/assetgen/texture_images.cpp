// Draws every picture the client loads (png/ and png/ui/) procedurally and writes it
// as PNG under the run directory given as argv[1]. Shapes are anti-aliased by 4 x 4
// supersampling. Icons that the HUD tints with the current colour are drawn in white
// and greys, so a tint reads as the icon's colour.
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "file.h"

namespace {

// Paints each picture into a canvas of float colours and saves it as an 8-bit RGBA PNG. A picture
// function combines shapes (an inside test plus a bounding box), and the canvas samples them and
// blends the colour over what is already there, so later fills cover earlier ones. The table near
// the end pairs output paths with picture functions, and main walks it, drawing only what is
// absent or not newer than the program. The only randomness is a fixed integer hash, so a rerun
// draws the same images.
struct Rgba {
    float r, g, b, a;
};

constexpr Rgba WHITE{1, 1, 1, 1};
constexpr Rgba BLACK{0, 0, 0, 1};
constexpr Rgba CLEAR{0, 0, 0, 0};

// Channels are given as 0 to 255 but alpha as 0 to 1: rgb(255, 214, 64) becomes about (1, 0.84,
// 0.25) with alpha 1.
Rgba rgb(int r, int g, int b, float a = 1) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }
Rgba grey(float v, float a = 1) { return {v, v, v, a}; }

struct Canvas {
    int w, h;
    std::vector<Rgba> px;  // straight alpha, rows top first
    Canvas(int width, int height, Rgba fill = CLEAR) : w(width), h(height), px(size_t(width) * height, fill) {}

    // Composites colour over the pixel with the given coverage.
    void blend(int x, int y, Rgba c, float coverage) {
        // Pixels outside the canvas are dropped here, so a caller may pass any coordinates.
        if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0) return;
        Rgba& d = px[size_t(y) * w + x];
        float a = c.a * std::min(coverage, 1.0f);
        // Source-over for straight alpha. White at coverage 0.5 over opaque black gives out_a 1
        // and a channel of 0.5; over a clear pixel it gives out_a 0.5 and a channel of 1, so soft
        // edges keep their full colour instead of darkening.
        float out_a = a + d.a * (1 - a);
        // Two fully transparent layers would make the divisions below divide by zero.
        if (out_a <= 0) {
            d = CLEAR;
            return;
        }
        d.r = (c.r * a + d.r * d.a * (1 - a)) / out_a;
        d.g = (c.g * a + d.g * d.a * (1 - a)) / out_a;
        d.b = (c.b * a + d.b * d.a * (1 - a)) / out_a;
        d.a = out_a;
    }

    // Fills every pixel of the shape's box whose 4 x 4 sample grid falls (partly) inside
    // the shape; the colour may vary with the position (gradients).
    template <class Shape, class Colour>
    void fill(const Shape& s, const Colour& colour) {
        // The box is widened to whole pixels and clipped to the canvas. An inverted box, such as
        // the one from two shapes that don't overlap, makes the loops run zero times.
        int xa = std::max(0, int(std::floor(s.x0))), xb = std::min(w, int(std::ceil(s.x1)));
        int ya = std::max(0, int(std::floor(s.y0))), yb = std::min(h, int(std::ceil(s.y1)));
        for (int y = ya; y < yb; y++) {
            for (int x = xa; x < xb; x++) {
                int hits = 0;
                // Samples sit at 1/8, 3/8, 5/8 and 7/8 of a pixel each way. An edge at 11.5
                // therefore catches two of the four sample rows in pixel row 11: 8 hits of 16,
                // coverage 0.5.
                for (int sy = 0; sy < 4; sy++)
                    for (int sx = 0; sx < 4; sx++)
                        if (s.in(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4)) hits++;
                if (!hits) continue;
                // A plain colour is used as it is; anything else is called once per pixel with the
                // pixel's centre, so a gradient is not supersampled itself.
                if constexpr (std::is_same_v<Colour, Rgba>)
                    blend(x, y, colour, hits / 16.0f);
                else
                    blend(x, y, colour(x + 0.5f, y + 0.5f), hits / 16.0f);
            }
        }
    }

    bool save(const std::string& path) const {
        std::vector<unsigned char> bytes(px.size() * 4);
        for (size_t i = 0; i < px.size(); i++) {
            const Rgba& p = px[i];
            // Channels may leave 0 to 1 while drawing and are clamped only here. Rounding instead
            // of truncating brings a value made by rgb() back to the same byte.
            const float ch[4] = {p.r, p.g, p.b, p.a};
            for (int c = 0; c < 4; c++)
                bytes[i * 4 + c] = (unsigned char)std::lround(std::clamp(ch[c], 0.0f, 1.0f) * 255);
        }
        unsigned char* png = nullptr;
        size_t size = 0;
        unsigned error = lodepng_encode32(&png, &size, bytes.data(), unsigned(w), unsigned(h));
        if (error) {
            fprintf(stderr, "assetgen: encoding %s failed: %s\n", path.c_str(), lodepng_error_text(error));
            return false;
        }
        bool ok = file_write_atomic(path.c_str(), png, size);
        // lodepng allocates the buffer with malloc by default, so it is released with free once
        // the file is written.
        free(png);
        return ok;
    }
};

// An inside test in pixel coordinates and a box that holds every inside point.
struct Shape {
    // Built from lambdas that capture by value, so a shape carries copies of its parts and may
    // outlive the shapes it was combined from.
    std::function<bool(float, float)> in;
    float x0, y0, x1, y1;
};

Shape circle(float cx, float cy, float r) {
    // Squared distances are compared, which needs no square root in a test that runs 16 times a
    // pixel.
    return {[=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; },
            cx - r, cy - r, cx + r, cy + r};
}
Shape ring(float cx, float cy, float r0, float r1) {
    return {[=](float x, float y) {
                float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                return d >= r0 * r0 && d <= r1 * r1;
            },
            cx - r1, cy - r1, cx + r1, cy + r1};
}
Shape ellipse(float cx, float cy, float rx, float ry) {
    return {[=](float x, float y) {
                float dx = (x - cx) / rx, dy = (y - cy) / ry;
                return dx * dx + dy * dy <= 1;
            },
            cx - rx, cy - ry, cx + rx, cy + ry};
}
Shape rect(float x0, float y0, float x1, float y1) {
    // Half-open on both axes: two rectangles that share an edge never both claim a sample on it.
    return {[=](float x, float y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, x0, y0, x1, y1};
}
Shape rounded(float x0, float y0, float x1, float y1, float r) {
    return {[=](float x, float y) {
                if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
                // The nearest point of the rectangle shrunk by r is the corner's centre near a
                // corner and lies straight inward along a side, so only the corners are cut. The
                // sides must be at least 2 * r long, because std::clamp needs its lower bound not
                // above the upper one.
                float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
                return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
            },
            x0, y0, x1, y1};
}
Shape segment(float ax, float ay, float bx, float by, float half_width) {
    return {[=](float x, float y) {
                float dx = bx - ax, dy = by - ay;
                float len2 = dx * dx + dy * dy;
                // Position of the nearest point along the line, 0 at a and 1 at b. Clamping it
                // gives the stroke round ends, and a segment of zero length becomes a disc.
                float t = len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0f, 1.0f) : 0;
                float px = ax + t * dx - x, py = ay + t * dy - y;
                return px * px + py * py <= half_width * half_width;
            },
            std::min(ax, bx) - half_width, std::min(ay, by) - half_width,
            std::max(ax, bx) + half_width, std::max(ay, by) + half_width};
}
Shape polygon(std::vector<std::pair<float, float>> pts) {
    Shape s{[pts](float x, float y) {
                // Even-odd rule: each edge crossed to the right of the point flips the result, so
                // concave outlines work too. For the triangle (11, 6), (24, 16), (11, 26) and the
                // point (15, 16.5), only the edge from (24, 16) to (11, 26) is crossed, at x =
                // 23.35: one flip, inside.
                bool in = false;
                for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
                    auto [xi, yi] = pts[i];
                    auto [xj, yj] = pts[j];
                    // The first condition picks edges whose ends lie on different sides of y; it
                    // also rules out horizontal edges, for which yj - yi would be zero.
                    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
                }
                return in;
            },
            1e9f, 1e9f, -1e9f, -1e9f};
    // The box starts inverted so that the first point sets all four sides. With no points it stays
    // inverted and fill draws nothing.
    for (auto [x, y] : pts) {
        s.x0 = std::min(s.x0, x);
        s.y0 = std::min(s.y0, y);
        s.x1 = std::max(s.x1, x);
        s.y1 = std::max(s.y1, y);
    }
    return s;
}
Shape both(Shape a, Shape b) {
    // The overlap of the two boxes is enough, since a point must be inside both shapes.
    return {[=](float x, float y) { return a.in(x, y) && b.in(x, y); }, std::max(a.x0, b.x0),
            std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
Shape either(Shape a, Shape b) {
    return {[=](float x, float y) { return a.in(x, y) || b.in(x, y); }, std::min(a.x0, b.x0),
            std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
Shape minus(Shape a, Shape b) {
    // Cutting b away can't reach beyond a, so a's box still holds every inside point.
    return {[=](float x, float y) { return a.in(x, y) && !b.in(x, y); }, a.x0, a.y0, a.x1, a.y1};
}
// The shape grown by d pixels (for outlines), tested on eight neighbours.
Shape grown(Shape s, float d) {
    return {[=](float x, float y) {
                if (s.in(x, y)) return true;
                // One sample can cost nine calls of the inner test, so growing an already grown
                // shape multiplies the work. Holes shrink as well, because points just inside them
                // find the shape at distance d.
                for (int k = 0; k < 8; k++) {
                    float a = k * 0.785398f;
                    if (s.in(x + d * std::cos(a), y + d * std::sin(a))) return true;
                }
                return false;
            },
            s.x0 - d, s.y0 - d, s.x1 + d, s.y1 + d};
}

// Vertical shading from light at the top to darker at the bottom.
std::function<Rgba(float, float)> shade(float top, float bottom, float y0, float y1, float a = 1) {
    return [=](float, float y) {
        // y0 and y1 must differ. With shade(1.0, 0.78, 6, 58), y = 32 gives t = 0.5 and a grey of
        // 0.89; beyond the range the end values hold.
        float t = std::clamp((y - y0) / (y1 - y0), 0.0f, 1.0f);
        return grey(top + (bottom - top) * t, a);
    };
}

// 5 x 7 capitals for the few words the pictures carry.
const char* glyph_rows(char c) {
    // A glyph is 35 characters, seven rows of five joined together, so the cell at row r and
    // column k is character r * 5 + k. A new letter must keep that length, as text() reads all 35.
    switch (c) {
    case 'A': return " ### #   ##   #######   ##   ##   #";
    case 'C': return " ### #   ##    #    #    #   # ### ";
    case 'E': return "######    #### #    #    #    #####";
    case 'R': return "#### #   ##   ##### # #  #  # #   #";
    case 'T': return "#####  #    #    #    #    #    #  ";
    case 'W': return "#   ##   ##   ## # ## # ## # # # # ";
    case '!': return "  #    #    #    #    #         #  ";
    default: return nullptr;
    }
}

void text(Canvas& c, const char* s, float x, float y, float cell, Rgba colour, Rgba shadow) {
    // The whole word's shadow is drawn before any letter; doing both letter by letter would lay a
    // shadow over the letter before it.
    for (int pass = 0; pass < 2; pass++) {
        float ox = pass == 0 ? cell * 0.35f : 0, oy = ox;
        float pen = x;
        // A letter takes five cells and one of space. The pen also moves for characters without a
        // glyph, which leaves a gap of the same width.
        for (const char* p = s; *p; p++, pen += cell * 6) {
            const char* rows = glyph_rows(*p);
            if (!rows) continue;
            for (int r = 0; r < 7; r++)
                for (int k = 0; k < 5; k++)
                    if (rows[r * 5 + k] == '#')
                        c.fill(rect(pen + k * cell + ox, y + r * cell + oy, pen + (k + 1) * cell + ox,
                                    y + (r + 1) * cell + oy),
                               pass == 0 ? shadow : colour);
        }
    }
}

// Mixes the bits of an index into a repeatable pseudo-random value. Each step can be undone in
// 32-bit arithmetic, so different inputs give different results; 0 stays 0.
uint32_t hash(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    v ^= v >> 16;
    return v;
}

// ---- pictures -------------------------------------------------------------------

Canvas splash() {
    const int W = 512, H = 384;
    Canvas c(W, H);
    c.fill(rect(0, 0, W, H), [](float, float y) {
        // t passes 1 below y = 260, where the hills cover part of the sky; save() clamps any
        // channel that ends above 1.
        float t = y / 260.0f;
        return Rgba{0.35f + 0.25f * t, 0.62f + 0.28f * t, 0.95f, 1};
    });
    // Voxel hills: columns of 16-pixel blocks, grass on top, earth below.
    const int B = 16;
    auto column_top = [&](int col) {
        float height = 6 + 2.5f * std::sin(col * 0.45f) + 1.5f * std::sin(col * 1.3f + 1);
        // Rows count from the top, so a higher hill means a smaller row. For column 0 the height
        // is about 7.26, cut to 7 blocks, and the top row is 24 - 7 = 17.
        return H / B - int(height);
    };
    for (int col = 0; col < W / B; col++) {
        int top = column_top(col);
        for (int row = top; row < H / B; row++) {
            uint32_t n = hash(uint32_t(col * 131 + row * 7));
            // From 0 to 15/160, added to red and green alike, so neighbouring blocks differ
            // slightly in brightness.
            float jitter = (n % 16) / 160.0f;
            Rgba face = row == top ? Rgba{0.30f + jitter, 0.62f + jitter, 0.22f, 1}
                                   : Rgba{0.50f + jitter, 0.36f + jitter, 0.22f, 1};
            float x0 = col * B, y0 = row * B;
            c.fill(rect(x0, y0, x0 + B, y0 + B), face);
            // A light strip along the top and a dark one along the bottom make each block look
            // raised.
            c.fill(rect(x0, y0, x0 + B, y0 + 2), Rgba{1, 1, 1, 0.18f});
            c.fill(rect(x0, y0 + B - 2, x0 + B, y0 + B), Rgba{0, 0, 0, 0.22f});
        }
    }
    // Two crates standing on the highest column under them.
    for (int k = 0; k < 2; k++) {
        float x0 = 64 + k * 336, s = 48;
        int ground = H / B;
        // The smallest row is the highest ground. The first crate spans columns 4 to 6 with top
        // rows 16, 15 and 17, so it rests on row 15 and y0 = 15 * 16 - 48 = 192.
        for (int col = int(x0) / B; col < int(x0 + s) / B; col++) ground = std::min(ground, column_top(col));
        float y0 = ground * B - s;
        c.fill(rect(x0, y0, x0 + s, y0 + s), rgb(176, 120, 58));
        c.fill(either(either(rect(x0, y0, x0 + s, y0 + 5), rect(x0, y0 + s - 5, x0 + s, y0 + s)),
                      either(rect(x0, y0, x0 + 5, y0 + s), rect(x0 + s - 5, y0, x0 + s, y0 + s))),
               rgb(110, 70, 30));
        c.fill(segment(x0 + 5, y0 + 5, x0 + s - 5, y0 + s - 5, 2.5f), rgb(110, 70, 30));
    }
    // Title: 8 letters of 5 cells with a cell of space between them, centred.
    const float cell = 8, width = (8 * 6 - 1) * cell;
    // The title is 47 cells of 8 pixels, 376 wide, which leaves 68 on either side. The count of 8
    // letters is written into width, so a different title needs it changed.
    const float tx = (W - width) / 2, ty = 60;
    c.fill(rounded(tx - 18, ty - 16, tx + width + 18, ty + 7 * cell + 16, 12), Rgba{0, 0, 0, 0.45f});
    text(c, "CRATEWAR", tx, ty, cell, rgb(255, 214, 64), Rgba{0.2f, 0.1f, 0, 0.9f});
    return c;
}

Canvas health() {
    Canvas c(64, 64);
    Shape cross = either(rounded(24, 6, 40, 58, 3), rounded(6, 24, 58, 40, 3));
    // The dark, grown copy goes first; the cross then covers its middle and only a 3-pixel border
    // stays visible. The other outlined icons depend on the same order.
    c.fill(grown(cross, 3), grey(0.1f, 0.85f));
    c.fill(cross, shade(1.0f, 0.78f, 6, 58));
    return c;
}

Canvas block_icon() {
    Canvas c(64, 64);
    // Isometric cube: top, left and right faces in three shades.
    std::vector<std::pair<float, float>> top = {{32, 6}, {58, 19}, {32, 32}, {6, 19}};
    std::vector<std::pair<float, float>> left = {{6, 19}, {32, 32}, {32, 60}, {6, 46}};
    std::vector<std::pair<float, float>> right = {{32, 32}, {58, 19}, {58, 46}, {32, 60}};
    // The faces are joined before growing, so the outline runs round the whole cube and not over
    // each face.
    Shape cube = either(polygon(top), either(polygon(left), polygon(right)));
    c.fill(grown(cube, 2.5f), grey(0.1f, 0.85f));
    c.fill(polygon(top), grey(1.0f));
    c.fill(polygon(left), grey(0.75f));
    c.fill(polygon(right), grey(0.55f));
    return c;
}

Canvas grenade_icon() {
    Canvas c(64, 64);
    Shape body = ellipse(32, 38, 17, 21);
    Shape top = rect(26, 10, 38, 20);
    Shape lever = polygon({{38, 12}, {50, 16}, {48, 38}, {44, 38}, {45, 19}, {38, 17}});
    Shape ring_shape = ring(22, 12, 4, 6.5f);
    // One union for all parts gives a single outline. Outlining the parts one after another would
    // draw dark borders across those already painted.
    Shape all = either(either(body, top), either(lever, ring_shape));
    c.fill(grown(all, 2.5f), grey(0.1f, 0.85f));
    c.fill(body, shade(0.95f, 0.6f, 17, 59));
    for (int k = 0; k < 3; k++) c.fill(rect(15, 28 + k * 9, 49, 30 + k * 9), grey(0.4f, 0.8f));
    c.fill(top, grey(0.8f));
    c.fill(lever, grey(0.9f));
    c.fill(ring_shape, grey(0.85f));
    return c;
}

// Cartridge standing upright: case below, pointed bullet on top.
Shape cartridge(float cx, float top, float bottom, float half) {
    float neck = top + (bottom - top) * 0.38f;
    // The bullet narrows from the neck, 38 percent of the way down, to 0.6 of its half width and
    // then to the tip. For top 4 and bottom 60 the neck is at 25.28.
    return either(polygon({{cx - half, neck}, {cx - half * 0.6f, top + half}, {cx, top},
                           {cx + half * 0.6f, top + half}, {cx + half, neck}}),
                  rect(cx - half, neck, cx + half, bottom));
}

void draw_cartridge(Canvas& c, float cx, float top, float bottom, float half) {
    // Must use the same fraction as cartridge(), or the bullet and the case painted below would
    // not meet where the outline expects them.
    float neck = top + (bottom - top) * 0.38f;
    c.fill(grown(cartridge(cx, top, bottom, half), 2.5f), grey(0.1f, 0.85f));
    // Cutting the shape off at the neck leaves the bullet alone. The rectangle is 64 wide, so this
    // serves canvases up to that width.
    c.fill(both(cartridge(cx, top, bottom, half), rect(0, 0, 64, neck)), grey(0.72f));
    c.fill(rect(cx - half, neck, cx + half, bottom), [=](float x, float) {
        // Cosine shading makes the case look round: 1.0 on the centre line, about 0.84 at the
        // sides.
        return grey(0.75f + 0.25f * std::cos((x - cx) / half * 1.2f));
    });
    // The rim is one pixel wider than the case on both sides and is painted last, over the foot of
    // the case.
    c.fill(rect(cx - half - 1, bottom - 4, cx + half + 1, bottom), grey(0.6f));
}

Canvas semi_ammo() {
    Canvas c(64, 64);
    draw_cartridge(c, 32, 4, 60, 8);
    return c;
}

Canvas smg_ammo() {
    Canvas c(64, 64);
    // Centres at 16, 32 and 48. Half a width of 5.5 plus an outline of 2.5 makes 8, so
    // neighbouring outlines just meet at x = 24 and x = 40.
    for (int k = 0; k < 3; k++) draw_cartridge(c, 16 + k * 16, 14, 58, 5.5f);
    return c;
}

Canvas shotgun_ammo() {
    Canvas c(64, 64);
    Shape shell = rounded(18, 4, 46, 58, 5);
    c.fill(grown(shell, 2.5f), grey(0.1f, 0.85f));
    // The hull runs two pixels below y = 42, where the base painted next begins, so no gap opens
    // between them.
    c.fill(rounded(18, 4, 46, 44, 5), [](float x, float) {
        return grey(0.7f + 0.3f * std::cos((x - 32) / 14 * 1.2f));
    });
    c.fill(rect(16, 42, 48, 58), grey(0.55f));
    c.fill(rect(16, 42, 48, 45), grey(0.8f));
    for (int k = 0; k < 4; k++) c.fill(rect(20, 10 + k * 8, 44, 11.5f + k * 8), grey(0.5f, 0.6f));
    return c;
}

// Scope pictures: opaque black with a clear sight picture in the middle; the outermost
// pixel columns are black so the stretched side strips are black as well.
Canvas scope_rifle() {
    const int S = 512;
    Canvas c(S, S);
    Shape lens = circle(256, 256, 236);
    // Clear the lens: overwrite with transparent, keeping a soft dark rim.
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            float d = std::hypot(x + 0.5f - 256, y + 0.5f - 256);
            float a = std::clamp((d - 200) / 36, 0.0f, 1.0f);
            // Squaring keeps the rim faint for longer: at distance 218 a is 0.5 and the alpha
            // 0.25. It reaches 1 at 236, the lens radius, where the solid black starts.
            c.px[size_t(y) * S + x] = Rgba{0, 0, 0, a * a};
        }
    c.fill(minus(rect(0, 0, S, S), lens), BLACK);
    // Four thin bars run from the lens edge (256 - 236 = 20) and stop 20 pixels short of the
    // centre, leaving the aiming point open.
    Shape cross = either(either(rect(20, 255, 236, 257), rect(276, 255, 492, 257)),
                         either(rect(255, 20, 257, 236), rect(255, 276, 257, 492)));
    c.fill(cross, BLACK);
    c.fill(either(rect(20, 252, 150, 260), rect(362, 252, 492, 260)), BLACK);
    c.fill(rect(252, 362, 260, 492), BLACK);
    // Marks every 22 pixels, at 278, 300, 322 and 344 to the right and likewise to the left and
    // below; there are none above.
    for (int k = 1; k <= 4; k++) {
        c.fill(circle(256 + k * 22.0f, 256, 2.5f), BLACK);
        c.fill(circle(256 - k * 22.0f, 256, 2.5f), BLACK);
        c.fill(circle(256, 256 + k * 22.0f, 2.5f), BLACK);
    }
    c.fill(circle(256, 256, 1.5f), rgb(220, 30, 30));
    return c;
}

Canvas scope_smg() {
    const int S = 512;
    Canvas c(S, S);
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            float d = std::hypot(x + 0.5f - 256, y + 0.5f - 256);
            float a = std::clamp((d - 225) / 25, 0.0f, 1.0f);
            c.px[size_t(y) * S + x] = Rgba{0, 0, 0, a};
        }
    // The radius must stay under 255.5, the distance from the centre to the first pixel column, or
    // that column would not be fully black.
    c.fill(minus(rect(0, 0, S, S), circle(256, 256, 250)), BLACK);
    c.fill(ring(256, 256, 38, 42), rgb(240, 40, 40, 0.9f));
    c.fill(circle(256, 256, 4), rgb(255, 40, 40));
    // One tick per quarter turn. They run from 52 to 70 and their round ends add 2, so they stay
    // clear of the ring, which ends at 42.
    for (int k = 0; k < 4; k++) {
        float a = k * 1.5707963f;
        c.fill(segment(256 + 52 * std::cos(a), 256 + 52 * std::sin(a), 256 + 70 * std::cos(a),
                       256 + 70 * std::sin(a), 2),
               rgb(240, 40, 40, 0.9f));
    }
    return c;
}

Canvas scope_shotgun() {
    const int S = 512;
    Canvas c(S, S);
    // A ghost ring with a front bead: mostly open view, dark frame around it.
    c.fill(minus(rect(0, 0, S, S), circle(256, 256, 240)), BLACK);
    // Fades the frame in from clear at 200 to full at 240, where the black begins; distance 220
    // gives alpha 0.5.
    c.fill(ring(256, 256, 200, 240), [](float x, float y) {
        float d = std::hypot(x - 256, y - 256);
        return grey(0.05f, std::clamp((d - 200) / 40, 0.0f, 1.0f));
    });
    // A post narrowing from 40 pixels at the bottom edge to 12 at y = 268. The bead drawn after it
    // hides its blunt top.
    c.fill(polygon({{236, 512}, {250, 268}, {262, 268}, {276, 512}}), grey(0.08f));
    c.fill(circle(256, 264, 7), rgb(255, 200, 40));
    c.fill(circle(256, 264, 3), rgb(255, 250, 200));
    return c;
}

Canvas white() { return Canvas(8, 8, WHITE); }

Canvas target() {
    Canvas c(16, 16);
    Shape arms = either(either(rect(7, 1, 9, 6), rect(7, 10, 9, 15)),
                        either(rect(1, 7, 6, 9), rect(10, 7, 15, 9)));
    Shape dot = rect(7, 7, 9, 9);
    // The arms stop one pixel short of the centre dot, and the grown shape fills those gaps with
    // the dark outline colour.
    c.fill(grown(either(arms, dot), 1), grey(0.0f, 0.75f));
    c.fill(either(arms, dot), WHITE);
    return c;
}

Canvas indicator() {
    Canvas c(200, 200);
    // A red arc at the top edge, pointing towards the source of the damage.
    Shape arc = both(ring(100, 100, 78, 96), polygon({{100, 100}, {30, 0}, {170, 0}}));
    c.fill(arc, [](float x, float) {
        // Strongest in the middle, with alpha 0.95 at x = 100. The arc's outer ends lie near x =
        // 45 and 155, where it has dropped to about 0.48.
        float t = 1 - std::fabs(x - 100) / 70;
        return rgb(230, 30, 20, 0.35f + 0.6f * std::clamp(t, 0.0f, 1.0f));
    });
    c.fill(polygon({{100, 2}, {88, 20}, {112, 20}}), rgb(255, 60, 40));
    return c;
}

Canvas player_marker() {
    Canvas c(32, 32);
    // The point at (16, 22) lies inside the other three and notches the tail, so the arrow's
    // direction is clear at a small size.
    Shape arrow = polygon({{16, 2}, {28, 29}, {16, 22}, {4, 29}});
    c.fill(grown(arrow, 1.5f), grey(0.05f, 0.9f));
    c.fill(arrow, WHITE);
    return c;
}

Canvas medical() {
    Canvas c(64, 64);
    c.fill(circle(32, 32, 30), grey(0.1f, 0.85f));
    c.fill(circle(32, 32, 28), WHITE);
    c.fill(either(rect(26, 12, 38, 52), rect(12, 26, 52, 38)), rgb(220, 30, 30));
    return c;
}

Canvas intel() {
    Canvas c(32, 32);
    // The cut-out reaches down to y = 12, but the body painted later starts at y = 10 and closes
    // the opening from below.
    Shape handle = minus(rounded(11, 4, 21, 12, 3), rect(14, 7, 18, 12));
    Shape body = rounded(3, 10, 29, 28, 3);
    c.fill(grown(either(handle, body), 1.5f), grey(0.05f, 0.9f));
    c.fill(handle, grey(0.85f));
    c.fill(body, shade(1.0f, 0.8f, 10, 28));
    c.fill(rect(3, 17, 29, 18.5f), grey(0.5f));
    c.fill(rect(14, 15, 18, 21), grey(0.6f));
    return c;
}

Canvas command_post() {
    Canvas c(32, 32);
    Shape pole = rect(7, 3, 10, 29);
    Shape flag = polygon({{10, 4}, {28, 9}, {10, 15}});
    Shape base = rounded(3, 26, 20, 30, 1.5f);
    Shape all = either(either(pole, flag), base);
    c.fill(grown(all, 1.5f), grey(0.05f, 0.9f));
    c.fill(pole, grey(0.75f));
    c.fill(flag, WHITE);
    c.fill(base, grey(0.85f));
    return c;
}

Canvas tracer() {
    Canvas c(32, 32);
    // A streak along the texture's vertical axis: bright head at the top, fading tail.
    c.fill(rect(13, 0, 19, 32), [](float x, float y) {
        // Falls from 1 on the centre line to 0 at x = 13 and x = 19. Multiplied by the fade along
        // the streak, it leaves soft sides and a tail that vanishes.
        float across = 1 - std::fabs(x - 16) / 3;
        float along = 1 - y / 32;
        return Rgba{1, 0.95f, 0.6f, std::clamp(across, 0.0f, 1.0f) * along};
    });
    return c;
}

Canvas wait_icon() {
    Canvas c(64, 64);
    // Eight spokes of a loading wheel, fading round the circle.
    for (int k = 0; k < 8; k++) {
        // The y axis points down, so k runs clockwise from the spoke on the right. Alpha rises
        // from 0.25 at k = 0 to 1 at k = 7, which puts the brightest spoke beside the faintest.
        float a = k * 0.785398f;
        c.fill(segment(32 + 14 * std::cos(a), 32 + 14 * std::sin(a), 32 + 26 * std::cos(a),
                       32 + 26 * std::sin(a), 4),
               grey(1.0f, 0.25f + 0.75f * k / 7));
    }
    return c;
}

Canvas join_icon() {
    Canvas c(64, 64);
    c.fill(circle(32, 32, 30), rgb(30, 110, 40));
    c.fill(circle(32, 32, 27), rgb(60, 180, 70));
    c.fill(polygon({{24, 16}, {48, 32}, {24, 48}}), WHITE);
    return c;
}

Canvas reload_icon() {
    Canvas c(64, 64);
    // The wedge opens a gap in the upper right of the ring, and the arrow head below is placed
    // there.
    Shape arc = minus(ring(32, 32, 16, 24), polygon({{32, 32}, {64, 0}, {64, 30}}));
    Shape head = polygon({{44, 10}, {60, 24}, {40, 28}});
    c.fill(grown(either(arc, head), 2), grey(0.1f, 0.85f));
    c.fill(either(arc, head), WHITE);
    return c;
}

Canvas background() {
    // 512 x 512 tile of dark blue-grey crates; the 32-pixel grid divides the tile, so
    // it repeats seamlessly.
    const int S = 512, B = 32;
    // The fill colour stays visible as the joints: crates keep one pixel free on every side, so
    // joints are two pixels wide, also where two tiles meet.
    Canvas c(S, S, rgb(22, 26, 34));
    for (int by = 0; by < S / B; by++) {
        for (int bx = 0; bx < S / B; bx++) {
            uint32_t n = hash(uint32_t(bx * 977 + by * 131 + 7));
            // Brightness lies between 0.10 and about 0.168; the factors in the next line tilt it
            // towards blue.
            float v = 0.10f + (n % 32) / 32.0f * 0.07f;
            Rgba face{v * 0.9f, v, v * 1.25f, 1};
            float x0 = bx * B, y0 = by * B;
            c.fill(rect(x0 + 1, y0 + 1, x0 + B - 1, y0 + B - 1), face);
            c.fill(rect(x0 + 1, y0 + 1, x0 + B - 1, y0 + 3), Rgba{1, 1, 1, 0.06f});
            c.fill(rect(x0 + 1, y0 + B - 3, x0 + B - 1, y0 + B - 1), Rgba{0, 0, 0, 0.25f});
            // The same hash decides which crates get a cross brace: those whose value divides by
            // 5.
            if (n % 5 == 0) {
                c.fill(segment(x0 + 5, y0 + 5, x0 + B - 5, y0 + B - 5, 1.5f), Rgba{0, 0, 0, 0.2f});
                c.fill(segment(x0 + B - 5, y0 + 5, x0 + 5, y0 + B - 5, 1.5f), Rgba{0, 0, 0, 0.2f});
            }
        }
    }
    return c;
}

Canvas input_field() {
    Canvas c(64, 16);
    c.fill(rect(0, 0, 64, 16), grey(0.55f));
    // Leaves a one-pixel border of the lighter grey. At alpha 0.95 over 0.55 the inside becomes
    // about 0.14 and stays opaque.
    c.fill(rect(1, 1, 63, 15), grey(0.12f, 0.95f));
    return c;
}

Canvas box_empty() {
    Canvas c(32, 32);
    c.fill(minus(rounded(3, 3, 29, 29, 3), rounded(6, 6, 26, 26, 1.5f)), WHITE);
    return c;
}

Canvas box_check() {
    Canvas c(32, 32);
    // Both strokes end at (13, 24), where their round ends merge into a smooth corner.
    Shape tick = either(segment(6, 17, 13, 24, 2.6f), segment(13, 24, 26, 8, 2.6f));
    c.fill(tick, WHITE);
    return c;
}

Canvas collapsed() {
    Canvas c(32, 32);
    c.fill(polygon({{11, 6}, {24, 16}, {11, 26}}), WHITE);
    return c;
}

Canvas expanded() {
    Canvas c(32, 32);
    c.fill(polygon({{6, 11}, {26, 11}, {16, 24}}), WHITE);
    return c;
}

Canvas alert() {
    Canvas c(64, 64);
    Shape tri = polygon({{32, 4}, {61, 58}, {3, 58}});
    c.fill(grown(tri, 2), grey(0.1f, 0.9f));
    c.fill(tri, rgb(255, 200, 30));
    // The bar ends at y = 44 and the dot begins at 46.8, so the two stay apart as an exclamation
    // mark.
    c.fill(either(rounded(29, 20, 35, 44, 2), circle(32, 50, 3.2f)), grey(0.1f));
    return c;
}

// Flag atlas: 256 x 256, cells of 18 x 12 pixels (0.0703125 x 0.046875), 14 a row in
// the order of the country-code table. Real flags are not drawn (no outside data): each
// code gets its own distinct stripe design, and the cell at (240, 0) is the neutral
// flag for servers without a known country.
Canvas flags() {
    Canvas c(256, 256);
    // The indices below are taken modulo 8, so the number of entries has to match.
    static const Rgba palette[] = {rgb(206, 17, 38), rgb(255, 255, 255), rgb(0, 56, 147), rgb(0, 122, 61),
                                   rgb(252, 209, 22), rgb(0, 0, 0),       rgb(0, 150, 214), rgb(239, 125, 0)};
    const int count = 251;
    for (int n = 0; n < count; n++) {
        // Integer division picks the row: n = 15 is the second cell of the second row, at (18,
        // 12). The last one, n = 250, starts at (216, 204), inside the atlas.
        float x0 = (n % 14) * 18.0f, y0 = (n / 14) * 12.0f;
        uint32_t h = hash(uint32_t(n) * 2654435761u + 17);
        // Separate groups of three bits choose the colours, and two further bits choose the
        // design.
        Rgba a = palette[h % 8], b = palette[(h >> 3) % 8], d = palette[(h >> 6) % 8];
        // When the second colour repeats the first, the next palette entry is used, with 7
        // wrapping to 0, so a disc or cross always stands out from its field. The third colour is
        // not compared and may repeat either.
        if (b.r == a.r && b.g == a.g && b.b == a.b) b = palette[(h % 8 + 1) % 8];
        switch ((h >> 9) % 4) {
        case 0:  // three vertical bands
            c.fill(rect(x0, y0, x0 + 6, y0 + 12), a);
            c.fill(rect(x0 + 6, y0, x0 + 12, y0 + 12), b);
            c.fill(rect(x0 + 12, y0, x0 + 18, y0 + 12), d);
            break;
        case 1:  // three horizontal bands
            c.fill(rect(x0, y0, x0 + 18, y0 + 4), a);
            c.fill(rect(x0, y0 + 4, x0 + 18, y0 + 8), b);
            c.fill(rect(x0, y0 + 8, x0 + 18, y0 + 12), d);
            break;
        case 2:  // field with a disc
            c.fill(rect(x0, y0, x0 + 18, y0 + 12), a);
            c.fill(circle(x0 + 9, y0 + 6, 3.2f), b);
            break;
        default:  // field with a cross
            c.fill(rect(x0, y0, x0 + 18, y0 + 12), a);
            // The upright is left of the middle. The horizontal bar runs from 4.5 to 7.5, so its
            // first and last pixel rows get half coverage.
            c.fill(either(rect(x0 + 5, y0, x0 + 8, y0 + 12), rect(x0, y0 + 4.5f, x0 + 18, y0 + 7.5f)), b);
            break;
        }
    }
    c.fill(rect(240, 0, 256, 12), grey(0.55f));
    c.fill(rect(241, 1, 255, 11), grey(0.75f));
    c.fill(circle(248, 6, 2.5f), grey(0.45f));
    return c;
}

// Holds a function and not a finished canvas, so a picture that is up to date costs no drawing.
struct Picture {
    const char* path;
    Canvas (*draw)();
};

// A new picture needs an entry here to be written. Its directory must be one that main creates:
// png or png/ui.
const Picture PICTURES[] = {
    {"png/splash.png", splash},
    {"png/health.png", health},
    {"png/block.png", block_icon},
    {"png/grenade.png", grenade_icon},
    {"png/semiammo.png", semi_ammo},
    {"png/smgammo.png", smg_ammo},
    {"png/shotgunammo.png", shotgun_ammo},
    {"png/semi.png", scope_rifle},
    {"png/smg.png", scope_smg},
    {"png/shotgun.png", scope_shotgun},
    {"png/white.png", white},
    {"png/target.png", target},
    {"png/indicator.png", indicator},
    {"png/player.png", player_marker},
    {"png/medical.png", medical},
    {"png/intel.png", intel},
    {"png/command.png", command_post},
    {"png/tracer.png", tracer},
    {"png/ui/wait.png", wait_icon},
    {"png/ui/join.png", join_icon},
    {"png/ui/reload.png", reload_icon},
    {"png/ui/bg.png", background},
    {"png/ui/input.png", input_field},
    {"png/ui/box_empty.png", box_empty},
    {"png/ui/box_check.png", box_check},
    {"png/ui/collapsed.png", collapsed},
    {"png/ui/expanded.png", expanded},
    {"png/ui/flags.png", flags},
    {"png/ui/alert.png", alert},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s RUN_DIR\n", argv[0]);
        return 2;
    }
    std::string run = argv[1];
    // Parents come before children, and the first failure ends the program with status 1.
    if (!file_make_dir(run.c_str()) || !file_make_dir((run + "/png").c_str()) ||
        !file_make_dir((run + "/png/ui").c_str()))
        return 1;
    // Pictures newer than this program are already what it would draw.
    std::error_code error;
    // The running program's own file, by its Linux path. If its time can't be read, error stays
    // set and every picture is drawn again.
    const auto built = std::filesystem::last_write_time("/proc/self/exe", error);
    for (const Picture& p : PICTURES) {
        std::string path = run + "/" + p.path;
        std::error_code missing;
        auto written = std::filesystem::last_write_time(path, missing);
        // An equal time counts as old, so a picture written in the same clock step as the build is
        // redrawn.
        if (!error && !missing && written > built) continue;
        // Stops at the first failure. Pictures written before it remain, and the next run skips
        // them if they are newer than the program.
        if (!p.draw().save(path)) return 1;
    }
    return 0;
}
