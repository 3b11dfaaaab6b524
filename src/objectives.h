// The objectives pass: the capture-the-flag intels and bases and the territories of
// territory control, drawn as their voxel models in one batch, lit where they stand.
// Main thread only, GL context current.
#pragma once

// Every objective of the game mode at its wire position, one block above the converted
// point (a position that is no number or far off the map is left out). Called with
// matrix_model = identity; leaves it so.
void objectives_draw();
