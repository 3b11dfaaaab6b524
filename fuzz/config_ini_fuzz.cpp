// Feeds arbitrary bytes to the config.ini reader and entry handler, checks that every field
// stays bounded, and that what a save would write reads back as the same entries.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"

namespace {
// A cut to 31 characters can end in white space, which the reader strips again.
std::string trimmed(const char* field) {
    std::string s(field);
    while (!s.empty() && isspace((unsigned char)s.back())) s.pop_back();
    return s;
}

// The save format puts a space after "=", so a value that starts with ";" reads back as a
// comment: the one loss the fixed format cannot avoid.
std::string read_back(const char* value) { return value[0] == ';' ? "" : trimmed(value); }

std::vector<config_entry> remembered() {
    std::vector<config_entry> out;
    for (uint32_t i = 0; i < list_size(&config_entries); i++) out.push_back(*(const config_entry*)list_get(&config_entries, i));
    return out;
}
}  // namespace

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
    std::vector<config_entry> before = remembered();
    for (const config_entry& e : before) {
        if (!memchr(e.section, 0, 32) || !memchr(e.key, 0, 32) || !memchr(e.value, 0, 32)) abort();
    }

    std::string saved = config_serialize();
    // A key that starts with a byte-order mark is read without it when it lands on line 1.
    if (saved.rfind("\xef\xbb\xbf", 0) == 0) return 0;
    config_reload_text(saved.c_str());
    std::vector<config_entry> after = remembered();
    for (size_t i = 0; i < before.size() || i < after.size(); i++) {
        const config_entry* a = i < before.size() ? &before[i] : nullptr;
        const config_entry* b = i < after.size() ? &after[i] : nullptr;
        if (a && b && !strcmp(a->section, b->section) && trimmed(a->key) == trimmed(b->key) &&
            read_back(a->value) == trimmed(b->value))
            continue;
        fprintf(stderr, "entry %zu changed through a save:\n  [%s] '%s' = '%s'\n  [%s] '%s' = '%s'\n", i,
                a ? a->section : "-", a ? a->key : "-", a ? a->value : "-", b ? b->section : "-", b ? b->key : "-",
                b ? b->value : "-");
        abort();
    }
    return 0;
}
