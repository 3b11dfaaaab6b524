// The screens: each is a `Hud` record of optional callbacks and two flags, and exactly one
// is active (`hud_active`, never null after hud_init). The window's input reaches the
// active screen through the hooks hud_init installs. Main thread only; hud_switch may be
// called from inside a callback of the screen being left.
#pragma once

struct gui_context;  // the immediate-mode GUI kit's context
struct Texture;

struct Hud {
    void (*enter)() = nullptr;       // after the screen became active
    void (*draw_scene)() = nullptr;  // 3D content after the world pass
    // The 2D layer; gui is null for a screen without GUI context. scale = size / (800, 600).
    void (*draw_ui)(gui_context* gui, float scale_x, float scale_y) = nullptr;
    // key_id: the binding's action, 0 for an unbound key; action: 1 press, 0 release,
    // 2 repeat; ctrl: 0 or 2; raw_key: GLFW key code (0 from the gamepad).
    void (*on_key)(int key_id, int action, int ctrl, int raw_key) = nullptr;
    void (*on_cursor)(double x, double y) = nullptr;  // window pixels, origin top left
    // button 0 left, 1 middle, 2 right; action 0 pressed, 1 released.
    void (*on_click)(double x, double y, int button, int action, int ctrl) = nullptr;
    void (*on_scroll)(double y_offset) = nullptr;
    // Picture for GUI icon id; *square (cleared by the caller) asks for a square drawing.
    Texture* (*icon_texture)(int icon_id, bool* square) = nullptr;
    unsigned char shows_world = 0;      // the world is simulated and drawn
    unsigned char shows_held_item = 0;  // the first-person held tool is drawn
    gui_context* gui = nullptr;         // null: the screen draws itself
};

extern Hud* hud_active;
extern Hud hud_ingame;
extern Hud hud_serverlist;

// Routes the window's input to the active screen (the map-save key works in every
// screen) and makes the server list current.
void hud_init();
// Clears every toggle action, makes next active and calls its enter.
void hud_switch(Hud* next);
// The component reset after a connection ended: back to the server browser (which stays
// as it is when it is the screen already).
void hud_connection_ended();
// A join is complete (whoever started it: the browser or the command line): in game.
void hud_connection_established(int protocol);
// Loads a map file from disk for play without a server: the map is replaced, the window
// title names the file, the local player starts afresh (counters and a loaded gun) and the
// in-game screen becomes active. False (logged) when the
// file cannot be read; the screen then stays as it was.
bool hud_open_local_map(const char* path);
// The map-save key: map_save_timestamped, announced as "Saved map as vxl/<time>.vxl" or
// "Could not save map as vxl/<time>.vxl: <reason>". Returns whether the map was written.
bool hud_save_map();
