// The controls screen driven as the window drives it: the bindings by group with the
// system's key names, a key captured from the next press (Escape cancels, a second click
// cancels, another button moves the capture), the new key doing the action and surviving
// a restart, a key shared with another action said as such, and Reset.
#include "menu_screen.h"

using namespace menu_test;

namespace {

// The headers in binding order (sorted by group): Block, Game, Information, Movement, ...
// Under "Block", expanded first: Color down, Color left, Color right, Color up, Pick color.
enum BlockRow { COLOR_DOWN, COLOR_LEFT, COLOR_RIGHT, COLOR_UP, PICK_COLOR };

class Controls : public MenuScreen {
protected:
    void SetUp() override {
        MenuScreen::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        drawn();
        click_tab(2);
        ASSERT_EQ(hud_active, &hud_controls);
        click(300, HEADER_Y);  // "Block"
    }
    static key_binding* named(const char* name) { return config_binding_by_name(name); }
    // The key button of a row without "Reset".
    static void click_key(int row) { click((EDITOR_X0 + EDITOR_X1) / 2, row_y(row)); }
};

TEST_F(Controls, ARebindCapturesTheNextPressChangesTheActionAndSurvivesARestart) {
    click_key(COLOR_UP);
    ASSERT_EQ(controls_screen.capture, int(named("cube_color_up") - (key_binding*)list_get(&config_keys, 0)));
    const Frame f = drawn();
    EXPECT_GT(count(f, {EDITOR_X0, row_y(COLOR_UP) - 10, EDITOR_X1, row_y(COLOR_UP) + 10}, red), 5)
        << "the captured key is written in red";
    key(GLFW_KEY_J, GLFW_RELEASE);  // a release is no choice
    EXPECT_GE(controls_screen.capture, 0);
    tap(GLFW_KEY_J);
    EXPECT_EQ(controls_screen.capture, -1);
    EXPECT_EQ(named("cube_color_up")->key, GLFW_KEY_J);
    EXPECT_FALSE(controls_screen.message_is_error) << controls_screen.message;

    // In game the key now does the action, and the old key no longer does.
    key(GLFW_KEY_J, GLFW_PRESS);
    EXPECT_EQ(action_state[ACTION_COLOR_UP], 1);
    key(GLFW_KEY_J, GLFW_RELEASE);
    EXPECT_EQ(config_binding_by_key(GLFW_KEY_UP), nullptr);

    // A restart reads it back, with the rest of the file as it was.
    const std::string file = read_file("config.ini");
    EXPECT_NE(file.find("mystery_key                    = keep me\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("[mine]"), std::string::npos);
    config_defaults();
    ASSERT_TRUE(config_reload_from("config.ini"));
    EXPECT_EQ(named("cube_color_up")->key, GLFW_KEY_J);
    EXPECT_EQ(named("jump")->key, GLFW_KEY_SPACE);
    EXPECT_STREQ(settings.name, "Tester");
}

TEST_F(Controls, EscapeASecondClickOrAnotherButtonEndsOrMovesTheCapture) {
    const int up = int(named("cube_color_up") - (key_binding*)list_get(&config_keys, 0));
    click_key(COLOR_UP);
    tap(GLFW_KEY_ESCAPE);
    EXPECT_EQ(controls_screen.capture, -1);
    EXPECT_EQ(named("cube_color_up")->key, GLFW_KEY_UP);
    EXPECT_EQ(named("quit_game")->key, GLFW_KEY_ESCAPE);

    click_key(COLOR_UP);
    click_key(COLOR_UP);
    EXPECT_EQ(controls_screen.capture, -1) << "clicked twice";
    click_key(COLOR_UP);
    click_key(COLOR_DOWN);
    EXPECT_EQ(controls_screen.capture, up - 3) << "moved to Color down";
    tap(GLFW_KEY_K);
    EXPECT_EQ(named("cube_color_down")->key, GLFW_KEY_K);
    EXPECT_EQ(named("cube_color_up")->key, GLFW_KEY_UP);
}

TEST_F(Controls, AKeyBoundElsewhereIsShownAsSuchAndResetBringsTheDefaultBack) {
    click_key(COLOR_UP);
    tap(GLFW_KEY_E);  // Pick color's key
    EXPECT_EQ(named("cube_color_up")->key, GLFW_KEY_E);
    EXPECT_TRUE(controls_screen.message_is_error);
    EXPECT_NE(std::string(controls_screen.message).find("also bound to Pick color"), std::string::npos)
        << controls_screen.message;
    const Frame f = drawn();
    EXPECT_GT(count(f, {EDITOR_X0, row_y(PICK_COLOR) - 10, EDITOR_X1, row_y(PICK_COLOR) + 10}, orange), 5);
    EXPECT_GT(count(f, {EDITOR_X0, row_y(COLOR_UP) - 10, EDITOR_X1, row_y(COLOR_UP) + 10}, orange), 5);
    // The message is too long for the room beside the tabs: it stands under the list instead
    // of over the tab row, and the rows keep their places.
    auto message_red = [](Rgb c) { return c.r > 200 && c.g < 120; };
    EXPECT_GT(count(f, {LEFT, H - 40, LEFT + WIDTH, H}, message_red), 20) << "the message";
    EXPECT_EQ(count(f, {LEFT, 0, LEFT + WIDTH, 30}, message_red), 0) << "nothing over the tabs";

    // The changed row has "Reset" first; it brings the default back and saves it.
    click(EDITOR_X0 + 10, row_y(COLOR_UP));
    EXPECT_EQ(named("cube_color_up")->key, GLFW_KEY_UP);
    EXPECT_EQ(controls_screen.capture, -1);
    config_defaults();
    ASSERT_TRUE(config_reload_from("config.ini"));
    EXPECT_EQ(named("cube_color_up")->key, GLFW_KEY_UP);
}

TEST_F(Controls, KeysAreNamedByTheSystemWithNamesForKeysItLeavesUnnamed) {
    struct Case {
        int key;
        const char* name;
    };
    const Case cases[] = {{GLFW_KEY_SPACE, "Space"},  {GLFW_KEY_LEFT_SHIFT, "Left shift"}, {GLFW_KEY_F6, "F6"},
                          {GLFW_KEY_UP, "Up"},        {GLFW_KEY_ESCAPE, "Escape"},         {GLFW_KEY_KP_ENTER, "Keypad enter"},
                          {GLFW_KEY_UNKNOWN, "Key -1"}, {400, "Key 400"}};
    char buf[40];
    for (const Case& c : cases) {
        controls_key_name(c.key, buf, sizeof buf);
        EXPECT_STREQ(buf, c.name) << c.key;
    }
    controls_key_name(GLFW_KEY_W, buf, sizeof buf);
    EXPECT_STRCASEEQ(buf, "w") << "the keyboard layout's name";
    controls_key_name(GLFW_KEY_W, buf, 2);
    EXPECT_EQ(strlen(buf), 1u) << "cut to the buffer";
}

}  // namespace
