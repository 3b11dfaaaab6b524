// The effects on screen: every particle, casing, tracer and grenade of a frame goes into
// one batch drawn with a single call (cubes, and two crossed strips for a tracer), and the
// block-damage overlay darkens each damaged block in proportion to its damage, dropping
// the table's entries for blocks gone or not hit for 10 s. Until the voxel models exist,
// casings, tracers and grenades are coloured stand-ins in the batch. Main thread only, GL
// context current; effects_view_init once before the first draw.
#pragma once
#include <cstdint>

#include "tesselator.h"

void effects_view_init();
// The frame's effects (render_hooks.effects): particles farther than the render distance
// across from the camera are left out (they still move).
void effects_view_draw();
// The overlays (render_hooks.block_damage), inside the frame's blending and depth state.
void effects_view_draw_block_damage();
// Fills `batch` as effects_view_draw does, without drawing (tests, benchmarks).
void effects_view_build(tesselator* batch);
// Black with this alpha over a block of `damage` (0..100): 0 to 191, three quarters dark.
uint8_t effects_view_damage_alpha(int damage);
