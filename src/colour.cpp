// The layouts checked where they are defined: each conversion against the byte order its
// name promises, so a slip fails the build instead of tinting the world.
#include "colour.h"

namespace {
constexpr colour_rgb ORANGE = {0xF0, 0x80, 0x10};
static_assert(colour_text(ORANGE) == 0x1080F0);
static_assert(colour_map(ORANGE) == 0xF08010);
static_assert(colour_rgba(ORANGE, 0xCC) == 0xCC1080F0);
static_assert(colour_from_text(0x1080F0).r == 0xF0 && colour_from_text(0x1080F0).b == 0x10);
static_assert(colour_from_map(0x7FF08010).r == 0xF0 && colour_from_map(0x7FF08010).b == 0x10);
static_assert(colour_swap_red_blue(0x7FF08010) == 0x1080F0);  // the file's fourth byte goes
}  // namespace
