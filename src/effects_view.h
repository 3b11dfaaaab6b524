// The effects on screen: every cube particle of a frame goes into one batch drawn with a
// single call; casings, tracers and grenades are their voxel models (a casing lies flat
// within half a second, a moving grenade spins); the block-damage overlay darkens each
// damaged block in proportion to its damage in one more call, dropping the table's entries
// for blocks gone or not hit for 10 s. Main thread only, GL context current, models loaded;
// effects_view_init once before the first draw.
#pragma once
#include <cstdint>

#include "tesselator.h"

void effects_view_init();
// The frame's effects (render_hooks.effects), with matrix_model = identity: particles and
// casings farther than the render distance across from the camera are left out (they
// still move).
void effects_view_draw();
// The overlays (render_hooks.block_damage), inside the frame's blending and depth state.
void effects_view_draw_block_damage();
// Fills `batch` with the cube particles as effects_view_draw does, without drawing.
void effects_view_build(tesselator* batch);
// Black with this alpha over a block of `damage` (0..100): 0 to 191, three quarters dark.
uint8_t effects_view_damage_alpha(int damage);
