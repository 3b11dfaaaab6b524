// The log: six levels, one line per message on the console (coloured) and in the
// day's log file. Callable from any thread; a mutex keeps whole messages together.
// No level ends the program: a caller that logs FATAL calls exit(1) itself.
#pragma once
#include <cstdio>

enum log_level { LOG_TRACE, LOG_DEBUG, LOG_INFO, LOG_WARN, LOG_ERROR, LOG_FATAL };

void log_set_level(int level);
int log_get_level();
// Opens (for appending) the file every later message is also written to; null closes it.
bool log_open_file(const char* path);
void log_close_file();
void log_message(int level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define log_trace(...) log_message(LOG_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define log_debug(...) log_message(LOG_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define log_info(...) log_message(LOG_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define log_warn(...) log_message(LOG_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define log_error(...) log_message(LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define log_fatal(...) log_message(LOG_FATAL, __FILE__, __LINE__, __VA_ARGS__)

// The fatal allocation rule: log the routine and line, then end the process.
[[noreturn]] void log_alloc_failed(const char* routine, int line);
#define CHECK_ALLOCATION_ERROR(ptr)                         \
    do {                                                    \
        if (!(ptr)) log_alloc_failed(__func__, __LINE__);   \
    } while (0)
