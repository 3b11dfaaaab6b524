// The window: one GLFW window with its OpenGL context, the source of the game clock, the
// frame clock of the main loop, and the input glue that turns window events into actions
// (`action_state`, `keys`) and runs the global keys (F5 screenshot, F11 full screen). Main
// thread only. Without an open window (tests, headless runs) the input glue
// still works; the GLFW and GL parts then do nothing.
#pragma once
#include <cstddef>
#include <ctime>

#include "config.h"
#include "events.h"

struct GLFWwindow;
struct GLFWgamepadstate;

// Indexed by input_action (config.h): 1 while a held action's key is down or a toggle
// action is on.
extern int action_state[ACTION_COUNT];

// Event codes of `keys`.
enum window_key_event { KEY_PRESSED = 0, KEY_RELEASED = 1, KEY_REPEATED = 2 };

// Where the window's input goes: the active screen and the chat line. Any entry may be
// null and is then skipped.
struct window_hooks_record {
    // Once per binding of the key (key_id = its action), or with key_id 0 when the key has
    // no binding. action is GLFW's (1 press, 0 release, 2 repeat); ctrl is 0 or 2.
    void (*key)(int key_id, int action, int ctrl, int raw_key);
    void (*cursor)(double x, double y);
    // button 0 left, 1 middle, 2 right; released 1 for a release, 0 for a press.
    void (*click)(double x, double y, int button, int released, int ctrl);
    void (*scroll)(double x_offset, double y_offset);
    void (*character)(unsigned int codepoint);
    // Runs first in `keys`: feeds Enter, Backspace, Shift and Ctrl+V to a GUI context.
    void (*gui_key)(int action, int event, int ctrl);
    // While it answers true, toggle bindings do not flip (the chat line is being typed).
    bool (*chat_open)();
};
extern window_hooks_record window_hooks;

// --- Events of the window (main thread) ---
// A message of the global keys for the chat history: text, colour 0xBBGGRR.
extern event<const char*, int> window_announced;
// The framebuffer changed size (width, height in pixels; 0 x 0 while minimised).
extern event<int, int> window_resized;

// Which drawing features the context offers beyond OpenGL 1.1: a feature is 1 only when
// the driver's version allows it and every entry point it needs was loaded.
struct window_gl_features {
    int extensions;      // GLEW loaded the extended entry points
    int vertex_buffers;  // buffer objects (else display lists)
    int shaders;         // GLSL programs (else no point-sprite models)
    int multitexture;    // a second texture unit (else lighting fog)
};

struct window_state {
    GLFWwindow* handle;  // null until window_open
    window_gl_features gl;
    int joystick_present;
    int joystick_id;
    float virtual_cursor[2];  // moved by the right stick
    bool screenshot_pending;  // F5 was pressed; taken from the next finished frame
};
extern window_state window;

// The one start-up of a window, for the program and for every test and benchmark that
// draws: opens the window (sized and placed from the settings, full screen when
// settings.fullscreen), makes its context current, installs the callbacks, loads the GL
// extensions and sets the start-up GL state (window_init_gl_state), so whatever draws
// in it meets the state a player's frame has. Logs "GLFW3 init failed" / "Could not open
// window" at FATAL and returns false when that is impossible; the caller ends the program.
bool window_open(const char* title);
// The fixed GL state the world is drawn in (depth test, back faces culled, shading, no
// fog); window_open sets it and the frame sets it again before each world pass.
void window_init_gl_state();
void window_set_title(const char* title);
// Swap interval = vsync when it is 0 or 1, else 0 (the frame loop caps the rate).
void window_apply_swap_interval();
bool window_should_close();
// Takes a pending screenshot from the finished frame, then swaps buffers.
void window_swap();
// Polls window events: the callbacks (and so `keys` and the hooks) run here.
void window_poll();
// Reads the gamepad once per frame (after polling) while one is present.
void window_gamepad_update();
// Maps one gamepad reading onto actions, keys, cursor and clicks (edges against the
// previous reading); window_gamepad_update feeds it.
void window_gamepad_apply(const GLFWgamepadstate* state);
void window_terminate();


// `keys`: the global key handler, called per binding by the key callback and by the
// gamepad. Updates action_state and runs the global commands on a press.
void keys(int action, int event, int ctrl);
// A message of the global keys: logged at `level` and raised as window_announced.
void window_announce(int level, int colour, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The local time formatted with strftime (empty when it does not fit); returns that time.
time_t window_format_now(char* buf, size_t size, const char* format);
// Reads the current framebuffer now into "screenshots/%Y-%m-%d_%H-%M-%S.png" ("-2" ...
// before ".png" when that file exists) and announces the outcome, a failure with its
// reason ("Could not save screenshot as screenshots/NAME: REASON"); false then.
bool window_screenshot();
// F5's screenshot is encoded and written in the background and announced by window_poll;
// this waits for one still being written and announces it (window_terminate calls it).
void window_screenshots_finish();
void window_toggle_fullscreen();

// --- The frame clock of the main loop ---
constexpr double WINDOW_TICK = 1.0 / 60.0;  // fixed physics step, longest effect step

// The phases of one frame, timed for the debug overlay and benchmarks.
enum window_phase {
    PHASE_SIMULATION,
    PHASE_RENDER,
    PHASE_SOUND,
    PHASE_NETWORK,
    PHASE_CHUNK_QUEUE,
    PHASE_SWAP,
    PHASE_INPUT,
    PHASE_CAP,
    PHASE_COUNT
};
extern const char* const window_phase_names[PHASE_COUNT];

struct window_frame_state {
    double start;        // clock_source_now() at the start of this frame; 0 before the first
    double steady_start;  // clock_seconds() at the start of this frame, for the frame cap
    double dt;           // seconds since the previous frame start
    double physics_acc;  // consumed in WINDOW_TICK steps
    double effects_acc;  // consumed in steps of min(dt, WINDOW_TICK)
    int fps;             // 1 / dt, truncated; kept when dt is 0
    double phase_seconds[PHASE_COUNT];  // last frame's time per phase
    double phase_total[PHASE_COUNT];    // summed over the run
    unsigned long long frames;
};
extern window_frame_state window_frame;

// Loop step 1: measures dt from the clock, moves the frame start, returns dt.
double window_frame_begin();
// Adds dt to both accumulators.
void window_frame_accumulate(double dt);
// Takes one fixed physics step from the accumulator; false when none is due.
bool window_physics_step();
// Takes one effect step of min(dt, WINDOW_TICK); returns it, or 0 when none is due.
double window_effect_step(double dt);
// Frames per second for dt without dividing by zero: `previous` when dt is not positive.
int window_fps_for(double dt, int previous);
// Ends the frame: sets fps from dt and counts the frame.
void window_frame_end();
// Loop step 8: with vsync above 1, sleeps out the rest of 1 / vsync seconds.
void window_frame_cap();
// What the cap still has to sleep in this frame: the rest of 1 / vsync seconds since the
// frame began, on the steady clock (the float game clock moves in steps of milliseconds
// after hours of play); 0 without a cap or when the frame took longer.
double window_frame_cap_rest();
// Adds a measured phase duration to its counters.
void window_phase_add(window_phase phase, double seconds);
