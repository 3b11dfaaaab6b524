/*
 * Keeps the chat list, the kill feed and the centre message, and edits the line the player types.
 * chat_init installs the character and key callbacks, which do nothing while that line is closed;
 * typed and pasted text passes through append, and Enter sends the line and closes it. Received
 * messages enter through chat_receive, whose type number picks the list or the centre. List lines
 * are stamped with the clock when stored, and chat_visible uses that time to hide old ones unless
 * the player is typing.
 */
#include "hud/chat.h"

#include <GLFW/glfw3.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "colour.h"
#include "config.h"
#include "hud/input.h"
#include "log.h"
#include "network/network.h"
#include "player.h"
#include "window.h"

ChatList chat_list;
ChatList chat_killfeed;
ChatCentre chat_centre;

namespace {

constexpr int WHITE = COLOUR_TEXT_WHITE;
constexpr int RED = COLOUR_TEXT_RED;
constexpr int YELLOW = COLOUR_TEXT_YELLOW;
constexpr float CENTRE_SECONDS = 5;

const char* const COMMANDS[] = {"/help",      "/medkit", "/squad", "/votekick", "/login", "/airstrike",
                                "/streak",    "/ratio",  "/intel", "/time",     "/admin", "/ping"};

// The line only ever holds printable bytes: a control byte (a newline from the clipboard,
// or the low byte of a code point above 255) would break the line's drawing.
bool printable(unsigned char c) { return c >= 32 && c != 127; }

// Adds to the end of the typed line, skipping unprintable bytes without counting them and dropping
// what goes beyond INPUT_CHAT_LINE_MAX. The terminator can land at that very index, so the buffer
// needs one byte more.
void append(const char* text) {
    char* line = input_state.chat_line;
    size_t n = strlen(line);
    for (const char* p = text; *p && n < (size_t)INPUT_CHAT_LINE_MAX; p++)
        if (printable((unsigned char)*p)) line[n++] = *p;
    line[n] = 0;
}

// Copies text into a line of `size` bytes, cut to what it holds and without control bytes,
// which no font draws and which would break the line's layout (a newline splits it).
void copy_printable(char* out, size_t size, const char* text) {
    // One byte stays reserved for the terminator: size 4 turns "abcdef" into "abc". size must be
    // at least 1, and a null text gives an empty line.
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 1 < size; p++)
        if (printable((unsigned char)*p)) out[n++] = *p;
    out[n] = 0;
}

void close_chat() {
    input_state.chat_mode = INPUT_CHAT_OFF;
    input_state.chat_line[0] = 0;
}

// Offline the network drops the line, as it drops every send.
void send_line() {
    player_say(input_state.chat_mode == INPUT_CHAT_TEAM ? CHAT_TEAM : CHAT_ALL, input_state.chat_line);
    close_chat();
}

void complete_last_word() {
    char* line = input_state.chat_line;
    char* space = strrchr(line, ' ');
    char* word = space ? space + 1 : line;
    const char* found = chat_complete(word);
    if (!found || strlen(line) + strlen(found) >= (size_t)INPUT_CHAT_LINE_MAX) return;
    snprintf(word, sizeof input_state.chat_line - (word - line), "%s", found);
}

void paste() {
    const char* clip = window.handle ? glfwGetClipboardString(window.handle) : nullptr;
    if (clip) append(clip);
}

// Compares from the start up to the end of the shorter text: 2 for the same character, 1 for a
// different case or a '*' in the word, and 0 overall at the first mismatch. "al" against "Alice"
// scores 1 + 2 = 3, "Al" scores 4 and "ab" scores 0.
int score(const char* candidate, const char* word) {
    int s = 0;
    for (size_t j = 0; candidate[j] && word[j]; j++) {
        const unsigned char c = candidate[j], w = word[j];
        if (c == w)
            s += 2;
        else if (w == '*' || tolower(c) == tolower(w))
            s += 1;
        else
            return 0;
    }
    return s;
}

void play(const char* file) { event_raise(player_sound, file, players[local_player.id].pos, true); }

// "name (team): " for a connected sender; ": " for an empty slot.
void chat_prefix(const Player& sender, char* out, size_t size) {
    if (!sender.connected) {
        snprintf(out, size, ": ");
        return;
    }
    char label[PLAYER_NAME_MAX + TEAM_NAME_MAX + 8] = "";
    if (player_team_playing(sender.team))
        snprintf(label, sizeof label, "%s (%s)", sender.name, team_name(sender.team));
    else if (sender.team == TEAM_SPECTATOR)
        snprintf(label, sizeof label, "%s (Spectator)", sender.name);
    snprintf(out, size, "%s: ", label);
}

void add_logged(const char* text, int colour) {
    log_info("%s", text);
    chat_add(&chat_list, text, colour);
}

}  // namespace

void chat_add(ChatList* list, const char* text, int colour) {
    // Slot 0 is the newest. The shift drops the last slot and happens before text is read, so text
    // must not point into this list.
    memmove(&list->slots[1], &list->slots[0], sizeof(ChatMessage) * (CHAT_SLOTS - 1));
    ChatMessage& m = list->slots[0];
    copy_printable(m.text, sizeof m.text, text);
    m.colour = colour;
    m.time = clock_now();
}

void chat_show_centre(const char* text, int colour, float seconds) {
    copy_printable(chat_centre.text, sizeof chat_centre.text, text);
    chat_centre.colour = colour;
    chat_centre.until = clock_now() + seconds;
}

bool chat_visible(const ChatList* list, int i, bool typing) {
    if (i < 0 || i >= CHAT_SLOTS) return false;
    const ChatMessage& m = list->slots[i];
    return m.text[0] && (typing || clock_now() - m.time < CHAT_LINE_SECONDS);
}

void chat_init() {
    window_hooks.character = chat_character;
    input_chat_key = chat_key;
}

void chat_announce(const char* text, int colour) { chat_add(&chat_list, text, colour); }

// The text stays in place, so readers have to compare `until` with the clock, as the browser's
// notice does.
void chat_clear_centre() { chat_centre.until = 0; }

void chat_character(unsigned int codepoint) {
    if (!input_chat_open()) return;
    // Keeps the low byte: U+00E9 stays 0xE9, while U+010A becomes a newline byte, which append
    // drops.
    const char c[2] = {(char)(codepoint & 0xFF), 0};
    append(c);
}

void chat_key(int key_id, int action, int ctrl, int) {
    // Presses (1) are ignored. The release (0) acts, and other values reach the keys that do not
    // test `released`, so repeats of Backspace go on erasing. Once Enter has closed the line, its
    // later events stop at this test.
    if (input_state.chat_mode == INPUT_CHAT_OFF || action == 1) return;
    const bool released = action == 0;
    switch (key_id) {
        case ACTION_VIEW_SCORE:
            if (released) complete_last_word();
            break;
        case ACTION_ENTER: send_line(); break;
        case ACTION_QUIT:
            if (released) close_chat();
            break;
        case ACTION_BACKSPACE: {
            size_t n = strlen(input_state.chat_line);
            if (n) input_state.chat_line[n - 1] = 0;
            break;
        }
        case ACTION_PASTE:
            if (ctrl) paste();
            break;
        default: break;
    }
}

void chat_receive(uint8_t player_id, uint8_t chat_type, const char* text) {
    if (!text) return;
    const Player& sender = players[player_id];
    char line[CHAT_TEXT_MAX + 1];
    switch (chat_type) {
        case CHAT_ALL:
        case CHAT_TEAM: {
            char prefix[64];
            chat_prefix(sender, prefix, sizeof prefix);
            snprintf(line, sizeof line, "%s%s", prefix, text);
            int colour = WHITE;
            if (chat_type == CHAT_TEAM) {
                // A sender who is not connected has no team to go by, so the local player's team
                // gives the colour.
                const uint8_t* rgb = team_color(sender.connected ? sender.team : players[local_player.id].team);
                colour = rgb ? (int)colour_text(colour_rgb_of(rgb)) : 0;
            }
            add_logged(line, colour);
            return;
        }
        case CHAT_SYSTEM: add_logged(text, RED); return;
        case 3: chat_show_centre(text, RED, CENTRE_SECONDS); break;
        case 4: chat_show_centre(text, WHITE, CENTRE_SECONDS); break;
        case 5:
            play("wav/beep1.wav");
            chat_show_centre(text, YELLOW, CENTRE_SECONDS);
            break;
        case 6:
            play("wav/beep2.wav");
            chat_show_centre(text, RED, CENTRE_SECONDS);
            break;
        default: add_logged(text, WHITE); return;
    }
    // Reached only by the centre types; the other branches return because add_logged has already
    // written the log line.
    log_info("%s", text);
}

void chat_kill_line(const char* text, int colour) { chat_add(&chat_killfeed, text, colour); }

void chat_network_message(const char* text, int colour, float seconds) {
    chat_add(&chat_list, text, colour);
    // While connected the same event carries join and leave lines, which belong in the
    // list only; without a connection it is the reason the game ended or never began.
    if (!network_is_connected()) chat_show_centre(text, colour, seconds);
}

const char* chat_complete(const char* word) {
    if (!word) return nullptr;
    const char* best = nullptr;
    int best_score = 0;
    auto consider = [&](const char* candidate) {
        int s = score(candidate, word);
        // Strictly greater, so the first candidate wins a tie: players by slot, then the two team
        // names, then the commands. Among the commands "/s" scores 4 on both "/squad" and
        // "/streak" and gives "/squad". An empty word scores 0 throughout and gives null.
        if (s > best_score) {
            best_score = s;
            best = candidate;
        }
    };
    for (int i = 0; i < PLAYERS_MAX; i++)
        if (players[i].connected) consider(players[i].name);
    consider(teams[0].name);
    consider(teams[1].name);
    for (const char* c : COMMANDS) consider(c);
    return best;
}
