// Offline play from the server browser: the "Play offline" dialog (the map, the number of
// bots), the bundled server started on loopback, the join once it listens, and the server
// stopped once the player is back in the browser (after the game, or when the join failed).
// Main thread only.
#pragma once

struct OfflineState {
    bool dialog_open = false;
    char map[256] = {};  // empty: the bundled map
    int bots = 4;
};
extern OfflineState offline;

// Starts the server and joins it as soon as it listens (the browser shows the progress and,
// on a failure, the reason in the dialog). False when it could not even be started.
bool offline_play(const char* map, int bots);
// A start or its join is under way: the browser's own widgets wait behind the notice.
bool offline_busy();
// The "Play offline" button of the address row; `width` is its width.
void offline_button(float width);
// The dialog or the starting notice, and the progress of the start; every browser frame.
void offline_draw(float scale_y);
// Drops a start under way (Cancel, Escape).
void offline_cancel();
// The browser became the screen again: a game against the offline server is over.
void offline_browser_entered();
