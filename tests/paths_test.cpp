// Where the game reads its assets and writes the player's files, for each kind of start.
#include "paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One start and the layout expected from it: the columns up to assets_in feed paths_choose, the
// rest are compared with its result.
struct Case {
    const char* what;
    bool start_has_config;
    const char* home;
    const char* xdg_config;
    const char* xdg_data;
    const char* assets_in;  // the folder that holds assets, or ""
    // When false, paths_choose must refuse, and the columns after this one are not compared.
    bool ok;
    bool installed;
    const char* assets, *config, *data;
};

// Asset folders are matched as plain text, so a row has to spell /usr/games/../share/cratewar with
// its ".." unresolved, both where the assets lie and where they are expected.
const Case cases[] = {
    {"a run folder keeps everything", true, "/home/p", "", "", "/usr/games/../share/cratewar", true, false, "",
     "config.ini", ""},
    {"installed, defaults under HOME", false, "/home/p", "", "", "/usr/games/../share/cratewar", true, true,
     "/usr/games/../share/cratewar", "/home/p/.config/cratewar/config.ini", "/home/p/.local/share/cratewar"},
    {"installed, XDG folders", false, "/home/p", "/cfg", "/dat", "/usr/games/../share/cratewar", true, true,
     "/usr/games/../share/cratewar", "/cfg/cratewar/config.ini", "/dat/cratewar"},
    {"relative XDG folders are ignored", false, "/home/p", "cfg", "dat", "/usr/games/../share/cratewar", true, true,
     "/usr/games/../share/cratewar", "/home/p/.config/cratewar/config.ini", "/home/p/.local/share/cratewar"},
    {"a build's run folder started from elsewhere", false, "/home/p", "", "", "/usr/games", true, true, "/usr/games",
     "/home/p/.config/cratewar/config.ini", "/home/p/.local/share/cratewar"},
    {"no home for the player's files", false, "", "", "", "/usr/games/../share/cratewar", false, false, "", "", ""},
    {"XDG folders without HOME", false, "", "/cfg", "/dat", "/usr/games/../share/cratewar", true, true,
     "/usr/games/../share/cratewar", "/cfg/cratewar/config.ini", "/dat/cratewar"},
    {"no installed assets: the current folder", false, "/home/p", "", "", "", true, false, "", "config.ini", ""},
};

TEST(Paths, ChoosesTheLayoutOfEachStart) {
    for (const Case& c : cases) {
        paths_inputs in;
        in.start_dir = "/home/p/Downloads";
        // The same for all rows; the asset paths in the table start from this folder, so the two
        // change together.
        in.program_dir = "/usr/games";
        in.start_has_config = c.start_has_config;
        in.home = c.home;
        in.xdg_config_home = c.xdg_config;
        in.xdg_data_home = c.xdg_data;
        const std::string assets_in = c.assets_in;
        // Replaces a look at the disk: exactly one spelling of one folder holds assets. It
        // captures assets_in by reference, so that string must outlive the call to paths_choose.
        in.holds_assets = [&](const std::string& dir) { return dir == assets_in; };
        paths_layout out;
        std::string why;
        // A wrong verdict ends the whole test here, leaving later rows untried, while the EXPECT
        // checks below let the loop go on.
        ASSERT_EQ(paths_choose(in, &out, &why), c.ok) << c.what << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.what;
            continue;
        }
        EXPECT_EQ(out.installed, c.installed) << c.what;
        EXPECT_EQ(out.assets, c.assets) << c.what;
        EXPECT_EQ(out.config, c.config) << c.what;
        EXPECT_EQ(out.data, c.data) << c.what;
        // The start folder must come through unchanged in both installed and run-folder layouts.
        EXPECT_EQ(out.start_dir, "/home/p/Downloads") << c.what;
    }
}

}  // namespace
