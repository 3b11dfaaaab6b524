// Textures and images: PNG assets decoded with LodePNG, the generated textures
// (palette, map overview, fog gradient, blank), the fit to what the driver accepts,
// and the 2D primitives (window coordinates, origin bottom left, (x, y) = top-left corner).
// GL calls are main-thread only; texture_decode_png runs anywhere.
#pragma once
#include <cstddef>
#include <cstdint>

struct Texture {
    int width;
    int height;
    unsigned int id;        // 0 while nothing is uploaded (drawing then binds 0)
    unsigned char* pixels;  // width x height RGBA bytes, rows top first; owned; may be null
};

// Pictures loaded by texture_init (png/...); a picture that failed to decode stays all zero.
extern Texture texture_splash, texture_health, texture_block, texture_grenade;
extern Texture texture_ammo_semi, texture_ammo_smg, texture_ammo_shotgun;
extern Texture texture_zoom_semi, texture_zoom_smg, texture_zoom_shotgun;
extern Texture texture_white, texture_target, texture_indicator, texture_player;
extern Texture texture_medical, texture_intel, texture_command, texture_tracer;
// png/ui/...
extern Texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg;
extern Texture texture_ui_input, texture_ui_box_empty, texture_ui_box_check;
extern Texture texture_ui_collapsed, texture_ui_expanded, texture_ui_flags, texture_ui_alert;
// Generated.
extern Texture texture_palette;       // 64 x 64 colour picker, 6 x 6 swatches in 8 x 8 cells
extern Texture texture_map_overview;  // 512 x 512, one texel per map column
extern Texture fog_texture;           // 512 x 512 radial gradient, linear filtered
extern Texture texture_blank;         // 1 x 1, all bytes 0

// Loads and creates every texture above, in order. Needs the GL context. A missing
// picture file ends the program (asset rule); an undecodable one only logs a warning.
void texture_init();

// Largest accepted side and pixel count of a decoded picture.
constexpr unsigned TEXTURE_MAX_SIDE = 16384;
constexpr size_t TEXTURE_MAX_PIXELS = size_t(4096) * 4096;

// Decodes PNG bytes to RGBA (*pixels: malloc'd, caller frees). Rejects undecodable data,
// a zero size and sizes over the limits with "Could not load texture (%u): %s" at WARN.
// check_sums false skips the chunk CRCs and the zlib Adler-32 (fuzzing only: mutated
// bytes then reach the decoding and fitting behind them).
bool texture_decode_png(const void* data, size_t size, unsigned char** pixels, int* width,
                        int* height, bool check_sums = true);
// Reads the file, decodes, fits and uploads it. false (record all zero) when it cannot be decoded.
bool texture_load(Texture* t, const char* path);
// The same for PNG bytes already in memory (news pictures).
bool texture_load_memory(Texture* t, const void* data, size_t size);
// Uploads width x height RGBA pixels; the texture keeps its own copy (pixels may be null:
// undefined content). A generated texture is never shrunk below its own size.
void texture_create(Texture* t, int width, int height, const unsigned char* pixels);
// Fits the pixels to the driver: its maximum size (at least min_limit), powers of two
// unless it supports non-power-of-two textures. Bilinear resampling. Does not upload.
void texture_resize_pow2(Texture* t, int min_limit);
// The same with the driver's limits given (tests, and texture_resize_pow2 itself).
void texture_resize(Texture* t, int min_limit, int driver_max_size, bool non_power_of_two);
void texture_filter_linear(unsigned int id);
// Releases the texture name and pixels of a texture that is replaced (news pictures); the
// record is all zero afterwards.
void texture_delete(Texture* t);
// Writes a 16 x 16 RGBA tile of top colours at texel (tile_x * 16, tile_z * 16).
void texture_map_overview_tile(int tile_x, int tile_z, const void* rgba);

// Textured, blended quad; texture coordinates u..u+du across, v..v+dv downwards.
void texture_draw_region(const Texture* t, float x, float y, float w, float h, float u,
                         float v, float du, float dv);
// Quad with texture coordinates (0,0) top left to (1,1) bottom right; changes no state.
void texture_draw_quad(float x, float y, float w, float h);
// w x h quad centred on (x, y), rotated counter-clockwise by angle; changes no state.
void texture_draw_rotated(float x, float y, float w, float h, float angle);

// One corner of a textured, coloured triangle: position in pixels from the window's top
// left (y down, as GUI kits lay out), texture coordinates, colour as RGBA bytes in memory.
struct TexturedVertex {
    float x, y;
    float u, v;
    uint32_t rgba;
};
// Blended triangles of `texture_id` (0: untextured) through 16-bit indices, flipped onto
// the window's y-up coordinates with window_height. Leaves texturing off, blending on.
void texture_draw_triangles(unsigned int texture_id, const TexturedVertex* vertices,
                            const uint16_t* indices, int index_count, int window_height);
// Scissor box in window coordinates (origin bottom left); clip_off ends clipping.
void texture_clip(int x, int y, int w, int h);
void texture_clip_off();

