// The client program itself, started in a private run directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file.h"

namespace {

std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// A fresh run directory: the assets of the build's run directory linked in, our own small
// config.ini (when wanted), and none of the directories the client must create.
std::string make_run_dir(bool with_config) {
    char dir[] = "/tmp/cw_client_XXXXXX";
    if (!mkdtemp(dir)) return "";
    std::string run = env("CW_RUN_DIR");
    if (DIR* d = opendir(run.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == ".." || n == "client" || n == "config.ini" || n == "logs" || n == "cache" ||
                n == "screenshots" || n == "vxl")
                continue;
            if (symlink((run + "/" + n).c_str(), (std::string(dir) + "/" + n).c_str()) != 0) return "";
        }
        closedir(d);
    }
    if (with_config) {
        std::ofstream(std::string(dir) + "/config.ini") << "[client]\r\nwindowed = 1\r\nxres = 320\r\nyres = 240\r\n";
    }
    return dir;
}

struct run_result {
    int status;  // exit status, -1 when it did not exit normally
    std::string output;
};

run_result run_client(const std::string& dir, const std::string& arg, const std::string& env_vars = "",
                      int seconds = 60) {
    std::string client = env("CW_BUILD_DIR") + "/client";
    // Leak checking stays with the module tests: the window library unloads the GL driver
    // at exit, so its own leftovers can no longer be told apart from ours.
    std::string cmd = "cd '" + dir + "' && " + env_vars + " ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" timeout " +
                      std::to_string(seconds) + " '" +
                      client + "' " + arg + " > output.txt 2>&1";
    int rc = system(cmd.c_str());
    std::ifstream in(dir + "/output.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str()};
}

std::string log_name(time_t t) {
    char buf[32];
    struct tm local;
    localtime_r(&t, &local);
    strftime(buf, sizeof buf, "logs/%m-%d-%Y.log", &local);
    return buf;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Client, StartsInFreshRunDirectoryCreatingItsDirectoriesAndDaysLog) {
    ASSERT_TRUE(file_exists((env("CW_BUILD_DIR") + "/client").c_str()));
    std::string dir = make_run_dir(true);
    ASSERT_FALSE(dir.empty());
    time_t before = time(nullptr);
    run_result r = run_client(dir, "--help");
    time_t after = time(nullptr);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* sub : {"logs", "cache", "screenshots", "vxl"}) {
        EXPECT_TRUE(file_dir_exists((dir + "/" + sub).c_str())) << sub;
    }
    std::string log = dir + "/" + log_name(after);
    if (!file_exists(log.c_str())) log = dir + "/" + log_name(before);  // started before midnight
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(contains(text.str(), "Game started!")) << log;
    EXPECT_TRUE(contains(text.str(), "Usage: client"));
    std::filesystem::remove_all(dir);
}

TEST(Client, CommandLineOutcomes) {
    struct {
        const char* arg;
        bool config;
        int status;
        std::vector<std::string> lines;
        const char* env = "";
    } cases[] = {
        {"--help", true, 0,
         {"Usage: client                     [server browser]\n",
          "       client -cwp://<ip>:<port>  [custom address]\n"}},
        {"-notanaddress", true, 1, {"Error: Connection failed (use --help for instructions)\n"}},
        {"''", true, 1, {"Error: Connection failed (use --help for instructions)\n"}},
        {"--help", false, 1, {"ERROR: failed to open 'config.ini', exiting\n"}},
        // A driver with nothing beyond OpenGL 1.1: start-up goes on with what exists.
        {"--help", true, 0, {"Version: 1.1", "Usage: client"}, "MESA_GL_VERSION_OVERRIDE=1.1"},
        // Without an audio device the game goes on silently.
        {"--help", true, 0, {"WARN", "Could not open sound device!", "Usage: client"}, "ALSOFT_DRIVERS=no-such-driver"},
        {"--help", true, 0, {"Sound on ", ": 40 of 40 clips", "Usage: client"}, "ALSOFT_DRIVERS=null"},
    };
    for (const auto& c : cases) {
        std::string dir = make_run_dir(c.config);
        ASSERT_FALSE(dir.empty());
        run_result r = run_client(dir, c.arg, c.env);
        EXPECT_EQ(r.status, c.status) << c.arg << "\n" << r.output;
        for (const auto& line : c.lines) EXPECT_TRUE(contains(r.output, line)) << c.arg << ": " << line << r.output;
        std::filesystem::remove_all(dir);
    }
}

TEST(Client, PlaysALocalMapOnTheSilentDevice) {
    for (const char* drivers : {"null", "no-such-driver"}) {
        std::string dir = make_run_dir(true);
        ASSERT_FALSE(dir.empty());
        run_result r = run_client(dir, "default.vxl", std::string("ALSOFT_DRIVERS=") + drivers, 3);
        EXPECT_EQ(r.status, 124) << drivers << " (still running when stopped)\n" << r.output;
        EXPECT_FALSE(contains(r.output, "ERROR")) << drivers << "\n" << r.output;
        EXPECT_FALSE(contains(r.output, "FATAL")) << drivers << "\n" << r.output;
        std::filesystem::remove_all(dir);
    }
}

}  // namespace
