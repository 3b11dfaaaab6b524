// Whole-file loading and file-system tests. `file_load` is for files the program
// cannot run without (it ends the process when one is missing); `file_try_load`
// is for files that may be absent or unreadable, and reports that instead.
#pragma once
#include <cstddef>
#include <string>

// Reads the whole file into a new buffer (caller frees with free()) with one 0
// byte after the content; *size (when given) receives the content length.
// A missing or unreadable file logs "ERROR: failed to open '%s', exiting" and exits(1).
char* file_load(const char* path, size_t* size = nullptr);
// The same, but returns null (after a log line) when the file cannot be opened,
// its length cannot be found, it is larger than max_size, or the read comes up short.
char* file_try_load(const char* path, size_t* size, size_t max_size);
bool file_exists(const char* path);
bool file_dir_exists(const char* path);
// Creates the directory when it does not exist; returns whether it exists afterwards.
bool file_make_dir(const char* path);
// Writes data to path through a temporary file beside it ("PATH.tmp") and a rename, so a
// failed write (a full or read-only disk) never leaves a truncated file behind and an
// existing file keeps its content. Returns false (after a log line with the reason) on
// failure, with errno telling why.
bool file_write_atomic(const char* path, const void* data, size_t size);

// Read-only assets (models, pictures, sounds, fonts, the bundled map) are named by paths
// relative to the asset directory: the current directory until main names the installed
// one. An absolute path is used as it is.
void file_set_asset_dir(const char* dir);
const char* file_asset_dir();  // "." until one is named
std::string file_asset(const char* relative);
