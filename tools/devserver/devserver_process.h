// Runs the development server as a child process on a free loopback port, for the
// end-to-end tests and the join benchmark. `port` stays 0 when it could not start.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

struct DevServerProcess {
    pid_t pid = -1;  // -1: the program is not there
    unsigned port = 0;
    // `binary` is the devserver program; `quiet` sends its log to /dev/null, `log_path` to
    // that file instead; `options` go on its command line after the port and protocol.
    DevServerProcess(const std::string& binary, const char* map_path, const char* protocol, bool quiet,
                     const std::vector<std::string>& options = {}, const char* log_path = nullptr) {
        std::vector<const char*> argv = {binary.c_str(), map_path, "--port", "0", "--protocol", protocol};
        for (const std::string& o : options) argv.push_back(o.c_str());
        argv.push_back(nullptr);
        int fds[2];
        if (access(binary.c_str(), X_OK) != 0 || pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            int log_fd = log_path ? open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                         : quiet  ? open("/dev/null", O_WRONLY)
                                  : -1;
            if (log_fd >= 0) dup2(log_fd, 2);
            execv(binary.c_str(), (char* const*)argv.data());
            _exit(127);
        }
        close(fds[1]);
        FILE* out = fdopen(fds[0], "r");
        char line[256];
        while (fgets(line, sizeof line, out))
            if (sscanf(line, "listening on 127.0.0.1:%u", &port) == 1) break;
        fclose(out);
    }
    ~DevServerProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string address() const { return "cwp://127.0.0.1:" + std::to_string(port); }
};

// A loopback TCP port that was free a moment ago (for --http).
inline int free_tcp_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, (sockaddr*)&a, sizeof a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}
