// The client's version and every text made of it, defined once. The numbers and the
// build text are what the server's version query receives; the name is what the window
// title and the update check show.
#pragma once
#include <cstdint>

extern const char CLIENT_VERSION[];  // "v0.1.5"
extern const char CLIENT_TITLE[];    // "Cratewar v0.1.5"; with a local map "<title> - <path>"
extern const char CLIENT_BUILD_TEXT[];
extern const char CLIENT_ID;  // the client's letter in the version reply
extern const uint8_t CLIENT_VERSION_MAJOR, CLIENT_VERSION_MINOR, CLIENT_VERSION_REVISION;
