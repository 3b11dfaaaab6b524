// Face file bytes through the face check, and every face it accepts through what the
// client then does with it: bake the character range into small and large atlases.
#include <cstdint>
#include <vector>

#include "font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!font_face_check(data, size)) return 0;
    stbtt_bakedchar glyphs[FONT_GLYPHS];
    for (float pixels : {14.0f, 300.0f}) {
        std::vector<unsigned char> atlas(128 * 64);
        font_bake(data, pixels, atlas.data(), 128, 64, glyphs);
    }
    return 0;
}
