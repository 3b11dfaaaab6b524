// Falling groups on screen: each group's mesh is uploaded on its first draw and deleted
// once the group has shattered, so the collapse detector itself never touches GL.
// Main thread only, GL context current.
#pragma once

// Draws every group as its two-pass translucent mesh (depth first, then colour); view is
// the camera's column-major view matrix. Uploads new groups' meshes and deletes the
// meshes of groups that are gone.
void falling_groups_draw(const float view[16]);
