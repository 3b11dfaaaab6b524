// The installed game as a player meets it: `cmake --install` into a scratch tree (DESTDIR),
// the installed program started from another folder with its own HOME and XDG folders.
// Its settings appear in the configuration folder, made from the defaults; F5 writes into
// the data folder; the assets come from the install (the folders it runs in hold none);
// and a second start keeps the setting the player changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "client_e2e.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct InstalledGame : ::testing::Test {
    fs::path scratch;
    void SetUp() override {
        char dir[] = "/tmp/cw_install_XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        scratch = dir;
    }
    void TearDown() override {
        std::error_code ec;
        if (!getenv("CW_E2E_KEEP")) fs::remove_all(scratch, ec);
    }
    fs::path config_dir() const { return scratch / "home/settings/cratewar"; }
    fs::path data_dir() const { return scratch / "home/.local/share/cratewar"; }
    // The player's folders: XDG_CONFIG_HOME set, XDG_DATA_HOME left to its default under HOME.
    e2e_client_options options() const {
        e2e_client_options o;
        o.program = (scratch / "root/usr/games/cratewar").string();
        o.env = {"HOME=" + (scratch / "home").string(), "XDG_CONFIG_HOME=" + (scratch / "home/settings").string(),
                 "XDG_DATA_HOME="};
        return o;
    }
};

TEST_F(InstalledGame, KeepsSettingsAndFilesInThePlayersFolders) {
    const char* cmake = getenv("CW_CMAKE");
    ASSERT_TRUE(cmake);
    e2e_process install;
    ASSERT_TRUE(e2e_process_start(&install, {cmake, "--install", e2e_build_dir(), "--prefix", "/usr"}, "",
                                  {"DESTDIR=" + (scratch / "root").string()}));
    ASSERT_TRUE(e2e_process_wait_exit(&install, 120));
    ASSERT_EQ(install.status, 0) << e2e_process_output(&install);
    for (const char* file : {"usr/games/cratewar-server", "usr/share/cratewar/default.vxl",
                             "usr/share/cratewar/fonts/LICENSE-DejaVu.txt", "usr/share/applications/cratewar.desktop",
                             "usr/share/icons/hicolor/128x128/apps/cratewar.png", "usr/share/man/man6/cratewar.6.gz"})
        EXPECT_TRUE(fs::exists(scratch / "root" / file)) << file;
    EXPECT_NE(read_file(scratch / "root/usr/share/applications/cratewar.desktop").find("x-scheme-handler/cwp"),
              std::string::npos);

    {
        e2e_client first;
        ASSERT_TRUE(e2e_client_start(&first, options())) << e2e_client_log(&first);
        ASSERT_TRUE(e2e_client_wait_window(&first, 60)) << e2e_client_log(&first);
        EXPECT_NE(e2e_client_log(&first).find("game data from " + (scratch / "root/usr/share/cratewar").string()),
                  std::string::npos)
            << e2e_client_log(&first);
        EXPECT_TRUE(fs::is_regular_file(config_dir() / "config.ini"));
        e2e_client_key(&first, "F5");
        EXPECT_TRUE(e2e_wait_until(
            [&] {
                std::error_code ec;
                return !fs::is_empty(data_dir() / "screenshots", ec) && !ec;
            },
            20))
            << e2e_client_log(&first);
        EXPECT_TRUE(fs::exists(data_dir() / "logs"));
        EXPECT_EQ(e2e_client_close(&first), 0) << e2e_client_log(&first);
        // Nothing written where it was started: only the player's folders.
        EXPECT_TRUE(fs::is_empty(first.run_dir)) << first.run_dir;
    }

    // The player makes the window smaller; the next start opens it so and keeps the file.
    std::string ini = read_file(config_dir() / "config.ini");
    ini = std::regex_replace(ini, std::regex("(xres +)= 800"), "$1= 640");
    ini = std::regex_replace(ini, std::regex("(yres +)= 600"), "$1= 480");
    std::ofstream(config_dir() / "config.ini") << ini;
    e2e_client second;
    ASSERT_TRUE(e2e_client_start(&second, options())) << e2e_client_log(&second);
    ASSERT_TRUE(e2e_client_wait_window(&second, 60)) << e2e_client_log(&second);
    EXPECT_EQ(second.width, 640);
    EXPECT_EQ(second.height, 480);
    EXPECT_EQ(e2e_client_log(&second).find("from the defaults"), std::string::npos);
    EXPECT_EQ(e2e_client_close(&second), 0) << e2e_client_log(&second);
    EXPECT_EQ(read_file(config_dir() / "config.ini"), ini);
}

}  // namespace
