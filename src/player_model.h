// Player models, for now as stand-ins: every other player on a team is drawn as
// team-coloured boxes with the proportions of the body-part hit boxes (head, torso, two
// legs), hung from its position, turned by its smoothed aim; crouching shortens the body,
// a dead player lies flat. Reads the player table, the camera and the settings; changes
// nothing but GL state it restores. Main thread only, GL context current.
#pragma once
#include "player.h"

// The players pass (render_hooks.players): every connected player on a team except the
// one whose eyes the camera looks through and, outside the third-person orbit, the local
// one, when inside the frustum and the render distance. Called with matrix_model =
// identity; leaves it so.
void player_model_draw_players();
// One player at its place, with the current view and matrix_model.
void player_model_draw(const Player& p);
