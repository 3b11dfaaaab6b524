// Settings and key bindings, read from "config.ini" at start-up and written back when
// the user applies changes. The file is rewritten from the entries remembered at load,
// so unknown keys, other sections and line order survive a save. Main thread only.
// Every string copied from the file is cut to its field; nothing is trusted.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "list.h"

// Default of the browser's endpoints: the development server on this machine.
constexpr char CONFIG_LOCAL_ENDPOINT[] = "http://127.0.0.1:32880";

struct settings_record {
    char name[16];  // at most 15 characters
    int perspective_camera;
    int ambient_occlusion;
    float render_distance;
    int xres;
    int yres;
    int multisamples;
    int show_player_arms;
    int fullscreen;  // stored inverted as "windowed"
    int greedy_meshing;
    int vsync;  // 0 off, 1 on, above 1 = frame cap
    float mouse_sensitivity;
    int show_news;
    int show_fps;
    int volume;  // 0..10, key "vol"
    int voxlap_models;
    int force_displaylist;
    int inverty;
    int smooth_fog;
    float camera_fov;  // 70..100 degrees
    int hold_down_sights;
    int chat_shadow;
    int record_demos;  // a demo of every game, from each connect (demos/)
    int lan_search;    // lan_search_mode: where the server browser looks for LAN servers
    // Where the server browser asks for the public list, the newest version and the news
    // (base URLs, http:// or https://; the paths are fixed), and the project's website.
    char list_endpoint[32];
    char version_endpoint[32];
    char news_endpoint[32];
    char website[32];
};
extern settings_record settings;

// How far the server browser's LAN search reaches; config.ini names them by word
// (lan_search = this_machine). Only the local network mode broadcasts, and only when the
// player chose it; a missing or unknown value is this machine.
enum lan_search_mode : int {
    LAN_SEARCH_OFF = 0,
    LAN_SEARCH_THIS_MACHINE = 1,  // the default: asks 127.0.0.1, nothing leaves the machine
    LAN_SEARCH_LOCAL_NETWORK = 2,
};
// What the player reads for a mode ("this machine only"); an unknown mode reads as the default.
const char* config_lan_search_text(int mode);

// One key/value line of config.ini, in file order.
struct config_entry {
    char section[32];
    char key[32];
    char value[32];
};
static_assert(sizeof(config_entry) == 96);

// The input actions: the ids of the key-binding table and the index of each in the window's
// `action_state`. Bindings without a config name are fixed to their key.
enum input_action : int {
    ACTION_NONE = 0,  // what a screen receives for a key without a binding
    ACTION_MOVE_FORWARD = 1,
    ACTION_MOVE_BACKWARD = 2,
    ACTION_MOVE_LEFT = 3,
    ACTION_MOVE_RIGHT = 4,
    ACTION_SNEAK = 5,
    ACTION_CROUCH = 6,
    ACTION_SPRINT = 7,
    ACTION_JUMP = 8,
    ACTION_COLOR_UP = 9,
    ACTION_COLOR_DOWN = 10,
    ACTION_COLOR_LEFT = 11,
    ACTION_COLOR_RIGHT = 12,
    ACTION_VIEW_SCORE = 13,  // Tab; also completes a chat word
    ACTION_QUIT = 14,        // Escape
    ACTION_YES = 15,         // Y and Z (fixed); also opens team chat
    ACTION_NO = 16,          // N (fixed)
    ACTION_RELOAD = 17,
    ACTION_TOOL_SPADE = 18,  // 18..21 follow the tool ids
    ACTION_TOOL_BLOCK = 19,
    ACTION_TOOL_GUN = 20,
    ACTION_TOOL_GRENADE = 21,
    ACTION_COLOR_SAMPLE = 22,
    ACTION_CHAT_GLOBAL = 23,
    ACTION_F1 = 24,  // 24..27: F1 to F4 (fixed)
    ACTION_F2 = 25,
    ACTION_F3 = 26,
    ACTION_F4 = 27,
    ACTION_CHANGE_TEAM = 28,
    ACTION_CHANGE_WEAPON = 29,
    ACTION_ENTER = 30,      // fixed
    ACTION_BACKSPACE = 31,  // fixed
    ACTION_VIEW_MAP = 32,
    ACTION_VOLUME_UP = 33,
    ACTION_VOLUME_DOWN = 34,
    ACTION_PASTE = 35,  // V (fixed): Ctrl+V pastes
    ACTION_FULLSCREEN = 36,
    ACTION_SCREENSHOT = 37,
    ACTION_CHAT_COMMAND = 38,
    ACTION_HIDE_HUD = 39,
    ACTION_LAST_TOOL = 40,
    ACTION_NETWORK_STATS = 41,
    ACTION_SHIFT = 42,  // left Shift (fixed), for GUI text
    ACTION_SAVE_MAP = 43,
    ACTION_CHOICE_1 = 44,  // 44..46: the keys 1, 2, 3 as menu choices (fixed)
    ACTION_CHOICE_2 = 45,
    ACTION_CHOICE_3 = 46,
    ACTION_DEMO_PAUSE = 47,  // 47..51: demo playback
    ACTION_DEMO_SLOWER = 48,
    ACTION_DEMO_FASTER = 49,
    ACTION_DEMO_BACK = 50,
    ACTION_DEMO_FORWARD = 51,
    ACTION_RECORD_DEMO = 52,
    ACTION_COUNT = 53,
};

struct key_binding {
    int action;  // input_action
    int key;     // GLFW key code
    int def;     // default key code
    int toggle;  // 1: the key toggles the action instead of holding it
    char name[24];   // [controls] key; empty for fixed bindings
    char label[24];  // controls-screen text
    char group[24];  // controls-screen heading
};
static_assert(sizeof(key_binding) == 88);

enum setting_type { SETTING_TEXT = 0, SETTING_INT = 1, SETTING_REAL = 2 };
#define SETTING_UNBOUNDED 0x7FFFFFFF

// Writes the text for preset `value` (at position `index`) into buf, cut to size.
typedef void (*setting_formatter)(char* buf, size_t size, int value, int index);

// How the settings screen shows and edits one setting.
struct setting_entry {
    void* value;  // the settings field
    int type;     // setting_type
    int min;
    int max;  // SETTING_UNBOUNDED: no upper bound
    char label[32];
    char help[32];  // may fill all 32 bytes without a 0: read it through setting_help()
    int defaults[8];
    int defaults_length;
    setting_formatter formatter;  // null when there are no presets
};

// Bounded view of an entry's help text (empty when it has none).
std::string_view setting_help(const setting_entry* e);

extern list config_entries;   // config_entry, file order
extern list config_keys;      // key_binding, sorted by group then label
extern list config_settings;  // setting_entry, the 21 entries of the settings screen

// Hooks other modules install; null means nothing to do.
// Called with the new volume (0..10) when "vol" is read; the sound module installs it
// once it has a device, and sets the listener gain to volume / 10.
extern void (*config_volume_hook)(int volume);
// Called by config_save before writing: drops compiled model meshes that depend on
// voxlap_models.
extern void (*config_model_discard_hook)(void);

// Fills `settings` with its defaults (main does this before config_reload).
void config_defaults(void);
// The file config_reload reads and config_save writes: "config.ini" in the current
// directory unless main names another (an installed game keeps it in the player's
// configuration folder).
void config_use_file(const char* path);
const char* config_file(void);
// Rebuilds the bindings and registry and reads the configuration file; a missing file
// ends the program.
void config_reload(void);
// The same for any path; returns false (after a log line) when the file cannot be read,
// leaving defaults, bindings and registry in place.
bool config_reload_from(const char* path);
// The same from INI text already in memory ("" leaves settings alone and gives the default bindings).
void config_reload_text(const char* text);
// The entry handler: remembers the pair and applies it to settings / bindings.
void config_apply(const char* section, const char* key, const char* value);
// Stores the settings and bindings into the remembered entries and writes them to the
// configuration file atomically. Returns false (after a log line, errno telling why) when
// writing failed (a full or read-only disk); the old file is then untouched.
bool config_save(void);
bool config_save_to(const char* path);
// The bytes config_save writes for the remembered entries as they are now.
std::string config_serialize(void);

// First binding with this action id / config name / key code, or null.
key_binding* config_binding_by_action(int action);
key_binding* config_binding_by_name(const char* name);
key_binding* config_binding_by_key(int key);
