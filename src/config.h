// Settings and key bindings, read from "config.ini" at start-up and written back when
// the user applies changes. The file is rewritten from the entries remembered at load,
// so unknown keys, other sections and line order survive a save. Main thread only.
// Every string copied from the file is cut to its field; nothing is trusted.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "list.h"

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
};
extern settings_record settings;

// One key/value line of config.ini, in file order.
struct config_entry {
    char section[32];
    char key[32];
    char value[32];
};
static_assert(sizeof(config_entry) == 96);

struct key_binding {
    int action;  // index into the window's action_state array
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
extern list config_settings;  // setting_entry, the 19 entries of the settings screen

// Hooks other modules install; null means nothing to do.
// Called with the new volume (0..10) when "vol" is read; the sound module installs it
// once it has a device, and sets the listener gain to volume / 10.
extern void (*config_volume_hook)(int volume);
// Called by config_save before writing: drops compiled model meshes that depend on
// voxlap_models.
extern void (*config_model_discard_hook)(void);

// Fills `settings` with its defaults (main does this before config_reload).
void config_defaults(void);
// Rebuilds the bindings and registry and reads "config.ini" in the current directory;
// a missing file ends the program.
void config_reload(void);
// The same for any path; returns false (after a log line) when the file cannot be read,
// leaving defaults, bindings and registry in place.
bool config_reload_from(const char* path);
// The same from INI text already in memory ("" leaves settings alone and gives the default bindings).
void config_reload_text(const char* text);
// The entry handler: remembers the pair and applies it to settings / bindings.
void config_apply(const char* section, const char* key, const char* value);
// Stores the settings and bindings into the remembered entries and writes them to
// "config.ini" atomically. Returns false (after a log line) when writing failed; the
// old file is then untouched.
bool config_save(void);
bool config_save_to(const char* path);
// The bytes config_save writes for the remembered entries as they are now.
std::string config_serialize(void);

// First binding with this action id / config name / key code, or null.
key_binding* config_binding_by_action(int action);
key_binding* config_binding_by_name(const char* name);
key_binding* config_binding_by_key(int key);
