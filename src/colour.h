// The colour layouts of the program, one name per byte order, and the conversions between
// them. Every packing and unpacking of a colour goes through these; nothing shifts bytes
// by hand. All functions are pure.
//   colour_rgb   R, G, B bytes in memory (team and block colours; B, G, R on the wire).
//   text colour  0xBBGGRR: red in bits 0-7 (chat, messages, palette entries).
//   map colour   0xRRGGBB: blue in bits 0-7 (the map store); bits 24-31 are not colour.
//   rgba         bytes R, G, B, A in memory read as one little-endian word (tesselator).
#pragma once
#include <cstdint>

struct colour_rgb {
    uint8_t r, g, b;
};

constexpr colour_rgb colour_rgb_of(const uint8_t rgb[3]) { return {rgb[0], rgb[1], rgb[2]}; }
constexpr void colour_rgb_store(colour_rgb c, uint8_t out[3]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
}

constexpr uint32_t colour_text(colour_rgb c) { return c.r | (uint32_t)c.g << 8 | (uint32_t)c.b << 16; }
constexpr colour_rgb colour_from_text(uint32_t bbggrr) {
    return {(uint8_t)bbggrr, (uint8_t)(bbggrr >> 8), (uint8_t)(bbggrr >> 16)};
}

constexpr uint32_t colour_map(colour_rgb c) { return (uint32_t)c.r << 16 | (uint32_t)c.g << 8 | c.b; }
constexpr colour_rgb colour_from_map(uint32_t rrggbb) {
    return {(uint8_t)(rrggbb >> 16), (uint8_t)(rrggbb >> 8), (uint8_t)rrggbb};
}
// The same colour in the other 24-bit order (text to map and back); the top byte goes.
constexpr uint32_t colour_swap_red_blue(uint32_t c) { return colour_text(colour_from_map(c)); }

constexpr uint32_t colour_rgba(colour_rgb c, uint8_t alpha) { return colour_text(c) | (uint32_t)alpha << 24; }

// The text colours the game's messages use.
constexpr int COLOUR_TEXT_RED = 0x0000FF;
constexpr int COLOUR_TEXT_YELLOW = 0x00FFFF;
constexpr int COLOUR_TEXT_WHITE = 0xFFFFFF;
