// The screens' 2D drawing in batches: quads (plain or from a picture) and texts collect into
// one vertex array with a colour per vertex, and go out as one draw per run of quads that
// sample the same texture, in the order they were given. Window coordinates, origin bottom
// left, (x, top) is a quad's top-left corner. Main thread, GL context current; everything
// is drawn by draw_flush at the latest.
#pragma once

struct Texture;

// The colour of what is given next (RGB(A) in 0..1, or RGB bytes, or a 0xBBGGRR text colour).
void draw_colour(float r, float g, float b, float a = 1);
void draw_colour_bytes(int r, int g, int b);
void draw_colour_text(int bbggrr);
// A plain rectangle in the current colour.
void draw_rect(float x, float top, float w, float h);
// A picture's region u..u+du across, v..v+dv down (the whole picture by default), tinted by
// the current colour. A picture that failed to load draws nothing.
void draw_picture(const Texture& t, float x, float top, float w, float h, float u = 0, float v = 0,
                  float du = 1, float dv = 1);
// The picture on a w x h quad centred on (x, y), turned counter-clockwise by angle radians.
void draw_picture_rotated(const Texture& t, float x, float y, float w, float h, float angle);
// Text in the current face (font_select) with its top-left corner at (x, top).
void draw_text(const char* text, float x, float top, float size);
void draw_text_centred(const char* text, float centre, float top, float size);
void draw_text_right(const char* text, float right, float top, float size);
// Sends what was collected; blending is left off, no texture bound.
void draw_flush();
// Draw calls issued since the counter was last cleared (benchmarks and tests).
extern int draw_calls;
