// The private display of tools/with-xvfb.sh lives through the whole run unchanged. An X
// server that resets when its last client leaves drops whoever connects during the reset,
// which failed test programs at random when one started just as the others had ended.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* probe_name = "CW_DISPLAY_PROBE";

// Connects to $DISPLAY and interns the probe atom (or, with only_if_exists, looks it up).
// The X library is opened at run time, as the window library itself does.
testing::AssertionResult probe_atom(bool only_if_exists) {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return testing::AssertionFailure() << "libX11.so.6 not found";
    auto open = (void* (*)(const char*))dlsym(lib, "XOpenDisplay");
    auto intern = (unsigned long (*)(void*, const char*, int))dlsym(lib, "XInternAtom");
    auto close = (int (*)(void*))dlsym(lib, "XCloseDisplay");
    if (!open || !intern || !close) return testing::AssertionFailure() << "X symbols missing";
    void* display = open(nullptr);
    if (!display) return testing::AssertionFailure() << "could not open display " << getenv("DISPLAY");
    unsigned long atom = intern(display, probe_name, only_if_exists);
    close(display);
    if (!atom) return testing::AssertionFailure() << probe_name << " is gone";
    return testing::AssertionSuccess();
}

// Run only as the two clients below, one after the other on one private display.
TEST(PrivateDisplayClient, DISABLED_Interns) { EXPECT_TRUE(probe_atom(false)); }
TEST(PrivateDisplayClient, DISABLED_FindsInterned) { EXPECT_TRUE(probe_atom(true)); }

TEST(PrivateDisplay, OutlivesItsLastClientUnchanged) {
    const char* data = getenv("CW_TEST_DATA");
    ASSERT_NE(data, nullptr);
    std::string script = std::string(data) + "/../../tools/with-xvfb.sh";
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    char out[] = "/tmp/cw_xvfb_XXXXXX";
    int fd = mkstemp(out);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string client = "\"$0\" --gtest_also_run_disabled_tests --gtest_filter=PrivateDisplayClient.DISABLED_";
    std::string cmd = "env -u DISPLAY sh '" + script + "' sh -c '" + client + "Interns && " + client +
                      "FindsInterned' '" + self + "' > " + out + " 2>&1";
    int rc = system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(out);
    EXPECT_EQ(rc, 0) << text.str();
}

}  // namespace
