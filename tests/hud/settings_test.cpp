// The settings screen driven as the window drives it: every kind of editor changes its
// setting, "Apply changes" makes the edit live and saves a file that reads back the same
// and keeps what it did not know; typed and dragged values stay in range, a name the file
// cannot hold is refused and a failed save keeps the old file, both said on the screen.
#include <sys/stat.h>

#include "disk_faults.h"
#include "menu_screen.h"

using namespace menu_test;

namespace {

// Registry rows, in registry order.
enum Row {
    NAME, SENSITIVITY, FOV, VOLUME, XRES, YRES, VSYNC, FULLSCREEN, MULTISAMPLES, CHAT_SHADOW, VOXLAP, HOLD_SIGHTS,
    GREEDY, FORCE_DISPLAYLIST, SMOOTH_FOG, AO, SHOW_FPS, INVERTY, SHOW_NEWS, RECORD_DEMOS, LAN_SEARCH, ROW_COUNT
};
// The button takes the slot right after the last row: 55 + 25 * 20 + 10 = 565, still inside the
// 600 pixel window, so no test has to scroll. ROW_COUNT moves it when rows are added.
constexpr int APPLY_Y = ROW0 + ROW_STEP * ROW_COUNT + 10;
// The rows and the help below them are taller than the window: the list has a scroll bar
// (12 pixels at 800 x 600), and the editors' columns are of the narrower width.
constexpr int LIST_WIDTH = WIDTH - 12;
// With 578 pixels of list these come to 482 and 648; the full width would give 490 and 659.
constexpr int EDIT_X0 = LEFT + int(0.65f * LIST_WIDTH) + 2, EDIT_X1 = LEFT + int(0.95f * LIST_WIDTH) - 6;

// Starts at -1, which no volume setting uses, so a heard volume of 0 can be told from a hook that
// never ran.
int volume_heard = -1;
int rebuilds = 0;

// Opens the settings tab with its list unfolded before each test, so the row positions above hold
// from the first line of a test body.
class Settings : public MenuScreen {
protected:
    void SetUp() override {
        MenuScreen::SetUp();
        // A failed assertion or a skip in the base only returns from the base's SetUp, so without
        // this check the code below would draw with no GL context or screen.
        if (HasFatalFailure() || IsSkipped()) return;
        volume_heard = -1;
        rebuilds = 0;
        config_volume_hook = [](int v) { volume_heard = v; };
        event_subscribe(settings_meshing_changed, [] { rebuilds++; });
        drawn();
        click_tab(1);
        ASSERT_EQ(hud_active, &hud_settings);
        // The rows exist only while this header is unfolded.
        click(300, HEADER_Y);  // "All settings"
    }
    void TearDown() override {
        config_volume_hook = nullptr;
        MenuScreen::TearDown();
    }
    // Goes through the real button, so a test covers the same save path as a player; the click
    // also draws three frames.
    static void apply() { click(400, APPLY_Y); }
    // Shift + click turns a slider or number field into a text field; Enter takes the typed value.
    static void type_into(Row r, const char* text) {
        key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
        click(EDIT_X0 + 40, row_y(r));
        key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
        // Twelve is more than the digits any of these fields shows; backspaces on an empty field
        // do nothing.
        for (int i = 0; i < 12; i++) tap(GLFW_KEY_BACKSPACE);
        type(text);
        tap(GLFW_KEY_ENTER);
    }
};

TEST_F(Settings, EveryCheckBoxTogglesItsSettingAndTheSavedFileReadsBackTheSame) {
    struct Case {
        Row row;
        int settings_record::*field;
    };
    const Case cases[] = {
        {FULLSCREEN, &settings_record::fullscreen},       {CHAT_SHADOW, &settings_record::chat_shadow},
        {VOXLAP, &settings_record::voxlap_models},        {HOLD_SIGHTS, &settings_record::hold_down_sights},
        {GREEDY, &settings_record::greedy_meshing},       {FORCE_DISPLAYLIST, &settings_record::force_displaylist},
        {SMOOTH_FOG, &settings_record::smooth_fog},       {AO, &settings_record::ambient_occlusion},
        {SHOW_FPS, &settings_record::show_fps},           {INVERTY, &settings_record::inverty},
        {SHOW_NEWS, &settings_record::show_news},         {RECORD_DEMOS, &settings_record::record_demos},
    };
    // A copy of the whole record, so each box is compared with its own starting value, whether
    // that was on or off.
    const settings_record before = settings;
    for (const Case& c : cases) click(EDIT_X0 + 8, row_y(c.row));
    for (const Case& c : cases) EXPECT_EQ(settings.*c.field, before.*c.field) << "not live before applying";
    apply();
    for (const Case& c : cases) EXPECT_EQ(settings.*c.field, !(before.*c.field)) << "row " << c.row;
    // Several boxes were flipped in one apply, yet the listeners must hear a single event, not one
    // per option.
    EXPECT_EQ(rebuilds, 1) << "the meshing options changed once";
    EXPECT_FALSE(settings_screen.message_is_error) << settings_screen.message;

    const settings_record applied = settings;
    const std::string file = read_file("config.ini");
    // The save lines up the equals signs, so this text differs from the one in START_FILE: the
    // unknown key was rewritten, with its value intact.
    EXPECT_NE(file.find("mystery_key                    = keep me\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\n[controls]\r\njump"), std::string::npos) << file;
    EXPECT_NE(file.find("\r\n[mine]\r\nanswer                         = 42\r\n"), std::string::npos) << file;
    // Back to the defaults first, so that flipped values still in memory cannot pass for values
    // read from the file.
    config_defaults();
    ASSERT_TRUE(config_reload_from("config.ini"));
    for (const Case& c : cases) EXPECT_EQ(settings.*c.field, applied.*c.field) << "row " << c.row << " read back";
    EXPECT_STREQ(settings.name, "Tester");
    EXPECT_EQ(settings.volume, 7);
}

TEST_F(Settings, SlidersSetTheirValuesAndTheVolumeIsHeardAtOnce) {
    // A slider takes the value under the cursor, so a click at the right end gives the maximum and
    // one at the left end the minimum. The resolution rows step through presets instead of single
    // pixels.
    click(EDIT_X1, row_y(FOV));
    click(EDIT_X0 + 1, row_y(VOLUME));
    click(EDIT_X1, row_y(XRES));
    click(EDIT_X0 + 1, row_y(YRES));
    click(EDIT_X1, row_y(VSYNC));
    click(EDIT_X1, row_y(MULTISAMPLES));
    const settings_record& e = settings_screen.edit;
    EXPECT_FLOAT_EQ(e.camera_fov, 100);
    EXPECT_EQ(e.volume, 0);
    EXPECT_EQ(e.xres, 3840) << "the last preset";
    EXPECT_EQ(e.yres, 480) << "the first preset";
    EXPECT_EQ(e.vsync, 240);
    EXPECT_EQ(e.multisamples, 16);
    apply();
    EXPECT_FLOAT_EQ(settings.camera_fov, 100);
    EXPECT_EQ(settings.volume, 0);
    EXPECT_EQ(volume_heard, 0) << "the listener gain follows at once";
    EXPECT_EQ(settings.vsync, 240);
    EXPECT_EQ(rebuilds, 0) << "no meshing option changed";
    config_defaults();
    ASSERT_TRUE(config_reload_from("config.ini"));
    EXPECT_FLOAT_EQ(settings.camera_fov, 100);
    EXPECT_EQ(settings.volume, 0);
    EXPECT_EQ(settings.xres, 3840);
    EXPECT_EQ(settings.multisamples, 16);
}

// The LAN search's slider runs from off over this machine to the local network, each
// named on it; the applied choice is saved by word.
TEST_F(Settings, TheLanSearchSliderChoosesHowFarTheBrowserLooks) {
    EXPECT_EQ(settings_screen.edit.lan_search, LAN_SEARCH_THIS_MACHINE);
    click(EDIT_X0 + 1, row_y(LAN_SEARCH));
    EXPECT_EQ(settings_screen.edit.lan_search, LAN_SEARCH_OFF);
    click(EDIT_X1, row_y(LAN_SEARCH));
    EXPECT_EQ(settings_screen.edit.lan_search, LAN_SEARCH_LOCAL_NETWORK);
    EXPECT_EQ(settings.lan_search, LAN_SEARCH_THIS_MACHINE) << "not live before applying";
    apply();
    EXPECT_EQ(settings.lan_search, LAN_SEARCH_LOCAL_NETWORK);
    EXPECT_NE(read_file("config.ini").find("lan_search                     = local_network\r\n"), std::string::npos);
    config_defaults();
    ASSERT_TRUE(config_reload_from("config.ini"));
    EXPECT_EQ(settings.lan_search, LAN_SEARCH_LOCAL_NETWORK);
}

TEST_F(Settings, TypedAndDraggedNumbersStayInTheirRange) {
    // The field of view runs from 70 to 100, so 150 ends at 100 and 12 at 70.
    type_into(FOV, "150");
    EXPECT_FLOAT_EQ(settings_screen.edit.camera_fov, 100) << "typed above the maximum";
    type_into(FOV, "12");
    EXPECT_FLOAT_EQ(settings_screen.edit.camera_fov, 70) << "typed below the minimum";
    type_into(SENSITIVITY, "-4");
    EXPECT_FLOAT_EQ(settings_screen.edit.mouse_sensitivity, 0);
    type_into(SENSITIVITY, "2.5");
    EXPECT_FLOAT_EQ(settings_screen.edit.mouse_sensitivity, 2.5f);
    // 40 pixels at 0.1 each would take 2.5 to 6.5; the looser bound leaves room for pixels lost
    // before the drag takes hold. The next drag goes 140 pixels left, far past zero.
    drag(EDIT_X0 + 60, EDIT_X0 + 100, row_y(SENSITIVITY));
    EXPECT_GT(settings_screen.edit.mouse_sensitivity, 4.5f) << "0.1 per pixel dragged";
    drag(EDIT_X0 + 150, EDIT_X0 + 10, row_y(SENSITIVITY));
    EXPECT_FLOAT_EQ(settings_screen.edit.mouse_sensitivity, 0) << "never below the minimum";
    type_into(VOLUME, "42");
    EXPECT_EQ(settings_screen.edit.volume, 10);
}

TEST_F(Settings, ANameTheFileCannotHoldIsRefusedWithAMessage) {
    const std::string file = read_file("config.ini");
    click(EDIT_X1 - 2, row_y(NAME));
    for (int i = 0; i < 8; i++) tap(GLFW_KEY_BACKSPACE);
    type(";hidden");
    EXPECT_STREQ(settings_screen.edit.name, ";hidden");
    const Frame f = [] { apply(); return drawn(); }();
    EXPECT_STREQ(settings.name, "Tester");
    EXPECT_TRUE(settings_screen.message_is_error);
    EXPECT_NE(std::string(settings_screen.message).find("';'"), std::string::npos) << settings_screen.message;
    // Too long for the room beside the tabs: said in red under the settings, not over the tabs.
    auto message_red = [](Rgb c) { return c.r > 200 && c.g < 120; };
    EXPECT_GT(count(f, {LEFT, H - 40, LEFT + WIDTH, H}, message_red), 20) << "said in red";
    EXPECT_EQ(count(f, {LEFT, 0, LEFT + WIDTH, 30}, message_red), 0) << "nothing over the tabs";
    EXPECT_EQ(read_file("config.ini"), file);

    // A new visit starts without the message, whose lines under the list would cover its
    // last row, Apply changes.
    click_tab(2);
    click_tab(1);
    ASSERT_EQ(hud_active, &hud_settings);
    click(300, HEADER_Y);

    // Capitals typed with Shift held reach the field.
    click(EDIT_X1 - 2, row_y(NAME));
    for (int i = 0; i < 8; i++) tap(GLFW_KEY_BACKSPACE);
    key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
    type("Ace");
    key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
    apply();
    EXPECT_STREQ(settings.name, "Ace");
    EXPECT_FALSE(settings_screen.message_is_error) << settings_screen.message;

    struct Case {
        const char* name;
        bool kept;
    };
    const Case cases[] = {{"Tester", true}, {"a;b", true},   {";x", false},    {"#x", false},
                          {"a ;b", false},  {"a\tb", false}, {"a\x7f", false}, {" a", false}};
    for (const Case& c : cases) EXPECT_EQ(settings_name_problem(c.name) == nullptr, c.kept) << c.name;
}

TEST_F(Settings, AFailedSaveIsShownAndTheOldFileStays) {
    const std::string file = read_file("config.ini");
    // A directory of that name makes opening the temporary file fail even for root, which a
    // permission bit would not.
    ASSERT_EQ(mkdir("config.ini.tmp", 0700), 0);  // where the atomic writer would write
    click(EDIT_X0 + 8, row_y(SHOW_FPS));
    apply();
    EXPECT_TRUE(settings_screen.message_is_error);
    EXPECT_NE(std::string(settings_screen.message).find("old file is kept"), std::string::npos);
    EXPECT_EQ(read_file("config.ini"), file);
    rmdir("config.ini.tmp");
}

TEST_F(Settings, AFullOrReadOnlyDiskIsShownWithTheReasonAndTheOldFileStays) {
    const std::string file = read_file("config.ini");
    for (const DiskFault& fault : disk_faults()) {
        SCOPED_TRACE(fault.disk);
        settings_screen.message[0] = 0;  // a long message moves the rows below it
        drawn();
        click(EDIT_X0 + 8, row_y(SHOW_FPS));
        {
            auto failing = fault.make(".");
            apply();
        }
        EXPECT_TRUE(settings_screen.message_is_error);
        EXPECT_NE(std::string(settings_screen.message).find(std::string("(") + fault.reason + "): applied for now"),
                  std::string::npos)
            << settings_screen.message;
        EXPECT_EQ(read_file("config.ini"), file);
    }
}

TEST_F(Settings, LeavingWithoutApplyingLosesTheEditAndTheTabsSwitch) {
    const int before = settings.show_fps;
    click(EDIT_X0 + 8, row_y(SHOW_FPS));
    EXPECT_NE(settings_screen.edit.show_fps, before);
    click_tab(2);
    EXPECT_EQ(hud_active, &hud_controls);
    click_tab(1);
    EXPECT_EQ(hud_active, &hud_settings);
    // Entering the screen again copies the live settings into the edit, which drops the unapplied
    // click.
    EXPECT_EQ(settings_screen.edit.show_fps, before);
    EXPECT_EQ(settings.show_fps, before);
    click_tab(0);
    EXPECT_EQ(hud_active, &hud_serverlist);
}

// A slow machine's frame can outlast a click: a press and its release before the next
// frame still switch the tab.
TEST_F(Settings, AClickQuickerThanAFrameStillLands) {
    const float settings_x = LEFT + 1.5f * text_w("Servers") + 4;
    const float controls_x = settings_x + 1.5f * text_w("Settings") + 4;
    for (auto [x, screen] : {std::pair{controls_x, &hud_controls}, std::pair{settings_x, &hud_settings}}) {
        drawn();
        window_hooks.cursor(x + 5, 15);
        drawn();
        window_hooks.click(x + 5, 15, 0, 0, 0);
        window_hooks.click(x + 5, 15, 0, 1, 0);
        drawn();
        drawn();
        EXPECT_EQ(hud_active, screen);
    }
}

TEST_F(Settings, TheCurrentTabIsYellowAndCheckedBoxesShowTheCheckPicture) {
    // Set directly in the edit, without clicks, so the cursor stays off both boxes and one frame
    // shows a checked and an unchecked one.
    settings_screen.edit.show_fps = 1;
    settings_screen.edit.inverty = 0;
    const Frame f = drawn();
    const int tab_w = int(1.5f * text_w("Settings"));
    // Same tab layout as in click_tab: 1.5 times the text's width, then a gap of 4 pixels.
    const int settings_x = LEFT + int(1.5f * text_w("Servers")) + 4;
    EXPECT_GT(count(f, {settings_x, 5, settings_x + tab_w, 26}, yellow), 20);
    EXPECT_EQ(count(f, {LEFT, 5, settings_x - 4, 26}, yellow), 0);
    // The sum of the channels separates the bright check picture from the dark empty box, whatever
    // its tint.
    const auto picture = [](Rgb c) { return c.r + c.g + c.b > 300; };
    const int side = 21;
    EXPECT_GT(count(f, {EDIT_X0 - 2, row_y(SHOW_FPS) - 10, EDIT_X0 + side, row_y(SHOW_FPS) + 10}, picture), 10);
    EXPECT_EQ(count(f, {EDIT_X0 - 2, row_y(INVERTY) - 10, EDIT_X0 + side, row_y(INVERTY) + 10}, picture), 0);
}

}  // namespace
