// Feeds arbitrary bytes to the config.ini reader and entry handler, then formats the
// remembered entries as a save would, checking that every field stays bounded.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"
#include "log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_FATAL);  // malformed lines are logged; keep iterations fast
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);
    config_defaults();
    config_reload_text(text.c_str());

    if (memchr(settings.name, 0, sizeof settings.name) == nullptr) abort();
    if (settings.volume < 0 || settings.volume > 10) abort();
    if (!(settings.camera_fov >= 70 && settings.camera_fov <= 100)) abort();
    if (!std::isfinite(settings.mouse_sensitivity)) abort();
    for (uint32_t i = 0; i < list_size(&config_entries); i++) {
        const config_entry* e = (const config_entry*)list_get(&config_entries, i);
        if (!memchr(e->section, 0, 32) || !memchr(e->key, 0, 32) || !memchr(e->value, 0, 32)) abort();
    }
    std::string saved = config_serialize();
    (void)saved;
    return 0;
}
