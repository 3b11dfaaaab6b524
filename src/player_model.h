// Player models: every player assembled from the voxel body parts (head, torso, two legs,
// arms with the held tool) placed from its eye, aim, crouch, sprint, velocity and tool
// state with the walk, swing, recoil and bob animations, or lying as the corpse; the
// local first-person arms and tool; name tags for the free spectator; and the hit boxes
// (the game's, from the hitbox module) name the player and body part under the crosshair. Drawing writes the gun's muzzle
// back into the player record. Any aim or velocity, also zero, vertical or not finite,
// gives finite placements. Main thread only; drawing needs the GL context.
#pragma once
#include <cstdint>

#include "player.h"

// The nearest player under the crosshair, found by the players pass of this frame.
struct player_target {
    int slot;
    int part;  // hitbox_part
    float distance;
};
extern player_target player_crosshair;

// Other players are shown where the game has them, except that a correction in the
// server's reports (player_reported) is walked off instead of jumped: at
// PLAYER_SHOWN_CATCH_UP blocks a second across (and the vertical rate up or down) on top
// of the player's own movement, whose fastest run is about 10.4 blocks a second. Under
// heavy loss the reports can stall for seconds: a player not reported for PLAYER_SHOWN_HOLD
// seconds is held where he was shown (the game goes on guessing from his last keys, which
// can take him far from where he went) until the next report, and the gap is walked off
// from there. Only a gap of more than PLAYER_SHOWN_SNAP blocks (a move of another kind)
// is closed at once, and a spawn is shown where it is.
constexpr float PLAYER_SHOWN_CATCH_UP = 12.0f;
constexpr float PLAYER_SHOWN_CATCH_UP_VERTICAL = 16.0f;
constexpr float PLAYER_SHOWN_SNAP = 64.0f;
constexpr float PLAYER_SHOWN_HOLD = 0.35f;  // reports come ten times a second
// Listeners of player_reported, and of player_spawned (a spawn is shown where it is).
void player_model_reported(uint8_t id, Vec3 from, Vec3 to);
void player_model_spawned(uint8_t id, uint8_t team, uint8_t weapon, Vec3 at);
// Where the last players pass showed another player's eye (world coordinates); false for
// the local player and anyone not alive and connected then.
bool player_model_shown_eye(int slot, Vec3* eye);

// Draws the player (slot = its index, PLAYERS_MAX for a preview that is no real player)
// with the current view; writes gun_muzzle and gun_side.
void player_draw(Player& p, int slot);
// Spade swing in degrees about x and y; both 0 when the spade is not swinging.
void spade_swing_angles(const Player& p, int slot, float* angle_x, float* angle_y);
// The players pass: resets player_crosshair, then draws and hit-tests every other player
// on a team that is inside the frustum and the render distance (and the local body in the
// third-person orbit); a body the camera stands in is hit-tested but not drawn, and the
// living player the camera follows through its eyes is left to the first-person pass. Called
// with matrix_model = identity; leaves it so.
void player_model_draw_players();
// The free spectator's name tags over the players the last players pass drew, on top of
// everything; called once the world is drawn (the pass itself comes before the terrain).
void player_model_draw_name_tags();
// The first-person pass: the arms and tool of the player the camera looks through, the
// local player at the eye height eye_y (the view's lagging eye) or the followed player,
// unless the tool was switched less than 0.3 s ago.
void player_model_draw_local(float eye_y);
