#include "log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {
struct LogState {
    // Read by every thread on every message, outside the lock.
    std::atomic<int> min_level{LOG_INFO};
    FILE* file = nullptr;
    std::mutex lock;
};
LogState g_log;

const char* const level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
// ANSI colours standing in for the console attributes 10, 11, 10, 6, 12, 12.
const char* const level_colours[] = {"\x1b[92m", "\x1b[96m", "\x1b[92m", "\x1b[33m", "\x1b[91m", "\x1b[91m"};

const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}
}  // namespace

void log_set_level(int level) { g_log.min_level = level; }
int log_get_level() { return g_log.min_level; }

bool log_open_file(const char* path) {
    bool opened;
    int error;
    {
        std::lock_guard<std::mutex> guard(g_log.lock);
        if (g_log.file) fclose(g_log.file);
        g_log.file = path ? fopen(path, "a") : nullptr;
        opened = g_log.file != nullptr;
        error = errno;
    }
    // A read-only or full run directory would otherwise lose every later line without a word.
    if (path && !opened)
        log_warn("Could not open the log file '%s' (%s); messages go to the console only", path, strerror(error));
    return opened;
}

void log_close_file() { log_open_file(nullptr); }

void log_message(int level, const char* file, int line, const char* fmt, ...) {
    if (level < g_log.min_level) return;
    if (level < LOG_TRACE || level > LOG_FATAL) level = LOG_FATAL;
    const char* name = level_names[level];
    file = base_name(file);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);

    // Messages carry text from servers (map names, chat, reasons): control bytes would let
    // a peer move the terminal's cursor, recolour it or forge whole log lines.
    char message[1024];
    std::string long_message;
    va_list args;
    va_start(args, fmt);
    int length = vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    char* text = message;
    if (length < 0) {
        message[0] = 0;
    } else if ((size_t)length >= sizeof message) {
        long_message.resize((size_t)length + 1);
        va_start(args, fmt);
        vsnprintf(long_message.data(), long_message.size(), fmt, args);
        va_end(args);
        text = long_message.data();
    }
    for (char* c = text; *c; c++)
        if ((unsigned char)*c < 0x20 || *c == 0x7F) *c = '?';

    std::lock_guard<std::mutex> guard(g_log.lock);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    // Colours only on a terminal: a pipe or a file would keep the escape sequences as text.
    bool colour = isatty(STDERR_FILENO);
    const char* reset = colour ? "\x1b[0m" : "";
    fprintf(stderr, "%s%s %s%s%s%s%s%s:%d: %s", colour ? "\x1b[37m" : "", stamp, reset,
            colour ? level_colours[level] : "", name, strlen(name) == 5 ? " " : "  ", colour ? "\x1b[90m" : "",
            file, line, reset);
    fputs(text, stderr);
    fputc('\n', stderr);

    if (g_log.file) {
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        fprintf(g_log.file, "%s %-5s %s:%d: %s\n", stamp, name, file, line, text);
        // A crash or a kill would otherwise lose the buffered lines, the very ones that
        // tell what happened; messages are few enough for a write each.
        fflush(g_log.file);
    }
}

void log_alloc_failed(const char* routine, int line) {
    log_fatal("Critical error: memory allocation failed (%s:%d)", routine, line);
    exit(1);
}
