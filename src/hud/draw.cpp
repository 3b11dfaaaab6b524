/*
 * Collects coloured, textured quads in one global batch and sends them to OpenGL's fixed pipeline
 * as triangles. Each drawing function first names its texture through use_texture, which sends
 * what is waiting if the texture changes, and then adds its corners; text takes the same path with
 * one quad per glyph. Quads are thus painted in call order, and neighbours with the same texture
 * share a draw call. The current colour is copied into each vertex, so changing it costs no flush.
 * What is still waiting after the last call appears only when draw_flush runs.
 */
#include "hud/draw.h"

#include <GL/glew.h>

#include <cmath>
#include <vector>

#include "colour.h"
#include "font.h"
#include "texture.h"

int draw_calls = 0;

namespace {

// Position, texture coordinates and colour lie side by side; draw_flush hands sizeof(Vertex) to
// OpenGL as the step from one vertex to the next.
struct Vertex {
    float x, y, s, t;
    unsigned char rgba[4];
};

// The waiting vertices all belong to texture, so it may change only through use_texture.
struct Batch {
    std::vector<Vertex> vertices;
    unsigned int texture = 0;  // what the collected vertices sample
    unsigned int white = 0;    // 1 x 1 white, for plain rectangles
    unsigned char colour[4] = {255, 255, 255, 255};
};
Batch batch;

// Clamps first, then rounds to the nearest: 0.5 gives 128. Rounding also brings a byte divided by
// 255 back to the same byte, where cutting could lose one.
unsigned char to_byte(float v) { return (unsigned char)std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255); }

// Made on first use, when a GL context is current. White multiplied by the vertex colour is that
// colour, so plain rectangles need no drawing path of their own.
unsigned int white_texture() {
    if (batch.white == 0) {
        const unsigned char pixel[4] = {255, 255, 255, 255};
        glGenTextures(1, &batch.white);
        glBindTexture(GL_TEXTURE_2D, batch.white);
        // The default filter expects mipmaps; with a single level the texture would be incomplete
        // and not sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return batch.white;
}

void use_texture(unsigned int id) {
    // draw_flush binds batch.texture, so it must run before the new id is stored or the waiting
    // quads would sample the wrong picture.
    if (id != batch.texture && !batch.vertices.empty()) draw_flush();
    batch.texture = id;
}

// Corners in the order top left, bottom left, bottom right, top right.
void add_quad(const float x[4], const float y[4], const float s[4], const float t[4]) {
    // Two triangles along the diagonal from corner 0 to corner 2, written out as six vertices
    // because the draw uses no index list.
    static const int ORDER[6] = {0, 1, 2, 0, 2, 3};
    for (int i : ORDER) {
        Vertex v{x[i], y[i], s[i], t[i], {}};
        for (int c = 0; c < 4; c++) v.rgba[c] = batch.colour[c];
        batch.vertices.push_back(v);
    }
}

void add_rect(float x, float top, float w, float h, float u, float v, float du, float dv) {
    // y grows upwards and the picture's v downwards: with top 100 and h 20 the lower edge lies at
    // 80 and samples v + dv.
    const float xs[4] = {x, x, x + w, x + w}, ys[4] = {top, top - h, top - h, top};
    const float ss[4] = {u, u, u + du, u + du}, ts[4] = {v, v + dv, v + dv, v};
    add_quad(xs, ys, ss, ts);
}

// Called by font_layout for a glyph; the texture must have been chosen before.
void add_glyph(const FontQuad& q, void*) {
    const float xs[4] = {q.x0, q.x0, q.x1, q.x1}, ys[4] = {q.y0, q.y1, q.y1, q.y0};
    const float ss[4] = {q.s0, q.s0, q.s1, q.s1}, ts[4] = {q.t0, q.t1, q.t1, q.t0};
    add_quad(xs, ys, ss, ts);
}

}  // namespace

void draw_colour(float r, float g, float b, float a) {
    batch.colour[0] = to_byte(r);
    batch.colour[1] = to_byte(g);
    batch.colour[2] = to_byte(b);
    batch.colour[3] = to_byte(a);
}

// Alpha goes back to 1, so a transparency set earlier does not carry over.
void draw_colour_bytes(int r, int g, int b) { draw_colour(r / 255.0f, g / 255.0f, b / 255.0f); }

void draw_colour_text(int bbggrr) {
    const colour_rgb c = colour_from_text((uint32_t)bbggrr);
    draw_colour_bytes(c.r, c.g, c.b);
}

void draw_rect(float x, float top, float w, float h) {
    use_texture(white_texture());
    add_rect(x, top, w, h, 0, 0, 1, 1);
}

void draw_picture(const Texture& t, float x, float top, float w, float h, float u, float v, float du, float dv) {
    if (t.id == 0) return;
    use_texture(t.id);
    add_rect(x, top, w, h, u, v, du, dv);
}

void draw_picture_rotated(const Texture& t, float x, float y, float w, float h, float angle) {
    if (t.id == 0) return;
    use_texture(t.id);
    const float c = std::cos(angle), s = std::sin(angle);
    const float cx[4] = {-w / 2, -w / 2, w / 2, w / 2}, cy[4] = {h / 2, -h / 2, -h / 2, h / 2};
    float xs[4], ys[4];
    for (int i = 0; i < 4; i++) {
        // Turns the corner's offset about the centre. For a 2 x 2 quad and a quarter turn, the top
        // left (-1, 1) lands on (-1, -1), the bottom left.
        xs[i] = x + cx[i] * c - cy[i] * s;
        ys[i] = y + cx[i] * s + cy[i] * c;
    }
    const float ss[4] = {0, 0, 1, 1}, ts[4] = {0, 1, 1, 0};
    add_quad(xs, ys, ss, ts);
}

void draw_text(const char* text, float x, float top, float size) {
    // The atlas is known only once the text is laid out; switching textures flushes first.
    const FontAtlas* atlas = font_find(size);
    if (!atlas || !text) return;
    use_texture(atlas->texture);
    font_layout(text, x, top, size, add_glyph, nullptr);
}

void draw_text_centred(const char* text, float centre, float top, float size) {
    draw_text(text, centre - font_length(text, size) / 2, top, size);
}

void draw_text_right(const char* text, float right, float top, float size) {
    draw_text(text, right - font_length(text, size), top, size);
}

// Needs no shader program and no array buffer bound: the pointers below are addresses in the
// vector, read during glDrawArrays, so the vector is cleared only afterwards.
void draw_flush() {
    if (batch.vertices.empty()) return;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, batch.texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    const Vertex* v = batch.vertices.data();
    glVertexPointer(2, GL_FLOAT, sizeof(Vertex), &v->x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(Vertex), &v->s);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(Vertex), v->rgba);
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)batch.vertices.size());
    draw_calls++;
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);  // the colour array leaves the current colour undefined
    batch.vertices.clear();
}
