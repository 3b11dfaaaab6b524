// Sound through a real OpenAL device: OpenAL Soft's wave writer records the stereo mix
// into a file, which is then measured channel by channel.
#include "sound.h"

#include <AL/al.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config.h"

namespace {

// OpenAL Soft reads its configuration once, at its first call: set up before any test.
struct WaveDevice {
    std::string dir, mix;
    WaveDevice() {
        char d[] = "/tmp/cw_sound_XXXXXX";
        dir = mkdtemp(d) ? d : "/tmp";
        mix = dir + "/mix.wav";
        // The stream is a temporary, closed at the end of this statement, so the configuration is
        // complete on disk before OpenAL looks for it. Float samples without dither keep silence
        // at exactly 0, which the tests compare against, and with HRTF off the sides are told
        // apart by plain stereo levels.
        std::ofstream(dir + "/alsoft.conf") << "[general]\ndrivers=wave\nchannels=stereo\nfrequency=44100\n"
                                               "sample-type=float32\nhrtf=false\ndither=false\n"
                                               "[wave]\nfile=" << mix << "\n";
        setenv("ALSOFT_CONF", (dir + "/alsoft.conf").c_str(), 1);
        // This variable would take precedence over the drivers line in the file and could select a
        // real device.
        unsetenv("ALSOFT_DRIVERS");
    }
    ~WaveDevice() {
        // The fallback /tmp is shared and must stay.
        if (dir != "/tmp") std::filesystem::remove_all(dir);
    }
} wave_device;

const char* run_dir() {
    const char* run = getenv("CW_RUN_DIR");
    return run ? run : ".";
}

// The listener at the origin, looking along -z: -x is to its left.
const SoundListener LISTENER = {{0, 0, 0}, {0, 0, -1}, {0, 0, 0}};

struct Loudness {
    double left, right;  // root mean square of full scale
};

// What the device wrote while `play` ran and the mix went on for `seconds`.
Loudness record(int volume, const std::function<void()>& play, sound_follow_fn where = nullptr,
                double seconds = 0.3) {
    // Each recording opens and closes the device itself, so the file measured holds this mix alone
    // and nothing from the call before.
    sound_init(volume, run_dir());
    EXPECT_TRUE(sound_enabled);
    // Places the listener before the sound starts, so that its first samples are already mixed for
    // the right position.
    sound_update(LISTENER, where);
    play();
    // The device mixes in real time, so the test has to wait it out. Updating every 10 ms, as a
    // game loop would, keeps followed sources in place.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
         std::chrono::steady_clock::now() < end;) {
        sound_update(LISTENER, where);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Must come before the file is opened: closing the device ends the writing and completes the
    // header.
    sound_shutdown();
    SF_INFO info = {};
    SNDFILE* f = sf_open(wave_device.mix.c_str(), SFM_READ, &info);
    EXPECT_TRUE(f) << sf_strerror(nullptr);
    if (!f) return {};
    EXPECT_EQ(info.channels, 2);
    // Two floats per frame, left at 2i and right at 2i + 1.
    std::vector<float> frames((size_t)info.frames * 2);
    sf_count_t n = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    double l = 0, r = 0;
    for (sf_count_t i = 0; i < n; i++) {
        l += frames[2 * i] * frames[2 * i];
        r += frames[2 * i + 1] * frames[2 * i + 1];
    }
    EXPECT_GT(n, 0);
    // The lower bound of 1 avoids a division by zero for an empty recording, which the check above
    // has already reported.
    return {std::sqrt(l / std::max<sf_count_t>(n, 1)), std::sqrt(r / std::max<sf_count_t>(n, 1))};
}

// For tests in which the side does not matter. It is 0 just when both channels are silent, as
// neither can be negative.
double both(const Loudness& l) { return l.left + l.right; }

TEST(Sound, LoadsEveryClipAndFollowsTheVolumeSetting) {
    sound_init(10, run_dir());
    ASSERT_TRUE(sound_enabled);
    for (int i = 0; i < SOUND_CLIP_COUNT; i++) {
        EXPECT_NE(sound_clips[i].buffer, 0u) << sound_clip_table[i].file;
        EXPECT_FLOAT_EQ(sound_clips[i].max_distance, sound_clip_table[i].max_distance);
    }
    EXPECT_EQ(sound_find("wav/horn.wav"), SOUND_HORN);
    EXPECT_EQ(sound_find("wav/none.wav"), -1);
    // Reading "vol" from config.ini reaches the listener at once.
    ASSERT_EQ(config_volume_hook, sound_set_volume);
    // Settings outside 0 to 10 are clamped: 4 gives a gain of 0.4, 11 gives 1 and -1 gives 0.
    for (int volume : {0, 4, 10, 11, -1}) {
        config_volume_hook(volume);
        // Starts at a value no case expects, so a query that writes nothing fails the comparison.
        float gain = -1;
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, std::clamp(volume, 0, 10) / 10.0f) << volume;
    }
    sound_shutdown();
    EXPECT_EQ(config_volume_hook, nullptr);
}

// A clip file the game ships that is not there at all: the installation is broken.
TEST(SoundDeathTest, AMissingClipFileEndsTheProgram) {
    // This style starts the test program afresh for the child instead of merely forking, so the
    // child does not depend on threads or an OpenAL state it inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child builds its own WaveDevice with another temporary directory, which is why the
    // pattern leaves the path before /wav/none.wav open.
    EXPECT_EXIT(
        {
            sound_init(10, run_dir());
            Sound s;
            sound_load(&s, (wave_device.dir + "/wav/none.wav").c_str(), 32);
        },
        testing::ExitedWithCode(1), "FATAL.*Could not load sound .*/wav/none.wav");
}

TEST(Sound, AShotIsHeardAndVolumeZeroSilencesIt) {
    // The baseline: with nothing playing the mix is exactly 0, so whatever is measured below comes
    // from the sound played.
    Loudness quiet = record(10, [] {});
    EXPECT_EQ(both(quiet), 0.0);
    Loudness shot = record(10, [] { sound_play_local(SOUND_SEMISHOOT); });
    EXPECT_GT(shot.left, 0.01);
    EXPECT_NEAR(shot.left, shot.right, shot.left * 0.05);  // at the listener: centred
    Loudness muted = record(0, [] { sound_play_local(SOUND_SEMISHOOT); });
    EXPECT_EQ(both(muted), 0.0);
}

TEST(Sound, ASourceIsHeardOnItsSideOfTheListener) {
    // Four units along -x is to the left of a listener looking along -z.
    Loudness left = record(10, [] { sound_play_at(SOUND_SEMISHOOT, -4, 0, 0); });
    EXPECT_GT(left.left, 2 * left.right);
    Loudness right = record(10, [] { sound_play_at(SOUND_SEMISHOOT, 4, 0, 0); });
    EXPECT_GT(right.right, 2 * right.left);
}

TEST(Sound, ADistantSourceIsQuieterAndBeyondItsRangeSilent) {
    // The three sources lie straight ahead at 4, 60 and 200 units, so distance alone changes. The
    // one at 60 must have faded to between 10 and 70 percent of the near one; the one at 200 must
    // be wholly silent, not just faint.
    double near = both(record(10, [] { sound_play_at(SOUND_SEMISHOOT, 0, 0, -4); }));
    double far = both(record(10, [] { sound_play_at(SOUND_SEMISHOOT, 0, 0, -60); }));
    double beyond = both(record(10, [] { sound_play_at(SOUND_SEMISHOOT, 0, 0, -200); }));
    EXPECT_GT(near, 0.01);
    EXPECT_LT(far, 0.7 * near);
    EXPECT_GT(far, 0.1 * near);
    EXPECT_EQ(beyond, 0.0);
}

// Key 1 stands on the listener's right; key 2 has left.
bool where(int key, float position[3], float velocity[3]) {
    position[0] = 4;
    position[1] = position[2] = 0;
    velocity[0] = velocity[1] = velocity[2] = 0;
    return key == 1;
}

TEST(Sound, AFollowingSourceMovesWithWhatItFollowsAndEndsWhenItIsGone) {
    // Started on the left, it is heard where its key is: on the right.
    Loudness moved = record(10, [] { sound_play_following(SOUND_SEMISHOOT, 1, -4, 0, 0); }, where);
    EXPECT_GT(moved.right, 2 * moved.left);
    Loudness gone = record(10, [] { sound_play_following(SOUND_EXPLODE, 2, 4, 0, 0); }, where);
    // Not compared with 0, because a little may be mixed between the start of the sound and the
    // next update, which finds key 2 gone.
    EXPECT_LT(both(gone), 0.2 * both(moved));

    // The same rule without measuring: of two sources, one update drops the one whose key is gone.
    sound_init(10, run_dir());
    sound_play_following(SOUND_EXPLODE, 1, 0, 0, 0);
    sound_play_following(SOUND_EXPLODE, 2, 0, 0, 0);
    sound_update(LISTENER, where);
    EXPECT_EQ(sound_live_sources(), 1);
    sound_shutdown();
}

// The callback has no argument for a context, so the keys it is asked about are collected here.
std::vector<int> asked;
bool note_key(int key, float position[3], float velocity[3]) {
    asked.push_back(key);
    for (int i = 0; i < 3; i++) position[i] = velocity[i] = 0;
    return true;
}

TEST(Sound, AFloodOfSoundsKeepsTheNewestWithinTheBound) {
    sound_init(10, run_dir());
    // Three times as many sounds as there are sources. With a bound of N, keys 0 to 2N - 1 must
    // have given way, leaving 2N to 3N - 1.
    for (int key = 0; key < 3 * SOUND_MAX_SOURCES; key++) sound_play_following(SOUND_EXPLODE, key, 0, 0, -4);
    EXPECT_EQ(sound_live_sources(), SOUND_MAX_SOURCES);
    // Forgets earlier questions, so that the list holds the keys of this one update. It is sorted
    // afterwards because the order in which sources are visited does not matter.
    asked.clear();
    sound_update(LISTENER, note_key);
    std::sort(asked.begin(), asked.end());
    ASSERT_EQ(asked.size(), (size_t)SOUND_MAX_SOURCES);
    EXPECT_EQ(asked.front(), 2 * SOUND_MAX_SOURCES);
    EXPECT_EQ(asked.back(), 3 * SOUND_MAX_SOURCES - 1);
    // What is not a number never becomes a source; unknown clips are nothing.
    sound_play_at(SOUND_EXPLODE, NAN, 0, 0);
    // Valid clip numbers run from 0 to SOUND_CLIP_COUNT - 1; these two calls sit just outside
    // either end.
    sound_play(false, SOUND_CLIP_COUNT, SOUND_NO_FOLLOW, 0, 0, 0);
    sound_play(false, -1, SOUND_NO_FOLLOW, 0, 0, 0);
    EXPECT_EQ(sound_live_sources(), SOUND_MAX_SOURCES);
    sound_shutdown();
    EXPECT_EQ(sound_live_sources(), 0);
}

// A clip that is there but cannot be decoded is logged and skipped, unlike a missing file, which
// ends the program.
TEST(Sound, ARefusedClipIsSilentAndTheOthersPlay) {
    namespace fs = std::filesystem;
    fs::path assets = wave_device.dir + "/assets";
    fs::create_directories(assets / "wav");
    // All clips are copied, since a single missing one would end the program in sound_init before
    // the broken one could be judged.
    for (int i = 0; i < SOUND_CLIP_COUNT; i++)
        fs::copy_file(fs::path(run_dir()) / sound_clip_table[i].file, assets / sound_clip_table[i].file,
                      fs::copy_options::overwrite_existing);
    const char broken[] = "RIFF\x10\0\0\0WAVEfmt \xff\xff\0\0";  // a format chunk past the end
    // The bytes contain zeros, so the length comes from sizeof, less the terminator the literal
    // adds: 20 bytes, whose format chunk claims 65535 more. The temporary stream closes with the
    // statement, before sound_init reads the file.
    std::ofstream(assets / "wav/horn.wav", std::ios::binary | std::ios::trunc).write(broken, sizeof broken - 1);
    testing::internal::CaptureStderr();
    sound_init(10, assets.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("Could not load sound " + (assets / "wav/horn.wav").string()), std::string::npos) << log;
    // Buffer 0 marks a clip without sound; playing it below must not take up a source.
    EXPECT_EQ(sound_clips[SOUND_HORN].buffer, 0u);
    EXPECT_NE(sound_clips[SOUND_PICKUP].buffer, 0u);
    sound_play_local(SOUND_HORN);
    EXPECT_EQ(sound_live_sources(), 0);
    sound_play_local(SOUND_PICKUP);
    EXPECT_EQ(sound_live_sources(), 1);
    sound_shutdown();
}

}  // namespace
