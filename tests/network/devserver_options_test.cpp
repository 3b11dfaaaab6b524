// The development server's command line, run as a player runs it: its help names every
// option, an address or port it cannot listen on, an option value out of range and a map
// file that is no map are refused with the reason.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "network/network.h"

namespace {

// Falls back to "." when the variable is unset, so paths built from it are then relative to the
// directory the test runs in.
std::string env(const char* name) { return getenv(name) ? getenv(name) : "."; }

struct Outcome {
    int status;  // -1: it did not exit normally
    std::string out, err;
};

// A file that cannot be opened gives an empty string, not an error, so callers that depend on the
// contents must check them.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the server to its end through the shell and collects exit status and both streams from two
// temporary files. `args` is pasted in unquoted so the shell splits it into words, which is why
// callers put single quotes around paths themselves. The file names are fixed, so two runs must
// not overlap.
Outcome run_devserver(const std::string& args) {
    const std::string dir = testing::TempDir();
    const std::string out = dir + "devserver_options.out", err = dir + "devserver_options.err";
    // If the server starts up instead of refusing, `timeout` stops it after 30 seconds and exits
    // with 124, so the status check fails instead of the test hanging.
    const std::string cmd = "timeout 30 '" + env("CW_BUILD_DIR") + "/devserver' " + args + " > '" + out + "' 2> '" + err + "'";
    const int rc = system(cmd.c_str());
    // Both files are read here, before the removal below.
    Outcome r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_text(out), read_text(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

// A socket held on a free loopback port for as long as it lives.
struct HeldPort {
    int fd = -1;
    int port = 0;
    // On any failure `port` stays 0, which the test asserts against before using it.
    explicit HeldPort(int type) {
        fd = socket(AF_INET, type, 0);
        // Zeroed, so the port asked for is 0 and the kernel picks a free one; getsockname then
        // writes the chosen port back into `a`.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // A datagram socket occupies its port once bound, so only the stream socket goes on to
        // listen.
        if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 1) != 0) ||
            getsockname(fd, (sockaddr*)&a, &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd >= 0) close(fd);
    }
};

TEST(DevServerOptions, HelpNamesEveryOptionOnStandardOutputAndExitsZero) {
    for (const char* flag : {"--help", "-h"}) {
        const Outcome r = run_devserver(flag);
        EXPECT_EQ(r.status, 0) << flag << "\n" << r.err;
        EXPECT_EQ(r.err, "") << flag;
        // The search text begins with a newline and two spaces, so an option must open its own
        // help line; a mention inside another sentence does not count.
        for (const char* option : {"--port N", "--bind ADDRESS", "--protocol 3|4|both", "--chunk BYTES", "--respawn SECONDS",
                                   "--score-limit N", "--bots N", "--seed N", "--http PORT", "--help"})
            EXPECT_NE(r.out.find(std::string("\n  ") + option), std::string::npos) << flag << ": " << option << "\n" << r.out;
    }
    // A wrong command line points at the help.
    const Outcome wrong = run_devserver("--no-such-option");
    // A command line that cannot be accepted exits with 2, while the tests below expect 1 when the
    // arguments are well formed but the port, address or map file fails.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("devserver --help"), std::string::npos) << wrong.err;
}

TEST(DevServerOptions, CannotListenSaysWhy) {
    // Both sockets must outlive the loop, since the ports are in use only while these objects
    // exist.
    const HeldPort udp(SOCK_DGRAM), tcp(SOCK_STREAM);
    ASSERT_NE(udp.port, 0);
    ASSERT_NE(tcp.port, 0);
    const std::string map = "'" + env("CW_RUN_DIR") + "/default.vxl'";
    // The HTTP case also passes `--port 0`, so the game port cannot clash and the held TCP port is
    // the one thing left to fail.
    const struct {
        std::string args, says;
    } cases[] = {
        {"--port " + std::to_string(udp.port),
         "cannot listen on 127.0.0.1:" + std::to_string(udp.port) + ": the port is in use"},
        // A documentation address (TEST-NET-1), which no machine has.
        {"--port 0 --bind 192.0.2.1", "cannot listen on 192.0.2.1:0: that address is not one of this machine's"},
        {"--bind nonsense", "cannot listen on nonsense: that is not an IPv4 address"},
        {"--port 0 --http " + std::to_string(tcp.port),
         "cannot serve HTTP on 127.0.0.1:" + std::to_string(tcp.port) + ": the port is in use"},
    };
    for (const auto& c : cases) {
        const Outcome r = run_devserver(map + " " + c.args);
        EXPECT_EQ(r.status, 1) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST(DevServerOptions, ValuesOutOfRangeAreRefusedWithTheReason) {
    const std::string map = "'" + env("CW_RUN_DIR") + "/default.vxl'";
    // Several values sit just past a limit, such as 65536 against 65535 and 0 against 1. The `''`
    // reaches the server as an empty argument once the shell has removed the quotes.
    const struct {
        std::string args, says;
    } cases[] = {
        {"--bots 40", "--bots takes a whole number from 0 to 31, not '40'"},
        {"--bots 3x", "--bots takes a whole number from 0 to 31, not '3x'"},
        {"--port 65536", "--port takes a whole number from 0 to 65535, not '65536'"},
        {"--respawn nan", "--respawn takes a number from 0 to 255, not 'nan'"},
        {"--respawn -1", "--respawn takes a number from 0 to 255, not '-1'"},
        {"--chunk 0", "--chunk takes a whole number from 1 to 1048576, not '0'"},
        {"--score-limit ''", "--score-limit takes a whole number from 1 to 255, not ''"},
        {"--status -5", "--status takes a number from 0 to 3600, not '-5'"},
        {"--protocol 5", "--protocol takes 3, 4 or both, not '5'"},
        {"--seed", "--seed needs a value"},
        {"--bogus 1", "unknown option '--bogus'"},
        {map, "one map only"},
    };
    for (const auto& c : cases) {
        // The case goes last so that `--seed` has nothing after it to take as its value. A map is
        // already given here, so the case that adds `map` again supplies a second one.
        const Outcome r = run_devserver("--port 0 " + map + " " + c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
    const Outcome none = run_devserver("--port 0");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("no map file given"), std::string::npos) << none.err;
}

TEST(DevServerOptions, AMapFileThatIsNoMapIsRefusedWithTheReason) {
    const std::string good = read_text(env("CW_RUN_DIR") + "/default.vxl");
    // Guards against a missing map, which would read as empty and turn the half-length file below
    // into a second empty-file case.
    ASSERT_GT(good.size(), 1000u);
    const std::string dir = testing::TempDir() + "devserver_maps";
    // Creates the parent directory as well, which the files written below need.
    std::filesystem::create_directories(dir + "/a_directory.vxl");
    // The temporary stream is closed at the end of its statement, so the bytes are on file before
    // the path is returned.
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    };
    std::string noise(300000, 0);
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (char& c : noise) c = (char)rng();
    const std::string oversized = write("oversized.vxl", "");
    // One byte over the limit is the smallest size that must be refused.
    std::filesystem::resize_file(oversized, NETWORK_MAX_MAP_BYTES + 1);  // sparse: no disk taken
    const struct {
        std::string path, says;
    } cases[] = {
        {dir + "/missing.vxl", "no such file"},
        {dir + "/a_directory.vxl", "is a directory"},
        {write("empty.vxl", ""), "the file is empty"},
        {write("cut.vxl", good.substr(0, good.size() / 2)), "not a whole 512 x 512 x 64 VXL map"},
        {write("noise.vxl", noise), "not a whole 512 x 512 x 64 VXL map"},
        {oversized, "larger than a map can be"},
    };
    // The checks are EXPECT, not ASSERT, so a failing case does not skip the others or the
    // clean-up after the loop.
    for (const auto& c : cases) {
        const Outcome r = run_devserver("--port 0 '" + c.path + "'");
        EXPECT_EQ(r.status, 1) << c.path << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.path << "\n" << r.err;
        // The refusal must come before the server announces that it is listening.
        EXPECT_EQ(r.out.find("listening"), std::string::npos) << c.path;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
