// One frame of the main loop as timed phases: simulation (physics steps, the weapon rules
// from the camera, effect steps), render, sound, network, the edited chunks to the
// workers, swap, input, the frame cap. The program's loop and the round benchmark run the
// same frame. Main thread only; each phase's time lands in window_frame.phase_seconds.
#pragma once

void frame_run();
