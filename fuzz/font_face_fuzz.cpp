// Face file bytes through the table check, and faces it accepts through the
// rasteriser's set-up. (The rasteriser's glyph and character-map readers trust the
// face's inner offsets; the faces come from the installed font package.)
#include <cstdint>

#include "font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!font_face_check(data, size)) return 0;
    stbtt_fontinfo info;
    stbtt_InitFont(&info, data, 0);
    return 0;
}
