// Game sound through OpenAL: the clips loaded once at start-up, one-shot sources that are
// positional (optionally following something that moves) or play at the listener, and
// the listener that the caller moves with the camera. Without a device sound is off and
// every call returns at once. At most SOUND_MAX_SOURCES play together (the oldest make
// way). Main thread only. Positions are world coordinates in blocks (y up).
#pragma once
#include <cstdint>

// The clips, in loading order.
enum SoundClip : int {
    SOUND_FOOTSTEP1, SOUND_FOOTSTEP2, SOUND_FOOTSTEP3, SOUND_FOOTSTEP4,
    SOUND_WADE1, SOUND_WADE2, SOUND_WADE3, SOUND_WADE4,
    SOUND_JUMP, SOUND_LAND, SOUND_WATERJUMP, SOUND_WATERLAND,
    SOUND_EXPLODE, SOUND_WATEREXPLODE, SOUND_GRENADEBOUNCE, SOUND_PIN, SOUND_FALLHURT,
    SOUND_PICKUP, SOUND_HORN,
    SOUND_SEMISHOOT, SOUND_SMGSHOOT, SOUND_SHOTGUNSHOOT,
    SOUND_SEMIRELOAD, SOUND_SMGRELOAD, SOUND_SHOTGUNRELOAD, SOUND_COCK,
    SOUND_HITGROUND, SOUND_HITPLAYER, SOUND_BUILD, SOUND_WOOSH, SOUND_WHACK, SOUND_DEATH,
    SOUND_BEEP1, SOUND_BEEP2, SOUND_SWITCH, SOUND_EMPTY, SOUND_INTRO,
    SOUND_DEBRIS, SOUND_BOUNCE, SOUND_IMPACT,
    SOUND_CLIP_COUNT
};

struct SoundClipInfo {
    const char* file;    // relative to the asset directory, "wav/....wav"
    float max_distance;  // blocks beyond which the clip is silent
};
extern const SoundClipInfo sound_clip_table[SOUND_CLIP_COUNT];

struct Sound {
    uint32_t buffer;     // OpenAL buffer of mono 16-bit samples; 0 = silent (refused file)
    float min_distance;  // reference distance, blocks
    float max_distance;  // blocks
};
extern Sound sound_clips[SOUND_CLIP_COUNT];

// False until sound_init opened a device and a context, and after sound_shutdown.
extern bool sound_enabled;

constexpr int SOUND_MAX_SOURCES = 64;
constexpr int SOUND_NO_FOLLOW = -1;

// Opens the default device and a context (a WARN line and sound off when either fails),
// sets the distance model and the listener gain volume / 10, and loads every clip from
// `asset_dir` (null: the file module's asset directory). A missing clip file is fatal; a
// malformed one is refused (ERROR) and stays silent. Installs itself as the
// configuration's volume hook.
void sound_init(int volume, const char* asset_dir = nullptr);
// Stops every source, frees the clips and closes the device (at exit; tests).
void sound_shutdown();

// Reads one WAV file into a new buffer. Missing file: fatal. Refused: false, silent clip.
bool sound_load(Sound* sound, const char* path, float max_distance);
// The clip whose file is `file` ("wav/jump.wav"), or -1.
int sound_find(const char* file);

// Starts `clip`: at the listener when `local`, else at (x, y, z); a `follow` key >= 0 lets
// sound_update move it (and end it once the key is gone).
void sound_play(bool local, int clip, int follow, float x, float y, float z);
void sound_play_local(int clip);
void sound_play_at(int clip, float x, float y, float z);
void sound_play_following(int clip, int follow, float x, float y, float z);
// Listener gain volume / 10, volume clamped to 0..10.
void sound_set_volume(int volume);

struct SoundListener {
    float position[3];
    float at[3];  // looking direction; up is +y
    float velocity[3];  // as the game keeps it: only the Doppler shift depends on it
};
// Where the thing a source follows is now; false once it is gone.
using sound_follow_fn = bool (*)(int follow, float position[3], float velocity[3]);
// Once per frame: moves the listener, ends stopped sources and those whose followed key
// is gone, moves the positional sources that follow something. `where` may be null.
void sound_update(const SoundListener& listener, sound_follow_fn where);
// Sources playing or not yet collected by sound_update.
int sound_live_sources();
