// links: chunk wiring
// The in-game input in a real window (under Xvfb): entering the screen captures the cursor,
// the exit prompt frees it and closing the prompt captures it again, and mouse motion
// through GLFW's own callback turns the camera.
#include <cmath>

#include "camera.h"
#include "hud/hud.h"
#include "hud/input.h"
#include "matrix.h"
#include "network/script_server.h"
#include "window_check.h"

namespace {

const ::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);

void tap(int key) {
    window_check_key(key, GLFW_PRESS);
    window_check_key(key, GLFW_RELEASE);
}

int cursor_mode() { return glfwGetInputMode(window.handle, GLFW_CURSOR); }

TEST(InputWindow, PromptFreesTheCursorAndClosingItCapturesAgain) {
    REQUIRE_WINDOW();
    hud_init();  // first: entering the browser leaves any server
    ScriptServer server;
    server.start();
    ASSERT_TRUE(network_connect(server.address().c_str()));
    local_player.in_game = true;
    camera_mode = CAMERA_FIRST_PERSON;
    glfwSetInputMode(window.handle, GLFW_CURSOR, GLFW_CURSOR_NORMAL);

    hud_switch(&hud_ingame);
    EXPECT_EQ(cursor_mode(), GLFW_CURSOR_DISABLED);

    GLFWcursorposfun moved = glfwSetCursorPosCallback(window.handle, nullptr);
    glfwSetCursorPosCallback(window.handle, moved);
    ASSERT_NE(moved, nullptr);
    settings.mouse_sensitivity = 5;
    camera_yaw = 3;
    moved(window.handle, input_state.cursor_x + 100, input_state.cursor_y);
    EXPECT_NEAR(camera_yaw, 2.8f, 1e-5);

    tap(GLFW_KEY_ESCAPE);
    EXPECT_TRUE(input_state.exit_prompt);
    EXPECT_EQ(cursor_mode(), GLFW_CURSOR_NORMAL);
    moved(window.handle, input_state.cursor_x + 100, input_state.cursor_y);
    EXPECT_NEAR(camera_yaw, 2.8f, 1e-5);  // the prompt holds the view

    tap(GLFW_KEY_N);
    EXPECT_FALSE(input_state.exit_prompt);
    EXPECT_EQ(cursor_mode(), GLFW_CURSOR_DISABLED);

    tap(GLFW_KEY_ESCAPE);
    tap(GLFW_KEY_Y);
    EXPECT_FALSE(network_is_connected());
    EXPECT_EQ(hud_active, &hud_serverlist);
}

}  // namespace
