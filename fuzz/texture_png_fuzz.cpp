// PNG bytes from a file or a news item: decode, then fit the pixels as for a driver
// without non-power-of-two support and a small maximum size. Checksums are not checked,
// or nearly every mutation would stop at them before the size limits and the fitting.
#include <cstdint>
#include <cstdlib>

#include "log.h"
#include "texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_FATAL), true);
    (void)quiet;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    if (!texture_decode_png(data, size, &pixels, &w, &h, false)) return 0;
    if (!pixels || w <= 0 || h <= 0) abort();
    Texture t{w, h, 0, pixels};
    texture_resize(&t, 0, 64, false);
    free(t.pixels);
    return 0;
}
