// The client's version and every text made of it, defined once. The numbers and the
// build text are what the server's version query receives; the name is what the window
// title and the update check show.
#pragma once
#include <cstdint>

#define CLIENT_VERSION "v0.1.5"
constexpr uint8_t CLIENT_VERSION_MAJOR = 0;
constexpr uint8_t CLIENT_VERSION_MINOR = 1;
constexpr uint8_t CLIENT_VERSION_REVISION = 5;
constexpr char CLIENT_ID = 'C';
constexpr const char* CLIENT_BUILD_TEXT = "Cratewar (Windows) 32a8eb";
// The window title; with a local map "<title> - <path>".
constexpr const char* CLIENT_TITLE = "Cratewar " CLIENT_VERSION;
