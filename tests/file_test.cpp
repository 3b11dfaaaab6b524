#include "file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "disk_faults.h"

namespace {
std::string temp_path(const char* name) { return std::string(testing::TempDir()) + name; }

void write_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}
}  // namespace

TEST(FileLoad, EmptyFileGivesOneZeroByte) {
    std::string path = temp_path("cw_empty.bin");
    write_bytes(path, "");
    size_t size = 99;
    char* data = file_load(path.c_str(), &size);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data[0], 0);
    free(data);
}

TEST(FileLoad, ContentIsTerminated) {
    std::string path = temp_path("cw_text.bin");
    write_bytes(path, std::string("ab\0cd", 5));
    size_t size = 0;
    char* data = file_load(path.c_str(), &size);
    ASSERT_EQ(size, 5u);
    EXPECT_EQ(std::string(data, 5), std::string("ab\0cd", 5));
    EXPECT_EQ(data[5], 0);
    free(data);
}

// A path that opens but is no file (a directory reports an absurd length) ends the
// program the same way as a missing one, not through a huge allocation.
TEST(FileLoadDeathTest, MissingFileOrDirectoryEndsProgram) {
    for (const char* path : {"/nonexistent/cw/missing.png", "/"}) {
        std::string message = std::string("failed to open '") + path + "', exiting";
        EXPECT_EXIT(file_load(path), testing::ExitedWithCode(1), message) << path;
    }
}

TEST(FileTryLoad, RejectsMissingDirectoryAndOversize) {
    size_t size = 0;
    EXPECT_EQ(file_try_load("/nonexistent/cw/missing", &size, 100), nullptr);
    EXPECT_EQ(file_try_load("/", &size, 100), nullptr);
    EXPECT_EQ(file_try_load("/", &size, SIZE_MAX - 1), nullptr);  // no limit reached, still no file
    std::string path = temp_path("cw_big.bin");
    write_bytes(path, std::string(200, 'x'));
    EXPECT_EQ(file_try_load(path.c_str(), &size, 100), nullptr);
    char* data = file_try_load(path.c_str(), &size, 200);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 200u);
    free(data);
}

TEST(FileWriteAtomic, ReplacesWholeFileOrNothing) {
    std::string path = temp_path("cw_atomic.txt");
    write_bytes(path, "old content");
    ASSERT_TRUE(file_write_atomic(path.c_str(), "new", 3));
    size_t size = 0;
    char* data = file_load(path.c_str(), &size);
    EXPECT_EQ(std::string(data, size), "new");
    free(data);
    EXPECT_FALSE(file_write_atomic("/nonexistent/cw/x.txt", "a", 1));

    // A write that fails part way (at the file size limit, which binds root too) keeps
    // the old file whole and leaves no temporary file behind.
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit small = limit;
    small.rlim_cur = 16;
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string big(1000, 'x');
    const bool ok = file_write_atomic(path.c_str(), big.data(), big.size());
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(ok);
    data = file_try_load(path.c_str(), &size, 100);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, size), "new");
    free(data);
    EXPECT_FALSE(file_exists((path + ".tmp").c_str()));
}

// A full disk and a read-only directory: the write fails and says why, in errno, and the
// file that was there keeps its content, with no temporary file left beside it.
TEST(FileWriteAtomic, AFullOrReadOnlyDiskKeepsTheOldFileAndSaysWhy) {
    const std::string dir = temp_path("cw_atomic_faults");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/kept.txt";
    const std::string big(1000, 'x');
    for (const DiskFault& c : disk_faults()) {
        SCOPED_TRACE(c.disk);
        write_bytes(path, "old content");
        bool ok;
        int err;
        {
            auto fault = c.make(dir);
            errno = 0;
            ok = file_write_atomic(path.c_str(), big.data(), big.size());
            err = errno;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, c.error) << strerror(err);
        size_t size = 0;
        char* data = file_try_load(path.c_str(), &size, 100);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data, size), "old content");
        free(data);
        EXPECT_FALSE(file_exists((path + ".tmp").c_str()));
    }
    std::filesystem::remove_all(dir);
}
