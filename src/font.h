// Fonts: two TrueType faces baked on demand into one alpha atlas per (face, pixel
// size), cached until the window is resized; text measuring and drawing in the current
// GL colour. Main thread only; font_init once after the GL context exists.
#pragma once
#include <stb/stb_truetype.h>

#include <cstddef>

constexpr int FONT_GLYPHS = 224;  // character codes 31..254; other bytes are skipped

struct FontAtlas {
    stbtt_bakedchar* glyphs;  // FONT_GLYPHS entries
    unsigned int texture;
    int width;
    int height;
};

// Whether a face file's tables, glyph locations and metrics lie inside its bytes; font_init
// hands only such faces to the rasteriser, which does not check them itself.
bool font_face_check(const unsigned char* data, size_t size);
// Rasterises codes 31..254 of a checked face into a width x height coverage atlas (glyphs:
// FONT_GLYPHS entries). Returns the first unused row, or minus the number of glyphs that
// fitted when one did not; glyphs that did not fit have empty boxes.
int font_bake(const unsigned char* data, float pixel_height, unsigned char* pixels, int width,
              int height, stbtt_bakedchar* glyphs);
// Reads fonts/Fixedsys.ttf (face 0) and fonts/Terminal.ttf (face 1); missing ends the program.
void font_init();
void font_select(int face);
int font_current();
// Atlas of the current face at size (x 1.5 for face 1), baked on first use; null for an
// unknown face or a face file the rasteriser rejected.
FontAtlas* font_find(float size);
// Width of the widest line plus size / 8; 0 without an atlas.
float font_length(const char* text, float size);
// Draws text with its top-left corner at (x, y), y up; '\n' starts a new line.
void font_render(const char* text, float x, float y, float size);
// One glyph of a laid-out text: window rectangle (y up, top y0 above bottom y1) and atlas
// coordinates (s, t in 0..1, t downwards).
struct FontQuad {
    float x0, y0, x1, y1, s0, t0, s1, t1;
};
// Lays text out exactly as font_render draws it and hands each drawable glyph to emit, so a
// caller can draw many texts in one batch. Returns the atlas whose texture the quads sample
// (null, and nothing emitted, without one).
const FontAtlas* font_layout(const char* text, float x, float y, float size,
                             void (*emit)(const FontQuad& quad, void* context), void* context);
// Text measuring for the GUI kit: font is unused; length <= 0 means up to the zero.
int text_width(void* font, const char* text, int length);
int text_height(void* font);  // window height / 600 x 16, rounded
// The bytes of a face that passed the checks (kept for the whole run), for a GUI kit that
// rasterises its own atlas; null for an unknown or refused face.
const unsigned char* font_face_bytes(int face, size_t* size);
// Window layer, on every size change: drops every atlas and records the new height.
void font_reset();
void font_set_window_height(int height);
