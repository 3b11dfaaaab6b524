// Start-up loading of every sound clip (read, check, decode, hand to the device) against
// only reading the same files' bytes.
#include <AL/al.h>

#include <cstdlib>
#include <string>

#include "file.h"
#include "quiet_main.h"
#include "sound.h"
#include "sound/wav.h"

namespace {

// A real device that plays nothing: OpenAL Soft reads this at its first call.
struct NullDevice {
    // Runs during static initialisation, before main and so before any OpenAL call; the final 1
    // overwrites a value already in the environment.
    NullDevice() { setenv("ALSOFT_DRIVERS", "null", 1); }
} null_device;

std::string clip_path(int i) {
    const char* run = getenv("CW_RUN_DIR");
    return std::string(run ? run : "run") + "/" + sound_clip_table[i].file;
}

void BM_ReadClipBytes(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < SOUND_CLIP_COUNT; i++) {
            size_t size = 0;
            char* data = file_try_load(clip_path(i).c_str(), &size, 16u << 20);
            if (!data) state.SkipWithError("clip missing: run the asset generator");
            bytes += size;
            // The caller owns the loaded bytes; free also accepts the null of a missing clip.
            free(data);
        }
    }
    // The sum covers all iterations, which is what the library expects when it divides by elapsed
    // time.
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_ReadClipBytes)->Unit(benchmark::kMillisecond);

// Includes the file read, so the cost of decoding alone is this time less that of
// BM_ReadClipBytes.
void BM_DecodeClips(benchmark::State& state) {
    for (auto _ : state) {
        for (int i = 0; i < SOUND_CLIP_COUNT; i++) {
            size_t size = 0;
            char* data = file_try_load(clip_path(i).c_str(), &size, 16u << 20);
            SoundPcm pcm;
            // The null test comes first, so the decoder is not called for a clip that failed to
            // load.
            if (!data || !sound_wav_decode((const uint8_t*)data, size, "clip", &pcm)) state.SkipWithError("clip refused");
            free(data);
        }
    }
}
BENCHMARK(BM_DecodeClips)->Unit(benchmark::kMillisecond);

void BM_LoadClipsIntoTheDevice(benchmark::State& state) {
    // Opening the device stays outside the timed loop.
    sound_init(10, getenv("CW_RUN_DIR") ? getenv("CW_RUN_DIR") : "run");
    // After SkipWithError the loop below runs no iterations, and control still reaches
    // sound_shutdown.
    if (!sound_enabled) state.SkipWithError("no device");
    for (auto _ : state) {
        Sound loaded[SOUND_CLIP_COUNT];
        for (int i = 0; i < SOUND_CLIP_COUNT; i++)
            sound_load(&loaded[i], clip_path(i).c_str(), sound_clip_table[i].max_distance);
        // Deleting is part of the timed work; without it each iteration would leave another set of
        // buffers in the device. Buffer 0 marks a failed load, and OpenAL ignores it on deletion.
        for (Sound& s : loaded) {
            if (!s.buffer) state.SkipWithError("clip refused");
            alDeleteBuffers(1, &s.buffer);
        }
    }
    sound_shutdown();
}
BENCHMARK(BM_LoadClipsIntoTheDevice)->Unit(benchmark::kMillisecond);

}  // namespace

CW_BENCHMARK_MAIN_QUIET()
