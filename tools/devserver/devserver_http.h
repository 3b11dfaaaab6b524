// The development server as the browser sees it: with --http PORT it serves the server
// list (listing itself), the version and the news over HTTP on its bind address, and on
// its game port it answers the ping ("HELLO" -> "HI") and LAN discovery ("HELLOLAN" -> the
// JSON description). Single-threaded: polled from the server's loop.
#pragma once

// Takes "--http PORT"; false when the flag is another one.
bool devhttp_option(const char* flag, const char* value);
// After the game host exists: installs the datagram answers and opens the HTTP port
// (false, logged, when it cannot listen).
bool devhttp_start();
// Reads what the HTTP clients have sent and answers the whole requests; never waits for
// one (a request not whole within 2 seconds is dropped).
void devhttp_poll();
