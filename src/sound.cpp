/*
 * Plays game clips through OpenAL. sound_init opens the device and decodes each listed file into a
 * buffer in sound_clips; each play then makes its own source on that buffer and records it in
 * S.live, the list that sound_update walks to move followed sources and to free those that have
 * stopped. The flag sound_enabled guards the calls that touch the device, so they do nothing
 * before sound_init succeeds and after sound_shutdown. Sources are freed only by sound_update, by
 * a newer play when the list is full, or at shutdown.
 */
#include "sound.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "file.h"
#include "log.h"
#include "sound/wav.h"

// The world is given to OpenAL in units of 0.6 blocks: positions, velocities and the
// clips' distances alike.
constexpr float SOUND_UNIT = 0.6f;
// In blocks, like the table's distances; sound_play multiplies both by SOUND_UNIT, so this reaches
// OpenAL as 0.06.
constexpr float SOUND_MIN_DISTANCE = 0.1f;
// Far larger than any clip file the game ships; a bigger one is refused before it is read.
constexpr size_t SOUND_MAX_FILE = 16u << 20;

// Indexed by SoundClip, so the rows must keep the enum's order. A row too few would leave a null
// file name at the end, which sound_find and sound_init cannot take.
const SoundClipInfo sound_clip_table[SOUND_CLIP_COUNT] = {
    {"wav/footstep1.wav", 32},     {"wav/footstep2.wav", 32},    {"wav/footstep3.wav", 32},
    {"wav/footstep4.wav", 32},     {"wav/wade1.wav", 32},        {"wav/wade2.wav", 32},
    {"wav/wade3.wav", 32},         {"wav/wade4.wav", 32},        {"wav/jump.wav", 32},
    {"wav/land.wav", 32},          {"wav/waterjump.wav", 32},    {"wav/waterland.wav", 32},
    {"wav/explode.wav", 53},       {"wav/waterexplode.wav", 53}, {"wav/grenadebounce.wav", 48},
    {"wav/pin.wav", 48},           {"wav/fallhurt.wav", 32},     {"wav/pickup.wav", 1024},
    {"wav/horn.wav", 1024},        {"wav/semishoot.wav", 96},    {"wav/smgshoot.wav", 96},
    {"wav/shotgunshoot.wav", 96},  {"wav/semireload.wav", 16},   {"wav/smgreload.wav", 16},
    {"wav/shotgunreload.wav", 16}, {"wav/cock.wav", 16},         {"wav/hitground.wav", 32},
    {"wav/hitplayer.wav", 32},     {"wav/build.wav", 32},        {"wav/woosh.wav", 32},
    {"wav/whack.wav", 32},         {"wav/death.wav", 24},        {"wav/beep1.wav", 1024},
    {"wav/beep2.wav", 1024},       {"wav/switch.wav", 1024},     {"wav/empty.wav", 1024},
    {"wav/intro.wav", 1024},       {"wav/debris.wav", 53},       {"wav/bounce.wav", 32},
    {"wav/impact.wav", 53},
};

Sound sound_clips[SOUND_CLIP_COUNT];
bool sound_enabled = false;

namespace {

// One playing source. The entry owns its OpenAL source until remove_live deletes it.
struct ActiveSound {
    ALuint source;
    bool local;
    // Key handed to sound_update's callback; a negative value means the source stays where it was
    // started.
    int follow;
    uint64_t started;  // play order: the smallest makes way when every slot is taken
};

// Only the first live_count entries of live are valid, in no particular order.
struct SoundState {
    ALCdevice* device;
    ALCcontext* context;
    ActiveSound live[SOUND_MAX_SOURCES];
    int live_count;
    uint64_t plays;
};
SoundState S;

void set_scaled(ALuint source, ALenum what, float x, float y, float z) {
    alSource3f(source, what, x * SOUND_UNIT, y * SOUND_UNIT, z * SOUND_UNIT);
}

// Unordered removal: the last entry takes the freed place.
void remove_live(int i) {
    alSourceStop(S.live[i].source);
    alDeleteSources(1, &S.live[i].source);
    // With entries A, B, C, removing 0 leaves C, B. Removing the last entry just copies it onto
    // itself and shortens the list.
    S.live[i] = S.live[--S.live_count];
}

// Needs at least one entry. It has to compare play numbers because remove_live shuffles the list,
// so position says nothing about age.
void retire_oldest() {
    int oldest = 0;
    for (int i = 1; i < S.live_count; i++)
        if (S.live[i].started < S.live[oldest].started) oldest = i;
    remove_live(oldest);
}

// Also cleans up after a half-finished sound_init, so either handle may be null. The context is
// released as the current one before it is destroyed.
void close_device() {
    alcMakeContextCurrent(nullptr);
    if (S.context) alcDestroyContext(S.context);
    if (S.device) alcCloseDevice(S.device);
    S.context = nullptr;
    S.device = nullptr;
}

}  // namespace

void sound_init(int volume, const char* asset_dir) {
    if (sound_enabled) return;
    S.live_count = 0;
    S.device = alcOpenDevice(nullptr);
    if (!S.device) {
        log_warn("Could not open sound device!");
        return;
    }
    S.context = alcCreateContext(S.device, nullptr);
    if (!S.context || !alcMakeContextCurrent(S.context)) {
        log_warn("Could not enter sound device context!");
        close_device();
        return;
    }
    // Set before the volume and the clips, because sound_set_volume and sound_load return at once
    // while it is false.
    sound_enabled = true;
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    sound_set_volume(volume);
    int loaded = 0;
    for (int i = 0; i < SOUND_CLIP_COUNT; i++) {
        std::string path = std::string(asset_dir ? asset_dir : file_asset_dir()) + "/" + sound_clip_table[i].file;
        // Adds 1 for a loaded clip and 0 for a refused one, which gives the count in the log line.
        loaded += sound_load(&sound_clips[i], path.c_str(), sound_clip_table[i].max_distance);
    }
    config_volume_hook = sound_set_volume;
    log_info("Sound on %s: %d of %d clips", alcGetString(S.device, ALC_DEVICE_SPECIFIER), loaded, SOUND_CLIP_COUNT);
}

// Sources go before buffers, since OpenAL will not delete a buffer that a source still uses, and
// the context goes last because both deletions need it.
void sound_shutdown() {
    if (!sound_enabled) return;
    while (S.live_count > 0) remove_live(S.live_count - 1);
    for (Sound& s : sound_clips) {
        if (s.buffer) alDeleteBuffers(1, &s.buffer);
        s = Sound{};
    }
    // Removes the hook only if it is still ours, so one installed later by other code survives.
    if (config_volume_hook == sound_set_volume) config_volume_hook = nullptr;
    close_device();
    sound_enabled = false;
}

bool sound_load(Sound* sound, const char* path, float max_distance) {
    if (!sound_enabled) return false;
    *sound = {0, SOUND_MIN_DISTANCE, max_distance};
    // Tested separately because a null from file_try_load does not tell a missing file, which is
    // fatal, from a refused one, which only silences the clip.
    if (!file_exists(path)) {
        log_fatal("Could not load sound %s", path);
        exit(1);
    }
    size_t size = 0;
    char* bytes = file_try_load(path, &size, SOUND_MAX_FILE);
    if (!bytes) return false;  // logged
    SoundPcm pcm;
    bool decoded = sound_wav_decode((const uint8_t*)bytes, size, path, &pcm);
    free(bytes);
    if (!decoded) return false;
    // Drops any error left by earlier calls, so that the checks below judge only this buffer.
    alGetError();
    alGenBuffers(1, &sound->buffer);
    if (alGetError() == AL_NO_ERROR) {
        // The size is in bytes, two per sample. OpenAL copies the data, so pcm may be destroyed on
        // return.
        alBufferData(sound->buffer, AL_FORMAT_MONO16, pcm.samples.data(), (ALsizei)(pcm.samples.size() * 2), pcm.rate);
        if (alGetError() == AL_NO_ERROR) return true;
        alDeleteBuffers(1, &sound->buffer);
    }
    // Zero marks the clip silent: sound_play skips it and sound_shutdown does not delete it.
    sound->buffer = 0;
    log_error("Could not load sound %s: the sound device refused its %d Hz samples", path, pcm.rate);
    return false;
}

// The match is exact, including case. The -1 for an unknown name can be passed to sound_play,
// which ignores it.
int sound_find(const char* file) {
    for (int i = 0; i < SOUND_CLIP_COUNT; i++)
        if (!strcmp(sound_clip_table[i].file, file)) return i;
    return -1;
}

void sound_play(bool local, int clip, int follow, float x, float y, float z) {
    if (!sound_enabled || clip < 0 || clip >= SOUND_CLIP_COUNT || !sound_clips[clip].buffer) return;
    const Sound& s = sound_clips[clip];
    alGetError();
    ALuint source;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) return;
    alSourcef(source, AL_PITCH, 1);
    alSourcef(source, AL_GAIN, 1);
    // A relative source at the origin sits on the listener wherever that moves, so its distance is
    // 0 and the linear model gives full gain.
    if (local) {
        alSourcef(source, AL_REFERENCE_DISTANCE, 0);
        alSourcef(source, AL_MAX_DISTANCE, 2048);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
    } else {
        // For a 32-block clip the limits become 0.06 and 19.2. A source 16 blocks away is at 9.6
        // and plays at about half gain: 1 - 9.54 / 19.14.
        alSourcef(source, AL_REFERENCE_DISTANCE, s.min_distance * SOUND_UNIT);
        alSourcef(source, AL_MAX_DISTANCE, s.max_distance * SOUND_UNIT);
        set_scaled(source, AL_POSITION, x, y, z);  // a position that is not finite fails here
        alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
    }
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    alSourcei(source, AL_BUFFER, (ALint)s.buffer);
    alSourcePlay(source);
    // OpenAL keeps the first error until it is read, so this one check covers every call since the
    // source was made. A failed source is deleted before it enters the list.
    if (alGetError() != AL_NO_ERROR) {
        alDeleteSources(1, &source);
        return;
    }
    // A flood of events cannot use up the device's sources.
    if (S.live_count == SOUND_MAX_SOURCES) retire_oldest();
    // The new source is already playing when the oldest is retired, so a failed play never costs a
    // running one its place.
    S.live[S.live_count++] = {source, local, follow, ++S.plays};
}

void sound_play_local(int clip) { sound_play(true, clip, SOUND_NO_FOLLOW, 0, 0, 0); }

void sound_play_at(int clip, float x, float y, float z) { sound_play(false, clip, SOUND_NO_FOLLOW, x, y, z); }

void sound_play_following(int clip, int follow, float x, float y, float z) { sound_play(false, clip, follow, x, y, z); }

void sound_set_volume(int volume) {
    if (!sound_enabled) return;
    // Out-of-range values are pulled to the nearest end: 12 becomes 10 and gives gain 1.0, -3
    // becomes 0 and mutes.
    volume = volume < 0 ? 0 : volume > 10 ? 10 : volume;
    alListenerf(AL_GAIN, (float)volume / 10.0f);
}

void sound_update(const SoundListener& l, sound_follow_fn where) {
    if (!sound_enabled) return;
    alListener3f(AL_POSITION, l.position[0] * SOUND_UNIT, l.position[1] * SOUND_UNIT, l.position[2] * SOUND_UNIT);
    alListener3f(AL_VELOCITY, l.velocity[0] * SOUND_UNIT, l.velocity[1] * SOUND_UNIT, l.velocity[2] * SOUND_UNIT);
    // OpenAL takes the looking direction and the up vector as one array of six.
    const float orientation[6] = {l.at[0], l.at[1], l.at[2], 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    for (int i = 0; i < S.live_count;) {
        ActiveSound& a = S.live[i];
        // Starts as stopped, so a source whose state cannot be read is removed instead of holding
        // its slot.
        ALint state = AL_STOPPED;
        alGetSourcei(a.source, AL_SOURCE_STATE, &state);
        bool done = state == AL_STOPPED;
        if (!done && a.follow >= 0 && where) {
            float position[3], velocity[3];
            // A lost key ends the sound even in mid-play, local or not; only positional sources
            // are moved.
            if (!where(a.follow, position, velocity)) {
                done = true;
            } else if (!a.local) {
                set_scaled(a.source, AL_POSITION, position[0], position[1], position[2]);
                set_scaled(a.source, AL_VELOCITY, velocity[0], velocity[1], velocity[2]);
            }
        }
        // After a removal the former last entry sits at i, so i must not advance or that entry
        // would be skipped this frame.
        if (done)
            remove_live(i);
        else
            i++;
    }
    alGetError();  // a listener or followed position that was not finite is simply not taken
}

int sound_live_sources() { return S.live_count; }
