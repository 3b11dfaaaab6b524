// WAV bytes from a clip file: the container walk and every sample decoder behind it.
#include <cstdint>
#include <cstdlib>

#include "log.h"
#include "sound/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_FATAL), true);
    (void)quiet;
    SoundPcm pcm;
    bool ok = sound_wav_decode(data, size, "fuzz.wav", &pcm);
    if (ok != !pcm.samples.empty() || (ok && (pcm.rate <= 0 || pcm.channels < 1 || pcm.channels > 2))) abort();
    return 0;
}
