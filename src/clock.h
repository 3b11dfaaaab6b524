// The one clock of the program. clock_seconds is a steady, monotonic reading in double
// precision for durations and time-outs (any thread). clock_now is the game clock, "now":
// the window library's seconds since it started, as a float, once the window installs it
// as the source; before that (headless runs, tools) the steady seconds stand in. Every
// timestamp and cooldown of the game reads clock_now. A test replaces the source here and
// nowhere else.
#pragma once

// Seconds since the first reading of the process; never goes back. Any thread.
double clock_seconds();
// The game clock. Main thread.
float clock_now();
// Installs the game clock's source; null returns to the steady seconds.
void clock_set_source(float (*source)());
