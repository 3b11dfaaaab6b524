// Sound without a device: a warning, sound off, and every call returns at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config.h"
#include "sound.h"

namespace {

// OpenAL Soft reads its drivers once, at its first call: a name no backend has leaves it
// without any device.
struct NoDevice {
    NoDevice() {
        setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
        unsetenv("ALSOFT_CONF");
    }
} no_device;

bool never_asked(int, float*, float*) {
    ADD_FAILURE() << "asked where a source is while sound is off";
    return false;
}

TEST(SoundOff, WithoutADeviceSoundIsOffAndEveryCallReturns) {
    testing::internal::CaptureStderr();
    sound_init(10, "/nonexistent");  // no clip is looked for either
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    EXPECT_NE(log.find("Could not open sound device!"), std::string::npos) << log;
    EXPECT_FALSE(sound_enabled);
    EXPECT_EQ(config_volume_hook, nullptr);
    Sound s = {};
    EXPECT_FALSE(sound_load(&s, "/nonexistent/wav/jump.wav", 32));
    sound_play_local(SOUND_SEMISHOOT);
    sound_play_at(SOUND_EXPLODE, 1, 2, 3);
    sound_play_following(SOUND_JUMP, 4, 1, 2, 3);
    sound_set_volume(5);
    sound_update({{0, 0, 0}, {0, 0, -1}, {0, 0, 0}}, never_asked);
    EXPECT_EQ(sound_live_sources(), 0);
    sound_shutdown();
}

}  // namespace
