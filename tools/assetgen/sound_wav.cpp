// Writes every sound clip the client loads into <run directory>/wav/, synthesised from a
// table of voices: a tone that sweeps, low-passed noise, and an envelope struck once or a
// few times. Mono 16-bit PCM at 22050 Hz; the same bytes on every run.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "sound.h"

namespace {

constexpr int RATE = 22050;
constexpr double PI = 3.14159265358979323846;

// The amplitudes only set the balance of tone and noise, because synthesise scales the finished
// clip to peak. noise_cut must be above 0 even without noise, as its root is a divisor.
struct Voice {
    SoundClip clip;
    float seconds;
    float tone_hz, tone_end_hz;  // exponential sweep over the clip; 0 = no tone
    int harmonics;               // partials k = 1..n at 1/k (1 = a plain sine)
    float tone_amp;
    float noise_amp;
    float noise_cut;  // one-pole low-pass coefficient: 1 = white, small = a rumble
    // decay is the time to fall to about 37 %, not to silence, so a value far longer than the
    // clip, such as the horn's 20, holds the note nearly level.
    float attack, decay;  // seconds: linear rise, then exponential fall
    int strikes;          // the envelope repeats this many times...
    float spacing;        // ...this many seconds apart
    float peak;           // of the finished clip, full scale = 1
};

// clip, seconds, tone from, to, harmonics, amp, noise, cut, attack, decay, strikes, spacing, peak
const Voice VOICES[] = {
    {SOUND_FOOTSTEP1, 0.15f, 90, 60, 1, 0.6f, 0.3f, 0.04f, 0.003f, 0.03f, 1, 0, 0.35f},
    {SOUND_FOOTSTEP2, 0.15f, 98, 62, 1, 0.6f, 0.3f, 0.04f, 0.003f, 0.03f, 1, 0, 0.35f},
    {SOUND_FOOTSTEP3, 0.15f, 84, 58, 1, 0.6f, 0.3f, 0.04f, 0.003f, 0.03f, 1, 0, 0.35f},
    {SOUND_FOOTSTEP4, 0.15f, 104, 64, 1, 0.6f, 0.3f, 0.04f, 0.003f, 0.03f, 1, 0, 0.35f},
    {SOUND_WADE1, 0.3f, 0, 0, 1, 0, 1, 0.35f, 0.02f, 0.08f, 1, 0, 0.3f},
    {SOUND_WADE2, 0.3f, 0, 0, 1, 0, 1, 0.40f, 0.02f, 0.08f, 1, 0, 0.3f},
    {SOUND_WADE3, 0.3f, 0, 0, 1, 0, 1, 0.45f, 0.02f, 0.08f, 1, 0, 0.3f},
    {SOUND_WADE4, 0.3f, 0, 0, 1, 0, 1, 0.50f, 0.02f, 0.08f, 1, 0, 0.3f},
    {SOUND_JUMP, 0.15f, 120, 90, 1, 0.5f, 0.5f, 0.1f, 0.005f, 0.04f, 1, 0, 0.35f},
    {SOUND_LAND, 0.2f, 80, 50, 1, 0.7f, 0.5f, 0.06f, 0.002f, 0.05f, 1, 0, 0.5f},
    {SOUND_WATERJUMP, 0.3f, 0, 0, 1, 0, 1, 0.4f, 0.01f, 0.08f, 1, 0, 0.35f},
    {SOUND_WATERLAND, 0.4f, 0, 0, 1, 0, 1, 0.3f, 0.005f, 0.12f, 1, 0, 0.45f},
    {SOUND_EXPLODE, 2.0f, 50, 30, 1, 0.4f, 1, 0.03f, 0.005f, 0.6f, 1, 0, 0.95f},
    {SOUND_WATEREXPLODE, 2.0f, 40, 25, 1, 0.3f, 1, 0.12f, 0.01f, 0.5f, 1, 0, 0.9f},
    {SOUND_GRENADEBOUNCE, 0.2f, 1800, 1700, 2, 1, 0.2f, 0.5f, 0.001f, 0.04f, 1, 0, 0.5f},
    {SOUND_PIN, 0.15f, 3200, 3200, 1, 1, 0.3f, 1, 0.001f, 0.03f, 1, 0, 0.4f},
    {SOUND_FALLHURT, 0.45f, 160, 90, 3, 1, 0.3f, 0.1f, 0.005f, 0.15f, 1, 0, 0.6f},
    {SOUND_PICKUP, 0.5f, 880, 1320, 1, 1, 0, 1, 0.01f, 0.25f, 2, 0.15f, 0.5f},
    {SOUND_HORN, 1.5f, 233, 233, 5, 1, 0, 1, 0.05f, 20, 1, 0, 0.7f},
    {SOUND_SEMISHOOT, 0.4f, 0, 0, 1, 0, 1, 0.6f, 0.001f, 0.05f, 1, 0, 0.98f},
    {SOUND_SMGSHOOT, 0.25f, 0, 0, 1, 0, 1, 0.7f, 0.001f, 0.03f, 1, 0, 0.95f},
    {SOUND_SHOTGUNSHOOT, 0.6f, 70, 40, 1, 0.3f, 1, 0.35f, 0.001f, 0.09f, 1, 0, 1.0f},
    {SOUND_SEMIRELOAD, 0.6f, 2500, 2500, 1, 0.4f, 1, 0.8f, 0.001f, 0.01f, 3, 0.2f, 0.45f},
    {SOUND_SMGRELOAD, 0.7f, 2200, 2200, 1, 0.4f, 1, 0.8f, 0.001f, 0.01f, 2, 0.35f, 0.45f},
    {SOUND_SHOTGUNRELOAD, 0.35f, 1500, 1500, 1, 0.4f, 1, 0.6f, 0.001f, 0.015f, 2, 0.12f, 0.45f},
    {SOUND_COCK, 0.3f, 2000, 2000, 1, 0.4f, 1, 0.8f, 0.001f, 0.012f, 2, 0.1f, 0.5f},
    {SOUND_HITGROUND, 0.2f, 150, 80, 1, 0.5f, 1, 0.3f, 0.001f, 0.04f, 1, 0, 0.6f},
    {SOUND_HITPLAYER, 0.2f, 70, 50, 1, 1, 0.5f, 0.08f, 0.001f, 0.05f, 1, 0, 0.6f},
    {SOUND_BUILD, 0.15f, 400, 300, 1, 1, 0.4f, 0.3f, 0.001f, 0.03f, 1, 0, 0.5f},
    {SOUND_WOOSH, 0.35f, 0, 0, 1, 0, 1, 0.15f, 0.15f, 0.08f, 1, 0, 0.35f},
    {SOUND_WHACK, 0.15f, 200, 100, 1, 0.7f, 1, 0.4f, 0.001f, 0.025f, 1, 0, 0.7f},
    {SOUND_DEATH, 1.0f, 400, 90, 3, 1, 0.1f, 0.1f, 0.02f, 0.5f, 1, 0, 0.6f},
    {SOUND_BEEP1, 0.15f, 880, 880, 1, 1, 0, 1, 0.005f, 10, 1, 0, 0.5f},
    {SOUND_BEEP2, 0.35f, 1320, 1320, 1, 1, 0, 1, 0.005f, 10, 1, 0, 0.5f},
    {SOUND_SWITCH, 0.08f, 1200, 1200, 1, 0.5f, 1, 0.7f, 0.001f, 0.01f, 1, 0, 0.4f},
    {SOUND_EMPTY, 0.08f, 3000, 3000, 1, 0.3f, 1, 0.9f, 0.001f, 0.006f, 1, 0, 0.45f},
    {SOUND_INTRO, 1.2f, 440, 880, 2, 1, 0, 1, 0.02f, 0.3f, 3, 0.3f, 0.5f},
    {SOUND_DEBRIS, 1.0f, 0, 0, 1, 0, 1, 0.2f, 0.01f, 0.12f, 6, 0.15f, 0.6f},
    {SOUND_BOUNCE, 0.25f, 90, 60, 1, 0.7f, 0.5f, 0.1f, 0.002f, 0.06f, 1, 0, 0.5f},
    {SOUND_IMPACT, 0.12f, 0, 0, 1, 0, 1, 0.5f, 0.001f, 0.02f, 1, 0, 0.5f},
};
// Checks the count only; main checks that each voice sits at its own clip's index.
static_assert(sizeof VOICES / sizeof VOICES[0] == SOUND_CLIP_COUNT, "one voice per clip");

// Renders in doubles while tracking the loudest sample, then scales everything in a second pass,
// because the factor is known only at the end. The seed gives each clip its own noise.
std::vector<int16_t> synthesise(const Voice& v, uint32_t seed) {
    const int n = (int)(v.seconds * RATE);
    std::vector<double> out(n);
    // peak starts just above zero so that a silent voice does not divide by zero.
    double phase = 0, noise = 0, peak = 1e-9;
    // The + 1 gives seed 0, the first clip, a nonzero start.
    uint32_t state = seed * 2654435761u + 1;
    // A tenth of a second, or a quarter of a clip shorter than 0.4 s: the 0.08 s clips fade over
    // 0.02 s.
    const double fade = std::fmin(0.1, v.seconds / 4);
    for (int i = 0; i < n; i++) {
        const double t = (double)i / RATE;
        double envelope = 0;
        // Strikes add up, so a new one starts on the tail of the last. Three strikes 0.2 s apart
        // begin at 0, 0.2 and 0.4 s, and those still to come have a negative s and add nothing.
        for (int k = 0; k < v.strikes; k++) {
            const double s = t - k * v.spacing;
            if (s >= 0) envelope += s < v.attack ? s / v.attack : std::exp(-(s - v.attack) / v.decay);
        }
        if (v.seconds - t < fade) envelope *= (v.seconds - t) / fade;  // no click at the end
        double tone = 0;
        if (v.tone_hz > 0) {
            // The phase is accumulated step by step, so the changing frequency causes no jumps in
            // the wave. A sweep from 90 to 60 Hz passes 73.5 Hz halfway. Both ends must be above 0
            // for the power to work.
            phase += 2 * PI * v.tone_hz * std::pow(v.tone_end_hz / v.tone_hz, t / v.seconds) / RATE;
            for (int h = 1; h <= v.harmonics; h++) tone += std::sin(h * phase) / h;
        }
        // A linear congruential generator that wraps at 32 bits, so the noise is the same on every
        // machine and run. Its low bits are the least random, and the next line drops eight of
        // them.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits are scaled to -1..1, then noise moves towards that value by the fraction
        // noise_cut. At 1 it equals the new value; at 0.03 it follows slowly and just the low
        // frequencies remain.
        noise += v.noise_cut * ((double)(state >> 8) / (1 << 23) - 1 - noise);
        // A low cut also makes the noise quieter; dividing by its root makes up for that, so
        // noise_amp means much the same for a rumble as for a hiss.
        out[i] = envelope * (v.tone_amp * tone + v.noise_amp * noise / std::sqrt(v.noise_cut));
        peak = std::fmax(peak, std::fabs(out[i]));
    }
    std::vector<int16_t> samples(n);
    // The loudest sample lands on v.peak * 32767. A peak above 1 would not fit in 16 bits.
    for (int i = 0; i < n; i++) samples[i] = (int16_t)std::lrint(out[i] / peak * v.peak * 32767);
    return samples;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    // Zeroed first, then given the three fields libsndfile needs to create a file.
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        // There is no handle after a failed open, so the null argument asks for the library's last
        // general error.
        log_error("Could not write '%s': %s", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // The result is kept so that the file is closed even after a short write. A failed close
    // counts as a failure too, since data may be flushed there.
    bool ok = sf_write_short(f, samples.data(), (sf_count_t)samples.size()) == (sf_count_t)samples.size();
    return sf_close(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        log_error("usage: %s <run directory>", argv[0]);
        return 1;
    }
    const std::string dir = std::string(argv[1]) + "/wav";
    // The run directory is made first, as wav/ lies inside it.
    if (!file_make_dir(argv[1]) || !file_make_dir(dir.c_str())) {
        log_error("Could not create '%s'", dir.c_str());
        return 1;
    }
    // One index picks the clip, its voice and its file name, so the three orders must agree.
    for (int i = 0; i < SOUND_CLIP_COUNT; i++) {
        const Voice& v = VOICES[i];
        // Catches two swapped rows, which would otherwise write a sound under the wrong name.
        if (v.clip != i) {
            log_error("voice %d is for clip %d", i, (int)v.clip);
            return 1;
        }
        // Joined to the run directory and not to dir, because the table's file names already start
        // with wav/. The first failure stops the run and leaves the clips written so far.
        if (!write_wav(std::string(argv[1]) + "/" + sound_clip_table[i].file, synthesise(v, (uint32_t)i))) return 1;
    }
    return 0;
}
