/*
 * Checks the INI configuration by feeding it text or files and comparing what lands in the global
 * settings, the list of parsed entries and the key binding lookups. Most cases then save and
 * compare the written bytes, or read them back, so reader and writer are held to the same format.
 * All of that state is process-wide and outlives a test, which is why loading starts from the
 * defaults and the fixture clears the hooks afterwards. The last two tests pin the order and
 * contents of the binding and settings registries, which other checks there address by index.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
// Without CW_TEST_DATA the path is relative, so it resolves only when the tests run from the
// directory that holds tests/data.
std::string data_path(const char* name) {
    const char* dir = getenv("CW_TEST_DATA");
    return std::string(dir ? dir : "tests/data") + "/config/" + name;
}

// Binary mode keeps the "\r\n" line ends, so comparisons are byte for byte. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file; the stream is flushed and closed on return, so the text can be read
// back right after the call.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct temp_dir {
    std::string path;
    temp_dir() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/config_test.XXXXXX";
        path = mkdtemp(name);
    }
    // The removal is recursive because a test may leave a directory inside, as the failed-save
    // test does with config.ini.tmp.
    ~temp_dir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const char* name) const { return path + "/" + name; }
};

// Loads INI text the way start-up does: defaults first, then the file.
void load(const std::string& text) {
    // Settings left by an earlier case would otherwise show through for keys that the text does
    // not mention.
    config_defaults();
    config_reload_text(text.c_str());
}

// Finds the first entry with this key in list order. Sections are not compared, so a key present
// in two sections yields the earlier one, and an unknown key yields nullptr.
const config_entry* entry(const char* key) {
    for (uint32_t i = 0; i < list_size(&config_entries); i++) {
        const config_entry* e = (const config_entry*)list_get(&config_entries, i);
        if (!strcmp(e->key, key)) return e;
    }
    return nullptr;
}

class Config : public ::testing::Test {
protected:
    // The hooks are global; left set, they would still be called by the loads and saves of later
    // tests.
    void TearDown() override {
        config_volume_hook = nullptr;
        config_model_discard_hook = nullptr;
    }
    // googletest builds a new fixture object per test, so files from one test are never seen by
    // another.
    temp_dir dir;
};

TEST_F(Config, DefaultsAndEveryBindingInTheSaveFormat) {
    load("");
    std::string path = dir.file("config.ini");
    ASSERT_TRUE(config_save_to(path.c_str()));
    EXPECT_EQ(read_file(path), read_file(data_path("default.ini")));

    // Second direction: the reference file itself is loaded and saved again, which must give the
    // same bytes as saving plain defaults.
    config_defaults();
    ASSERT_TRUE(config_reload_from(data_path("default.ini").c_str()));
    ASSERT_TRUE(config_save_to(path.c_str()));
    EXPECT_EQ(read_file(path), read_file(data_path("default.ini"))) << "a saved file reads back unchanged";
}

// A hand-written file: custom key order, an extra section, comments, a hex binding.
TEST_F(Config, CustomFileKeepsOrderAndSectionsThroughASave) {
    config_defaults();
    ASSERT_TRUE(config_reload_from(data_path("custom.ini").c_str()));
    EXPECT_STREQ(settings.name, "Alice");
    EXPECT_EQ(settings.volume, 5);
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_EQ(settings.yres, 600);
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_FLOAT_EQ(settings.camera_fov, 90.0f);
    EXPECT_EQ(config_binding_by_name("jump")->key, 32);
    EXPECT_EQ(config_binding_by_name("crouch")->key, 67);
    // The file changes only the current key, here to 67; the built-in default of 341 stays
    // available beside it.
    EXPECT_EQ(config_binding_by_name("crouch")->def, 341);
    // A semicolon without white space before it belongs to the value, and so does a colon that
    // comes after the separator.
    EXPECT_STREQ(entry("enabled")->value, "yes;no");
    EXPECT_STREQ(entry("path")->value, "a:b");

    // The changes go into settings only, not into the parsed entries, so the expected file proves
    // that a save takes its values from settings.
    settings.volume = 3;
    settings.yres = 720;
    std::string path = dir.file("config.ini");
    ASSERT_TRUE(config_save_to(path.c_str()));
    std::string saved = read_file(path);
    EXPECT_EQ(saved, read_file(data_path("custom_saved.ini")));

    // Loading and saving the saved file must change nothing more, so repeated saves cannot make
    // the file drift.
    config_defaults();
    ASSERT_TRUE(config_reload_from(path.c_str()));
    ASSERT_TRUE(config_save_to(path.c_str()));
    EXPECT_EQ(read_file(path), saved);
}

// The LAN search is named by word in the file; anything else, or a file without it,
// searches this machine only, and a save writes the word back.
TEST_F(Config, LanSearchReadsItsWordsAndFallsBackToThisMachine) {
    // Words match in any letter case and are saved in lower case. Numbers are not words: "2" falls
    // back to this machine, although the settings registry shows value 2 as "local network".
    struct {
        const char* line;  // nullptr: the file has no lan_search line
        int mode;
        const char* saved;
    } cases[] = {
        {"lan_search = off", LAN_SEARCH_OFF, "off"},
        {"lan_search = this_machine", LAN_SEARCH_THIS_MACHINE, "this_machine"},
        {"lan_search = local_network", LAN_SEARCH_LOCAL_NETWORK, "local_network"},
        {"lan_search = Local_Network", LAN_SEARCH_LOCAL_NETWORK, "local_network"},
        {"lan_search = 2", LAN_SEARCH_THIS_MACHINE, "this_machine"},
        {"lan_search = everywhere", LAN_SEARCH_THIS_MACHINE, "this_machine"},
        {"lan_search =", LAN_SEARCH_THIS_MACHINE, "this_machine"},
        {nullptr, LAN_SEARCH_THIS_MACHINE, "this_machine"},
    };
    const std::string path = dir.file("config.ini");
    for (const auto& c : cases) {
        write_file(path, std::string("[client]\nxres = 640\n") + (c.line ? c.line : "") + "\n");
        config_defaults();
        settings.lan_search = LAN_SEARCH_LOCAL_NETWORK;  // what an earlier file said
        ASSERT_TRUE(config_reload_from(path.c_str()));
        const char* line = c.line ? c.line : "(none)";
        EXPECT_EQ(settings.lan_search, c.mode) << line;
        ASSERT_TRUE(config_save_to(path.c_str()));
        EXPECT_STREQ(entry("lan_search")->value, c.saved) << line;
        // The mode is reset before the second read, so the value checked next comes from the saved
        // word and not from memory.
        config_defaults();
        ASSERT_TRUE(config_reload_from(path.c_str()));
        EXPECT_EQ(settings.lan_search, c.mode) << line << " read back";
    }
    EXPECT_STREQ(config_lan_search_text(LAN_SEARCH_THIS_MACHINE), "this machine only");
    EXPECT_STREQ(config_lan_search_text(9), "this machine only") << "an unknown mode reads as the default";
}

// Any non-zero number means windowed and is saved as 1: "7" gives fullscreen 0. Text that is no
// number counts as 0, so "abc" gives fullscreen 1 and is saved as "0".
TEST_F(Config, WindowedIsTheInverseOfFullscreen) {
    struct {
        const char* value;
        int fullscreen;
        const char* saved;
    } cases[] = {{"1", 0, "1"}, {"0", 1, "0"}, {"7", 0, "1"}, {"abc", 1, "0"}};
    for (const auto& c : cases) {
        load(std::string("[client]\nwindowed = ") + c.value + "\n");
        EXPECT_EQ(settings.fullscreen, c.fullscreen) << c.value;
        ASSERT_TRUE(config_save_to(dir.file("config.ini").c_str()));
        EXPECT_STREQ(entry("windowed")->value, c.saved) << c.value;
    }
}

// -1 lies outside the volume range of 0 to 10, so it can only mean that the hook was not called.
int hooked_volume = -1;

// The field of view is held to 70 to 100 and the volume to 0 to 10. nan and inf both become 70, so
// infinity is not treated as a large number that would clamp to 100. Lines that set one value
// expect the default of the other, 70 or 10.
TEST_F(Config, FieldOfViewAndVolumeAreClamped) {
    struct {
        const char* line;
        float fov;
        int volume;
    } cases[] = {
        {"camera_fov = 150", 100, 10}, {"camera_fov = 20", 70, 10}, {"camera_fov = 85.5", 85.5f, 10},
        {"camera_fov = nan", 70, 10},  {"camera_fov = inf", 70, 10}, {"vol = -3", 70, 0},
        {"vol = 42", 70, 10},          {"vol = 7", 70, 7},
    };
    config_volume_hook = [](int v) { hooked_volume = v; };
    for (const auto& c : cases) {
        hooked_volume = -1;
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_FLOAT_EQ(settings.camera_fov, c.fov) << c.line;
        EXPECT_EQ(settings.volume, c.volume) << c.line;
        // The hook must receive the clamped volume, so "vol = -3" reports 0. For the other lines
        // nothing is asserted about the hook.
        if (strncmp(c.line, "vol", 3) == 0) {
            EXPECT_EQ(hooked_volume, c.volume) << c.line;
        }
    }
}

// The prefix selects the base: 0x20 is 2 * 16 = 32, and 040 is octal, 4 * 8 = 32. Text without
// digits gives 0 and a number too large for an int stops at INT_MAX.
TEST_F(Config, BindingValuesUseBaseDetection) {
    struct {
        const char* value;
        int key;
    } cases[] = {{"0x20", 32}, {"32", 32}, {"040", 32}, {"0X41", 65}, {"abc", 0}, {"99999999999", INT_MAX}};
    for (const auto& c : cases) {
        load(std::string("[controls]\njump = ") + c.value + "\n");
        EXPECT_EQ(config_binding_by_name("jump")->key, c.key) << c.value;
        EXPECT_EQ(config_binding_by_name("jump")->def, 32);
    }
}

// "name" has 4 characters, so 27 spaces bring the equals sign to column 31, counted from 0. The
// leading "\r\n" in the search ties the match to the start of a line.
TEST_F(Config, KeysArePaddedTo31Columns) {
    load("[client]\nname = Bob\n");
    std::string text = config_serialize();
    EXPECT_NE(text.find("\r\nname" + std::string(27, ' ') + "= Bob\r\n"), std::string::npos) << text;
}

// A tab counts as white space as well, so "c\t;d" yields "c", and the blank before the comment is
// not kept in the value.
TEST_F(Config, InlineCommentsNeedWhiteSpaceBeforeTheSemicolon) {
    load("[client]\nname = abc ; comment\n[other]\nx = a;b\ny = c\t;d\n");
    EXPECT_STREQ(settings.name, "abc");
    EXPECT_STREQ(entry("x")->value, "a;b");
    EXPECT_STREQ(entry("y")->value, "c");
}

// The line rules the file format rests on: byte-order mark, ":" separator, indented
// continuation lines, and lines split after 199 characters.
TEST_F(Config, ParserLineRules) {
    // The text before the padding is 23 characters, and 23 + 176 = 199, so "xres" is the first
    // character after the split and must be read as a line of its own.
    std::string long_line = "mouse_sensitivity = 0.5" + std::string(176, ' ') + "xres=1600";
    ASSERT_EQ(long_line.find("xres"), 199u);
    load("\xef\xbb\xbf[client]\nvol: 4\nname = first\n  second ; a comment\n" + long_line + "\n");
    EXPECT_EQ(settings.volume, 4);
    // The indented line acts as one more value for the key above it, and the later value wins:
    // "first" is replaced, not extended.
    EXPECT_STREQ(settings.name, "second") << "a continuation line ends at its inline comment too";
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 0.5f);
    EXPECT_EQ(settings.xres, 1600);
    // Had the byte-order mark stayed in the text, the first line would not be recognised as a
    // section header and "vol" would not be filed under "client".
    const config_entry* first = (const config_entry*)list_get(&config_entries, 0);
    EXPECT_STREQ(first->section, "client");
    EXPECT_STREQ(first->key, "vol");
}

// Every string from the file is cut to its field; the fields around it stay intact.
TEST_F(Config, OverLongTextIsCutToItsField) {
    std::string long_section(45, 's'), long_key(40, 'k'), long_value(60, 'v'), long_name(80, 'n');
    load("[" + long_section + "]\n" + long_key + " = " + long_value + "\n[client]\nxres = 640\nname = " + long_name +
         "\nyres = 480\n");
    // Section, key and value are each cut to 31 characters, while settings.name holds only 15. The
    // entry for "name" therefore keeps more of the text than the setting does.
    const config_entry* e = (const config_entry*)list_get(&config_entries, 0);
    EXPECT_EQ(std::string(e->section), std::string(31, 's'));
    EXPECT_EQ(std::string(e->key), std::string(31, 'k'));
    EXPECT_EQ(std::string(e->value), std::string(31, 'v'));
    EXPECT_EQ(std::string(settings.name), std::string(15, 'n'));
    EXPECT_EQ(std::string(entry("name")->value), std::string(31, 'n'));
    EXPECT_EQ(settings.xres, 640);
    EXPECT_EQ(settings.yres, 480);
    EXPECT_EQ(settings.perspective_camera, 1);

    std::string text = config_serialize();
    // A key of 31 characters fills the whole key column, so the equals sign follows it without a
    // space.
    EXPECT_NE(text.find("\r\n[" + std::string(31, 's') + "]\r\n" + std::string(31, 'k') + "= "), std::string::npos);
}

TEST_F(Config, MalformedLinesAndNonNumbersNeverCorruptOtherSettings) {
    // The broken section header must leave [client] in force for the lines after it. The 500 x's
    // exceed the line limit and are read as pieces of 199, 199 and 102 characters, none of which
    // has a separator.
    load("[client]\n"
         "garbage without separator\n"
         "[unterminated section\n"
         "xres = abc\n"
         "yres = 12abc\n"
         "multisamples = 99999999999999\n"
         "mouse_sensitivity = fast\n"
         "=orphan value\n"
         "[controls]\n"
         "= 65\n"
         "jump =\n"
         "[client]\n"
         "show_fps = 1\n" +
         std::string(500, 'x') + "\n");
    // A value without a leading number becomes 0 and does not keep the default; "12abc" gives its
    // leading 12, and an overflowing number stops at INT_MAX.
    EXPECT_EQ(settings.xres, 0);
    EXPECT_EQ(settings.yres, 12);
    EXPECT_EQ(settings.multisamples, INT_MAX);
    EXPECT_FLOAT_EQ(settings.mouse_sensitivity, 0.0f);
    EXPECT_EQ(settings.show_fps, 1);
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    EXPECT_EQ(settings.volume, 10);
    // An empty value also reads as 0, which replaces the default key 32.
    EXPECT_EQ(config_binding_by_name("jump")->key, 0);
    // The empty key in [controls] must not rebind the first fixed binding.
    const key_binding* first = (const key_binding*)list_get(&config_keys, 0);
    EXPECT_EQ(first->key, first->def);
}

// A line without a key is dropped: saved, it would come back as an indented line, which the
// reader takes as one more value of the key before it.
TEST_F(Config, LineWithoutKeyIsDroppedAndNeverJoinsItsNeighbourThroughASave) {
    // With the key column padded to 31, an empty key would be written as 31 spaces and "= 5". Read
    // back after xres, that would turn 1024 into 5; in the last text it would replace the 74 of
    // jump with an empty value.
    const char* files[] = {
        "[client]\nxres = 1024\n= 5\nyres = 700\n",
        "[client]\nxres = 1024\n:5\n",
        "[controls]\njump = 74\n=\n[client]\nxres = 1024\n",
    };
    for (const char* text : files) {
        load(text);
        ASSERT_EQ(settings.xres, 1024) << text;
        std::string path = dir.file("config.ini");
        ASSERT_TRUE(config_save_to(path.c_str()));
        std::string saved = read_file(path);
        config_defaults();
        ASSERT_TRUE(config_reload_from(path.c_str()));
        EXPECT_EQ(settings.xres, 1024) << text << "\nsaved as:\n" << saved;
        // Only the text containing "74" rebinds jump; the other two leave it at its default of 32.
        EXPECT_EQ(config_binding_by_name("jump")->key, strstr(text, "74") ? 74 : 32) << text;
        EXPECT_EQ(saved.find("\n "), std::string::npos) << "an indented line was written:\n" << saved;
    }
}

// Opening a directory for writing fails whatever the user's permissions are, so this blocks the
// temporary file even when the tests run as root.
TEST_F(Config, FailedSaveKeepsTheOldFile) {
    std::string path = dir.file("config.ini");
    write_file(path, "[client]\nname = Keep\n");
    ASSERT_EQ(mkdir(dir.file("config.ini.tmp").c_str(), 0755), 0);  // the temporary file cannot be created
    load("[client]\nname = New\n");
    EXPECT_FALSE(config_save_to(path.c_str()));
    EXPECT_EQ(read_file(path), "[client]\nname = Keep\n");
}

TEST_F(Config, SaveDropsModelMeshesFirst) {
    static int discarded;
    // The counter is static and keeps its value when the test is repeated in one process, so it is
    // reset here.
    discarded = 0;
    config_model_discard_hook = [] { discarded++; };
    load("");
    ASSERT_TRUE(config_save_to(dir.file("config.ini").c_str()));
    EXPECT_EQ(discarded, 1);
}

// The working directory belongs to the whole process. It is put back at the end because the
// fixture deletes this one and data_path may return a relative path.
TEST_F(Config, ReloadReadsConfigIniInTheCurrentDirectory) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    config_defaults();
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. It has
    // to come before config.ini is written, while the directory is still empty.
    EXPECT_EXIT(config_reload(), ::testing::ExitedWithCode(1), "failed to open 'config.ini', exiting");
    write_file("config.ini", "[client]\nxres = 1280\n");
    config_reload();
    EXPECT_EQ(settings.xres, 1280);
    settings.xres = 1920;
    EXPECT_TRUE(config_save());
    EXPECT_NE(read_file("config.ini").find("= 1920\r\n"), std::string::npos);
    ASSERT_EQ(chdir(old), 0);
}

TEST_F(Config, BindingsAreSortedByGroupThenLabel) {
    load("");
    ASSERT_EQ(list_size(&config_keys), 53u);
    std::vector<int> fixed_actions;
    const key_binding* prev = nullptr;
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        const key_binding* b = (const key_binding*)list_get(&config_keys, i);
        // An empty group marks a fixed binding. The empty string sorts before any other, so these
        // come first in the list.
        if (!b->group[0]) fixed_actions.push_back(b->action);
        EXPECT_EQ(b->name[0] == 0, b->label[0] == 0);
        if (prev) {
            int g = strcmp(prev->group, b->group);
            // Equal labels within a group are allowed, so the check is for order and not for
            // uniqueness.
            EXPECT_TRUE(g < 0 || (g == 0 && strcmp(prev->label, b->label) <= 0)) << b->label;
        }
        prev = b;
    }
    // The exact sequence matters, including action 15 twice. These are 14 bindings at indexes 0 to
    // 13, so the first named one is at index 14.
    EXPECT_EQ(fixed_actions, (std::vector<int>{42, 31, 30, 24, 25, 26, 27, 15, 15, 16, 35, 44, 45, 46}));
    const key_binding* first_named = (const key_binding*)list_get(&config_keys, 14);
    EXPECT_STREQ(first_named->name, "cube_color_down");

    EXPECT_EQ(config_binding_by_name("view_map")->toggle, 1);
    EXPECT_EQ(config_binding_by_action(15)->key, 89);
    EXPECT_EQ(config_binding_by_key(340)->action, 42) << "fixed bindings come first";
    EXPECT_EQ(config_binding_by_name("no_such_binding"), nullptr);
}

TEST_F(Config, SettingsRegistry) {
    load("");
    ASSERT_EQ(list_size(&config_settings), 21u);
    // The order is part of the check, since the code below picks entries by position, such as 8
    // for Multisamples, 16 for Show fps and 20 for LAN search.
    const char* labels[] = {"Name", "Mouse sensitivity", "Camera FOV", "Volume", "Game width", "Game height",
                            "V-Sync", "Fullscreen", "Multisamples", "Chat shadow", "Voxlap models",
                            "Hold down sights", "Greedy meshing", "Force Displaylist", "Smooth fog",
                            "Ambient occlusion", "Show fps", "Invert y", "Show news", "Record every game",
                            "LAN search"};
    for (uint32_t i = 0; i < 21; i++)
        EXPECT_STREQ(((setting_entry*)list_get(&config_settings, i))->label, labels[i]);

    const setting_entry* fps = (const setting_entry*)list_get(&config_settings, 16);
    // The entry points straight at the field in settings, so a write through it changes the live
    // setting.
    EXPECT_EQ(fps->value, &settings.show_fps);
    // With 32 characters in 32 bytes there is no room for a terminator, so setting_help has to
    // stop at the field's size.
    EXPECT_EQ(setting_help(fps), "Show current fps and ping ingame");  // fills all 32 bytes
    EXPECT_EQ(setting_help((const setting_entry*)list_get(&config_settings, 1)), "");
    const setting_entry* name = (const setting_entry*)list_get(&config_settings, 0);
    EXPECT_EQ(name->type, SETTING_TEXT);
    // This matches the 15 characters that settings.name can hold.
    EXPECT_EQ(name->max, 15);
    const setting_entry* sens = (const setting_entry*)list_get(&config_settings, 1);
    EXPECT_EQ(sens->max, SETTING_UNBOUNDED);

    // index is the position of the value among the entry's preset choices, and size is the room
    // the formatter may use. With size 5, "default: 800px" becomes "defa": four characters and the
    // terminator.
    struct {
        int entry, value, index;
        size_t size;
        const char* text;
    } cases[] = {
        {4, 800, 1, 32, "default: 800px"}, {4, 1024, 3, 32, "1024px"},  {5, 600, 1, 32, "default: 600px"},
        {4, 800, 1, 5, "defa"},            {6, 0, 0, 32, "disabled"},   {6, 1, 1, 32, "enabled"},
        {6, 144, 4, 32, "max 144 fps"},     {8, 0, 0, 32, "No MSAA"},    {8, 4, 2, 32, "4x MSAA"},
        {20, 0, 0, 32, "off"},              {20, 1, 1, 32, "this machine only"}, {20, 2, 2, 32, "local network"},
    };
    for (const auto& c : cases) {
        const setting_entry* e = (const setting_entry*)list_get(&config_settings, c.entry);
        char buf[32];
        // The filler makes a missing terminator visible, because the comparison would run on into
        // the '#' characters.
        memset(buf, '#', sizeof buf);
        e->formatter(buf, c.size, c.value, c.index);
        EXPECT_STREQ(buf, c.text);
    }
    const setting_entry* msaa = (const setting_entry*)list_get(&config_settings, 8);
    EXPECT_EQ(msaa->defaults_length, 5);
    EXPECT_EQ(msaa->defaults[4], 16);
}
}  // namespace
