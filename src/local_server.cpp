/*
 * Runs the game server as a child process on the loopback address and follows it through one
 * file-wide record. Starting forks the program with its standard output on a pipe and its errors
 * in the log file. Polling then has to be repeated: it reaps a child that ended, or reads the pipe
 * until the port line moves the state from starting to ready. Stopping ends and reaps the child.
 * The record has no lock, so calls must not overlap between threads.
 */
#include "local_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "file.h"
#include "log.h"
#include "paths.h"

const char* local_server_program = nullptr;

namespace {

constexpr double START_SECONDS = 20;  // loading and checking a map on a busy machine
// Grace between SIGTERM and SIGKILL; local_server_stop can block its caller this long.
constexpr double STOP_SECONDS = 2;
constexpr const char* LOG_PATH = "logs/server.log";
// Has to match the server's own output up to the first digit of the port.
constexpr const char* PORT_LINE = "listening on 127.0.0.1:";

struct LocalServer {
    local_server_state state = LOCAL_SERVER_OFF;
    pid_t pid = -1;
    int out_fd = -1;  // the server's standard output until its port line
    std::string output;
    unsigned port = 0;
    double started = 0;
    std::string reason;
};
LocalServer server;

void close_output() {
    if (server.out_fd >= 0) close(server.out_fd);
    server.out_fd = -1;
}

// The last line the server logged, without its time, level and source position.
std::string last_log_line() {
    size_t size = 0;
    char* text = file_try_load(LOG_PATH, &size, size_t(1) << 20);
    if (!text) return "";
    std::string all(text, size);
    free(text);
    while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
    std::string line = all.substr(all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1);
    // The search for ": " begins after ".cpp:", at the line number: "x.cpp:42: no map" gives "no
    // map". A line without a source position is kept whole.
    const size_t source = line.find(".cpp:");
    const size_t text_at = source == std::string::npos ? std::string::npos : line.find(": ", source + 5);
    if (text_at != std::string::npos) line = line.substr(text_at + 2);
    return line.substr(0, 120);
}

void fail(const std::string& why) {
    server.state = LOCAL_SERVER_FAILED;
    server.reason = why;
    log_error("Offline server: %s", why.c_str());
}

// Ends the child's life as a child: reaped, its pipe closed.
void forget_child(int status) {
    close_output();
    server.pid = -1;
    if (server.state == LOCAL_SERVER_FAILED || server.state == LOCAL_SERVER_OFF) return;
    // The child's standard error went to this log, so a failed exec reads "the server ended
    // (status 127): cannot run the server program".
    const std::string logged = last_log_line();
    std::string why = WIFSIGNALED(status) ? "the server was stopped by signal " + std::to_string(WTERMSIG(status))
                                          : "the server ended (status " + std::to_string(WEXITSTATUS(status)) + ")";
    if (!logged.empty()) why += ": " + logged;
    fail(why);
}

}  // namespace

bool local_server_start(const char* map, int bots) {
    // Must precede the reset below, which would drop the pid and pipe of a child still running.
    local_server_stop();
    server = LocalServer{};
    const std::string program =
        local_server_program ? local_server_program : paths_current().program_dir + "/cratewar-server";
    const std::string map_path = map && map[0] ? paths_from_start(map) : file_asset("default.vxl");
    if (access(program.c_str(), X_OK) != 0) {
        fail("the offline server " + program + " is not there (" + strerror(errno) + ")");
        return false;
    }
    if (!file_exists(map_path.c_str())) {
        fail("no map file " + map_path);
        return false;
    }
    const std::string bot_count = std::to_string(std::clamp(bots, 0, LOCAL_SERVER_MAX_BOTS));
    // Port 0 lets the system pick a free port, which is why the port has to be read back from the
    // output.
    const std::vector<std::string> args = {program, map_path, "--bind", "127.0.0.1", "--port", "0", "--bots", bot_count};
    // The pointers lead into args, which must stay unchanged until exec. Built before the fork
    // because the child may not allocate.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // Truncated on each start, so a failure quotes this run's last line and not an older one.
    const int log_fd = open(LOG_PATH, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int fds[2];
    if (log_fd < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        fail(std::string("cannot set up the server's output: ") + strerror(errno));
        if (log_fd >= 0) close(log_fd);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the client has other threads.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);  // the client died before the line above
        // Copies made by dup2 do not inherit close-on-exec, so these two outlive the exec.
        dup2(fds[1], 1);
        dup2(log_fd, 2);
        syscall(SYS_close_range, 3u, ~0u, 0u);  // none of the client's sockets and files
        execv(argv[0], argv.data());
        static const char msg[] = "cannot run the server program\n";
        (void)!write(2, msg, sizeof msg - 1);
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // client.
        _exit(127);
    }
    close(fds[1]);
    close(log_fd);
    if (pid < 0) {
        close(fds[0]);
        fail(std::string("cannot start a process: ") + strerror(errno));
        return false;
    }
    // Lets local_server_poll return at once when nothing is waiting. The child's end of the pipe
    // stays blocking.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    server.pid = pid;
    server.out_fd = fds[0];
    server.state = LOCAL_SERVER_STARTING;
    server.started = clock_seconds();
    log_info("Offline server started (pid %d): %s, %s bots", int(pid), map_path.c_str(), bot_count.c_str());
    return true;
}

local_server_state local_server_poll(void) {
    if (server.pid <= 0) return server.state;
    int status = 0;
    if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
        forget_child(status);
        return server.state;
    }
    if (server.state != LOCAL_SERVER_STARTING) return server.state;
    char buf[512];
    for (ssize_t n; (n = read(server.out_fd, buf, sizeof buf)) > 0;) server.output.append(buf, size_t(n));
    const size_t at = server.output.find(PORT_LINE);
    unsigned port = 0;
    // The newline shows that the number is whole: a read ending after "32" of "32887" would
    // otherwise give port 32.
    if (at != std::string::npos && server.output.find('\n', at) != std::string::npos &&
        sscanf(server.output.c_str() + at + strlen(PORT_LINE), "%u", &port) == 1 && port > 0 && port < 65536) {
        server.port = port;
        server.state = LOCAL_SERVER_READY;
        close_output();  // it prints nothing else there, and a closed pipe does not stop it
        log_info("Offline server listening on 127.0.0.1:%u", port);
    } else if (clock_seconds() - server.started > START_SECONDS) {
        // Failing first matters: local_server_stop keeps a failed state and its reason, where a
        // starting one would become off.
        fail("the server did not start within " + std::to_string(int(START_SECONDS)) + " seconds");
        local_server_stop();
        server.state = LOCAL_SERVER_FAILED;
    }
    return server.state;
}

local_server_state local_server_state_now(void) { return server.state; }
// 0 until the server is first ready; the number then stays after it ends, until the next start.
unsigned local_server_port(void) { return server.port; }
int local_server_pid(void) { return server.pid; }
// The pointer holds only until the reason next changes, by a failure or a new start.
const char* local_server_reason(void) { return server.reason.c_str(); }

void local_server_stop(void) {
    if (server.pid > 0) {
        const pid_t pid = server.pid;
        kill(pid, SIGTERM);
        const double until = clock_seconds() + STOP_SECONDS;
        int status = 0;
        pid_t r = 0;
        while ((r = waitpid(pid, &status, WNOHANG)) == 0 && clock_seconds() < until) usleep(5000);
        // Still 0 means the child outlived the grace period. SIGKILL cannot be ignored, so the
        // blocking wait can follow.
        if (r == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        log_info("Offline server stopped (pid %d)", int(pid));
        server.pid = -1;
    }
    close_output();
    if (server.state != LOCAL_SERVER_FAILED) server.state = LOCAL_SERVER_OFF;
}
