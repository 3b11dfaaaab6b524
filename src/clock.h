// The one clock of the program. clock_seconds is a steady, monotonic reading in double
// precision for durations and time-outs (any thread). clock_now is the game clock, "now":
// the window library's seconds since it started, as a float, once the window installs it
// as the source; before that (headless runs, tools) the steady seconds stand in. Every
// timestamp and cooldown of the game reads clock_now. A test replaces the source here and
// nowhere else. While a demo plays, the game clock follows the demo's own time, so the
// game's timers keep the playback's pace; frames are measured on the source meanwhile.
#pragma once

// Seconds since the first reading of the process; never goes back. Any thread.
double clock_seconds();
// The game clock. Main thread.
float clock_now();
// The game clock's source as it is, which a followed timeline does not move: what the
// frame loop measures frames with. Main thread.
float clock_source_now();
// Installs the game clock's source; null returns to the steady seconds. Unless a timeline
// is followed, the game clock then reads the source unchanged.
void clock_set_source(float (*source)());
// Makes the game clock follow `timeline` (seconds, never decreasing while followed); null
// returns it to the source. Either way the game clock goes on from the value it has now,
// so it never jumps back. Main thread.
void clock_follow(double (*timeline)());
