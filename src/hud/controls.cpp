/*
 * Lists the bindings of config_keys as rows and rebinds them through one shared state,
 * controls_screen. Clicking a key button stores that binding's list index in capture; the next
 * accepted key press, arriving through on_key, is written to the binding and saved. Reset takes
 * the same saving path, and each save leaves a message for the drawing to show. Since capture
 * indexes the whole list, not the visible rows, config_keys must keep its order while a capture is
 * pending.
 */
#include "hud/controls.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config.h"
#include "hud/gui.h"
#include "hud/settings.h"

ControlsScreenState controls_screen = {-1, {}, false};

namespace {

constexpr ImU32 CAPTURE_RED = IM_COL32(255, 0, 0, 255);
constexpr ImU32 SHARED_ORANGE = IM_COL32(255, 160, 0, 255);

// Names for the keys the window system gives none (it names printable keys only).
struct KeyName {
    int key;
    const char* name;
};
constexpr KeyName FALLBACK_NAMES[] = {
    {GLFW_KEY_SPACE, "Space"},         {GLFW_KEY_ESCAPE, "Escape"},       {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_TAB, "Tab"},             {GLFW_KEY_BACKSPACE, "Backspace"}, {GLFW_KEY_INSERT, "Insert"},
    {GLFW_KEY_DELETE, "Delete"},       {GLFW_KEY_RIGHT, "Right"},         {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_DOWN, "Down"},           {GLFW_KEY_UP, "Up"},               {GLFW_KEY_PAGE_UP, "Page up"},
    {GLFW_KEY_PAGE_DOWN, "Page down"}, {GLFW_KEY_HOME, "Home"},           {GLFW_KEY_END, "End"},
    {GLFW_KEY_CAPS_LOCK, "Caps lock"}, {GLFW_KEY_SCROLL_LOCK, "Scroll lock"}, {GLFW_KEY_NUM_LOCK, "Num lock"},
    {GLFW_KEY_PRINT_SCREEN, "Print"},  {GLFW_KEY_PAUSE, "Pause"},         {GLFW_KEY_KP_ENTER, "Keypad enter"},
    {GLFW_KEY_LEFT_SHIFT, "Left shift"},     {GLFW_KEY_LEFT_CONTROL, "Left ctrl"},
    {GLFW_KEY_LEFT_ALT, "Left alt"},         {GLFW_KEY_LEFT_SUPER, "Left super"},
    {GLFW_KEY_RIGHT_SHIFT, "Right shift"},   {GLFW_KEY_RIGHT_CONTROL, "Right ctrl"},
    {GLFW_KEY_RIGHT_ALT, "Right alt"},       {GLFW_KEY_RIGHT_SUPER, "Right super"},
    {GLFW_KEY_MENU, "Menu"},
};

// Null both for -1 (nothing being captured) and for an index past the list, so controls_on_key
// needs a single test.
key_binding* binding_at(int i) {
    if (i < 0 || uint32_t(i) >= list_size(&config_keys)) return nullptr;
    return (key_binding*)list_get(&config_keys, uint32_t(i));
}

// The first other shown binding on the same key, or null.
const key_binding* sharing(const key_binding* b) {
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        const key_binding* o = (const key_binding*)list_get(&config_keys, i);
        // Compared by address: b must point into config_keys itself, as a copy would be found to
        // share the key with its own original.
        if (o != b && o->label[0] && o->key == b->key) return o;
    }
    return nullptr;
}

// The key name and the clash are worked out before config_save, so nothing runs between a failed
// write and the read of errno. A failed write outranks a clash in the message; neither takes the
// new key back.
void save(const key_binding* b) {
    char key[40];
    controls_key_name(b->key, key, sizeof key);
    const key_binding* other = sharing(b);
    if (!config_save()) {
        snprintf(controls_screen.message, sizeof controls_screen.message,
                 "Could not save config.ini (%s): the old file is kept", strerror(errno));
        controls_screen.message_is_error = true;
    } else if (other) {
        snprintf(controls_screen.message, sizeof controls_screen.message, "%.23s: '%.32s' is also bound to %.23s",
                 b->label, key, other->label);
        controls_screen.message_is_error = true;
    } else {
        snprintf(controls_screen.message, sizeof controls_screen.message, "%.23s: '%.32s'", b->label, key);
        controls_screen.message_is_error = false;
    }
}

void row(int index, key_binding* b, float l) {
    // Every changed row has a "Reset" button and rows sharing a key have equal button names, so
    // the label keeps their ids apart.
    ImGui::PushID(b->label);
    const float y = ImGui::GetCursorPosY();
    const float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(b->label);
    ImGui::SetCursorPos(ImVec2(x0 + 0.65f * l, y));
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // With l = 600 and spacing 4 the key gets 176; a Reset button 60 wide leaves it 112, and 60 +
    // 4 + 112 is 176 again, so the column ends at the same place.
    float key_w = 0.30f * l - spacing;
    if (b->key != b->def) {
        const float reset_w = 1.5f * ImGui::CalcTextSize("Reset").x;
        if (ImGui::Button("Reset", ImVec2(reset_w, 0))) {
            b->key = b->def;
            if (controls_screen.capture == index) controls_screen.capture = -1;
            save(b);
        }
        ImGui::SameLine();
        key_w -= reset_w + spacing;
    }
    char name[40];
    controls_key_name(b->key, name, sizeof name);
    // Read after Reset, which may have ended the capture, and kept in a local because the click
    // below changes capture: push and pop of the colour must test the same value.
    const bool captured = controls_screen.capture == index;
    const bool shared = !captured && sharing(b);
    if (captured || shared) ImGui::PushStyleColor(ImGuiCol_Text, captured ? CAPTURE_RED : SHARED_ORANGE);
    // Clicking the captured key again cancels, clicking another row's key moves the capture there.
    // The width stays at least 1 because ImGui gives zero and negative sizes a meaning of their
    // own.
    if (ImGui::Button(name, ImVec2(key_w > 1 ? key_w : 1, 0))) controls_screen.capture = captured ? -1 : index;
    if (captured || shared) ImGui::PopStyleColor();
    ImGui::SameLine(0.95f * l);
    ImGui::PushID(b->name);
    menu_help_cell(b->name, strnlen(b->name, sizeof b->name));
    ImGui::PopID();
    ImGui::PopID();
}

void controls_draw_ui(gui_context* gui, float, float) {
    if (!gui) return;
    const menu_tone tone = controls_screen.message_is_error ? MENU_TONE_ERROR : MENU_TONE_GOOD;
    menu_begin(gui, &hud_controls, true, controls_screen.message, tone);
    const float l = ImGui::GetContentRegionAvail().x;
    const char* group = nullptr;
    bool open = false;
    for (uint32_t i = 0; i < list_size(&config_keys); i++) {
        key_binding* b = (key_binding*)list_get(&config_keys, i);
        if (!b->label[0]) continue;
        // A header starts wherever the group differs from the previous shown binding's, so the
        // bindings of one group must be adjacent in config_keys.
        if (!group || strcmp(group, b->group) != 0) {
            group = b->group;
            open = ImGui::CollapsingHeader(b->group[0] ? b->group : "Other");
        }
        if (open) row(int(i), b, l);
    }
    menu_end(gui);
}

gui_context controls_gui;

}  // namespace

Hud hud_controls = {.enter = controls_enter,
                    .draw_ui = controls_draw_ui,
                    .on_key = controls_on_key,
                    .icon_texture = menu_icon_texture,
                    .gui = &controls_gui};

void controls_enter() {
    // Drops a capture left from an earlier visit, which would otherwise swallow the first key
    // pressed here.
    controls_screen.capture = -1;
    controls_screen.message[0] = 0;
}

void controls_on_key(int, int action, int, int raw_key) {
    key_binding* b = binding_at(controls_screen.capture);
    // Only a keyboard press is taken: the release of the key held while clicking, or a
    // gamepad button (no key code), is not a choice.
    if (!b || action != GLFW_PRESS || raw_key <= 0) return;
    controls_screen.capture = -1;
    // Tested before the key is stored, so Escape itself cannot be bound from this screen.
    if (raw_key == GLFW_KEY_ESCAPE) {
        snprintf(controls_screen.message, sizeof controls_screen.message, "%.23s: unchanged", b->label);
        controls_screen.message_is_error = false;
        return;
    }
    b->key = raw_key;
    save(b);
}

void controls_key_name(int key, char* buf, size_t size) {
    if (!size) return;
    const char* name = nullptr;
    // Only ask when the window system is up: it names keys by the keyboard layout.
    if (glfwGetCurrentContext()) name = glfwGetKeyName(key, 0);
    if (!name || !name[0]) {
        for (const KeyName& k : FALLBACK_NAMES)
            if (k.key == key) name = k.name;
    }
    if (name && name[0]) {
        snprintf(buf, size, "%.32s", name);
    } else if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) {
        snprintf(buf, size, "F%i", key - GLFW_KEY_F1 + 1);
    } else if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_EQUAL) {
        const char* keypad = "0123456789./*-+\n=";
        // The characters follow GLFW's keypad code order: plus is 14 after KP_0 and gives '+'. The
        // newline only holds the place of keypad Enter, which FALLBACK_NAMES has already named.
        snprintf(buf, size, "Keypad %c", keypad[key - GLFW_KEY_KP_0]);
    } else {
        snprintf(buf, size, "Key %i", key);
    }
}
