// Writes config.ini into the run directory: the defaults and every binding in the
// client's own save format. An existing file keeps its values and gains missing keys.
#include <string>

#include "config.h"
#include "file.h"
#include "log.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        log_error("usage: %s <run directory>", argv[0]);
        return 1;
    }
    if (!file_make_dir(argv[1])) {
        log_error("Could not create '%s'", argv[1]);
        return 1;
    }
    std::string path = std::string(argv[1]) + "/config.ini";
    config_defaults();
    if (file_exists(path.c_str()))
        config_reload_from(path.c_str());
    else
        config_reload_text("");
    return config_save_to(path.c_str()) ? 0 : 1;
}
