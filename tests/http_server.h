// A tiny HTTP server on loopback for tests: answers each connection with one canned
// response (status line, headers, body) chosen by the request's path, then closes.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// start() opens the listener and starts one thread, which handles connections one after another
// until the destructor stops it.
struct test_http_server {
    int listener = -1;
    int port = 0;
    // Atomic because the server thread and the test thread both use it, as with the request count.
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::thread thread;
    // Path ("/serverlist.json") to the whole answer; set before start.
    std::function<std::string(const std::string& path)> answer;

    static std::string ok(const std::string& body, int status = 200) {
        return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    bool start() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port was left at 0, so the system picks a free one at bind; getsockname then writes
        // it into `a`.
        if (bind(listener, (sockaddr*)&a, sizeof a) || listen(listener, 8) || getsockname(listener, (sockaddr*)&a, &len))
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
        return true;
    }
    // Holds a usable port only after start() has succeeded.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    void serve() {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            // Waking every 20 ms lets the loop notice `stop` even when nobody connects.
            if (poll(&p, 1, 20) <= 0) continue;
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[1024];
            // Reads up to the blank line that ends the headers, and gives up after a second of
            // silence. A request body is not waited for.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 1000) <= 0) break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            // Counted before the answer goes out, so a client that has its response finds itself
            // included.
            requests++;
            // The path lies between the first two spaces: "GET /a HTTP/1.0" gives "/a".
            const size_t sp = request.find(' '), sp2 = request.find(' ', sp + 1);
            const std::string path = sp == std::string::npos ? "" : request.substr(sp + 1, sp2 - sp - 1);
            const std::string out = answer ? answer(path) : ok("", 404);
            for (size_t sent = 0; sent < out.size();) {
                // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
                // that has hung up into an error instead of a signal that would end the test
                // program.
                ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            close(c);
        }
    }
    ~test_http_server() {
        stop = true;
        // Joined before the listener is closed, so the thread cannot poll a closed descriptor. The
        // check covers a server that was never started.
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};
