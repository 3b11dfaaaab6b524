// The in-game screen's input: mouse look, tool choice, the team and weapon menus, block
// colour, reload, volume, the exit prompt and the start of chat typing. What the keys and
// buttons do to the game, and what is sent, are verbs of player and weapon; this screen
// picks the verb. `input_state` is shared with the in-game drawing and the chat line; the
// previous tool lives in physics_previous_tool. Main thread only.
#pragma once
#include <cstdint>

enum input_chat_mode { INPUT_CHAT_OFF = 0, INPUT_CHAT_GLOBAL = 1, INPUT_CHAT_TEAM = 2 };
enum input_menu { INPUT_MENU_NONE = 0, INPUT_MENU_TEAM = 1, INPUT_MENU_WEAPON = 2 };
constexpr int INPUT_CHAT_LINE_MAX = 128;  // characters; the buffer holds one more for the 0

struct input_record {
    int chat_mode;                            // input_chat_mode
    char chat_line[INPUT_CHAT_LINE_MAX + 1];  // always terminated
    bool exit_prompt;
    int menu;             // input_menu; kept across screen changes, reopened by StateData
    uint8_t chosen_team;  // the team menu's choice before joining (0, 1)
    bool middle_button;   // held
    double cursor_x, cursor_y;  // the last cursor position seen
};
extern input_record input_state;

// While the chat mode is on, every key goes here; the chat line installs it. Null: Enter
// or Escape released closes the chat mode, nothing else happens.
extern void (*input_chat_key)(int key_id, int action, int ctrl, int raw_key);

// The `hud_ingame` callbacks (argument conventions of Hud).
void input_enter();
void input_on_key(int key_id, int action, int ctrl, int raw_key);
void input_on_cursor(double x, double y);
void input_on_click(double x, double y, int button, int action, int ctrl);
void input_on_scroll(double y_offset);

// The game state arrived: the team menu opens (its prompt goes to the chat list).
void input_open_team_menu();
// The chat line is being typed on the in-game screen.
bool input_chat_open();
