// The WAV reader for sound clips: RIFF "WAVE" files and the 64-bit GUID container, with
// integer PCM, IEEE float, A-law, mu-law, Microsoft ADPCM or IMA ADPCM samples (also inside
// the extensible format), one or two channels, decoded into mono signed 16-bit samples.
// The bytes are untrusted: every chunk must fit in what remains of the file, the data
// length is cut to the file, and anything else is refused with one ERROR line. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct SoundPcm {
    std::vector<int16_t> samples;  // mono; a stereo frame becomes (left + right) / 2
    int rate = 0;                  // samples per second
    int channels = 0;              // of the file (1 or 2)
};

// Decodes `size` bytes; `name` goes into the error line. False (logged) when the file is
// refused; *out is then empty.
bool sound_wav_decode(const uint8_t* bytes, size_t size, const char* name, SoundPcm* out);
