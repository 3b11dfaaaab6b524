/*
 * Tests the window layer against a real GLFW window: screenshots, key, mouse and gamepad input,
 * fullscreen, and the arithmetic and waiting of the frame clock. Input tests feed events through
 * window_check_key or straight into the installed GLFW callbacks, then compare what arrived in
 * recorded and in action_state. Screenshot tests go through the swap and the background write,
 * then read the screenshots directory under the working directory. Settings, hooks, window_frame
 * and action_state are globals that outlive a test, so a test has to set its own starting values
 * and put back what would disturb the next one.
 */
#include <dirent.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>

#include "clock.h"
#include "disk_faults.h"
#include "file.h"
#include "window_check.h"

namespace {

// A directory that can't be opened gives an empty list, the same as one without files. Names come
// in readdir order, which is unsorted, so callers may rely on the count but not on positions.
// Skipping a leading dot drops "." and "..", and hidden files with them.
std::vector<std::string> screenshot_files() {
    std::vector<std::string> names;
    if (DIR* d = opendir("screenshots")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// Deletes every entry the listing returns, so the tests must run in a directory whose screenshots
// are expendable. The names are collected before the first removal, so the directory isn't changed
// while it is being read.
void clear_screenshots() {
    for (const auto& n : screenshot_files()) remove(("screenshots/" + n).c_str());
}

// Formats in local time, as the screenshot names do. The result must fit in 128 bytes with its
// terminator, because strftime leaves the buffer unspecified when it doesn't; a name such as
// 2001-02-03_04-05-06.png takes 24.
std::string local_name(time_t t, const char* format) {
    char buf[128];
    struct tm local;
    localtime_r(&t, &local);
    strftime(buf, sizeof buf, format, &local);
    return buf;
}

// Top half red, bottom half blue, alpha 0 everywhere (the file must still be opaque).
void draw_red_over_blue(int w, int h) {
    glViewport(0, 0, w, h);
    // glClear ignores the viewport but obeys the scissor box, so the scissor is what confines each
    // colour to its half.
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom, so the box starting at h / 2 is the upper half. Taking h - h
    // / 2 rows gives red the extra row of an odd height: 601 rows become 301 red and 300 blue,
    // with none left uncleared.
    glScissor(0, h / 2, w, h - h / 2);
    glClearColor(1, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, w, h / 2);
    glClearColor(0, 0, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Left on, the scissor would confine later clears, such as the green frame in the F5 test, to
    // the lower half.
    glDisable(GL_SCISSOR_TEST);
}

// The window every test and the program draw in starts in the world's state: a test
// that opened its window otherwise would draw what no player sees.
TEST(Window, OpensInTheStateTheWorldIsDrawnIn) {
    REQUIRE_WINDOW();
    const struct {
        const char* what;
        GLenum name;
        GLint expected;
    } state[] = {
        {"depth test", GL_DEPTH_TEST, GL_TRUE},    {"culling", GL_CULL_FACE, GL_TRUE},
        {"culled faces", GL_CULL_FACE_MODE, GL_BACK}, {"front faces", GL_FRONT_FACE, GL_CCW},
        {"depth function", GL_DEPTH_FUNC, GL_LEQUAL}, {"fog", GL_FOG, GL_FALSE},
    };
    for (const auto& s : state) {
        // A failed query leaves the variable untouched, and -1 matches none of the expected
        // values. Starting from 0 would let a failed fog query pass as GL_FALSE.
        GLint value = -1;
        glGetIntegerv(s.name, &value);
        EXPECT_EQ(value, s.expected) << s.what;
    }
}

// The defaulted comparison includes alpha, so a pixel of the right colour that isn't opaque still
// counts as different.
struct rgba {
    unsigned char r, g, b, a;
    bool operator==(const rgba&) const = default;
};
// Reads one pixel of a tightly packed RGBA image whose row 0 is the top. With w 800, pixel (2, 1)
// starts at byte (1 * 800 + 2) * 4 = 3208. The cast makes the index size_t before it is
// multiplied; x and y aren't checked against the image.
rgba pixel(const unsigned char* img, unsigned w, unsigned x, unsigned y) {
    const unsigned char* p = img + ((size_t)y * w + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Follows one shot through its stages: the key press only marks it pending, the swap reads the
// frame, and the file is complete after window_screenshots_finish. Drawing green in between shows
// that the file holds the frame that was swapped and not a later one.
TEST(Screenshot, F5SavesUprightOpaquePngOfTheFinishedFrame) {
    REQUIRE_WINDOW();
    window_check_record();
    // The test later demands exactly one file, so leftovers from earlier runs have to go first.
    clear_screenshots();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window.handle, &w, &h);
    ASSERT_GT(w, 1);
    // A height of 1 would make h / 2 zero, leaving no blue half, and the row ih / 2 - 1 checked
    // below would wrap around.
    ASSERT_GT(h, 1);
    draw_red_over_blue(w, h);

    time_t before = time(nullptr);
    window_check_key(GLFW_KEY_F5, GLFW_PRESS);
    window_check_key(GLFW_KEY_F5, GLFW_RELEASE);
    EXPECT_TRUE(window.screenshot_pending);
    window_swap();  // the frame is read just before it is shown
    glClearColor(0, 1, 0, 0);  // the next frame, drawn while the file is still being written
    glClear(GL_COLOR_BUFFER_BIT);
    // Has to come before the directory is listed, since the file is written in the background.
    window_screenshots_finish();
    time_t after = time(nullptr);

    auto files = screenshot_files();
    ASSERT_EQ(files.size(), 1u);
    const std::string& name = files[0];
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)"))) << name;
    bool from_now = false;
    // The clock may tick over between the key press and the write, so any second from before to
    // after is accepted as the one in the name.
    for (time_t t = before; t <= after; t++) from_now |= name == local_name(t, "%Y-%m-%d_%H-%M-%S.png");
    EXPECT_TRUE(from_now) << name;
    ASSERT_EQ(recorded.announced.size(), 1u);
    EXPECT_EQ(recorded.announced[0], "Saved screenshot as screenshots/" + name);

    unsigned char* img = nullptr;
    unsigned iw = 0, ih = 0;
    // Zero is lodepng's success code. The decoder converts to four bytes a pixel whatever the
    // file's colour type and allocates img, which the test frees at the end.
    ASSERT_EQ(lodepng_decode32_file(&img, &iw, &ih, ("screenshots/" + name).c_str()), 0u);
    EXPECT_EQ((int)iw, w);
    EXPECT_EQ((int)ih, h);
    // Alpha is 255 here although the frame was cleared with alpha 0, so copying the framebuffer's
    // alpha into the file would fail.
    const rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    for (unsigned x : {0u, iw / 2, iw - 1}) {
        EXPECT_EQ(pixel(img, iw, x, 0), red) << "top row, x " << x;
        // Row ih / 2 itself is left out because its colour depends on parity: at height 600 row
        // 300 is the first blue one, at 601 it is the last red one. The rows on either side of it
        // have the same colour in both cases.
        EXPECT_EQ(pixel(img, iw, x, ih / 2 - 1), red);
        EXPECT_EQ(pixel(img, iw, x, ih / 2 + 1), blue);
        EXPECT_EQ(pixel(img, iw, x, ih - 1), blue) << "bottom row, x " << x;
    }
    free(img);
}

// Moving the directory away makes the path impossible to create. The check between the two renames
// is a non-fatal EXPECT, so the directory is moved back even when that check fails.
TEST(Screenshot, FailedWriteIsAnnouncedAsFailure) {
    REQUIRE_WINDOW();
    window_check_record();
    ASSERT_EQ(rename("screenshots", "screenshots.away"), 0);
    EXPECT_FALSE(window_screenshot());
    ASSERT_EQ(rename("screenshots.away", "screenshots"), 0);
    ASSERT_EQ(recorded.announced.size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(recorded.announced[0].rfind("Could not save screenshot as screenshots/", 0), 0u) << recorded.announced[0];
}

// F5 as a player presses it: the frame is read at the swap and written in the background.
void press_f5() {
    window_check_key(GLFW_KEY_F5, GLFW_PRESS);
    window_check_key(GLFW_KEY_F5, GLFW_RELEASE);
    window_swap();
    window_screenshots_finish();
}

// Shots taken earlier, also within this very second, are never replaced: a full or
// read-only disk is said once, with the reason, and the next shot is saved again.
TEST(Screenshot, AFullOrReadOnlyDiskIsSaidOnceAndNoEarlierShotIsReplaced) {
    REQUIRE_WINDOW();
    window_check_record();
    clear_screenshots();
    const time_t now = time(nullptr);
    std::vector<std::string> earlier;
    // Takes the names of this second and the next two, so the shot meets an existing file even if
    // the clock ticks over before it is named.
    for (time_t t = now; t <= now + 2; t++) {
        earlier.push_back("screenshots/" + local_name(t, "%Y-%m-%d_%H-%M-%S.png"));
        ASSERT_TRUE(file_write_atomic(earlier.back().c_str(), "earlier", 7));
    }
    press_f5();
    ASSERT_EQ(recorded.announced.size(), 1u);
    EXPECT_TRUE(std::regex_match(recorded.announced[0], std::regex(R"(Saved screenshot as screenshots/.*-\d+\.png)")))
        << recorded.announced[0];
    // This count is the baseline for the faults below: three earlier files and the new shot make
    // 4, and a failed shot must leave it at 4.
    const size_t files = screenshot_files().size();
    EXPECT_EQ(files, earlier.size() + 1);

    for (const DiskFault& fault : disk_faults()) {
        SCOPED_TRACE(fault.disk);
        // Emptied for each fault, so the single entry expected below belongs to this fault alone.
        recorded.announced.clear();
        {
            // The inner block limits the lifetime of failing, which is destroyed before the
            // directory is listed and the earlier files are read back.
            auto failing = fault.make("screenshots");
            press_f5();
        }
        ASSERT_EQ(recorded.announced.size(), 1u);
        const std::string& said = recorded.announced[0];
        EXPECT_EQ(said.rfind("Could not save screenshot as screenshots/", 0), 0u) << said;
        // The reason has to be the very end of the message, so a tail of the same length is cut
        // off and compared.
        EXPECT_EQ(said.substr(said.size() - strlen(fault.reason)), fault.reason) << said;
        EXPECT_EQ(screenshot_files().size(), files) << "a file, or its temporary, was left";
        for (const std::string& e : earlier) EXPECT_EQ(file_bytes(e), "earlier") << e;
    }
    recorded.announced.clear();
    press_f5();
    ASSERT_EQ(recorded.announced.size(), 1u);
    EXPECT_EQ(recorded.announced[0].rfind("Saved screenshot as screenshots/", 0), 0u) << recorded.announced[0];
    clear_screenshots();
}

// The actions of every binding on a key, in binding-list order.
std::vector<int> actions_on(int key) {
    std::vector<int> out;
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        auto* b = (const key_binding*)list_get(&config_keys, i);
        if (b->key == key) out.push_back(b->action);
    }
    return out;
}

// One physical key event must fan out to every binding of that key. The expected calls are built
// from the live binding list, so their order is checked without being fixed here: both presses in
// list order, then both releases.
TEST(KeyInput, KeyWithTwoBindingsReachesScreenOncePerBinding) {
    REQUIRE_WINDOW();
    window_check_record();
    auto actions = actions_on(GLFW_KEY_V);
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_NE(std::find(actions.begin(), actions.end(), 5), actions.end());   // sneak
    EXPECT_NE(std::find(actions.begin(), actions.end(), 35), actions.end());  // the fixed paste key

    window_check_key(GLFW_KEY_V, GLFW_PRESS, GLFW_MOD_CONTROL);
    EXPECT_EQ(action_state[ACTION_SNEAK], 1);
    EXPECT_EQ(action_state[ACTION_PASTE], 1);
    window_check_key(GLFW_KEY_V, GLFW_RELEASE);
    EXPECT_EQ(action_state[ACTION_SNEAK], 0);
    EXPECT_EQ(action_state[ACTION_PASTE], 0);
    std::vector<key_call> expected;
    // The 2 is GLFW_MOD_CONTROL, held during the press; the release is sent without modifiers and
    // so carries 0.
    for (int a : actions) expected.push_back({a, GLFW_PRESS, 2, GLFW_KEY_V});
    for (int a : actions) expected.push_back({a, GLFW_RELEASE, 0, GLFW_KEY_V});
    EXPECT_EQ(recorded.keys, expected);
}

TEST(KeyInput, UnboundKeyReachesScreenWithActionZero) {
    REQUIRE_WINDOW();
    window_check_record();
    // The test means nothing if the configuration binds this key, so that is ruled out first.
    ASSERT_TRUE(actions_on(GLFW_KEY_K).empty());
    int before[ACTION_COUNT];
    // Snapshots the whole array, so a change to any action is noticed and not just to one that was
    // thought of.
    memcpy(before, action_state, sizeof before);
    window_check_key(GLFW_KEY_K, GLFW_PRESS);
    window_check_key(GLFW_KEY_K, GLFW_REPEAT, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
    // Control and Shift together are 3, but 2 is expected: only the Control bit is passed on to
    // the screen.
    EXPECT_EQ(recorded.keys, (std::vector<key_call>{{0, GLFW_PRESS, 0, GLFW_KEY_K}, {0, GLFW_REPEAT, 2, GLFW_KEY_K}}));
    EXPECT_EQ(memcmp(before, action_state, sizeof before), 0);
}

TEST(KeyInput, F6TogglesOnPressKeepsOnReleaseAndIgnoresPressesWhileChatting) {
    REQUIRE_WINDOW();
    window_check_record();
    // The key toggles, so the expected values hold only from a known start. The first press gives
    // 1, repeat and release keep it, a press while chatting is ignored, and the next press outside
    // chat gives 0.
    action_state[ACTION_HIDE_HUD] = 0;
    struct step {
        int action;
        bool chatting;
        int hide_hud;
    } steps[] = {
        {GLFW_PRESS, false, 1},   {GLFW_REPEAT, false, 1}, {GLFW_RELEASE, false, 1},
        {GLFW_PRESS, true, 1},    {GLFW_RELEASE, true, 1}, {GLFW_PRESS, false, 0},
        {GLFW_RELEASE, false, 0},
    };
    for (const auto& s : steps) {
        recorded.chat_open = s.chatting;
        window_check_key(GLFW_KEY_F6, s.action);
        EXPECT_EQ(action_state[ACTION_HIDE_HUD], s.hide_hud) << "action " << s.action << " chatting " << s.chatting;
    }
}

// The state is a level and not a count: the repeat in the middle must neither raise it to 2 nor
// clear it.
TEST(KeyInput, HeldKeyFollowsPressAndRelease) {
    REQUIRE_WINDOW();
    window_check_record();
    window_check_key(GLFW_KEY_W, GLFW_PRESS);
    EXPECT_EQ(action_state[ACTION_MOVE_FORWARD], 1);
    window_check_key(GLFW_KEY_W, GLFW_REPEAT);
    EXPECT_EQ(action_state[ACTION_MOVE_FORWARD], 1);
    window_check_key(GLFW_KEY_W, GLFW_RELEASE);
    EXPECT_EQ(action_state[ACTION_MOVE_FORWARD], 0);
}

TEST(MouseInput, ButtonsMapToScreenCodesAndRepeatsAreDropped) {
    REQUIRE_WINDOW();
    window_check_record();
    // GLFW has no getter for a callback, but setting one returns the one before. The handler is
    // therefore taken out and put back at once, and the test calls it directly.
    GLFWmousebuttonfun cb = glfwSetMouseButtonCallback(window.handle, nullptr);
    glfwSetMouseButtonCallback(window.handle, cb);
    struct {
        int button, action, mods;
    } events[] = {
        {GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0},
        {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, GLFW_MOD_CONTROL},
        {GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, GLFW_MOD_SHIFT},
        {GLFW_MOUSE_BUTTON_RIGHT, GLFW_REPEAT, 0},
        {GLFW_MOUSE_BUTTON_5, GLFW_PRESS, 0},
    };
    for (const auto& e : events) cb(window.handle, e.button, e.action, e.mods);
    // Five events give four clicks, since the repeat is dropped. Right becomes 2 and middle 1, the
    // reverse of GLFW's numbers, and a press is 0 and a release 1. Control arrives as 2 while
    // Shift is dropped, and the fifth button falls back to code 0.
    EXPECT_EQ(recorded.clicks, (std::vector<click_call>{{0, 0, 0}, {1, 1, 2}, {2, 0, 0}, {0, 0, 0}}));
}

TEST(MouseInput, CursorIsIgnoredWhileAGamepadIsPresent) {
    REQUIRE_WINDOW();
    window_check_record();
    GLFWcursorposfun cb = glfwSetCursorPosCallback(window.handle, nullptr);
    glfwSetCursorPosCallback(window.handle, cb);
    cb(window.handle, 10, 20);
    window.joystick_present = 1;
    cb(window.handle, 30, 40);
    // Cleared again because the flag is global and would make later tests lose their cursor
    // events.
    window.joystick_present = 0;
    EXPECT_EQ(recorded.cursors, (std::vector<std::pair<double, double>>{{10, 20}}));
}

TEST(MouseInput, ScrollAndTextReachTheScreen) {
    REQUIRE_WINDOW();
    window_check_record();
    // The hooks below capture nothing, so they write to statics. These keep their contents when
    // the test is repeated in one process, hence the clearing.
    static std::vector<double> scrolls;
    static std::vector<unsigned> chars;
    scrolls.clear();
    chars.clear();
    window_hooks.scroll = [](double x, double y) { scrolls.insert(scrolls.end(), {x, y}); };
    window_hooks.character = [](unsigned c) { chars.push_back(c); };
    GLFWscrollfun scroll = glfwSetScrollCallback(window.handle, nullptr);
    glfwSetScrollCallback(window.handle, scroll);
    GLFWcharfun character = glfwSetCharCallback(window.handle, nullptr);
    glfwSetCharCallback(window.handle, character);
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(character, nullptr);
    scroll(window.handle, 0.5, -2);
    character(window.handle, 'v');
    // A code point beyond one byte: narrowed to a char on its way, 0x20AC would arrive as 0xAC.
    character(window.handle, 0x20AC);
    EXPECT_EQ(scrolls, (std::vector<double>{0.5, -2}));
    EXPECT_EQ(chars, (std::vector<unsigned>{'v', 0x20AC}));
    // Removes the hooks, so later events don't reach this test's lambdas.
    window_hooks = {};
}

// Connection events carry a pad number, and only the number of the active pad may end its use. Pad
// 4 becomes active, the loss of pad 6 changes nothing, and the loss of pad 4 clears the flag.
TEST(Gamepad, DisconnectOfAnotherPadKeepsTheActiveOneAndNoNameIsNeeded) {
    REQUIRE_WINDOW();
    GLFWjoystickfun cb = glfwSetJoystickCallback(nullptr);
    glfwSetJoystickCallback(cb);
    ASSERT_NE(cb, nullptr);
    cb(GLFW_JOYSTICK_4, GLFW_CONNECTED);  // no such pad: GLFW has no name for it
    EXPECT_EQ(window.joystick_present, 1);
    EXPECT_EQ(window.joystick_id, GLFW_JOYSTICK_4);
    cb(GLFW_JOYSTICK_6, GLFW_DISCONNECTED);
    EXPECT_EQ(window.joystick_present, 1);
    window_gamepad_update();  // GLFW no longer reports the pad: nothing is read
    cb(GLFW_JOYSTICK_4, GLFW_DISCONNECTED);
    EXPECT_EQ(window.joystick_present, 0);
}

TEST(Gamepad, StickDeadZoneButtonsAndMouseButtons) {
    REQUIRE_WINDOW();
    window_check_record();
    GLFWgamepadstate s = {};
    s.axes[GLFW_GAMEPAD_AXIS_LEFT_Y] = -0.2f;
    s.axes[GLFW_GAMEPAD_AXIS_LEFT_X] = 0.2f;
    window_gamepad_apply(&s);
    // Both axes at 0.2 lie inside the dead zone and the later 0.3 lies outside, so the threshold
    // is pinned between the two. GLFW's Y axis is negative upwards, which makes -0.3 forward.
    EXPECT_EQ(action_state[ACTION_MOVE_FORWARD] + action_state[ACTION_MOVE_BACKWARD] + action_state[ACTION_MOVE_LEFT] + action_state[ACTION_MOVE_RIGHT], 0);
    s.axes[GLFW_GAMEPAD_AXIS_LEFT_Y] = -0.3f;
    s.axes[GLFW_GAMEPAD_AXIS_LEFT_X] = 0.3f;
    s.buttons[GLFW_GAMEPAD_BUTTON_DPAD_UP] = GLFW_PRESS;
    s.buttons[GLFW_GAMEPAD_BUTTON_A] = GLFW_PRESS;
    window_gamepad_apply(&s);
    EXPECT_EQ(action_state[ACTION_MOVE_FORWARD], 1);
    EXPECT_EQ(action_state[ACTION_MOVE_RIGHT], 1);
    EXPECT_EQ(action_state[ACTION_MOVE_BACKWARD] + action_state[ACTION_MOVE_LEFT], 0);
    EXPECT_EQ(action_state[ACTION_TOOL_SPADE], 1);
    window_gamepad_apply(&s);  // held: no new events
    s.buttons[GLFW_GAMEPAD_BUTTON_DPAD_UP] = GLFW_RELEASE;
    s.buttons[GLFW_GAMEPAD_BUTTON_A] = GLFW_RELEASE;
    window_gamepad_apply(&s);
    EXPECT_EQ(action_state[ACTION_TOOL_SPADE], 0);
    // The held state was applied twice, yet there is one press and one release, so events come
    // from changes between states. A pad press is recorded as 0 and a release as 1, as for clicks,
    // whereas the keyboard tests expect GLFW's own values.
    EXPECT_EQ(recorded.keys, (std::vector<key_call>{{18, 0, 0, 0}, {18, 1, 0, 0}}));
    EXPECT_EQ(recorded.clicks, (std::vector<click_call>{{0, 0, 0}, {0, 1, 0}}));
    // The stick is still pushed to 0.3 at this point. Applying an empty state lets go of it, so
    // movement doesn't carry over into later tests.
    window_gamepad_apply(&(s = {}));
}

TEST(Fullscreen, F11SwitchesToTheMonitorModeAndBackToACentredWindow) {
    REQUIRE_WINDOW();
    window_check_record();
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    window_check_key(GLFW_KEY_F11, GLFW_PRESS);
    window_check_key(GLFW_KEY_F11, GLFW_RELEASE);
    // A window has a monitor only while it is fullscreen, so the null expected after the second
    // press means windowed.
    EXPECT_EQ(glfwGetWindowMonitor(window.handle), glfwGetPrimaryMonitor());
    EXPECT_EQ(settings.fullscreen, 1);
    window_check_key(GLFW_KEY_F11, GLFW_PRESS);
    EXPECT_EQ(glfwGetWindowMonitor(window.handle), nullptr);
    EXPECT_EQ(settings.fullscreen, 0);
    int w = 0, h = 0;
    glfwGetWindowSize(window.handle, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // The framebuffer callback keeps the settings' size up to date.
    for (int i = 0; i < 20 && settings.xres != 800; i++) {
        // The size callback runs only while events are processed, and the resize may arrive late.
        // Up to 20 waits of 0.05 s allow it about a second, and the loop stops as soon as the
        // width is right.
        glfwWaitEventsTimeout(0.05);
    }
    EXPECT_EQ(settings.xres, 800);
    EXPECT_EQ(settings.yres, 600);
}

TEST(FrameClock, FpsNeverDividesByZero) {
    struct {
        double dt;
        int previous, fps;
    } cases[] = {{0.25, 7, 4}, {0.0, 42, 42}, {-0.5, 42, 42}, {1e-300, 0, INT_MAX}, {2.0, 9, 0}};
    // A duration of zero or less keeps the previous value. Otherwise the rate is cut to a whole
    // number, so 2.0 s gives 0, and held to the int range, so 1e-300 s gives INT_MAX.
    for (const auto& c : cases) EXPECT_EQ(window_fps_for(c.dt, c.previous), c.fps) << c.dt;
    window_frame.fps = 33;
    window_frame.dt = 0;
    window_frame_end();
    EXPECT_EQ(window_frame.fps, 33);
}

// Counts the physics steps one frame of dt seconds releases. It starts from a cleared
// window_frame, so no remainder of an earlier call is added.
int physics_steps_after(double dt) {
    window_frame = {};
    window_frame_accumulate(dt);
    int n = 0;
    while (window_physics_step()) n++;
    return n;
}

TEST(FrameClock, PhysicsRunsFixedSixtiethsWithoutCap) {
    EXPECT_EQ(physics_steps_after(1.0), 60);  // a one-second stall
    EXPECT_EQ(physics_steps_after(0.5), 30);
    EXPECT_EQ(physics_steps_after(10.0), 600);
    // A microsecond short of a sixtieth must not release a step yet.
    EXPECT_EQ(physics_steps_after(1.0 / 60 - 1e-6), 0);
    window_frame = {};
    // Three frames of 0.01 s add up to 0.03 s, which holds one step of 0.01667 s and leaves
    // 0.01333 s in the accumulator.
    for (int frame = 0; frame < 3; frame++) window_frame_accumulate(0.01);
    int n = 0;
    while (window_physics_step()) n++;
    EXPECT_EQ(n, 1);  // the remainder carries over
    EXPECT_NEAR(window_frame.physics_acc, 0.03 - 1.0 / 60, 1e-12);
}

TEST(FrameClock, EffectStepsAreAtMostOneSixtiethAndNeverZero) {
    struct {
        double dt;
        int steps;
        double step;
    } cases[] = {{1.0, 60, 1.0 / 60}, {0.005, 1, 0.005}, {0.0, 0, 0}};
    for (const auto& c : cases) {
        window_frame = {};
        window_frame_accumulate(c.dt);
        int n = 0;
        double last = 0;
        // The limit of 1000 turns a step that never reaches zero into a failed count instead of an
        // endless loop.
        for (double s; (s = window_effect_step(c.dt)) > 0 && n < 1000; n++) last = s;
        EXPECT_EQ(n, c.steps) << c.dt;
        if (n) {
            EXPECT_DOUBLE_EQ(last, c.step);
        }
    }
}

TEST(FrameClock, FrameCapWaitsOutTheRestOfTheFrame) {
    REQUIRE_WINDOW();
    int vsync = settings.vsync;
    settings.vsync = 120;
    // Read before the frame begins, so elapsed covers at least the time from window_frame_begin to
    // the end of the cap. Only a lower bound is checked, 8.33 ms less a tolerance of 0.1 ms, so
    // waking late doesn't fail the test.
    const double begin = clock_seconds();
    window_frame_begin();
    window_frame_cap();
    double elapsed = clock_seconds() - begin;
    settings.vsync = vsync;
    EXPECT_GE(elapsed, 1.0 / 120 - 1e-4);
}

// Nine hours into a game the float game clock moves in steps of 3.9 ms; the cap's pace
// must not follow them.
TEST(FrameClock, FrameCapKeepsItsPaceHoursIntoAGame) {
    static float game_now;
    // At 2 to the 15th seconds neighbouring floats are 1/256 s apart, which is the 3.9 ms step.
    game_now = 32768.0f;
    clock_set_source([] { return game_now; });
    const int vsync = settings.vsync;
    // A cap of 100 frames a second makes the period 10 ms, from which the rests in the table
    // follow: 10 - 6 = 4 ms, and 0 once 12 ms have gone by.
    settings.vsync = 100;
    struct {
        const char* what;
        double into_frame;  // seconds of the frame gone by on the steady clock
        double rest;
    } cases[] = {
        {"just begun, as the game clock takes a step", 0, 0.010},
        {"6 ms into the frame, the game clock a step further", 0.006, 0.004},
        {"a frame longer than the period", 0.012, 0},
    };
    for (const auto& c : cases) {
        game_now = 32768.0f;
        const double before = clock_seconds();
        window_frame_begin();
        // Moving the start back makes the frame look into_frame seconds old without sleeping.
        window_frame.steady_start -= c.into_frame;
        // Moves the game clock by the smallest step a float allows here. A rest computed from that
        // clock would be 3.9 ms off.
        game_now = std::nextafter(game_now, 1e9f);
        const double rest = window_frame_cap_rest();
        const double taken = clock_seconds() - before;  // by the test itself
        EXPECT_LE(rest, c.rest) << c.what;
        // Real time passes between the start of the frame and the query, so the rest may fall
        // short of the table by up to taken, but never exceed it.
        EXPECT_GE(rest, std::max(0.0, c.rest - taken)) << c.what;
    }
    settings.vsync = vsync;
    // The source is global and must not stay at the frozen test clock.
    clock_set_source(nullptr);
}

}  // namespace
