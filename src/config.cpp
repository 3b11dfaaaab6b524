/*
 * Keeps the settings, the key bindings and the raw config lines in global state and carries them
 * between memory and ini text. A reload empties the line list, rebuilds the bindings from their
 * table, then sends each parsed line through config_apply, which records it and updates the
 * matching field or binding; the menu's setting list is rebuilt last. Saving runs the other way:
 * current values are written over the recorded lines, which are then serialized, so lines with
 * unknown keys or sections survive a load and save. A reload does not reset settings: what the
 * text leaves out keeps its value unless config_defaults ran first.
 */
#include "config.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "file.h"
#include "log.h"

namespace {
// Fields not assigned here are zero through the value initialisation, so a switch missing from
// this list starts off. The memcpy sizes come from the literals and include the terminator.
settings_record default_settings() {
    settings_record s{};
    memcpy(s.name, "DEV_CLIENT", sizeof "DEV_CLIENT");
    s.perspective_camera = 1;
    s.render_distance = 128.0f;
    s.xres = 800;
    s.yres = 600;
    // Mouse look turns by sensitivity / 5 x 0.002 rad per pixel: 5 is 0.002 rad per pixel.
    s.mouse_sensitivity = 5.0f;
    s.show_news = 1;
    s.volume = 10;
    s.camera_fov = 70.0f;
    s.lan_search = LAN_SEARCH_THIS_MACHINE;
    // The development server's address: nothing leaves the machine until the player names
    // public endpoints.
    for (char* endpoint : {s.list_endpoint, s.version_endpoint, s.news_endpoint, s.website})
        memcpy(endpoint, CONFIG_LOCAL_ENDPOINT, sizeof CONFIG_LOCAL_ENDPOINT);
    return s;
}
}  // namespace

settings_record settings = default_settings();
// These lists start zeroed, and an element_size of 0 is the sign that a list was not created yet;
// reset_list, config_apply and config_save_to test it before use.
list config_entries;
list config_keys;
list config_settings;
// Both hooks may stay null. The volume hook runs when a "vol" line is applied, not when
// config_defaults changes the volume; the discard hook runs at the start of each save.
void (*config_volume_hook)(int volume) = nullptr;
void (*config_model_discard_hook)(void) = nullptr;

namespace {
// 16 MiB, the size limit config_reload_from hands to file_try_load.
constexpr size_t config_max_size = 16u << 20;

// Copies at most size - 1 bytes of src and terminates; src may be longer.
void copy_cut(char* dst, size_t size, const char* src) {
    // size must be at least 1, because size - 1 would wrap around at 0. With size 16, a text of 20
    // characters keeps its first 15 and the terminator lands in dst[16 - 1].
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Decimal conversion stops at the first invalid character; no digits read as 0.
int parse_int(const char* text, int base) {
    // strtol saturates at the limits of long, and where long is wider than int the two tests below
    // cut the rest: "99999999999" gives INT_MAX instead of a wrapped number. Base 0 also accepts
    // "0x" and octal prefixes.
    long v = strtol(text, nullptr, base);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// "nan" and "inf" parse as numbers but would poison every computation using them.
float parse_real(const char* text) {
    // A number too large for a float, such as "1e99", comes back from strtof as infinity and so
    // reads as 0 as well.
    float v = strtof(text, nullptr);
    return std::isfinite(v) ? v : 0.0f;
}

// An empty name marks a fixed binding: store_settings does not write it, and a config line cannot
// reach it because config_apply drops empty keys before the lookup by name.
struct default_binding {
    int action;
    int key;
    const char* name;
    int toggle;
    const char* label;
    const char* group;
};

// Keys and actions may repeat: 340 serves both sprint and shift, and ACTION_YES has a row for 89
// and one for 90. Lookups return the first match in the sorted list, so the order of rows with an
// empty group matters.
const default_binding default_bindings[] = {
    {ACTION_MOVE_FORWARD, 87, "move_forward", 0, "Forward", "Movement"},
    {ACTION_MOVE_BACKWARD, 83, "move_backward", 0, "Backward", "Movement"},
    {ACTION_MOVE_LEFT, 65, "move_left", 0, "Left", "Movement"},
    {ACTION_MOVE_RIGHT, 68, "move_right", 0, "Right", "Movement"},
    {ACTION_JUMP, 32, "jump", 0, "Jump", "Movement"},
    {ACTION_SPRINT, 340, "sprint", 0, "Sprint", "Movement"},
    {ACTION_SHIFT, 340, "", 0, "", ""},
    {ACTION_COLOR_UP, 265, "cube_color_up", 0, "Color up", "Block"},
    {ACTION_COLOR_DOWN, 264, "cube_color_down", 0, "Color down", "Block"},
    {ACTION_COLOR_LEFT, 263, "cube_color_left", 0, "Color left", "Block"},
    {ACTION_COLOR_RIGHT, 262, "cube_color_right", 0, "Color right", "Block"},
    {ACTION_BACKSPACE, 259, "", 0, "", ""},
    {ACTION_TOOL_SPADE, 49, "tool_spade", 0, "Select spade", "Tools & Weapons"},
    {ACTION_TOOL_BLOCK, 50, "tool_block", 0, "Select block", "Tools & Weapons"},
    {ACTION_TOOL_GUN, 51, "tool_gun", 0, "Select gun", "Tools & Weapons"},
    {ACTION_TOOL_GRENADE, 52, "tool_grenade", 0, "Select grenade", "Tools & Weapons"},
    {ACTION_VIEW_SCORE, 258, "view_score", 0, "Score", "Information"},
    {ACTION_QUIT, 256, "quit_game", 0, "Quit", "Game"},
    {ACTION_VIEW_MAP, 77, "view_map", 1, "Map", "Information"},
    {ACTION_CROUCH, 341, "crouch", 0, "Crouch", "Movement"},
    {ACTION_SNEAK, 86, "sneak", 0, "Sneak", "Movement"},
    {ACTION_ENTER, 257, "", 0, "", ""},
    {ACTION_F1, 290, "", 0, "", ""},
    {ACTION_F2, 291, "", 0, "", ""},
    {ACTION_F3, 292, "", 0, "", ""},
    {ACTION_F4, 293, "", 0, "", ""},
    {ACTION_YES, 89, "", 0, "", ""},
    {ACTION_YES, 90, "", 0, "", ""},
    {ACTION_NO, 78, "", 0, "", ""},
    {ACTION_VOLUME_UP, 334, "volume_up", 0, "Volume up", "Game"},
    {ACTION_VOLUME_DOWN, 333, "volume_down", 0, "Volume down", "Game"},
    {ACTION_PASTE, 86, "", 0, "", ""},
    {ACTION_RELOAD, 82, "reload", 0, "Reload", "Tools & Weapons"},
    {ACTION_CHAT_GLOBAL, 84, "chat_global", 0, "Chat", "Game"},
    {ACTION_FULLSCREEN, 300, "fullscreen", 0, "Fullscreen", "Game"},
    {ACTION_SCREENSHOT, 294, "screenshot", 0, "Screenshot", "Game"},
    {ACTION_CHANGE_TEAM, 44, "change_team", 0, "Team select", "Game"},
    {ACTION_CHANGE_WEAPON, 46, "change_weapon", 0, "Gun select", "Tools & Weapons"},
    {ACTION_COLOR_SAMPLE, 69, "cube_color_sample", 0, "Pick color", "Block"},
    {ACTION_CHAT_COMMAND, 47, "chat_command", 0, "Command", "Game"},
    {ACTION_HIDE_HUD, 295, "hide_hud", 1, "Hide HUD", "Game"},
    {ACTION_LAST_TOOL, 81, "last_tool", 0, "Last tool", "Tools & Weapons"},
    {ACTION_NETWORK_STATS, 301, "network_stats", 1, "Network stats", "Information"},
    {ACTION_SAVE_MAP, 298, "save_map", 0, "Save map", "Game"},
    {ACTION_RECORD_DEMO, 297, "record_demo", 0, "Record demo", "Game"},
    {ACTION_CHOICE_1, 49, "", 0, "", ""},
    {ACTION_CHOICE_2, 50, "", 0, "", ""},
    {ACTION_CHOICE_3, 51, "", 0, "", ""},
    {ACTION_DEMO_PAUSE, 80, "demo_pause", 0, "Pause", "Demo"},
    {ACTION_DEMO_SLOWER, 91, "demo_slower", 0, "Slower", "Demo"},
    {ACTION_DEMO_FASTER, 93, "demo_faster", 0, "Faster", "Demo"},
    {ACTION_DEMO_BACK, 267, "demo_back", 0, "Back 10 s", "Demo"},
    {ACTION_DEMO_FORWARD, 266, "demo_forward", 0, "Forward 10 s", "Demo"},
};

// One formatter serves width and height. Among the presets 800 occurs only as a width and 600 only
// as a height, so the default mark falls on one entry of each list.
void format_resolution(char* buf, size_t size, int value, int) {
    if (size == 0) return;
    snprintf(buf, size, (value == 800 || value == 600) ? "default: %ipx" : "%ipx", value);
}

// One number carries both a switch and a limit: 0 and 1 are off and on, while 144 reads "max 144
// fps".
void format_frame_cap(char* buf, size_t size, int value, int) {
    if (size == 0) return;
    if (value == 0)
        snprintf(buf, size, "disabled");
    else if (value == 1)
        snprintf(buf, size, "enabled");
    else
        snprintf(buf, size, "max %i fps", value);
}

// The index decides, not the value: 0 passed with another index would read "0x MSAA". The presets
// in build_registry therefore have 0 in first place.
void format_msaa(char* buf, size_t size, int value, int index) {
    if (size == 0) return;
    if (index == 0)
        snprintf(buf, size, "No MSAA");
    else
        snprintf(buf, size, "%ix MSAA", value);
}

// The words of lan_search in config.ini and the texts the player reads, by mode.
struct lan_search_name {
    int mode;
    const char* word;
    const char* text;
};
constexpr lan_search_name lan_search_names[] = {
    {LAN_SEARCH_OFF, "off", "off"},
    {LAN_SEARCH_THIS_MACHINE, "this_machine", "this machine only"},
    {LAN_SEARCH_LOCAL_NETWORK, "local_network", "local network"},
};
// The fallback in lan_search_named uses the mode as a row number, so this row must stay in its
// place. The other rows are found by comparing modes.
static_assert(lan_search_names[LAN_SEARCH_THIS_MACHINE].mode == LAN_SEARCH_THIS_MACHINE, "the fallback's row");

// A mode outside the table yields the this-machine row, so both the text shown and the word saved
// are valid for a stray number. The row is static, which keeps its strings valid for the whole
// run.
const lan_search_name& lan_search_named(int mode) {
    for (const lan_search_name& n : lan_search_names)
        if (n.mode == mode) return n;
    return lan_search_names[LAN_SEARCH_THIS_MACHINE];
}

void format_lan_search(char* buf, size_t size, int value, int) {
    if (size == 0) return;
    snprintf(buf, size, "%s", lan_search_named(value).text);
}

bool lan_search_seen = false;  // the file being read named lan_search

// The flag is set before the word is checked: a misspelt word still counts as naming the setting,
// so end_reload does not log a second message. Case is ignored, and an unknown word selects this
// machine rather than keeping the earlier mode.
void apply_lan_search(const char* value) {
    lan_search_seen = true;
    for (const lan_search_name& n : lan_search_names) {
        if (!strcasecmp(value, n.word)) {
            settings.lan_search = n.mode;
            return;
        }
    }
    settings.lan_search = LAN_SEARCH_THIS_MACHINE;
    log_warn("config.ini: lan_search '%s' is none of off, this_machine, local_network: searching this machine only",
             value);
}

// The entry holds a pointer to the live field, not a copy of its value, so field must outlive
// config_settings; the callers pass members of the global settings.
void add_setting(void* field, int type, int min, int max, const char* label, const char* help,
                 std::initializer_list<int> presets = {}, setting_formatter formatter = nullptr) {
    setting_entry e{};
    e.value = field;
    e.type = type;
    e.min = min;
    e.max = max;
    copy_cut(e.label, sizeof e.label, label);
    // The help field is filled completely when the text is 32 characters long.
    memcpy(e.help, help, strnlen(help, sizeof e.help));
    // Presets after the eighth are dropped silently; the longest lists passed below have seven.
    for (int p : presets)
        if (e.defaults_length < 8) e.defaults[e.defaults_length++] = p;
    e.formatter = formatter;
    list_add(&config_settings, &e);
}

// The ranges given here are only recorded in the entries. apply_client does its own clamping of
// camera_fov (70 to 100) and vol (0 to 10), so a change to either range has to be made in both
// places. show_player_arms and the endpoints have no row, though they are read and saved.
void build_registry() {
    const int U = SETTING_UNBOUNDED;
    settings_record& s = settings;
    add_setting(s.name, SETTING_TEXT, 0, 15, "Name", "Ingame player name");
    add_setting(&s.mouse_sensitivity, SETTING_REAL, 0, U, "Mouse sensitivity", "");
    add_setting(&s.camera_fov, SETTING_REAL, 70, 100, "Camera FOV", "Field of View in degrees");
    add_setting(&s.volume, SETTING_INT, 0, 10, "Volume", "");
    add_setting(&s.xres, SETTING_INT, 0, U, "Game width", "Default: 800", {640, 800, 854, 1024, 1280, 1920, 3840},
                format_resolution);
    add_setting(&s.yres, SETTING_INT, 0, U, "Game height", "Default: 600", {480, 600, 720, 768, 1024, 1080, 2160},
                format_resolution);
    add_setting(&s.vsync, SETTING_INT, 0, U, "V-Sync", "Limits your game's fps", {0, 1, 60, 120, 144, 240},
                format_frame_cap);
    add_setting(&s.fullscreen, SETTING_INT, 0, 1, "Fullscreen", "");
    add_setting(&s.multisamples, SETTING_INT, 0, 16, "Multisamples", "Smooth out block edges", {0, 2, 4, 8, 16},
                format_msaa);
    add_setting(&s.chat_shadow, SETTING_INT, 0, 1, "Chat shadow", "Dark chat background");
    add_setting(&s.voxlap_models, SETTING_INT, 0, 1, "Voxlap models", "Render models like in voxlap");
    add_setting(&s.hold_down_sights, SETTING_INT, 0, 1, "Hold down sights", "Only aim while pressing RMB");
    add_setting(&s.greedy_meshing, SETTING_INT, 0, 1, "Greedy meshing", "Join similar mesh faces");
    add_setting(&s.force_displaylist, SETTING_INT, 0, 1, "Force Displaylist", "Enable this on buggy drivers");
    add_setting(&s.smooth_fog, SETTING_INT, 0, 1, "Smooth fog", "Enable this on buggy drivers");
    add_setting(&s.ambient_occlusion, SETTING_INT, 0, 1, "Ambient occlusion", "(won't work with greedy mesh)");
    add_setting(&s.show_fps, SETTING_INT, 0, 1, "Show fps", "Show current fps and ping ingame");
    add_setting(&s.inverty, SETTING_INT, 0, 1, "Invert y", "Invert vertical mouse movement");
    add_setting(&s.show_news, SETTING_INT, 0, 1, "Show news", "Show news on server list");
    add_setting(&s.record_demos, SETTING_INT, 0, 1, "Record every game", "Save each game in demos/");
    add_setting(&s.lan_search, SETTING_INT, LAN_SEARCH_OFF, LAN_SEARCH_LOCAL_NETWORK, "LAN search",
                "Local network: broadcast to all",
                {LAN_SEARCH_OFF, LAN_SEARCH_THIS_MACHINE, LAN_SEARCH_LOCAL_NETWORK}, format_lan_search);
}

// Creates the list on its first use and empties it afterwards, so a reload can run any number of
// times.
void reset_list(list* l, uint32_t element_size) {
    if (l->element_size)
        list_clear(l);
    else
        list_create(l, element_size);
}

// Appends to config_keys, so the list must be empty on entry; begin_reload sees to that. def keeps
// the table's key when an override later changes key.
void build_bindings() {
    for (const default_binding& d : default_bindings) {
        key_binding b{};
        b.action = d.action;
        b.key = d.key;
        b.def = d.key;
        b.toggle = d.toggle;
        copy_cut(b.name, sizeof b.name, d.name);
        copy_cut(b.label, sizeof b.label, d.label);
        copy_cut(b.group, sizeof b.group, d.group);
        list_add(&config_keys, &b);
    }
    // Stable, so that the fixed bindings (empty group and label) keep their table order.
    key_binding* first = (key_binding*)config_keys.data;
    // Sorts the list's storage in place by group, then label. The empty group comes before
    // "Block", so with the default keys the lookup of 340 finds ACTION_SHIFT before sprint, and 49
    // finds ACTION_CHOICE_1 before the spade.
    std::stable_sort(first, first + config_keys.count, [](const key_binding& a, const key_binding& b) {
        int g = strcmp(a.group, b.group);
        return g != 0 ? g < 0 : strcmp(a.label, b.label) < 0;
    });
}

// The bindings have to exist before parsing, since apply_controls looks them up by name. They
// return to their defaults here, so an override missing from the new text is gone, unlike a
// missing client setting.
void begin_reload() {
    lan_search_seen = false;
    reset_list(&config_entries, sizeof(config_entry));
    reset_list(&config_keys, sizeof(key_binding));
    build_bindings();
}

// A file read at start-up that names no LAN search (one written before the setting
// existed) searches this machine; text handed in from memory leaves settings alone.
void end_reload(bool from_file) {
    // from_file is also false when config_reload_from found no file, so a missing file leaves the
    // search mode as it was.
    if (from_file && !lan_search_seen) {
        settings.lan_search = LAN_SEARCH_THIS_MACHINE;
        log_info("config.ini names no lan_search: searching this machine only");
    }
    reset_list(&config_settings, sizeof(setting_entry));
    build_registry();
}

// The parser strips inline comments (";" after white space) from key lines only; a
// continuation line arrives with its comment, and loses it here the same way.
int ini_handler_fn(void*, const char* section, const char* key, const char* value) {
    // With "8 ; note" the scan stops at the semicolon because a space precedes it, and the trim
    // then leaves "8". "a;b" stays whole, and so does a value that begins with a semicolon, as
    // after_space starts false.
    size_t end = 0;
    for (bool after_space = false; value[end] && !(value[end] == ';' && after_space); end++)
        after_space = isspace((unsigned char)value[end]);
    while (end > 0 && isspace((unsigned char)value[end - 1])) end--;
    std::string text(value, end);
    config_apply(section, key, text.c_str());
    // Non-zero tells the parser that the line was handled; 0 would make it report the line as an
    // error.
    return 1;
}

struct int_key {
    const char* key;
    int* field;
};

// The pointers lead into the global settings object. config_defaults assigns over that object in
// place, so they stay valid. A key added here also needs its line in store_settings, or its value
// will not be saved.
const int_key client_ints[] = {
    {"xres", &settings.xres},
    {"yres", &settings.yres},
    {"multisamples", &settings.multisamples},
    {"greedy_meshing", &settings.greedy_meshing},
    {"vsync", &settings.vsync},
    {"show_news", &settings.show_news},
    {"show_fps", &settings.show_fps},
    {"voxlap_models", &settings.voxlap_models},
    {"force_displaylist", &settings.force_displaylist},
    {"inverty", &settings.inverty},
    {"smooth_fog", &settings.smooth_fog},
    {"ambient_occlusion", &settings.ambient_occlusion},
    {"hold_down_sights", &settings.hold_down_sights},
    {"chat_shadow", &settings.chat_shadow},
    {"show_player_arms", &settings.show_player_arms},
    {"record_demos", &settings.record_demos},
};

struct text_key {
    const char* key;
    char* field;
    size_t size;
};

// size is the capacity of the field with its terminator; longer values are cut. Rows added here
// are saved by the loop in store_settings without further code.
const text_key client_texts[] = {
    {"name", settings.name, sizeof settings.name},
    {"list_endpoint", settings.list_endpoint, sizeof settings.list_endpoint},
    {"version_endpoint", settings.version_endpoint, sizeof settings.version_endpoint},
    {"news_endpoint", settings.news_endpoint, sizeof settings.news_endpoint},
    {"website", settings.website, sizeof settings.website},
};

// Keys are compared with case. An unknown key changes no setting, but config_apply has already
// recorded its line, so it is still written back on a save.
void apply_client(const char* key, const char* value) {
    for (const text_key& k : client_texts) {
        if (!strcmp(key, k.key)) {
            copy_cut(k.field, k.size, value);
            return;
        }
    }
    for (const int_key& k : client_ints) {
        if (!strcmp(key, k.key)) {
            *k.field = parse_int(value, 10);
            return;
        }
    }
    // The file stores the opposite of the field: "windowed = 0" sets fullscreen to 1, and
    // store_settings inverts it again when writing.
    if (!strcmp(key, "windowed")) {
        settings.fullscreen = !parse_int(value, 10);
    } else if (!strcmp(key, "mouse_sensitivity")) {
        settings.mouse_sensitivity = parse_real(value);
    } else if (!strcmp(key, "camera_fov")) {
        // A value without digits parses as 0, and the clamp lifts it to 70.
        settings.camera_fov = std::clamp(parse_real(value), 70.0f, 100.0f);
    } else if (!strcmp(key, "lan_search")) {
        apply_lan_search(value);
    } else if (!strcmp(key, "vol")) {
        settings.volume = std::clamp(parse_int(value, 10), 0, 10);
        // Runs in the middle of parsing, once for each "vol" line, and before the setting list is
        // rebuilt.
        if (config_volume_hook) config_volume_hook(settings.volume);
    }
}

void apply_controls(const char* key, const char* value) {
    key_binding* b = config_binding_by_name(key);
    if (!b) return;
    // Base 0 takes hexadecimal too: "0x20" is 32, and a leading zero means octal, so "010" is 8. A
    // save writes the code back in decimal.
    int code = parse_int(value, 0);
    log_debug("found override for %s, from %i to %i", b->name, b->key, code);
    b->key = code;
}

// Each part is cut to its field. A repeated key gets an entry of its own here; it is store that
// looks for an existing one.
void add_entry(const char* section, const char* key, const char* value) {
    config_entry e{};
    copy_cut(e.section, sizeof e.section, section);
    copy_cut(e.key, sizeof e.key, key);
    copy_cut(e.value, sizeof e.value, value);
    list_add(&config_entries, &e);
}

// Replaces the value of the first entry with this key in any section, or appends one.
void store(const char* section, const char* key, const char* value) {
    for (uint32_t i = 0; i < list_size(&config_entries); i++) {
        config_entry* e = (config_entry*)list_get(&config_entries, i);
        if (!strcmp(e->key, key)) {
            copy_cut(e->value, sizeof e->value, value);
            return;
        }
    }
    add_entry(section, key, value);
}

void store_int(const char* key, int value) {
    // Large enough for the longest int, "-2147483648", which takes 12 bytes with its terminator.
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    store("client", key, text);
}

void store_real(const char* key, float value) {
    // "%0.6f" never uses an exponent, so the largest float needs 39 digits before the point, 48
    // bytes in all with sign, point, decimals and terminator.
    char text[64];
    snprintf(text, sizeof text, "%0.6f", value);
    store("client", key, text);
}

// The keys must match those apply_client reads, or a value would be saved and then ignored on
// loading. The order of the calls matters just for keys not recorded yet, since store appends
// those and changes the others where they stand.
void store_settings() {
    const settings_record& s = settings;
    char name[sizeof s.name];
    copy_cut(name, sizeof name, s.name);
    store("client", "name", name);
    store_int("xres", s.xres);
    store_int("yres", s.yres);
    store_int("windowed", !s.fullscreen);
    store_int("multisamples", s.multisamples);
    store_int("greedy_meshing", s.greedy_meshing);
    store_int("vsync", s.vsync);
    store_real("mouse_sensitivity", s.mouse_sensitivity);
    store_int("show_news", s.show_news);
    store_int("vol", s.volume);
    store_int("show_fps", s.show_fps);
    store_int("voxlap_models", s.voxlap_models);
    store_int("force_displaylist", s.force_displaylist);
    store_int("inverty", s.inverty);
    store_int("smooth_fog", s.smooth_fog);
    store_int("ambient_occlusion", s.ambient_occlusion);
    store_real("camera_fov", s.camera_fov);
    store_int("hold_down_sights", s.hold_down_sights);
    store_int("chat_shadow", s.chat_shadow);
    store_int("show_player_arms", s.show_player_arms);
    store_int("record_demos", s.record_demos);
    // Written as a word, because apply_lan_search compares words and would not recognise a number.
    store("client", "lan_search", lan_search_named(s.lan_search).word);
    for (const text_key& k : client_texts) {
        // Compares addresses, not text: it skips the table row whose field is the name itself.
        if (k.field == s.name) continue;  // stored first, above
        char text[sizeof(config_entry{}.value)];
        copy_cut(text, sizeof text, k.field);
        store("client", k.key, text);
    }

    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        const key_binding* b = (const key_binding*)list_get(&config_keys, i);
        // Fixed bindings have no name to save under; storing them would produce lines without a
        // key.
        if (!b->name[0]) continue;
        char text[16];
        snprintf(text, sizeof text, "%i", b->key);
        store("controls", b->name, text);
    }
}

void parse(const char* text) {
    // A positive result is the number of the first bad line. The handler has already applied the
    // good lines by then, so a malformed line does not undo the rest.
    int error = ini_parse_string(text, ini_handler_fn, nullptr);
    if (error > 0) log_warn("config.ini: skipped malformed lines (the first is line %i)", error);
}
}  // namespace

const char* config_lan_search_text(int mode) { return lan_search_named(mode).text; }

// A help text of 32 characters, such as "Show current fps and ping ingame", leaves no room for a
// terminator, hence the bounded length. The view points into the entry and must not be kept across
// a reload.
std::string_view setting_help(const setting_entry* e) { return {e->help, strnlen(e->help, sizeof e->help)}; }

// Resets the settings alone: bindings and recorded lines stay, and the volume hook is not called.
void config_defaults(void) { settings = default_settings(); }

void config_apply(const char* section, const char* key, const char* value) {
    // Lets a caller apply a single value before any reload has created the list.
    if (!config_entries.element_size) list_create(&config_entries, sizeof(config_entry));
    // A line without a key ("= 5") would be saved as an indented line, which the next read
    // takes as another value of the key before it: such a line is dropped like a comment.
    if (!key[0]) {
        log_warn("config.ini: ignored a line without a key in [%s]", section);
        return;
    }
    // Recorded before the section is examined, so lines of sections unknown here are also kept for
    // the next save.
    add_entry(section, key, value);

    if (!strcmp(section, "client"))
        apply_client(key, value);
    else if (!strcmp(section, "controls"))
        apply_controls(key, value);
}

namespace {
std::string config_path = "config.ini";
}

// Changes just the path used by config_reload and config_save; nothing is read until one of them
// is called. It also invalidates a pointer obtained earlier from config_file.
void config_use_file(const char* path) { config_path = path; }
const char* config_file(void) { return config_path.c_str(); }

// Passes true to end_reload unconditionally, so the search mode falls back to this machine
// whenever the text did not name one. The loaded buffer belongs to this function and is released
// with free.
void config_reload(void) {
    begin_reload();
    char* text = file_load(config_path.c_str());
    parse(text);
    free(text);
    end_reload(true);
}

// The text replaces the recorded lines and the bindings, while settings it does not mention keep
// their current values.
void config_reload_text(const char* text) {
    begin_reload();
    parse(text);
    end_reload(false);
}

// When the file cannot be loaded the result is false, yet the reload has taken place: recorded
// lines are empty and bindings are at their defaults, with the settings untouched. The free below
// accepts the null pointer.
bool config_reload_from(const char* path) {
    begin_reload();
    size_t size = 0;
    char* text = file_try_load(path, &size, config_max_size);
    bool found = text != nullptr;
    if (found) parse(text);
    free(text);
    end_reload(found);
    return found;
}

// Writes the recorded lines as they are; changes in settings appear after store_settings has run,
// as in config_save_to.
std::string config_serialize(void) {
    std::string out;
    const char* previous = "";
    char line[128];
    for (uint32_t i = 0; i < list_size(&config_entries); i++) {
        const config_entry* e = (const config_entry*)list_get(&config_entries, i);
        // A header is written when the section differs from the entry before, so entries are not
        // regrouped: a client key appended after the controls opens a second [client] block.
        // Entries with an empty section at the start get no header, which keeps them ahead of the
        // first one.
        if (strcmp(e->section, previous) != 0) {
            snprintf(line, sizeof line, "\r\n[%s]\r\n", e->section);
            out += line;
        }
        previous = e->section;
        // The key is padded to 31 columns so the equals signs line up: "vol" is followed by 28
        // spaces.
        snprintf(line, sizeof line, "%-31s= %s\r\n", e->key, e->value);
        out += line;
    }
    return out;
}

bool config_save_to(const char* path) {
    // Comes before the values are collected and runs even if the write then fails.
    if (config_model_discard_hook) config_model_discard_hook();
    if (!config_entries.element_size) list_create(&config_entries, sizeof(config_entry));
    store_settings();
    std::string text = config_serialize();
    if (!file_write_atomic(path, text.data(), text.size())) {
        // Logging may itself change errno, so the cause of the failed write is kept and put back
        // for the caller.
        const int err = errno;
        log_error("Settings were not saved; '%s' keeps its previous content", path);
        errno = err;
        return false;
    }
    return true;
}

bool config_save(void) { return config_save_to(config_path.c_str()); }

// Of several bindings for one action the first in list order is returned, so ACTION_YES gives the
// row with default key 89. The pointer leads into config_keys: changing key through it reaches the
// next save, and it must not be kept across a reload.
key_binding* config_binding_by_action(int action) {
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        key_binding* b = (key_binding*)list_get(&config_keys, i);
        if (b->action == action) return b;
    }
    return nullptr;
}

// An empty name would match the first fixed binding, so callers should pass a real one.
key_binding* config_binding_by_name(const char* name) {
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        key_binding* b = (key_binding*)list_get(&config_keys, i);
        if (!strcmp(b->name, name)) return b;
    }
    return nullptr;
}

// Compares the current key, not def, and returns one binding even when several share the key.
// Overrides do not re-sort the list, so ties are settled by group and label order.
key_binding* config_binding_by_key(int key) {
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        key_binding* b = (key_binding*)list_get(&config_keys, i);
        if (b->key == key) return b;
    }
    return nullptr;
}
