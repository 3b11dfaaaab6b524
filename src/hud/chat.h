// The in-game messages: the chat list and the kill feed (ten lines each, newest first, every
// line with its colour and the clock time it arrived), the centre message with its display
// time, and the chat line the player types (characters, editing keys, name and command
// completion, sending). Lines are always terminated and cut to their room. Main thread only.
#pragma once
#include <cstdint>

constexpr int CHAT_SLOTS = 10;
constexpr int CHAT_SHOWN = 6;       // slots 0..5 are ever drawn
constexpr int CHAT_TEXT_MAX = 255;  // characters of one line
constexpr float CHAT_LINE_SECONDS = 10;  // a line stays on screen this long unless typing

struct ChatMessage {
    char text[CHAT_TEXT_MAX + 1];  // empty: the slot was never filled
    int colour;                    // 0xBBGGRR
    float time;                    // clock time of arrival
};
struct ChatList {
    ChatMessage slots[CHAT_SLOTS];  // [0] is the newest
};
extern ChatList chat_list;
extern ChatList chat_killfeed;

struct ChatCentre {
    char text[CHAT_TEXT_MAX + 1];
    int colour;
    float until;  // clock time it disappears; shown while now < until
};
extern ChatCentre chat_centre;

// Moves every line one slot down (the oldest falls out) and writes text into slot 0.
void chat_add(ChatList* list, const char* text, int colour);
void chat_show_centre(const char* text, int colour, float seconds);
// Slot i of a list is drawn: filled and younger than CHAT_LINE_SECONDS, or always while typing.
bool chat_visible(const ChatList* list, int i, bool typing);

// Message times are the game clock (clock_now).

// Plugs the chat into the window's typed characters and the in-game keys (input_chat_key).
void chat_init();

// The hooks chat_init installs, callable directly.
void chat_character(unsigned int codepoint);
void chat_key(int key_id, int action, int ctrl, int raw_key);
// Listeners (wired at start-up): a message of the global keys goes to the chat list; a new
// game state clears the centre message left from before.
void chat_announce(const char* text, int colour);
void chat_clear_centre();
// A chat packet from the server: the line is formatted by its type and sender and goes to
// the chat list, or becomes a centre message (types 3 to 6).
void chat_receive(uint8_t player_id, uint8_t chat_type, const char* text);
// A network message for the player: into the chat list, and while no connection stands
// (refusals, time-outs, disconnects) also the centre message.
// A kill line goes to the kill feed.
void chat_kill_line(const char* text, int colour);
void chat_network_message(const char* text, int colour, float seconds);

// Best completion of word among connected players' names, the team names and the server
// commands; null when nothing matches.
const char* chat_complete(const char* word);
