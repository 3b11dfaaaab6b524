/*
 * Reads whole files into memory, tests and creates directories, replaces files in one step and
 * builds asset paths. Both loaders go through one internal reader and differ only in how they
 * treat its result: one exits the process, the other logs and returns null. The asset directory is
 * the only state kept between calls, so it has to be set before paths are built from it.
 */
#include "file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"

namespace {
enum LoadResult { LOAD_OK, LOAD_NO_FILE, LOAD_BAD };

LoadResult load(const char* path, size_t max_size, char** out, size_t* size) {
    FILE* f = fopen(path, "rb");
    // Returns with fopen's errno untouched, because file_try_load prints it as the reason.
    if (!f) return LOAD_NO_FILE;
    // A directory opens too, and then reports a length no allocation can meet.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return LOAD_BAD;
    }
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    if (length < 0 || (size_t)length > max_size || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return LOAD_BAD;
    }
    // The extra byte holds the terminator, so an empty file still yields a valid buffer containing
    // "".
    char* buffer = (char*)malloc((size_t)length + 1);
    CHECK_ALLOCATION_ERROR(buffer);
    size_t got = fread(buffer, 1, (size_t)length, f);
    bool failed = ferror(f) != 0;
    fclose(f);
    // A file that shrank after it was measured ends up here as a short read.
    if (got != (size_t)length || failed) {
        free(buffer);
        return LOAD_BAD;
    }
    buffer[length] = 0;
    *out = buffer;
    if (size) *size = (size_t)length;
    return LOAD_OK;
}
}  // namespace

char* file_load(const char* path, size_t* size) {
    char* data = nullptr;
    if (load(path, (size_t)-2, &data, size) != LOAD_OK) {
        log_fatal("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    return data;
}

char* file_try_load(const char* path, size_t* size, size_t max_size) {
    char* data = nullptr;
    switch (load(path, max_size, &data, size)) {
        case LOAD_OK: return data;
        case LOAD_NO_FILE: log_warn("Could not open '%s': %s", path, strerror(errno)); break;
        case LOAD_BAD: log_warn("Could not read '%s' (unreadable, short or larger than %zu bytes)", path, max_size); break;
    }
    return nullptr;
}

bool file_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool file_dir_exists(const char* path) {
    DIR* d = opendir(path);
    if (!d) return false;
    closedir(d);
    return true;
}

bool file_make_dir(const char* path) {
    if (file_dir_exists(path)) return true;
    // The result is ignored because the test below decides: a directory someone else made
    // meanwhile counts as success, a missing parent as failure.
    mkdir(path, 0755);
    return file_dir_exists(path);
}

bool file_write_atomic(const char* path, const void* data, size_t size) {
    std::string tmp = std::string(path) + ".tmp";
    // The first failing call's errno is the reason (a later fclose or remove may set another).
    int err = 0;
    auto failed = [&err] {
        if (!err) err = errno ? errno : EIO;
    };
    // Cleared so that a stale value is not reported; a failure that sets no errno becomes EIO.
    errno = 0;
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) {
        failed();
    } else {
        if (fwrite(data, 1, size, f) != size) failed();
        if (fflush(f) != 0) failed();
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // incomplete content.
        if (fsync(fileno(f)) != 0) failed();
        if (fclose(f) != 0) failed();
        if (!err && rename(tmp.c_str(), path) != 0) failed();
        if (err) remove(tmp.c_str());
    }
    if (!err) return true;
    log_error("Could not write '%s': %s", path, strerror(err));
    // Logging may have changed errno, so the saved reason is put back for the caller.
    errno = err;
    return false;
}

namespace {
std::string asset_dir;  // empty: the current directory; set once at start-up, before any thread
}

void file_set_asset_dir(const char* dir) {
    asset_dir = dir ? dir : "";
    while (asset_dir.size() > 1 && asset_dir.back() == '/') asset_dir.pop_back();
}

const char* file_asset_dir() { return asset_dir.empty() ? "." : asset_dir.c_str(); }

// With "/opt/game" set, "fonts/a.ttf" becomes "/opt/game/fonts/a.ttf".
std::string file_asset(const char* relative) {
    if (relative[0] == '/' || asset_dir.empty()) return relative;
    return asset_dir + "/" + relative;
}
