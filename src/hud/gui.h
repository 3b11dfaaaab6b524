// The menu screens' immediate-mode GUI kit (Dear ImGui): one context per screen, fed with
// the window's input by the screen router, styled with the menus' colours and sizes, and
// drawn by the 2D primitives with text from the first font face. Main thread only, GL
// current for gui_frame_end. A context forgets windows, focus and typing whenever its
// screen is entered (gui_reset); the screens keep their own state outside it.
#pragma once
#include <cstdint>

struct ImGuiContext;
struct Texture;

using gui_icon_source = Texture* (*)(int icon_id, bool* square);

struct gui_context {
    ImGuiContext* imgui = nullptr;
    gui_icon_source icons = nullptr;  // the screen's pictures for icon ids up to 62
    bool in_frame = false;       // between gui_frame_begin and gui_frame_end
    bool reset_pending = false;  // a reset asked for mid-frame, done when the frame ends
    // A press no frame has seen yet, and its release held back until one has: a click
    // quicker than a frame (a slow machine's frame is long) still lands.
    bool press_unseen[3] = {};
    bool release_held[3] = {};
};

// Icon ids the screens use (63 and up are country flags drawn from the flag atlas).
enum gui_icon : int {
    GUI_ICON_CHECK = 2,
    GUI_ICON_COLLAPSED = 3,
    GUI_ICON_EXPANDED = 4,
    GUI_ICON_JOIN = 16,
    GUI_ICON_WAIT = 17,
    GUI_ICON_NEWS = 32,  // + n for the n-th news picture
    GUI_ICON_FLAG_UNKNOWN = 63,
    GUI_ICON_FLAG = 64,  // + index in the country table
};

// Style colours of every menu (RGBA bytes).
constexpr uint8_t GUI_BUTTON_HOVER[4] = {95, 95, 70, 255};
constexpr uint8_t GUI_PANEL_BACKGROUND[4] = {10, 10, 10, 192};
constexpr uint8_t GUI_SCROLL_THUMB[4] = {128, 128, 128, 255};

// Spacing of the style at a window height: 600 gives padding 5, spacing 4, title 24,
// scroll bar 12 and thumb 8, and each grows with the height (truncated).
struct gui_metrics {
    int padding, spacing, title_height, scrollbar_size, thumb_size;
};
gui_metrics gui_metrics_for(float scale_y);

// A fresh context (state cleared, the menus' style); reset recreates it in place. Asked
// for while the context draws (a screen switch from inside a widget), it waits for the
// frame's end.
void gui_reset(gui_context* gui);

// Input as the window delivers it: cursor in window pixels (origin top left), buttons
// 0 left / 1 middle / 2 right, scroll in wheel steps, typed code points, and the Enter,
// Backspace and Shift keys (down or up). gui_paste types text (cut to a bounded length).
void gui_mouse_move(gui_context* gui, double x, double y);
void gui_mouse_button(gui_context* gui, int button, bool down);
void gui_scroll(gui_context* gui, double x_offset, double y_offset);
void gui_character(gui_context* gui, unsigned int codepoint);
enum gui_key_name { GUI_KEY_ENTER = 1, GUI_KEY_BACKSPACE = 2, GUI_KEY_SHIFT = 3 };
void gui_key(gui_context* gui, gui_key_name key, bool down);
void gui_paste(gui_context* gui, const char* text);

// Starts a frame of a width x height window (the style rescaled from height / 600); the
// screen's widgets follow, then gui_frame_end draws them. dt: seconds since the last frame.
void gui_frame_begin(gui_context* gui, int width, int height, float dt);
void gui_frame_end(gui_context* gui);

// An icon drawn in a w x h cell at the layout cursor, as a button when clickable; true
// when clicked. Id 1 and ids without a picture leave the cell empty.
bool gui_icon_button(gui_context* gui, const char* id, int icon_id, float w, float h);
