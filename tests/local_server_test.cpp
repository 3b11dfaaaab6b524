// Starting the offline server: a start that cannot work says why, and a server that stops
// at once reports the line it logged, with no process left behind.
#include "local_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "file.h"

namespace {

struct LocalServer : ::testing::Test {
    std::string dir, devserver;
    std::string old_cwd;
    void SetUp() override {
        const char* build = getenv("CW_BUILD_DIR");
        devserver = std::string(build ? build : ".") + "/devserver";
        char tmp[] = "/tmp/cw_local_server_XXXXXX";
        // mkdtemp fills in the X characters in place, so the template is a writable array and is
        // copied to dir only afterwards.
        ASSERT_TRUE(mkdtemp(tmp));
        dir = tmp;
        char cwd[4096];
        old_cwd = getcwd(cwd, sizeof cwd);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        mkdir("logs", 0755);
    }
    void TearDown() override {
        local_server_stop();
        // The tests point this at the buffer of devserver, which dies with the fixture, so the
        // pointer must not outlive it.
        local_server_program = nullptr;
        // Leave the directory before deleting it, or the next test would start in one that no
        // longer exists.
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Polls until the start is decided.
    local_server_state settle() {
        // At most 2000 sleeps of 10 ms, about 20 seconds; a server still undecided then yields
        // LOCAL_SERVER_STARTING, which fails the caller's check.
        for (int i = 0; i < 2000 && local_server_poll() == LOCAL_SERVER_STARTING; i++) usleep(10 * 1000);
        return local_server_state_now();
    }
};

TEST_F(LocalServer, AMissingProgramOrMapSaysWhy) {
    local_server_program = "/nonexistent/cratewar-server";
    EXPECT_FALSE(local_server_start("map.vxl", 2));
    EXPECT_EQ(local_server_state_now(), LOCAL_SERVER_FAILED);
    EXPECT_NE(std::string(local_server_reason()).find("/nonexistent/cratewar-server is not there"), std::string::npos)
        << local_server_reason();

    // With a program that exists, the missing map is what makes the start fail.
    local_server_program = devserver.c_str();
    EXPECT_FALSE(local_server_start("no-such-map.vxl", 2));
    EXPECT_NE(std::string(local_server_reason()).find("no map file no-such-map.vxl"), std::string::npos)
        << local_server_reason();
    EXPECT_EQ(local_server_pid(), -1);
}

TEST_F(LocalServer, AServerThatStopsAtOnceReportsItsLastLine) {
    local_server_program = devserver.c_str();
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the server starts.
    std::ofstream("broken.vxl") << "not a map";
    ASSERT_TRUE(local_server_start("broken.vxl", 0));
    // Kept now because local_server_pid() gives -1 once the server has ended.
    const int pid = local_server_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(settle(), LOCAL_SERVER_FAILED);
    EXPECT_NE(std::string(local_server_reason()).find("the server ended (status 1): map broken.vxl: not a whole"),
              std::string::npos)
        << local_server_reason();
    EXPECT_EQ(local_server_pid(), -1);
    EXPECT_FALSE(file_dir_exists(("/proc/" + std::to_string(pid)).c_str()));  // reaped
}

TEST_F(LocalServer, ListensOnLoopbackUntilStopped) {
    local_server_program = devserver.c_str();
    const std::string map = std::string(getenv("CW_RUN_DIR") ? getenv("CW_RUN_DIR") : "run") + "/default.vxl";
    ASSERT_TRUE(local_server_start(map.c_str(), 1));
    ASSERT_EQ(settle(), LOCAL_SERVER_READY) << local_server_reason();
    EXPECT_GT(local_server_port(), 0u);
    const int pid = local_server_pid();
    local_server_stop();
    EXPECT_EQ(local_server_state_now(), LOCAL_SERVER_OFF);
    // An exited child keeps its /proc entry until it is waited for; checking without a delay
    // requires local_server_stop() to have reaped it already.
    EXPECT_FALSE(file_dir_exists(("/proc/" + std::to_string(pid)).c_str()));
}

}  // namespace
