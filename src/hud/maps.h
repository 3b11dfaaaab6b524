// The in-game maps drawn from the overview texture the chunk workers' tiles keep current:
// the minimap (128 x 128 columns around the camera, in the top-right corner, with the sector
// name) and the large map (the whole map with its grid labels), each with the bullet tracers, the intel,
// territories, the visible players and the local player at their map positions. Part of the
// in-game 2D layer: collected into the HUD's batch (hud/draw). Main thread.
#pragma once

// w, h: window size; sy: window height / 600.
void maps_draw_minimap(float w, float h, float sy);
void maps_draw_large(float w, float h, float sy);
