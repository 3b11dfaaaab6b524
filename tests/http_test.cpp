// Real HTTP on loopback against a tiny in-test server: bodies arrive, failures are told
// apart from successes, the cap and the schemes hold, and polling never waits.
#include "http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "http_server.h"

namespace {

// Polls until the request ends, as frames would; fails the test if any poll blocks.
http_state run(http_request* r) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(5);
    http_state s = HTTP_RUNNING;
    while (s == HTTP_RUNNING && clock::now() < deadline) {
        const auto before = clock::now();
        s = http_poll(r);
        EXPECT_LT(clock::now() - before, std::chrono::milliseconds(100)) << "a poll blocked";
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return s;
}

TEST(Http, BodiesStatusesAndTheCap) {
    test_http_server server;
    server.answer = [](const std::string& path) {
        if (path == "/ok") return test_http_server::ok("\xEF\xBB\xBF[1,2]");
        if (path == "/big") return test_http_server::ok(std::string(5000, 'x'));
        if (path == "/moved") return std::string("HTTP/1.0 302 X\r\nLocation: file:///etc/passwd\r\n\r\n");
        return test_http_server::ok("nope", 404);
    };
    ASSERT_TRUE(server.start());
    struct Case {
        const char* path;
        http_state state;
        const char* body;
    } cases[] = {
        {"/ok", HTTP_DONE, "[1,2]"},  // the byte order mark is dropped
        {"/missing", HTTP_FAILED, ""},
        {"/big", HTTP_FAILED, ""},    // over the 4096-byte cap below
        {"/moved", HTTP_FAILED, ""},  // a redirect may not leave http(s)
    };
    for (const Case& c : cases) {
        http_request* r = http_start((server.base() + c.path).c_str(), 4096);
        ASSERT_NE(r, nullptr) << c.path;
        EXPECT_EQ(run(r), c.state) << c.path;
        EXPECT_EQ(http_body(r), c.body) << c.path;
        if (c.state == HTTP_FAILED) {
            EXPECT_STRNE(http_error(r), "") << c.path;
        }
        http_free(r);
    }
}

TEST(Http, RefusesOtherSchemesAndReportsAClosedPort) {
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "", "127.0.0.1/x"})
        EXPECT_EQ(http_start(url, 100), nullptr) << url;
    EXPECT_EQ(http_start(nullptr, 100), nullptr);

    test_http_server closed;  // a port that was just free
    ASSERT_TRUE(closed.start());
    const std::string url = closed.base() + "/";
    closed.stop = true;
    closed.thread.join();
    close(closed.listener);
    closed.listener = -1;
    http_request* r = http_start(url.c_str(), 100);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(run(r), HTTP_FAILED);
    http_free(r);
}

}  // namespace
