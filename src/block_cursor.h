// The block cursor: the outline of the cell a block would go to, for the player the camera
// looks through (the local player in first person, or the followed player) while that
// player holds the block tool and is not sprinting. While the local player drags a block
// line, the whole line is outlined: white as far as the blocks carried reach, red beyond.
// Main thread only; block_cursor_draw needs the GL context and the world's view.
#pragma once
#include "map.h"

// A followed player's block count is not known here: the start count stands in for it.
constexpr int BLOCK_CURSOR_FOLLOWED_BLOCKS = 50;

struct BlockCursor {
    int count;  // cells outlined; 0: no cursor this frame
    int white;  // the first `white` cells (from the line's start) are white, the rest red
    map_cell cells[MAP_LINE_MAX];  // map coordinates, the line's start first
};

// What the cursor shows now, from the camera, the players, the map and the block line the
// local player drags.
BlockCursor block_cursor_find();
// The world pass's hook: block_cursor_find's outlines over the world, never hidden by it.
void block_cursor_draw();
