#include "log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct log_file {
    std::string path;
    log_file() {
        char name[] = "/tmp/log_test.XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path = name;
        EXPECT_TRUE(log_open_file(path.c_str()));
    }
    ~log_file() {
        log_close_file();
        unlink(path.c_str());
    }
    std::string contents() {
        log_close_file();
        return read_file(path);
    }
};

TEST(Log, ConsoleAndFileLineFormats) {
    log_set_level(LOG_INFO);
    struct {
        int level;
        const char* console_name;  // name plus padding to six columns
        const char* file_name;     // %-5s
    } cases[] = {
        {LOG_INFO, "INFO  ", "INFO "}, {LOG_WARN, "WARN  ", "WARN "},
        {LOG_ERROR, "ERROR ", "ERROR"}, {LOG_FATAL, "FATAL ", "FATAL"},
    };
    for (const auto& c : cases) {
        log_file file;
        testing::internal::CaptureStderr();
        log_message(c.level, "/some/dir/source.cpp", 42, "value %d and %s", 7, "text");
        // Captured, the console is no terminal: the line comes without colour sequences.
        std::string console = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::regex_match(console, std::regex(std::string("\\d\\d:\\d\\d:\\d\\d ") + c.console_name +
                                                         "source\\.cpp:42: value 7 and text\n")))
            << console;
        std::string line = file.contents();
        EXPECT_TRUE(std::regex_match(line, std::regex(std::string("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ") +
                                                      c.file_name + " source\\.cpp:42: value 7 and text\n")))
            << line;
    }
}

// What was logged must be in the file before the program ends, so that a crash or a kill
// leaves the lines that lead up to it.
TEST(Log, EachMessageReachesTheFileAtOnce) {
    log_set_level(LOG_INFO);
    log_file file;
    log_message(LOG_INFO, "a.cpp", 1, "first");  // not captured: capturing flushes every stream
    log_message(LOG_WARN, "a.cpp", 2, "second");
    const std::string written = read_file(file.path);  // the log file is still open
    EXPECT_NE(written.find("a.cpp:1: first\n"), std::string::npos) << written;
    EXPECT_NE(written.find("a.cpp:2: second\n"), std::string::npos) << written;
}

TEST(Log, MessagesBelowTheMinimumLevelProduceNothing) {
    log_set_level(LOG_INFO);
    log_file file;
    testing::internal::CaptureStderr();
    log_debug("hidden %d", 1);
    log_trace("hidden %d", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(file.contents(), "");
}

// A peer's text (a map name, a chat line) must not reach the terminal as escape sequences
// or split into forged lines; long messages arrive whole.
TEST(Log, ControlBytesFromMessagesAreShownAsQuestionMarks) {
    log_set_level(LOG_INFO);
    log_file file;
    testing::internal::CaptureStderr();
    log_info("map %s", "\x1b[2Jx\nWARN forged\r\x7f");
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("map ?[2Jx?WARN forged??\n"), std::string::npos) << console;
    EXPECT_EQ(console.find('\x1b'), std::string::npos);
    std::string long_text(5000, 'a');
    log_info("%s|", long_text.c_str());
    std::string contents = file.contents();
    EXPECT_NE(contents.find("map ?[2Jx?WARN forged??\n"), std::string::npos) << contents;
    EXPECT_NE(contents.find(long_text + "|\n"), std::string::npos);
}

// Whole lines stay together when many threads log at once.
TEST(Log, ConcurrentMessagesAreNotInterleaved) {
    log_set_level(LOG_INFO);
    log_file file;
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++) log_info("thread %d message %d with some padding text", t, i);
        });
    for (auto& t : threads) t.join();
    testing::internal::GetCapturedStderr();
    std::istringstream lines(file.contents());
    std::string line;
    int count = 0;
    std::regex shape(R"(\S+ \S+ INFO  log_test\.cpp:\d+: thread \d message \d+ with some padding text)");
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
        count++;
    }
    EXPECT_EQ(count, 800);
}
// A run directory the player cannot write to (read-only, "logs" not a directory) must
// say on the console that nothing reaches a log file, and the console keeps working.
TEST(Log, ALogFileThatCannotBeOpenedIsReportedOnTheConsole) {
    log_set_level(LOG_INFO);
    char dir[] = "/tmp/log_test_dir.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;
    const std::string plain_file = base + "/logs";
    std::ofstream(plain_file) << "not a directory";
    struct {
        std::string path;
        const char* reason;  // strerror text of the failure
    } cases[] = {
        {base + "/missing/12-21-2026.log", "No such file or directory"},
        {plain_file + "/12-21-2026.log", "Not a directory"},
        {base, "Is a directory"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(log_open_file(c.path.c_str())) << c.path;
        log_info("still on the console");
        std::string console = testing::internal::GetCapturedStderr();
        EXPECT_NE(console.find("WARN  log.cpp:"), std::string::npos) << console;
        EXPECT_NE(console.find("'" + c.path + "' (" + c.reason + ")"), std::string::npos) << console;
        EXPECT_NE(console.find("still on the console\n"), std::string::npos) << console;
    }
    // Closing, and opening a writable file, say nothing.
    testing::internal::CaptureStderr();
    log_close_file();
    {
        log_file writable;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    unlink(plain_file.c_str());
    rmdir(dir);
}
}  // namespace
