// The client program itself, started in a private run directory.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

// Takes `file` ("wav/impact.wav") out of a run directory: its linked asset directory
// becomes one of its own that links every other file.
bool remove_asset(const std::string& dir, const std::string& file) {
    const size_t slash = file.find('/');
    const std::string sub = dir + "/" + file.substr(0, slash), source = env("CW_RUN_DIR") + "/" + file.substr(0, slash);
    if (unlink(sub.c_str()) != 0 || mkdir(sub.c_str(), 0755) != 0) return false;
    for (const auto& e : std::filesystem::directory_iterator(source))
        if (e.path().filename() != file.substr(slash + 1))
            std::filesystem::create_symlink(e.path(), sub + "/" + e.path().filename().string());
    return true;
}

struct run_result {
    int status;  // exit status, -1 when it did not exit normally
    std::string output;  // standard error, then standard output
    std::string out;     // standard output alone
};

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

run_result result_of(const std::string& dir, int status) {
    const std::string out = read_text(dir + "/stdout.txt");
    return {status, read_text(dir + "/output.txt") + out, out};
}

// Leak checking stays with the module tests: the window library unloads the GL driver at
// exit, so its own leftovers can no longer be told apart from ours.
const char* const NO_LEAK_CHECK = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"";

run_result run_client(const std::string& dir, const std::string& arg, const std::string& env_vars = "",
                      int seconds = 60) {
    std::string client = env("CW_BUILD_DIR") + "/client";
    std::string cmd = "cd '" + dir + "' && " + env_vars + " " + NO_LEAK_CHECK + " timeout " + std::to_string(seconds) +
                      " '" + client + "' " + arg + " > stdout.txt 2> output.txt";
    int rc = system(cmd.c_str());
    return result_of(dir, WIFEXITED(rc) ? WEXITSTATUS(rc) : -1);
}

// Starts the client, and once it has begun (its first log line) asks it to quit as the
// desktop or Ctrl+C does: it finishes starting up, leaves its frame loop and exits.
run_result run_client_and_quit(const std::string& dir, const std::string& arg, const std::string& env_vars = "") {
    std::string client = env("CW_BUILD_DIR") + "/client";
    std::string cmd = "cd '" + dir + "' && " + env_vars + " " + NO_LEAK_CHECK + " exec '" + client + "' " + arg +
                      " > stdout.txt 2> output.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        _exit(127);
    }
    if (pid < 0) return {-1, "fork failed", ""};
    using clock = std::chrono::steady_clock;
    int status = 0;
    pid_t done = 0;
    for (auto until = clock::now() + std::chrono::seconds(60); clock::now() < until; usleep(20000)) {
        if ((done = waitpid(pid, &status, WNOHANG)) == pid) break;
        if (contains(read_text(dir + "/output.txt"), "Game started!")) break;
    }
    if (done != pid) {
        kill(pid, SIGTERM);
        for (auto until = clock::now() + std::chrono::seconds(30); clock::now() < until; usleep(20000))
            if ((done = waitpid(pid, &status, WNOHANG)) == pid) break;
    }
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return {-1, "did not quit when asked\n" + result_of(dir, -1).output, ""};
    }
    return result_of(dir, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

std::string log_name(time_t t) {
    char buf[32];
    struct tm local;
    localtime_r(&t, &local);
    strftime(buf, sizeof buf, "logs/%m-%d-%Y.log", &local);
    return buf;
}


TEST(Client, StartsInFreshRunDirectoryCreatingItsDirectoriesAndDaysLog) {
    ASSERT_TRUE(file_exists((env("CW_BUILD_DIR") + "/client").c_str()));
    std::string dir = make_run_dir(true);
    ASSERT_FALSE(dir.empty());
    time_t before = time(nullptr);
    run_result r = run_client_and_quit(dir, "default.vxl", "ALSOFT_DRIVERS=null");
    time_t after = time(nullptr);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* sub : {"logs", "cache", "screenshots", "vxl"}) {
        EXPECT_TRUE(file_dir_exists((dir + "/" + sub).c_str())) << sub;
    }
    std::string log = dir + "/" + log_name(after);
    if (!file_exists(log.c_str())) log = dir + "/" + log_name(before);  // started before midnight
    const std::string text = read_text(log);
    EXPECT_TRUE(contains(text, "Game started!")) << log;
    EXPECT_TRUE(contains(text, "cores enabled for chunk generation")) << log;
    std::filesystem::remove_all(dir);
}

// What the command line asks for is settled before a window opens (DISPLAY= would make
// opening one fail); the rest start up fully and are asked to quit once they have begun.
TEST(Client, CommandLineOutcomes) {
    const std::string usage = "Usage: client                     [server browser]\n"
                              "       client -cwp://<ip>:<port>  [custom address]\n";
    struct {
        const char* arg;
        bool config;
        int status;
        std::vector<std::string> lines;
        const char* env = "DISPLAY=";
        bool full_start = false;
        std::vector<std::string> absent = {};
        const char* missing = nullptr;  // an asset taken out of the run directory
    } cases[] = {
        {"--help", true, 0, {usage}},
        {"-h", false, 0, {usage}},
        {"-notanaddress", true, 1, {"Error: Connection failed (use --help for instructions)\n"}},
        {"''", true, 1, {"Error: Connection failed (use --help for instructions)\n"}},
        {"-cwp://127.0.0.1:99999", true, 1, {"Not a server address: cwp://127.0.0.1:99999\n", "Error: Connection failed"}},
        {"nothere.vxl", true, 1, {"Cannot open 'nothere.vxl': there is no such file"}, "DISPLAY=", false, {"Not a server address"}},
        {"nothere.demo", true, 1, {"Cannot open 'nothere.demo': there is no such file"}},
        {"default.vxl", false, 1, {"ERROR: failed to open 'config.ini', exiting\n"}},
        // A link from the desktop is read only as an address, never as a file or an option.
        {"cwp://127.0.0.1:99999", true, 1, {"Not a server address: cwp://127.0.0.1:99999\n", "Error: Connection failed"}},
        // A driver with nothing beyond OpenGL 1.1: start-up goes on with what exists.
        {"default.vxl", true, 0, {"Version: 1.1"}, "MESA_GL_VERSION_OVERRIDE=1.1 ALSOFT_DRIVERS=null", true},
        // Without an audio device the game goes on silently.
        {"default.vxl", true, 0, {"WARN", "Could not open sound device!"}, "ALSOFT_DRIVERS=no-such-driver", true},
        // The sound device is closed at exit: OpenAL finds none left open.
        {"default.vxl", true, 0, {"Sound on ", ": 40 of 40 clips"}, "ALSOFT_DRIVERS=null", true, {"alc_cleanup", "not closed"}},
        // Also when a missing clip (the last one loaded) ends the start-up.
        {"default.vxl", true, 1, {"Could not load sound ./wav/impact.wav"}, "ALSOFT_DRIVERS=null", false,
         {"alc_cleanup", "not closed"}, "wav/impact.wav"},
    };
    for (const auto& c : cases) {
        std::string dir = make_run_dir(c.config);
        ASSERT_FALSE(dir.empty());
        if (c.missing) {
            ASSERT_TRUE(remove_asset(dir, c.missing)) << c.missing;
        }
        run_result r = c.full_start ? run_client_and_quit(dir, c.arg, c.env) : run_client(dir, c.arg, c.env);
        EXPECT_EQ(r.status, c.status) << c.arg << "\n" << r.output;
        for (const auto& line : c.lines) EXPECT_TRUE(contains(r.output, line)) << c.arg << ": " << line << r.output;
        for (const auto& text : c.absent) EXPECT_FALSE(contains(r.output, text)) << c.arg << ": " << text << r.output;
        if (c.status == 0 && !c.full_start) {
            EXPECT_TRUE(contains(r.out, usage)) << c.arg << ": the usage goes to standard output";
            EXPECT_FALSE(file_dir_exists((dir + "/logs").c_str())) << c.arg << ": nothing started, nothing written";
        }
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
