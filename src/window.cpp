/*
 * Runs the program's one window and everything tied to its frame. Window events arrive inside
 * window_poll, where the GLFW callbacks translate them and pass them to `keys`, which updates
 * `action_state`, and to whatever `window_hooks` holds; the gamepad feeds the same two places from
 * window_gamepad_apply. A screenshot key only sets a flag: window_swap reads the finished frame, a
 * worker thread encodes it, and a later window_poll announces the result. The frame clock measures
 * dt, adds it to two accumulators that the step functions drain, and sleeps out the rest of a
 * capped frame. window_open has to succeed before anything draws, and window_terminate must run at
 * the end to join the worker.
 */
#include "window.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "colour.h"
#include "config.h"
#include "file.h"
#include "log.h"

int action_state[ACTION_COUNT];
// Static storage starts zeroed, so each hook is null until someone sets it; that is why the calls
// below test the pointer first.
window_hooks_record window_hooks;
event<const char*, int> window_announced;
event<int, int> window_resized;
window_state window;
window_frame_state window_frame;

// Indexed by window_phase, so the order must follow that enum; a phase added there without a name
// here leaves a null entry at the end.
const char* const window_phase_names[PHASE_COUNT] = {"simulation", "render", "sound", "network",
                                                     "chunk queue", "swap", "input", "cap"};

namespace {

constexpr int ANNOUNCE_COLOUR = COLOUR_TEXT_RED;

// Subtracting sixtieths leaves a whole second of dt a hair short of its 60th step.
constexpr double STEP_SLACK = 1.0 - 1e-9;

// True from a successful glfwInit until glfwTerminate. It guards the GLFW calls that need the
// library but no window, which window.handle could not tell.
bool glfw_ready;
// A copy of its own, because GLFW frees its name string when the pad is disconnected, and the
// removal message still needs the name.
char joystick_name[64];
// The reading before the current one; window_gamepad_apply finds presses and releases by comparing
// against it. It is zeroed when a pad connects, so a button already held then counts as a fresh
// press.
GLFWgamepadstate gamepad_previous;

// An unknown GLFW action gives -1, which matches neither the press nor the release branch of
// `keys` and so changes no action state.
int event_code(int glfw_action) {
    switch (glfw_action) {
        case GLFW_PRESS: return KEY_PRESSED;
        case GLFW_RELEASE: return KEY_RELEASED;
        case GLFW_REPEAT: return KEY_REPEATED;
        default: return -1;
    }
}

// GLFW numbers right 1 and middle 2, while the click hook expects them the other way round.
int button_code(int glfw_button) {
    switch (glfw_button) {
        case GLFW_MOUSE_BUTTON_MIDDLE: return 1;
        case GLFW_MOUSE_BUTTON_RIGHT: return 2;
        default: return 0;
    }
}

void cursor_position(double* x, double* y) {
    *x = *y = 0;
    if (window.handle) glfwGetCursorPos(window.handle, x, y);
}

void on_glfw_error(int code, const char* description) {
    // Logged and returned from: waiting for console input would hang a program started
    // without one.
    log_fatal("Major error occured: [%i] %s", code, description ? description : "");
}

void on_joystick(int jid, int event) {
    if (event == GLFW_CONNECTED) {
        // The pad connected last becomes the active one, even when another was already in use.
        window.joystick_present = 1;
        window.joystick_id = jid;
        const char* name = glfwGetJoystickName(jid);
        snprintf(joystick_name, sizeof joystick_name, "%s", name ? name : "(unnamed)");
        memset(&gamepad_previous, 0, sizeof gamepad_previous);
        log_info("Joystick detected: %s", joystick_name);
    } else if (event == GLFW_DISCONNECTED && window.joystick_present && jid == window.joystick_id) {
        // Another pad leaving must not switch off the active one.
        window.joystick_present = 0;
        log_info("Joystick removed: %s", joystick_name);
    }
}

void on_framebuffer_size(GLFWwindow*, int width, int height) {
    // Listeners also receive the 0 x 0 of a minimised window, so they must not divide by the
    // height unchecked.
    event_raise(window_resized, width, height);
    glViewport(0, 0, width, height);
    // A minimised window reports 0 x 0; keep the last real size for the settings.
    if (width > 0 && height > 0) {
        settings.xres = width;
        settings.yres = height;
    }
    window_apply_swap_interval();
}

void on_cursor(GLFWwindow*, double x, double y) {
    // With a pad present the cursor hook is driven by the virtual cursor in window_gamepad_apply;
    // mouse positions would make it jump between the two.
    if (window.joystick_present) return;
    if (window_hooks.cursor) window_hooks.cursor(x, y);
}

void on_mouse_button(GLFWwindow*, int button, int action, int mods) {
    if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
    if (!window_hooks.click) return;
    double x, y;
    cursor_position(&x, &y);
    window_hooks.click(x, y, button_code(button), action == GLFW_RELEASE, mods & GLFW_MOD_CONTROL);
}

void on_scroll(GLFWwindow*, double x_offset, double y_offset) {
    if (window_hooks.scroll) window_hooks.scroll(x_offset, y_offset);
}

void on_character(GLFWwindow*, unsigned int codepoint) {
    if (window_hooks.character) window_hooks.character(codepoint);
}

void on_key(GLFWwindow*, int key, int, int action, int mods) {
    int ctrl = mods & GLFW_MOD_CONTROL;
    int event = event_code(action);
    // Collected first: a screen callback may rebind keys (the controls screen does).
    std::vector<int> actions;
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        auto* b = (const key_binding*)list_get(&config_keys, i);
        if (b->key == key) actions.push_back(b->action);
    }
    for (int a : actions) {
        // `keys` goes first, so the screen's hook already sees the updated action_state. The two
        // take different codes: `keys` gets the translated event (press 0), the hook gets GLFW's
        // own action (press 1). A key bound to two actions runs through both calls twice.
        keys(a, event, ctrl);
        if (window_hooks.key) window_hooks.key(a, action, ctrl, key);
    }
    // A key without a binding still reaches the screen through its raw code, but never `keys`, so
    // it cannot change action_state.
    if (actions.empty() && window_hooks.key) window_hooks.key(0, action, ctrl, key);
}

// Needs the context to be current, since both glewInit and glGetString ask the driver behind it.
// Everything is cleared first, so a failed load leaves no feature from an earlier context switched
// on.
void load_gl_features() {
    window.gl = {};
    GLenum err = glewInit();
    if (err != GLEW_OK) {
        log_error("Could not load extended OpenGL functions!");
    } else {
        window.gl.extensions = 1;
    }
    const char* version = (const char*)glGetString(GL_VERSION);
    // atoi stops at the first dot, so "2.1 ..." gives 2 and "1.5 ..." gives 1, which turns buffer
    // objects off even if their entry points exist. A missing version string counts as 1.
    int major = version ? atoi(version) : 1;
    // Only features whose entry points really exist: without them the renderer takes
    // display lists, lighting fog and no point-sprite program.
    window.gl.vertex_buffers = major > 1 && glGenBuffers && glBindBuffer && glBufferData &&
                               glBufferSubData && glDeleteBuffers;
    window.gl.shaders = glCreateShader && glShaderSource && glCompileShader && glGetShaderiv &&
                        glCreateProgram && glAttachShader && glLinkProgram && glGetProgramiv &&
                        glUseProgram && glGetUniformLocation && glDeleteShader;
    window.gl.multitexture = glActiveTexture && glClientActiveTexture && glMultiTexCoord2f;
}

// glGetString returns null on an error, and a null must not reach the %s of the log calls.
const char* gl_string(GLenum name) {
    const char* s = (const char*)glGetString(name);
    return s ? s : "(unknown)";
}

// Reads the framebuffer (bottom row first) and turns it upright with opaque alpha. The size
// is the framebuffer's own, so the read never outgrows it. Empty when there is none.
std::vector<unsigned char> read_frame(int* width, int* height) {
    *width = *height = 0;
    if (window.handle) glfwGetFramebufferSize(window.handle, width, height);
    if (*width <= 0 || *height <= 0) {
        log_error("Screenshot: no framebuffer to read");
        return {};
    }
    // Widened before multiplying, so the byte counts are worked out in size_t and not in int.
    size_t row = (size_t)*width * 4;
    std::vector<unsigned char> pixels(row * (size_t)*height), upright(pixels.size());
    // Rows are then packed without padding, exactly `row` bytes apart, as the flip below assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, *width, *height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // With a height of 3, y = 0 copies source row 2, y = 1 row 1 and y = 2 row 0. Bytes 3, 7, 11
    // and so on are the alpha values, set to 255 so that blending leftovers do not make the
    // picture transparent.
    for (int y = 0; y < *height; y++) {
        const unsigned char* src = pixels.data() + (size_t)(*height - 1 - y) * row;
        unsigned char* dst = upright.data() + (size_t)y * row;
        memcpy(dst, src, row);
        for (size_t x = 3; x < row; x += 4) dst[x] = 255;
    }
    return upright;
}

// False with the reason in *why when the picture could not be encoded or written.
bool write_png(const char* path, const std::vector<unsigned char>& upright, int width, int height, std::string* why) {
    if (upright.empty()) {
        *why = "no picture to save";
        return false;
    }
    // lodepng allocates this buffer and the caller frees it; it starts null so that the free at
    // the end also holds when encoding fails early.
    unsigned char* png = nullptr;
    size_t png_size = 0;
    unsigned err = lodepng_encode32(&png, &png_size, upright.data(), (unsigned)width, (unsigned)height);
    bool ok = false;
    if (err) {
        log_error("Screenshot: PNG encoding failed: %s", lodepng_error_text(err));
        *why = "the picture could not be encoded";
    } else {
        ok = file_write_atomic(path, png, png_size);
        // errno is read directly after the write, before the free or another library call can
        // change it.
        if (!ok) *why = strerror(errno);
    }
    free(png);
    return ok;
}

// The time of the press names the file; a second screenshot within the same second gets
// "-2", "-3" ... rather than replacing the first (whose writer has finished by then, so
// its file is there to be seen).
void screenshot_path(char* path, size_t size) {
    char stamp[96];
    window_format_now(stamp, sizeof stamp, "screenshots/%Y-%m-%d_%H-%M-%S");
    snprintf(path, size, "%s.png", stamp);
    // Tries names until one is free: "STAMP.png", then "STAMP-2.png", "STAMP-3.png". The file is
    // not created here, so the name is only taken once the writer has written it.
    for (int n = 2; file_exists(path); n++) snprintf(path, size, "%s-%d.png", stamp, n);
}

void announce_screenshot(const char* path, bool ok, const std::string& why) {
    // Skips the directory by its length, so every path passed in must start with "screenshots/";
    // the messages put the prefix back in their own text.
    const char* name = path + strlen("screenshots/");
    if (ok) {
        window_announce(LOG_INFO, ANNOUNCE_COLOUR, "Saved screenshot as screenshots/%s", name);
    } else {
        window_announce(LOG_ERROR, ANNOUNCE_COLOUR, "Could not save screenshot as screenshots/%s: %s", name,
                        why.c_str());
    }
}

// F5 encodes and writes on a thread of its own: PNG encoding takes about a tenth of a
// second, which would otherwise freeze the frame. The outcome is announced on the main
// thread (the announce hook draws), from window_poll.
struct ScreenshotWriter {
    std::thread thread;
    // Guards done, ok and why while the worker runs. `path` needs no lock: the main thread sets it
    // before the thread starts and leaves it alone until the thread is joined.
    std::mutex lock;
    char path[128];
    bool done, ok;
    std::string why;
};
// There is a single slot, so one background screenshot at a time. Destroying or reassigning a
// std::thread that is still joinable ends the program, hence the join before each new start and in
// window_terminate.
ScreenshotWriter writer;

void take_screenshot_in_background() {
    // Waits for the previous writer, whose path and thread are about to be overwritten.
    window_screenshots_finish();
    int width, height;
    // The pixels are read here and not on the worker, because the GL context is current on this
    // thread only.
    std::vector<unsigned char> upright = read_frame(&width, &height);
    screenshot_path(writer.path, sizeof writer.path);
    writer.done = false;
    // The picture is moved into the lambda, so the worker owns it and this function may return at
    // once.
    writer.thread = std::thread([upright = std::move(upright), width, height] {
        // The result is gathered in locals and the lock taken only to publish it, so window_poll
        // never waits for the encoding.
        std::string why;
        bool ok = write_png(writer.path, upright, width, height, &why);
        std::lock_guard<std::mutex> guard(writer.lock);
        writer.ok = ok;
        writer.why = why;
        writer.done = true;
    });
}

void announce_finished_screenshot(bool wait) {
    // A joinable thread means an outcome not yet announced. The join below makes it unjoinable, so
    // each screenshot is announced once.
    if (!writer.thread.joinable()) return;
    {
        // The inner scope releases the lock before the join. Holding it while joining would
        // deadlock, as the worker needs the same lock to publish its result.
        std::lock_guard<std::mutex> guard(writer.lock);
        if (!writer.done && !wait) return;
    }
    writer.thread.join();
    // Read without the lock, since the joined thread can no longer write.
    announce_screenshot(writer.path, writer.ok, writer.why);
}

float glfw_seconds() { return (float)glfwGetTime(); }

}  // namespace

bool window_open(const char* title) {
    // Set before glfwInit, which GLFW allows, so that a failing init reports its reason as well.
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) {
        log_fatal("GLFW3 init failed");
        return false;
    }
    glfw_ready = true;
    // The game clock is the window library's from now on (a test may still replace it).
    clock_set_source(glfw_seconds);
    // Hints come after glfwInit: it resets them to their defaults.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // Asks for at least OpenGL 1.1; a driver may hand out a newer context, and load_gl_features
    // then looks at what it really offers.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwSetJoystickCallback(on_joystick);
    // More samples than any driver offers would leave no window at all.
    if (settings.multisamples > 16) {
        log_warn("multisamples %i is out of range, using 16", settings.multisamples);
        settings.multisamples = 16;
    }
    if (settings.multisamples > 0) glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    // Matters on macOS only: the framebuffer keeps the window's size, so the pixel size that
    // on_framebuffer_size stores in the settings can serve as a window size again.
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_FALSE);

    // A size from config.ini that no window can have would end the program at once.
    if (settings.xres <= 0 || settings.yres <= 0 || settings.xres > 16384 || settings.yres > 16384) {
        log_warn("Window size %ix%i is out of range, using 800x600", settings.xres, settings.yres);
        settings.xres = 800;
        settings.yres = 600;
    }
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    window.handle = glfwCreateWindow(settings.xres, settings.yres, title,
                                     settings.fullscreen ? monitor : nullptr, nullptr);
    if (!window.handle) {
        log_fatal("Could not open window");
        // Undoes glfwInit, and glfw_ready with it, so a later window_terminate does not shut the
        // library down twice.
        glfwTerminate();
        glfw_ready = false;
        return false;
    }
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (mode) {
        // Centres the window: 800x600 on a 1920x1080 desktop goes to (560, 240). GLFW ignores the
        // call for a full-screen window.
        glfwSetWindowPos(window.handle, (mode->width - settings.xres) / 2,
                         (mode->height - settings.yres) / 2);
    }
    // Shown only now, because the window was created hidden and would otherwise be seen jumping to
    // the centre.
    glfwShowWindow(window.handle);
    glfwMakeContextCurrent(window.handle);

    glfwSetFramebufferSizeCallback(window.handle, on_framebuffer_size);
    glfwSetCursorPosCallback(window.handle, on_cursor);
    glfwSetKeyCallback(window.handle, on_key);
    glfwSetMouseButtonCallback(window.handle, on_mouse_button);
    glfwSetScrollCallback(window.handle, on_scroll);
    glfwSetCharCallback(window.handle, on_character);
    if (glfwRawMouseMotionSupported()) glfwSetInputMode(window.handle, GLFW_RAW_MOUSE_MOTION, GLFW_TRUE);

    load_gl_features();
    log_info("Vendor: %s", gl_string(GL_VENDOR));
    log_info("Renderer: %s", gl_string(GL_RENDERER));
    log_info("Version: %s", gl_string(GL_VERSION));
    if (settings.multisamples > 0) {
        glEnable(GL_MULTISAMPLE);
        log_info("MSAAx%i on", settings.multisamples);
    }
    window_init_gl_state();
    // Bounded: a lost context can report an error forever.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
    return true;
}

void window_init_gl_state() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    // LEQUAL rather than the default LESS lets a later draw at exactly the same depth still show.
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

void window_set_title(const char* title) {
    if (window.handle) glfwSetWindowTitle(window.handle, title);
}

void window_apply_swap_interval() {
    // A vsync of 60 gives interval 0 here, and window_frame_cap does the waiting instead; a
    // negative value gives 0 and no cap.
    if (window.handle) glfwSwapInterval(settings.vsync == 0 || settings.vsync == 1 ? settings.vsync : 0);
}

// Having no window counts as closed, so a loop that tests this ends instead of running on without
// one.
bool window_should_close() { return !window.handle || glfwWindowShouldClose(window.handle); }

void window_swap() {
    if (window.screenshot_pending) {
        // The back buffer holds the finished frame only until the swap.
        window.screenshot_pending = false;
        take_screenshot_in_background();
    }
    if (window.handle) glfwSwapBuffers(window.handle);
}

void window_poll() {
    if (glfw_ready) glfwPollEvents();
    announce_finished_screenshot(false);
}

void window_screenshots_finish() { announce_finished_screenshot(true); }

void window_gamepad_update() {
    if (!window.joystick_present || !glfw_ready) return;
    int jid = window.joystick_id;
    GLFWgamepadstate state;
    // A joystick for which GLFW has no gamepad mapping stops here, and so does a failed read;
    // gamepad_previous then keeps the last good reading.
    if (!glfwJoystickPresent(jid) || !glfwJoystickIsGamepad(jid) || !glfwGetGamepadState(jid, &state)) return;
    window_gamepad_apply(&state);
}

void window_gamepad_apply(const GLFWgamepadstate* state) {
    static const struct {
        int button;
        int action;
    } button_actions[] = {
        {GLFW_GAMEPAD_BUTTON_DPAD_UP, ACTION_TOOL_SPADE},    {GLFW_GAMEPAD_BUTTON_DPAD_DOWN, ACTION_TOOL_GUN},
        {GLFW_GAMEPAD_BUTTON_DPAD_LEFT, ACTION_TOOL_GRENADE}, {GLFW_GAMEPAD_BUTTON_DPAD_RIGHT, ACTION_TOOL_BLOCK},
        {GLFW_GAMEPAD_BUTTON_START, ACTION_QUIT},             {GLFW_GAMEPAD_BUTTON_RIGHT_BUMPER, ACTION_JUMP},
        {GLFW_GAMEPAD_BUTTON_LEFT_THUMB, ACTION_CROUCH},      {GLFW_GAMEPAD_BUTTON_LEFT_BUMPER, ACTION_SPRINT},
        {GLFW_GAMEPAD_BUTTON_X, ACTION_RELOAD},
    };
    // Only changes act, so a held button gives one press and later one release, with no repeats.
    for (const auto& m : button_actions) {
        unsigned char now = state->buttons[m.button], before = gamepad_previous.buttons[m.button];
        if (now == before) continue;
        int released = now == GLFW_RELEASE;
        keys(m.action, released ? KEY_RELEASED : KEY_PRESSED, 0);
        // The screens receive 0 for a pad press and 1 for a release.
        if (window_hooks.key) window_hooks.key(m.action, released, 0, 0);
    }

    constexpr float dead_zone = 0.25f;
    float lx = state->axes[GLFW_GAMEPAD_AXIS_LEFT_X], ly = state->axes[GLFW_GAMEPAD_AXIS_LEFT_Y];
    // Written on each reading, not on edges: a stick at ly = -0.6 sets forward to 1 and backward
    // to 0, and a centred stick sets all four to 0, replacing what a key had put there. GLFW
    // reports up as negative.
    action_state[ACTION_MOVE_FORWARD] = ly < -dead_zone;
    action_state[ACTION_MOVE_BACKWARD] = ly > dead_zone;
    action_state[ACTION_MOVE_LEFT] = lx < -dead_zone;
    action_state[ACTION_MOVE_RIGHT] = lx > dead_zone;

    // Moves up to 15 units per reading, so the speed follows the call rate; the position is
    // neither scaled by dt nor clamped.
    window.virtual_cursor[0] += 15.0f * state->axes[GLFW_GAMEPAD_AXIS_RIGHT_X];
    window.virtual_cursor[1] += 15.0f * state->axes[GLFW_GAMEPAD_AXIS_RIGHT_Y];
    if (window_hooks.cursor) window_hooks.cursor(window.virtual_cursor[0], window.virtual_cursor[1]);

    static const struct {
        int button;
        int code;
    } mouse_buttons[] = {{GLFW_GAMEPAD_BUTTON_A, 0}, {GLFW_GAMEPAD_BUTTON_B, 2}};
    for (const auto& m : mouse_buttons) {
        unsigned char now = state->buttons[m.button];
        if (now == gamepad_previous.buttons[m.button] || !window_hooks.click) continue;
        double x, y;
        cursor_position(&x, &y);
        window_hooks.click(x, y, m.code, now == GLFW_RELEASE, 0);
    }
    // Has to come last, as both loops above compare against the older reading.
    gamepad_previous = *state;
}

void window_terminate() {
    // Comes before the glfw_ready test, so the writer thread is joined even when the library never
    // started.
    window_screenshots_finish();
    if (!glfw_ready) return;
    glfwTerminate();
    glfw_ready = false;
    window.handle = nullptr;
    // Removes glfw_seconds as the source, since glfwGetTime gives no usable time once the library
    // is shut down.
    clock_set_source(nullptr);
}

void keys(int action, int event, int ctrl) {
    // Keeps the index into action_state in bounds.
    if (action < 0 || action >= ACTION_COUNT) return;
    if (window_hooks.gui_key) window_hooks.gui_key(action, event, ctrl);
    // May be null for an action without a binding: its action_state then stays as it is, but the
    // commands in the switch below still run.
    const key_binding* b = config_binding_by_action(action);
    if (event == KEY_PRESSED) {
        if (b && !b->toggle) {
            action_state[action] = 1;
        } else if (b && !(window_hooks.chat_open && window_hooks.chat_open())) {
            // A toggle flips on the press, 0 to 1 and on the next press back to 0; its release is
            // ignored further down, and key repeats match neither branch, so holding the key does
            // not make it flicker.
            action_state[action] = !action_state[action];
        }
        switch (action) {
            case ACTION_FULLSCREEN: window_toggle_fullscreen(); break;
            // Only a flag, because events are handled between frames; window_swap takes the
            // picture when the next frame is complete.
            case ACTION_SCREENSHOT: window.screenshot_pending = true; break;
        }
    } else if (event == KEY_RELEASED) {
        if (b && !b->toggle) action_state[action] = 0;
    }
}

void window_announce(int level, int colour, const char* fmt, ...) {
    // Longer messages are cut to 255 characters by vsnprintf.
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // Passed through "%s" so that a percent sign in the finished text is not read as a format
    // again. The buffer ends with this call, so a listener of the event must copy the text to keep
    // it.
    log_message(level, __FILE__, __LINE__, "%s", text);
    event_raise(window_announced, (const char*)text, colour);
}

time_t window_format_now(char* buf, size_t size, const char* format) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // strftime returns 0 when the result does not fit and leaves the buffer's contents undefined,
    // so it is emptied here; a size of 0 leaves no byte to write to.
    if (!strftime(buf, size, format, &local) && size) buf[0] = 0;
    return now;
}

bool window_screenshot() {
    // Lets a background writer finish first, so its file exists before the next name is chosen and
    // its message comes first.
    window_screenshots_finish();
    char path[128];
    screenshot_path(path, sizeof path);
    int width, height;
    std::vector<unsigned char> upright = read_frame(&width, &height);
    std::string why;
    bool ok = write_png(path, upright, width, height, &why);
    announce_screenshot(path, ok, why);
    return ok;
}

void window_toggle_fullscreen() {
    if (!window.handle) return;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return;
    // GLFW returns a monitor only for a full-screen window, so null means windowed.
    if (!glfwGetWindowMonitor(window.handle)) {
        glfwSetWindowMonitor(window.handle, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        settings.fullscreen = 1;
    } else {
        // Always returns to 800x600, centred on the desktop, whatever size the window had before.
        // The resize reaches on_framebuffer_size, which stores the new size in the settings.
        glfwSetWindowMonitor(window.handle, nullptr, (mode->width - 800) / 2, (mode->height - 600) / 2, 800,
                             600, 0);
        settings.fullscreen = 0;
    }
}

// --- Frame clock ---

// Frames take real time even while a demo moves the game clock at its own pace.
double window_frame_begin() {
    // `start` is still 0 on the first frame, so the first dt is the clock's whole reading so far.
    window_frame.dt = (double)clock_source_now() - window_frame.start;
    window_frame.start = clock_source_now();
    window_frame.steady_start = clock_seconds();
    return window_frame.dt;
}

void window_frame_accumulate(double dt) {
    window_frame.physics_acc += dt;
    window_frame.effects_acc += dt;
}

bool window_physics_step() {
    // Called in a loop until it answers false. A dt of 0.04 s gives two steps and leaves about
    // 0.0067 s for the next frame. Because of the slack the remainder can end up a hair below
    // zero, which the next frame evens out.
    if (window_frame.physics_acc < WINDOW_TICK * STEP_SLACK) return false;
    window_frame.physics_acc -= WINDOW_TICK;
    return true;
}

double window_effect_step(double dt) {
    // Short frames take one step of their own length, long ones several of a tick: dt 0.01 steps
    // by 0.01, dt 0.04 by 1/60. The caller passes the frame's dt each time, not the remainder.
    double step = dt < WINDOW_TICK ? dt : WINDOW_TICK;
    // A step of zero or less must return here, or a loop waiting for 0 would never drain the
    // accumulator.
    if (step <= 0 || window_frame.effects_acc < step * STEP_SLACK) return 0;
    window_frame.effects_acc -= step;
    return step;
}

int window_fps_for(double dt, int previous) {
    // Two frames within one tick of the float clock give dt 0; a tiny dt must not
    // overflow the int either.
    if (!(dt > 0)) return previous;
    double fps = 1.0 / dt;
    // Truncates: a dt of 0.016 gives 62.5 and so 62.
    return fps >= (double)INT_MAX ? INT_MAX : (int)fps;
}

void window_frame_end() {
    window_frame.fps = window_fps_for(window_frame.dt, window_frame.fps);
    window_frame.frames++;
}

double window_frame_cap_rest() {
    if (settings.vsync <= 1) return 0;
    // With vsync 60 a frame has about 16.7 ms; if 10 ms have passed since window_frame_begin, 6.7
    // ms remain.
    const double rest = 1.0 / settings.vsync - (clock_seconds() - window_frame.steady_start);
    return rest > 0 ? rest : 0;
}

void window_frame_cap() {
    const double rest = window_frame_cap_rest();
    if (rest <= 0) return;
    struct timespec ts;
    ts.tv_sec = (time_t)rest;
    // nanosleep wants whole seconds and nanoseconds apart: 0.0067 s becomes 0 and about 6,700,000.
    // A signal can end the sleep early, and the frame then simply comes sooner.
    ts.tv_nsec = (long)((rest - (double)ts.tv_sec) * 1e9);
    nanosleep(&ts, nullptr);
}

void window_phase_add(window_phase phase, double seconds) {
    // Replaced, not added: a phase reported twice in one frame keeps only the later time here,
    // while the total holds both.
    window_frame.phase_seconds[phase] = seconds;
    window_frame.phase_total[phase] += seconds;
}
