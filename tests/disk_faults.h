// Disks that fail, for the tests of every writer: a full disk as a file size limit (with
// SIGXFSZ ignored a write past it fails with EFBIG, as one on a full disk fails with
// ENOSPC), and a directory nobody may write into. Root ignores a directory's permissions,
// so as root the calling thread also gives up its override capabilities while the
// directory is read-only; threads it starts meanwhile (a writer thread) inherit that.
#pragma once
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file.h"

struct DiskFull {
    rlimit before{};
    void (*handler)(int) = SIG_DFL;
    // Files may grow to `bytes` and no further.
    explicit DiskFull(rlim_t bytes = 16) {
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit small = before;
        small.rlim_cur = bytes;
        handler = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~DiskFull() {
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, handler);
    }
};

struct ReadOnlyDir {
    std::string path;
    mode_t mode = 0755;
    bool dropped = false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    static constexpr unsigned OVERRIDES = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

    // The directory (created when missing) can be read but nothing in it created, renamed
    // or removed.
    explicit ReadOnlyDir(std::string dir) : path(std::move(dir)) {
        mkdir(path.c_str(), 0755);
        struct stat st{};
        if (stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
        chmod(path.c_str(), 0555);
        if (geteuid() == 0 && syscall(SYS_capget, &header, caps) == 0) {
            caps[0].effective &= ~OVERRIDES;
            dropped = syscall(SYS_capset, &header, caps) == 0;
        }
    }
    ~ReadOnlyDir() {
        if (dropped) {
            caps[0].effective |= OVERRIDES;
            syscall(SYS_capset, &header, caps);
        }
        chmod(path.c_str(), mode);
    }
    // Whether the directory really refuses writes here (a file system that ignores modes would not).
    bool holds() const {
        const std::string probe = path + "/.probe";
        FILE* f = fopen(probe.c_str(), "w");
        if (!f) return true;
        fclose(f);
        unlink(probe.c_str());
        return false;
    }
};

// The two failing disks each writer's test goes through: while the fault `make` returns
// (for the directory a writer writes into) lives, writes fail with `error`, which a player
// reads as `reason`.
struct DiskFault {
    const char* disk;
    std::function<std::shared_ptr<void>(const std::string& dir)> make;
    int error;
    const char* reason;
};
inline std::vector<DiskFault> disk_faults() {
    return {{"full", [](const std::string&) { return std::make_shared<DiskFull>(); }, EFBIG, "File too large"},
            {"read-only", [](const std::string& dir) { return std::make_shared<ReadOnlyDir>(dir); }, EACCES,
             "Permission denied"}};
}

// What a file holds, to see that a failed write left it as it was ("(missing)" when gone).
inline std::string file_bytes(const std::string& path) {
    size_t size = 0;
    char* data = file_try_load(path.c_str(), &size, 64u << 20);
    std::string out = data ? std::string(data, size) : "(missing)";
    free(data);
    return out;
}
