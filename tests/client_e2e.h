// End-to-end harness: runs the built client program itself, as a player starts it, and
// looks at it only from outside: its pixels read back through X, mouse and keys sent
// through the X test extension, its log lines. Also starts the development server.
// Each test program gets a private X server of its own (started on first use), so no
// other test's window can cover the client's and every screenshot shows only the client.
// The client runs in a scratch run directory: links to build/run's program and assets,
// its own config.ini (build/run's, with the test's changes) and its own logs, cache,
// screenshots, vxl and demos, so tests running side by side never share a file.
// Everything waits by polling with a deadline; nothing sleeps a fixed time.
// Test programs that include this header link the harness (CMakeLists.txt does that).
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// --- A child process with its output (stdout and stderr) collected ---
struct e2e_process {
    pid_t pid = -1;
    int status = -1;  // wait status once it ended
    int out_fd = -1;
    std::thread reader;
    std::mutex lock;
    std::string output;  // everything it wrote so far
    ~e2e_process();
};

// Starts argv[0] (a path) with argv in `cwd`; `env` entries ("NAME=value") are added to
// (or replace) this process's environment. False when it could not be started.
bool e2e_process_start(e2e_process* p, const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::string>& env = {});
std::string e2e_process_output(e2e_process* p);
// Waits until the output holds `text` (true) or the process ended / the deadline passed.
bool e2e_process_wait_output(e2e_process* p, const std::string& text, double seconds);
bool e2e_process_running(e2e_process* p);
// Waits up to `seconds` for it to end by itself; true when it did.
bool e2e_process_wait_exit(e2e_process* p, double seconds);
// SIGTERM, up to `seconds` of waiting, then SIGKILL. Returns the wait status.
int e2e_process_stop(e2e_process* p, double seconds = 5);

// Polls `done` every few milliseconds until it answers true or `seconds` pass.
bool e2e_wait_until(const std::function<bool()>& done, double seconds);

// Where the build puts things (from the test environment: CW_BUILD_DIR, CW_RUN_DIR).
std::string e2e_build_dir();
std::string e2e_run_dir();

// --- The development server (build/devserver) ---
struct e2e_devserver {
    e2e_process process;
    unsigned port = 0;       // its game port, from "listening on 127.0.0.1:PORT"
    unsigned http_port = 0;  // from "http on 127.0.0.1:PORT" when started with --http
    std::string address() const { return "cwp://127.0.0.1:" + std::to_string(port); }
    std::string http_url() const { return "http://127.0.0.1:" + std::to_string(http_port); }
};

// Starts the server on `map` (empty: build/run's default.vxl) with `options` (for
// example {"--port", "0", "--http", "0", "--bots", "2"}; without --port it takes port 0,
// a free one) and waits for its port lines. False, with the output kept, when it failed.
bool e2e_devserver_start(e2e_devserver* s, const std::vector<std::string>& options, const std::string& map = "");

// --- Pictures read back from the screen ---
struct e2e_rgb {
    uint8_t r, g, b;
};
struct e2e_image {
    int width = 0, height = 0;
    std::vector<e2e_rgb> pixels;  // rows top first
    e2e_rgb at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
struct e2e_rect {
    int x, y, w, h;  // window pixels, origin top left
};
// Pixels inside `r` (clipped to the image) for which `match` holds.
int e2e_count(const e2e_image& image, e2e_rect r, const std::function<bool(e2e_rgb)>& match);
// The bounding box of those pixels; w = 0 when there are none.
e2e_rect e2e_find(const e2e_image& image, e2e_rect r, const std::function<bool(e2e_rgb)>& match);
// Writes the picture as a PNG (for a failing test's log: look at what the player saw).
bool e2e_save_png(const e2e_image& image, const std::string& path);

// --- The client program (build/run/client) ---
struct e2e_client_options {
    std::vector<std::string> args;  // its command line after the program name
    std::vector<std::string> env;   // added to the environment ("NAME=value")
    // config.ini keys of [client] set in the scratch config.ini; the harness already sets a
    // windowed 800 x 600 window with a frame cap, and every endpoint to an unused loopback port.
    std::vector<std::pair<std::string, std::string>> config;
    // Another program than build/run/client (an installed one): it then starts in an empty
    // scratch directory with no config.ini, and `config` is not used.
    std::string program;
};

struct e2e_client {
    e2e_process process;
    std::string run_dir;         // the scratch run directory, removed by the destructor
    void* display = nullptr;     // the harness's own connection to the private X server
    unsigned long window = 0;    // the client's X window once found
    int width = 0, height = 0;   // its size
    ~e2e_client();
};

// The private X server's name (":N"), started on first use; empty when Xvfb could not start.
std::string e2e_display();
// Starts the client on the private display in a fresh scratch run directory.
bool e2e_client_start(e2e_client* c, const e2e_client_options& options);
// Waits until the client's window is mapped and has drawn something other than black.
bool e2e_client_wait_window(e2e_client* c, double seconds);
// What the window shows now (empty image when there is no window).
e2e_image e2e_client_screenshot(e2e_client* c);
// Takes screenshots until `seen` holds for one (true) or the deadline passes; *last is
// the last picture taken (for the failure message).
bool e2e_client_wait_picture(e2e_client* c, const std::function<bool(const e2e_image&)>& seen, double seconds,
                             e2e_image* last = nullptr);
// Moves the pointer to window pixel (x, y) and clicks `button` (1 left, 2 middle, 3 right).
void e2e_client_click(e2e_client* c, int x, int y, int button = 1);
void e2e_client_move(e2e_client* c, int x, int y);
// Presses (down) or releases `button` where the pointer is, without moving it: in game the
// pointer is captured and any motion turns the view.
void e2e_client_button(e2e_client* c, int button, bool down);
// Presses and releases the key of an X key name ("Return", "Escape", "F9", "1", "a").
void e2e_client_key(e2e_client* c, const char* keysym);
void e2e_client_key_down(e2e_client* c, const char* keysym, bool down);
// Types text as key presses (letters, digits and the punctuation of addresses).
void e2e_client_type(e2e_client* c, const std::string& text);
// Asks the window to close as the window manager's close button does, then waits up to
// `seconds` for the program to end (killed after that). Returns its exit status, or -1
// when it had to be killed.
int e2e_client_close(e2e_client* c, double seconds = 8);
// The client's log as written so far.
std::string e2e_client_log(e2e_client* c);
// Saves a picture into the build's e2e-shots directory as NAME.png and returns the path.
std::string e2e_keep_picture(const e2e_image& image, const std::string& name);
// For a test's assertion: waits as e2e_client_wait_picture does; a failure names the last
// picture, kept as NAME, and adds the client's log.
inline testing::AssertionResult e2e_client_shows(e2e_client* c, const std::string& name,
                                                 const std::function<bool(const e2e_image&)>& seen, double seconds,
                                                 e2e_image* last) {
    if (e2e_client_wait_picture(c, seen, seconds, last)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not seen: " << name << "; the window showed " << e2e_keep_picture(*last, name)
                                       << "\n"
                                       << e2e_client_log(c);
}
