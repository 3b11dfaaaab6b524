/*
 * Defines the version constants; a change to VERSION_TEXT needs the three numbers changed by hand
 * too.
 */
#include "version.h"

#define VERSION_TEXT "v0.1.5"

const char CLIENT_VERSION[] = VERSION_TEXT;
const char CLIENT_TITLE[] = "Cratewar " VERSION_TEXT;
const char CLIENT_BUILD_TEXT[] = "Cratewar (Windows) 32a8eb";
const char CLIENT_ID = 'C';
const uint8_t CLIENT_VERSION_MAJOR = 0, CLIENT_VERSION_MINOR = 1, CLIENT_VERSION_REVISION = 5;
