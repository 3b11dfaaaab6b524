/*
 * Runs programs under test as child processes and drives a graphical client on a virtual X display
 * the way a user would. A child's output flows through a pipe into a reader thread, which appends
 * it to a string that the waiting functions search under a lock. For the client, a start creates
 * the display on first use and fills a scratch run directory. The window must then be found before
 * input or screenshots make sense, because both work on the stored window and size. Waiting is
 * done by polling a condition against a deadline, and the waits on a process also end when that
 * process exits.
 */
#include "client_e2e.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <lodepng.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The steady clock keeps deadlines right when the system time is changed during a run.
double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void pause_briefly() { usleep(20 * 1000); }

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = getenv(name);
    // A variable that is set but empty counts as unset, so the fallback applies.
    return v && *v ? v : fallback;
}

// Children end with the test program even when it dies on a failed assertion or a signal.
void die_with_parent() {
    // The setting is kept across exec, so it also holds for the program that replaces the child.
    // Linux ties it to the thread that forked, so a child started from a short-lived thread dies
    // with that thread.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Its own process group: a stop reaches whatever it started in turn.
    setpgid(0, 0);
}

// Body of the reader thread. It ends at end of file, once no process holds the pipe's write end
// any more, or on a read error.
void read_output(e2e_process* p) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(p->out_fd, buf, sizeof buf);
        if (n <= 0) break;
        // The lock covers the append but not the blocking read, so e2e_process_output never has to
        // wait for a silent child.
        std::lock_guard<std::mutex> guard(p->lock);
        p->output.append(buf, size_t(n));
    }
}

// Collects the child if it has ended and returns true when there is none left to wait for, which
// includes one that was never started. Without block, a child still running makes waitpid return 0
// and the result is false.
bool reap(e2e_process* p, bool block) {
    if (p->pid <= 0) return true;
    int status = 0;
    const pid_t r = waitpid(p->pid, &status, block ? 0 : WNOHANG);
    if (r == p->pid || (r < 0 && errno == ECHILD)) {
        // ECHILD means the exit status was already collected elsewhere, so it is unknown and
        // recorded as -1. Otherwise this is the raw wait status: exit code 1 reads as 256, death
        // by SIGTERM as 15.
        p->status = r == p->pid ? status : -1;
        // Clearing the pid keeps a later kill from hitting an unrelated process that was given the
        // same number.
        p->pid = -1;
        // The join comes before the close, since the thread may still be reading from the
        // descriptor. After it, the output is complete.
        if (p->reader.joinable()) p->reader.join();
        if (p->out_fd >= 0) close(p->out_fd);
        p->out_fd = -1;
        return true;
    }
    return false;
}

// --- The private X server ---
struct PrivateDisplay {
    pid_t pid = -1;
    std::string name;
    // Set on the first attempt, whatever its result. A failed start is therefore remembered as an
    // empty name and not repeated for each test.
    bool tried = false;
};
PrivateDisplay x_server;

// Registered with atexit by e2e_display. Waiting after the signal leaves no zombie behind and lets
// the server finish its own cleanup.
void stop_x_server() {
    if (x_server.pid > 0) {
        kill(x_server.pid, SIGTERM);
        waitpid(x_server.pid, nullptr, 0);
        x_server.pid = -1;
    }
}

Display* x(e2e_client* c) { return static_cast<Display*>(c->display); }

// The client's window can vanish between two requests (it closed or crashed): the reply
// then reads as nothing found, where Xlib's own handler would end the test program.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool window_pid(Display* d, Window w, long* pid) {
    // Atoms belong to the server, not to a connection, so the cached value holds for each client's
    // connection to the one private display.
    static Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
        !data)
        return false;
    const bool ok = count == 1 && format == 32;
    // Xlib hands out 32-bit properties as an array of long, even where long has 64 bits, hence the
    // cast to long and not to a 32-bit type.
    if (ok) *pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return ok;
}

// The client's mapped top-level window (no window manager runs: top level = child of root).
Window find_window(Display* d, pid_t pid) {
    Window root_return, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; i++) {
        XWindowAttributes a;
        long owner = 0;
        // Only a viewable window counts. One that is created but not yet mapped is skipped and
        // found by a later poll.
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && window_pid(d, children[i], &owner) &&
            owner == pid)
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

// Turns window coordinates into root coordinates, which the fake pointer motion needs. The outputs
// are preset to the input so that they hold defined values if the request fails.
void to_root(e2e_client* c, int x_in, int y_in, int* rx, int* ry) {
    Window child;
    *rx = x_in;
    *ry = y_in;
    XTranslateCoordinates(x(c), c->window, DefaultRootWindow(x(c)), x_in, y_in, rx, ry, &child);
}

// "name = value" lines of [client] replaced, missing ones added at the section's end.
std::string with_settings(const std::string& ini, const std::vector<std::pair<std::string, std::string>>& values) {
    std::istringstream in(ini);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<bool> done(values.size());
    std::string section;
    size_t client_end = lines.size();
    bool in_client = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        if (!l.empty() && l[0] == '[') {
            if (in_client) client_end = i;
            in_client = l.rfind("[client]", 0) == 0;
            continue;
        }
        if (!in_client) continue;
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string key = l.substr(0, eq);
        // Trims the blanks before the equals sign, so "xres = 1024" gives the key "xres". Blanks
        // in front of the key are not removed, and an indented line does not match.
        key.erase(key.find_last_not_of(" \t") + 1);
        // The loop does not stop at a match, so when a key occurs twice in values the later one
        // wins. With xres 800 and then xres 1024, the line ends up as "xres = 1024".
        for (size_t v = 0; v < values.size(); v++)
            if (key == values[v].first) {
                lines[i] = key + " = " + values[v].second;
                done[v] = true;
            }
    }
    std::vector<std::string> added;
    for (size_t v = 0; v < values.size(); v++)
        if (!done[v]) added.push_back(values[v].first + " = " + values[v].second);
    if (client_end == lines.size() && std::find(lines.begin(), lines.end(), "[client]") == lines.end())
        lines.push_back("[client]");
    lines.insert(lines.begin() + long(client_end), added.begin(), added.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// A loopback port nothing listens on: endpoints the test does not set fail at once.
constexpr const char* UNUSED_ENDPOINT = "http://127.0.0.1:9";

}  // namespace

// --- Processes ---

e2e_process::~e2e_process() {
    // Both steps matter: a child must not outlive its record, and destroying a std::thread that is
    // still joinable ends the whole program.
    if (pid > 0) e2e_process_stop(this, 2);
    if (reader.joinable()) reader.join();
}

bool e2e_process_start(e2e_process* p, const std::vector<std::string>& argv, const std::string& cwd,
                       const std::vector<std::string>& env) {
    // Checked before the fork so that the reason lands in the output, where a failing test can
    // print it. No reader thread runs yet, so no lock is needed.
    if (argv.empty() || access(argv[0].c_str(), X_OK) != 0) {
        p->output = "not an executable: " + (argv.empty() ? std::string() : argv[0]);
        return false;
    }
    int fds[2];
    // Both pipe ends close on exec, while the copies that dup2 makes on 1 and 2 do not carry the
    // flag and stay open. Programs started later thus do not inherit this pipe and hold it open.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The array holds pointers into argv's strings and is built before the fork, so the child has
    // little left to do before exec.
    std::vector<const char*> args;
    for (const std::string& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        die_with_parent();
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // The child leaves with _exit, not exit: the handlers registered with atexit would run in
        // it too and stop the X server shared with the parent.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // putenv stores the pointer, not a copy. The strings stay alive until execv has replaced
        // the process.
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execv(args[0], const_cast<char* const*>(args.data()));
        _exit(127);
    }
    // The parent has to drop its write end, or the reader would never see end of file and the join
    // in reap would hang.
    close(fds[1]);
    p->pid = pid;
    p->status = -1;
    p->out_fd = fds[0];
    p->output.clear();
    // The thread keeps the pointer, so p must stay at its address until the join. An earlier
    // process in p must have been reaped first, because assigning to a joinable std::thread ends
    // the program.
    p->reader = std::thread(read_output, p);
    return true;
}

std::string e2e_process_output(e2e_process* p) {
    std::lock_guard<std::mutex> guard(p->lock);
    return p->output;
}

// More than a query: when the child has ended, this call collects it, stores the status and joins
// the reader.
bool e2e_process_running(e2e_process* p) { return !reap(p, false); }

// The condition is tested before the deadline, so it runs at least once even with zero seconds.
// One slow call of it can exceed the limit.
bool e2e_wait_until(const std::function<bool()>& done, double seconds) {
    const double end = now_seconds() + seconds;
    for (;;) {
        if (done()) return true;
        if (now_seconds() > end) return false;
        pause_briefly();
    }
}

bool e2e_process_wait_output(e2e_process* p, const std::string& text, double seconds) {
    bool found = false;
    e2e_wait_until(
        [&] {
            found = e2e_process_output(p).find(text) != std::string::npos;
            // Also stops when the process ends, since waiting longer could bring no new text. That
            // is why the result of e2e_wait_until is ignored and the text is searched for once
            // more.
            return found || !e2e_process_running(p);
        },
        seconds);
    // Output written just before the end is read by now.
    return found || e2e_process_output(p).find(text) != std::string::npos;
}

bool e2e_process_wait_exit(e2e_process* p, double seconds) {
    return e2e_wait_until([&] { return !e2e_process_running(p); }, seconds);
}

// Asks with SIGTERM first, then kills after the given time. Returns the raw wait status as stored
// by reap, not a plain exit code.
int e2e_process_stop(e2e_process* p, double seconds) {
    if (p->pid > 0) {
        kill(p->pid, SIGTERM);
        if (!e2e_process_wait_exit(p, seconds)) {
            // The negative pid addresses the process group the child made for itself. The second
            // kill covers a child that has not reached setpgid yet.
            kill(-p->pid, SIGKILL);
            kill(p->pid, SIGKILL);
            reap(p, true);
        }
    }
    return p->status;
}

std::string e2e_build_dir() { return env_or("CW_BUILD_DIR", "."); }
std::string e2e_run_dir() { return env_or("CW_RUN_DIR", e2e_build_dir() + "/run"); }

// --- The development server ---

bool e2e_devserver_start(e2e_devserver* s, const std::vector<std::string>& options, const std::string& map) {
    std::vector<std::string> argv = {e2e_build_dir() + "/devserver", map.empty() ? e2e_run_dir() + "/default.vxl" : map};
    bool has_port = false, has_http = false;
    for (const std::string& o : options) {
        // Only the separate words "--port" and "--http" are recognised, each followed by its value
        // as the next option.
        has_port |= o == "--port";
        has_http |= o == "--http";
    }
    // Port 0 is the default, and the number actually used is then read from the server's output.
    if (!has_port) argv.insert(argv.end(), {"--port", "0"});
    argv.insert(argv.end(), options.begin(), options.end());
    if (!e2e_process_start(&s->process, argv, e2e_run_dir())) return false;
    s->port = s->http_port = 0;
    auto number_after = [&](const char* label, unsigned* out) {
        const std::string text = e2e_process_output(&s->process);
        const size_t at = text.find(label);
        return at != std::string::npos && sscanf(text.c_str() + at + strlen(label), "%u", out) == 1;
    };
    // Loading and checking the map comes first: generous on a loaded machine.
    const bool ok = e2e_wait_until(
        [&] {
            const bool game = number_after("listening on 127.0.0.1:", &s->port);
            const bool http = !has_http || number_after("http on 127.0.0.1:", &s->http_port);
            // The server's exit ends the wait too, so the ports are tested again below. The HTTP
            // port is required only when the options asked for it.
            return (game && http) || !e2e_process_running(&s->process);
        },
        30);
    return ok && s->port && (!has_http || s->http_port);
}

// --- Pictures ---

int e2e_count(const e2e_image& image, e2e_rect r, const std::function<bool(e2e_rgb)>& match) {
    int n = 0;
    // The rectangle is clipped to the image, so it may reach over the edges. With x = -5 and w =
    // 20, columns 0 to 14 are examined.
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, image.width), y1 = std::min(r.y + r.h, image.height);
    for (int y = y0; y < y1; y++)
        for (int xx = x0; xx < x1; xx++) n += match(image.at(xx, y));
    return n;
}

// Returns the smallest rectangle around the matching pixels, which may also enclose pixels that do
// not match. No match gives a width and height of 0.
e2e_rect e2e_find(const e2e_image& image, e2e_rect r, const std::function<bool(e2e_rgb)>& match) {
    int lx = INT32_MAX, ly = INT32_MAX, hx = -1, hy = -1;
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int x1 = std::min(r.x + r.w, image.width), y1 = std::min(r.y + r.h, image.height);
    for (int y = y0; y < y1; y++)
        for (int xx = x0; xx < x1; xx++)
            if (match(image.at(xx, y))) {
                lx = std::min(lx, xx);
                hx = std::max(hx, xx);
                ly = std::min(ly, y);
                hy = std::max(hy, y);
            }
    if (hx < 0) return {0, 0, 0, 0};
    // The bounds are inclusive, hence the + 1: matches from column 10 to column 14 give a width of
    // 5.
    return {lx, ly, hx - lx + 1, hy - ly + 1};
}

bool e2e_save_png(const e2e_image& image, const std::string& path) {
    if (image.pixels.empty()) return false;
    // The encoder reads three bytes per pixel, row after row, so e2e_rgb has to stay three packed
    // bytes in the order r, g, b.
    return lodepng_encode24_file(path.c_str(), reinterpret_cast<const unsigned char*>(image.pixels.data()),
                                 unsigned(image.width), unsigned(image.height)) == 0;
}

// Returns text for a test's message in either case. A directory that could not be created shows up
// as a failed save.
std::string e2e_keep_picture(const e2e_image& image, const std::string& name) {
    const std::string dir = e2e_build_dir() + "/e2e-shots";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string path = dir + "/" + name + ".png";
    return e2e_save_png(image, path) ? path : "(not saved: " + path + ")";
}

// --- The client ---

std::string e2e_display() {
    if (x_server.tried) return x_server.name;
    x_server.tried = true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    const pid_t pid = fork();
    if (pid < 0) return "";
    if (pid == 0) {
        die_with_parent();
        dup2(fds[1], 3);  // -displayfd writes the number once it accepts clients
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               (char*)nullptr);
        _exit(127);
    }
    // With the write end closed here, a server that fails to start gives end of file at once
    // instead of using up the 20 seconds.
    close(fds[1]);
    x_server.pid = pid;
    atexit(stop_x_server);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char ch;
    const double end = now_seconds() + 20;
    while (now_seconds() < end && poll(&p, 1, 200) >= 0) {
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        // The newline marks the end of the number: "99" and a newline give the display name ":99".
        // End of file before any digit leaves the name empty, which callers take as failure.
        if (read(fds[0], &ch, 1) != 1 || ch == '\n') break;
        number += ch;
    }
    close(fds[0]);
    if (!number.empty()) x_server.name = ":" + number;
    return x_server.name;
}

e2e_client::~e2e_client() {
    // The process is stopped before its directory is removed, as it could still be writing there.
    // Setting CW_E2E_KEEP leaves the directory in place.
    if (process.pid > 0) e2e_process_stop(&process, 3);
    if (display) XCloseDisplay(static_cast<Display*>(display));
    std::error_code ec;
    if (!run_dir.empty() && !getenv("CW_E2E_KEEP")) fs::remove_all(run_dir, ec);
}

bool e2e_client_start(e2e_client* c, const e2e_client_options& options) {
    const std::string display = e2e_display();
    if (display.empty()) return false;
    XSetErrorHandler(ignore_x_error);
    c->display = XOpenDisplay(display.c_str());
    if (!c->display) return false;

    // The scratch run directory: build/run's program and assets linked, the rest its own.
    char dir[] = "/tmp/cw_e2e_XXXXXX";
    // mkdtemp writes the final name over the X characters, so dir must be a writable array and not
    // a pointer to a literal.
    if (!mkdtemp(dir)) return false;
    c->run_dir = dir;
    std::vector<std::string> env = {"DISPLAY=" + display, "ALSOFT_DRIVERS=null"};
    env.insert(env.end(), options.env.begin(), options.env.end());
    // A program named by the test runs in the empty directory, without linked assets or a
    // config.ini. The config option has no effect then.
    if (!options.program.empty()) {
        std::vector<std::string> argv = {options.program};
        argv.insert(argv.end(), options.args.begin(), options.args.end());
        return e2e_process_start(&c->process, argv, c->run_dir, env);
    }
    const fs::path source = e2e_run_dir();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(source, ec)) {
        const std::string name = entry.path().filename();
        // These entries are not linked. A linked config.ini, for one, would make the write below
        // overwrite the shared run directory's own file.
        if (name == "config.ini" || name == "logs" || name == "cache" || name == "screenshots" || name == "vxl" ||
            name == "demos")
            continue;
        fs::create_symlink(entry.path(), c->run_dir + "/" + name, ec);
    }
    std::ifstream in(source / "config.ini");
    std::stringstream ini;
    ini << in.rdbuf();
    std::vector<std::pair<std::string, std::string>> values = {
        {"xres", "800"},
        {"yres", "600"},
        {"windowed", "1"},
        {"multisamples", "0"},
        {"vsync", "30"},  // a frame cap leaves the loaded test machine's cores to the others
        {"list_endpoint", UNUSED_ENDPOINT},
        {"version_endpoint", UNUSED_ENDPOINT},
        {"news_endpoint", UNUSED_ENDPOINT},
        {"website", UNUSED_ENDPOINT},
    };
    // The test's settings come after the defaults, so that for a key already in the file
    // with_settings lets them win.
    values.insert(values.end(), options.config.begin(), options.config.end());
    std::ofstream(c->run_dir + "/config.ini") << with_settings(ini.str(), values);

    std::vector<std::string> argv = {(source / "client").string()};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    return e2e_process_start(&c->process, argv, c->run_dir, env);
}

// The time limit applies to the window and then again to the first picture, so 10 seconds can
// become 20. The size is read once here and later resizes are not followed.
bool e2e_client_wait_window(e2e_client* c, double seconds) {
    if (!c->display) return false;
    const bool found = e2e_wait_until(
        [&] {
            c->window = find_window(x(c), c->process.pid);
            return c->window != 0 || !e2e_process_running(&c->process);
        },
        seconds);
    if (!found || !c->window) return false;
    XWindowAttributes a{};
    XGetWindowAttributes(x(c), c->window, &a);
    c->width = a.width;
    c->height = a.height;
    // The first frames take the start-up's time: wait for a picture that is not all black.
    return e2e_client_wait_picture(
        c,
        [](const e2e_image& image) {
            // The threshold is on the sum of the channels: (10, 10, 10) still counts as black,
            // (11, 10, 10) does not.
            return e2e_count(image, {0, 0, image.width, image.height},
                             [](e2e_rgb p) { return p.r + p.g + p.b > 30; }) > 0;
        },
        seconds);
}

e2e_image e2e_client_screenshot(e2e_client* c) {
    e2e_image image;
    // An empty image stands for failure, here and below, and callers test pixels.empty().
    if (!c->window || c->width <= 0 || c->height <= 0) return image;
    // The server refuses this request when the window is unmapped or partly off the screen. The
    // handler installed by e2e_client_start swallows that error, and a null result is left.
    XImage* xi = XGetImage(x(c), c->window, 0, 0, unsigned(c->width), unsigned(c->height), AllPlanes, ZPixmap);
    if (!xi) return image;
    image.width = c->width;
    image.height = c->height;
    image.pixels.resize(size_t(c->width) * size_t(c->height));
    // Counts the zero bits below a colour mask: 0xFF0000 gives 16. With the usual 24-bit masks,
    // the pixel 0x3C8C28 splits into 0x3C, 0x8C and 0x28.
    auto shift_of = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            s++;
        }
        return s;
    };
    const int rs = shift_of(xi->red_mask), gs = shift_of(xi->green_mask), bs = shift_of(xi->blue_mask);
    for (int y = 0; y < c->height; y++)
        for (int xx = 0; xx < c->width; xx++) {
            const unsigned long v = XGetPixel(xi, xx, y);
            image.pixels[size_t(y) * size_t(c->width) + size_t(xx)] = {uint8_t((v & xi->red_mask) >> rs),
                                                                       uint8_t((v & xi->green_mask) >> gs),
                                                                       uint8_t((v & xi->blue_mask) >> bs)};
        }
    XDestroyImage(xi);
    return image;
}

bool e2e_client_wait_picture(e2e_client* c, const std::function<bool(const e2e_image&)>& seen, double seconds,
                             e2e_image* last) {
    e2e_image image;
    const bool ok = e2e_wait_until(
        [&] {
            image = e2e_client_screenshot(c);
            return (!image.pixels.empty() && seen(image)) || !e2e_process_running(&c->process);
        },
        seconds);
    // The loop also ends when the process exits, so the picture is judged again. seen can
    // therefore run twice on one image and should not count its calls.
    const bool result = ok && !image.pixels.empty() && seen(image);
    // Handed out on failure as well, so that a test can keep the last picture for its message.
    if (last) *last = std::move(image);
    return result;
}

void e2e_client_move(e2e_client* c, int x_in, int y_in) {
    int rx, ry;
    to_root(c, x_in, y_in, &rx, &ry);
    XTestFakeMotionEvent(x(c), DefaultScreen(x(c)), rx, ry, CurrentTime);
    // Xlib buffers requests. Without the flush the event could sit in this process until some
    // later call sends it.
    XFlush(x(c));
}

void e2e_client_click(e2e_client* c, int x_in, int y_in, int button) {
    e2e_client_move(c, x_in, y_in);
    // The press is seen in one frame and the release in a later one, as a hand clicks.
    usleep(100 * 1000);
    XTestFakeButtonEvent(x(c), unsigned(button), True, CurrentTime);
    XFlush(x(c));
    usleep(100 * 1000);
    XTestFakeButtonEvent(x(c), unsigned(button), False, CurrentTime);
    XFlush(x(c));
}

// Presses or releases at the current pointer position, for holding a button or dragging. Each
// press needs its own release call.
void e2e_client_button(e2e_client* c, int button, bool down) {
    XTestFakeButtonEvent(x(c), unsigned(button), down ? True : False, CurrentTime);
    XFlush(x(c));
}

void e2e_client_key_down(e2e_client* c, const char* keysym, bool down) {
    const KeySym sym = XStringToKeysym(keysym);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x(c), sym);
    // An unknown key name, or one the keyboard map has no key for, is dropped without an error.
    if (!code) return;
    // Keys go to the focused window; without a window manager nobody else gives it focus.
    XSetInputFocus(x(c), c->window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(x(c), code, down ? True : False, CurrentTime);
    XFlush(x(c));
}

void e2e_client_key(e2e_client* c, const char* keysym) {
    e2e_client_key_down(c, keysym, true);
    // The key is held for 60 ms and followed by a 30 ms gap, which gives a client that works frame
    // by frame time to see both changes.
    usleep(60 * 1000);
    e2e_client_key_down(c, keysym, false);
    usleep(30 * 1000);
}

void e2e_client_type(e2e_client* c, const std::string& text) {
    static const std::pair<char, const char*> named[] = {{':', "colon"}, {'/', "slash"}, {'.', "period"},
                                                         {' ', "space"}, {'-', "minus"}, {'_', "underscore"}};
    for (char ch : text) {
        // Letters and digits are their own keysym names, while punctuation needs an entry in the
        // table above. A character without a known name is not typed.
        std::string name(1, ch);
        for (const auto& [c2, n] : named)
            if (c2 == ch) name = n;
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = XKeysymToKeycode(x(c), sym);
        // A symbol on the key's shifted level needs Shift held.
        const bool shifted = code && XkbKeycodeToKeysym(x(c), code, 0, 0) != sym;
        // On a US layout the colon shares its key with the semicolon, which is the unshifted
        // symbol. The two differ, so Shift is pressed around the key.
        if (shifted) e2e_client_key_down(c, "Shift_L", true);
        e2e_client_key(c, name.c_str());
        if (shifted) e2e_client_key_down(c, "Shift_L", false);
    }
}

int e2e_client_close(e2e_client* c, double seconds) {
    if (c->window && c->display && e2e_process_running(&c->process)) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = c->window;
        e.xclient.message_type = XInternAtom(x(c), "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        // This is the message a window manager sends when the user closes a window. None runs
        // here, so the test sends it itself.
        e.xclient.data.l[0] = long(XInternAtom(x(c), "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x(c), c->window, False, NoEventMask, &e);
        XFlush(x(c));
    }
    // A client that ends by itself yields its raw wait status, 0 for a normal exit with code 0.
    // One that has to be stopped yields -1, whatever its status.
    if (e2e_process_wait_exit(&c->process, seconds)) return c->process.status;
    e2e_process_stop(&c->process, 2);
    return -1;
}

std::string e2e_client_log(e2e_client* c) { return e2e_process_output(&c->process); }
