// The bundled development server (cratewar-server, beside the program) run as a child
// process for offline play. It is started from an argument vector, never through a shell,
// bound to 127.0.0.1 on a port the system picks, and its port is read from its output
// without blocking a frame; it gets SIGTERM when the client dies first. Its log goes to
// logs/server.log, whose last line says why it failed. Main thread only; one at a time.
#pragma once

// The server program; null: cratewar-server in the program's own folder (tests name another).
extern const char* local_server_program;

constexpr int LOCAL_SERVER_MAX_BOTS = 31;

enum local_server_state { LOCAL_SERVER_OFF, LOCAL_SERVER_STARTING, LOCAL_SERVER_READY, LOCAL_SERVER_FAILED };

// Starts the server on `map` (null or "": the bundled default.vxl; a relative path is the
// player's, from the folder the game started in) with `bots` bots (0 to LOCAL_SERVER_MAX_BOTS). Stops a
// running one first. False, with the reason in local_server_reason(), when it could not start.
bool local_server_start(const char* map, int bots);
// Reads what the server wrote and notices its end or a start that takes too long.
local_server_state local_server_poll(void);
local_server_state local_server_state_now(void);
unsigned local_server_port(void);  // once READY
int local_server_pid(void);        // -1 when none runs
const char* local_server_reason(void);  // why it FAILED
// SIGTERM, a short wait for it to leave its players politely, then SIGKILL; reaped either way.
void local_server_stop(void);
