/*
 * Lets the player edit a copy of the settings and supplies the frame that menu screens draw in.
 * Entering copies the live record into settings_screen.edit, and the widgets, built by walking the
 * config_settings registry, write to that copy alone. settings_apply then checks the name, clamps
 * the numbers, makes the copy live and saves it. A frame runs menu_begin, the screen's widgets,
 * then menu_end. The first two may leave a long note or a clicked tab in shared variables, which
 * menu_end draws, clears and acts on last.
 */
#include "hud/settings.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "hud/controls.h"
#include "hud/hud.h"
#include "hud/gui.h"
#include "texture.h"
#include "window.h"

SettingsScreenState settings_screen;
event<> settings_meshing_changed;

namespace {

constexpr ImU32 YELLOW = IM_COL32(255, 255, 0, 255);
constexpr ImU32 MESSAGE_RED = IM_COL32(255, 80, 80, 255);
constexpr ImU32 MESSAGE_GREEN = IM_COL32(120, 255, 120, 255);

const char HELP_TEXT[] =
    "To edit a value directly, [SHIFT]+LMB on its container to change it using the keyboard. You can also drag on "
    "a container to modify its value relative to its current one.\n\nWhen finished click [Apply changes] so that "
    "your settings are not lost.";

float last_frame = 0;
Hud* pending_screen = nullptr;  // a tab clicked this frame, switched to after drawing
// A note too long for the room beside the tabs: drawn wrapped under the content instead.
const char* footnote = nullptr;
menu_tone footnote_tone = MENU_TONE_PLAIN;

// The registry points into the live settings; the screen edits the same field of its copy.
template <class T>
T* edited(const setting_entry* e, settings_record* s) {
    // A field has the same byte offset in both records: one 40 bytes into the live settings is
    // edited 40 bytes into s. This holds only for entries that owned_by_record accepts, and T has
    // to match the entry's type.
    const ptrdiff_t offset = (const char*)e->value - (const char*)&settings;
    return (T*)((char*)s + offset);
}

bool owned_by_record(const setting_entry* e) {
    // An entry whose value lives outside the live record has no counterpart in the copy, so
    // callers skip it before using edited.
    const ptrdiff_t offset = (const char*)e->value - (const char*)&settings;
    return offset >= 0 && size_t(offset) < sizeof(settings_record);
}

const setting_entry* entry_at(uint32_t i) { return (const setting_entry*)list_get(&config_settings, i); }

void set_message(bool error, const char* text) {
    snprintf(settings_screen.message, sizeof settings_screen.message, "%s", text);
    settings_screen.message_is_error = error;
}

// The background picture tiled every 512 pixels, drifting diagonally by 1/32 a second.
void draw_background(bool dim) {
    const float w = float(settings.xres), h = float(settings.yres), shift = clock_now() / 32;
    if (dim) glColor4f(0.5f, 0.5f, 0.5f, 1);
    texture_draw_region(&texture_ui_bg, 0, h, w, h, shift, shift, w / 512, h / 512);
    // The current colour is GL state that outlives this call; without the reset the dimming would
    // carry over to later drawing.
    glColor4f(1, 1, 1, 1);
}

void draw_note(const char* note, menu_tone tone, bool wrapped) {
    if (tone != MENU_TONE_PLAIN)
        ImGui::PushStyleColor(ImGuiCol_Text, tone == MENU_TONE_ERROR ? MESSAGE_RED : MESSAGE_GREEN);
    // Neither branch passes the note as a format string, so a percent sign in it prints as it
    // stands.
    if (wrapped)
        ImGui::TextWrapped("%s", note);
    else
        ImGui::TextUnformatted(note);
    if (tone != MENU_TONE_PLAIN) ImGui::PopStyleColor();
}

void draw_tabs(const Hud* current, const char* note, menu_tone tone) {
    struct Tab {
        const char* label;
        Hud* screen;
    };
    const Tab tabs[] = {{"Servers", &hud_serverlist}, {"Settings", &hud_settings}, {"Controls", &hud_controls}};
    for (const Tab& t : tabs) {
        const float width = 1.5f * ImGui::CalcTextSize(t.label).x;
        if (t.screen == current) {
            // The current tab is still a button, but its hover and pressed colours equal the
            // resting one and its click is ignored.
            ImGui::PushStyleColor(ImGuiCol_Text, YELLOW);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImGui::GetStyleColorVec4(ImGuiCol_Button));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImGui::GetStyleColorVec4(ImGuiCol_Button));
            ImGui::Button(t.label, ImVec2(width, 0));
            ImGui::PopStyleColor(3);
        } else if (ImGui::Button(t.label, ImVec2(width, 0))) {
            // Only noted here: switching at once would change the active screen in the middle of
            // its own frame.
            pending_screen = t.screen;
        }
        ImGui::SameLine();
    }
    // The row ends with the screen's note, right-aligned, where it fits beside the tabs.
    const float width = ImGui::CalcTextSize(note).x, right = ImGui::GetWindowContentRegionMax().x;
    // After the last SameLine the cursor still stands on the tab row, so its x is the leftmost
    // place for the note. With the cursor at 400 and the right edge at 960, a note 500 wide fits
    // and starts at 460, while one 600 wide becomes the footnote.
    if (ImGui::GetCursorPosX() + width > right) {
        footnote = note;
        footnote_tone = tone;
        // Ends the row that SameLine kept open, so the content starts below the tabs.
        ImGui::NewLine();
        return;
    }
    footnote = nullptr;
    ImGui::SetCursorPosX(right - width);
    draw_note(note, tone, false);
}

// A framed box with the check picture while the value is set; a click toggles it.
void checkbox(gui_context* gui, int* value) {
    const float side = ImGui::GetFrameHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Added to the draw list first, so that the check picture lands on top of the box.
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + side, at.y + side),
                                              ImGui::GetColorU32(ImGuiCol_FrameBg));
    bool clicked;
    if (*value)
        clicked = gui_icon_button(gui, "check", GUI_ICON_CHECK, side, side);
    else
        clicked = ImGui::InvisibleButton("check", ImVec2(side, side));
    if (clicked) *value = !*value;
}

// A slider over the preset indices showing the formatter's text for the chosen preset.
void preset_slider(const setting_entry* e, int* value) {
    // The last preset not above the value is shown: with presets 0, 60 and 144, a value of 100
    // shows 60. A value below all of them shows the first. The value itself changes only when the
    // slider moves, so one between presets is kept until then.
    int index = 0;
    for (int i = 0; i < e->defaults_length; i++)
        if (e->defaults[i] <= *value) index = i;
    char text[64] = "";
    if (e->formatter) e->formatter(text, sizeof text, e->defaults[index], index);
    // The kit reads the text as a format: a percent sign must stay a percent sign.
    char format[128];
    size_t n = 0;
    // The loop needs two bytes besides the terminator, room for a doubled percent sign. Even 63
    // percent signs, the longest text, take 126 bytes and fit.
    for (const char* p = text; *p && n + 2 < sizeof format; p++) {
        if (*p == '%') format[n++] = '%';
        format[n++] = *p;
    }
    format[n] = 0;
    if (ImGui::SliderInt("##preset", &index, 0, e->defaults_length - 1, format, ImGuiSliderFlags_AlwaysClamp))
        *value = e->defaults[std::clamp(index, 0, e->defaults_length - 1)];
}

void editor(gui_context* gui, const setting_entry* e) {
    settings_record* s = &settings_screen.edit;
    const float min = float(e->min), max = e->max == SETTING_UNBOUNDED ? FLT_MAX : float(e->max);
    switch (e->type) {
        case SETTING_TEXT: {
            char* text = edited<char>(e, s);
            // The size given to ImGui includes the terminator, hence the one added to the entry's
            // maximum; the field in the record caps it.
            const size_t room = std::min<size_t>(size_t(e->max) + 1, sizeof s->name);  // the one text is the name
            ImGui::InputText("##text", text, room);
            break;
        }
        case SETTING_INT: {
            int* v = edited<int>(e, s);
            // A range of 0 to 1 is treated as a switch, and is tested first so that it wins over
            // presets and sliders.
            if (e->min == 0 && e->max == 1) {
                checkbox(gui, v);
            } else if (e->defaults_length > 0) {
                preset_slider(e, v);
            } else if (e->max == SETTING_UNBOUNDED) {
                // The value passes through a float, so the way back is rounded and capped.
                // INT32_MAX as a float would round up to 2147483648, which an int cannot hold;
                // INT32_MAX - 127 is 2147483520, which a float holds exactly.
                float f = float(*v);
                if (ImGui::DragFloat("##number", &f, 1, 0, FLT_MAX, "%.0f", ImGuiSliderFlags_AlwaysClamp))
                    *v = int(std::fmin(std::round(std::fmax(f, 0)), float(INT32_MAX - 127)));
            } else {
                ImGui::SliderInt("##slider", v, e->min, e->max, "%d", ImGuiSliderFlags_AlwaysClamp);
            }
            break;
        }
        case SETTING_REAL: {
            float* v = edited<float>(e, s);
            if (e->max == SETTING_UNBOUNDED)
                ImGui::DragFloat("##number", v, 0.1f, min, max, "%.2f", ImGuiSliderFlags_AlwaysClamp);
            else
                ImGui::SliderFloat("##slider", v, min, max, "%.2f", ImGuiSliderFlags_AlwaysClamp);
            break;
        }
    }
}

void draw_settings(gui_context* gui) {
    const float l = ImGui::GetContentRegionAvail().x;
    if (ImGui::CollapsingHeader("All settings")) {
        for (uint32_t i = 0; i < list_size(&config_settings); i++) {
            const setting_entry* e = entry_at(i);
            if (!owned_by_record(e)) continue;
            // The editors reuse the same few widget ids, so the address of the value keeps the
            // rows apart, including their help pop-ups.
            ImGui::PushID(e->value);
            const float y = ImGui::GetCursorPosY();
            ImGui::AlignTextToFramePadding();
            // strnlen stops at the array's size, so a label that fills its array needs no
            // terminator.
            ImGui::TextUnformatted(e->label, e->label + strnlen(e->label, sizeof e->label));
            // Drawing the label moved the cursor to the next line; the saved y brings the editor
            // back beside it. With l at 800 the editor starts 520 further right and the help cell
            // stands at 760.
            ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + 0.65f * l, y));
            ImGui::SetNextItemWidth(0.30f * l - ImGui::GetStyle().ItemSpacing.x);
            editor(gui, e);
            ImGui::SameLine(0.95f * l);
            const std::string_view help = setting_help(e);
            if (!help.empty()) menu_help_cell(help.data(), help.size());
            else ImGui::NewLine();
            ImGui::PopID();
        }
    }
    if (ImGui::Button("Apply changes", ImVec2(l, 0))) settings_apply();
    if (ImGui::CollapsingHeader("Help")) ImGui::TextWrapped("%s", HELP_TEXT);
}

// Size, mode and swap interval of the open window from the settings.
void apply_window() {
    // GLFW reads this hint when a window is created, so a new sample count does not reach a window
    // that is already open.
    glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    if (!window.handle) return;
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    const int w = std::max(settings.xres, 1), h = std::max(settings.yres, 1);
    // Fullscreen needs the monitor's mode for its refresh rate; without one the window mode below
    // is used instead.
    if (settings.fullscreen && mode) {
        glfwSetWindowMonitor(window.handle, monitor, 0, 0, w, h, mode->refreshRate);
    } else {
        // Centres the window on the monitor: 1280 wide on a 1920 wide mode gives x = 320. With no
        // mode known it goes to 0, 0.
        const int x = mode ? (mode->width - w) / 2 : 0, y = mode ? (mode->height - h) / 2 : 0;
        glfwSetWindowMonitor(window.handle, nullptr, x, y, w, h, 0);
    }
    window_apply_swap_interval();
}

void settings_enter() {
    // Starting again from the live values drops edits that were never applied, and the next line
    // drops the outcome of an earlier apply.
    settings_screen.edit = settings;
    settings_screen.message[0] = 0;
}

void settings_draw_ui(gui_context* gui, float, float) {
    if (!gui) return;
    const menu_tone tone = settings_screen.message_is_error ? MENU_TONE_ERROR : MENU_TONE_GOOD;
    menu_begin(gui, &hud_settings, true, settings_screen.message, tone);
    draw_settings(gui);
    menu_end(gui);
}

gui_context settings_gui;

}  // namespace

Hud hud_settings = {.enter = settings_enter,
                    .draw_ui = settings_draw_ui,
                    .icon_texture = menu_icon_texture,
                    .gui = &settings_gui};

Texture* menu_icon_texture(int icon_id, bool*) {
    switch (icon_id) {
        case GUI_ICON_CHECK: return &texture_ui_box_check;
        case GUI_ICON_COLLAPSED: return &texture_ui_collapsed;
        case GUI_ICON_EXPANDED: return &texture_ui_expanded;
        default: return nullptr;
    }
}

const char* settings_name_problem(const char* name) {
    if (name[0] == ';' || name[0] == '#') return "A name may not begin with ';' or '#'";
    for (const char* p = name; *p; p++) {
        // Read as unsigned, since bytes of UTF-8 text above 127 could otherwise be negative and be
        // refused as control characters.
        const unsigned char c = (unsigned char)*p;
        if (c < 32 || c == 127) return "A name may not hold control characters";
        // Only a semicolon after a blank is refused: "a;b" passes and "a ;b" does not. The test
        // against the start keeps p[-1] inside the string.
        if (c == ';' && p > name && (p[-1] == ' ' || p[-1] == '\t')) return "A name may not hold ' ;'";
    }
    const size_t n = strlen(name);
    // The length is tested first, so an empty name passes and name[n - 1] is not read for it.
    if (n && (name[0] == ' ' || name[n - 1] == ' ')) return "A name may not begin or end with a space";
    return nullptr;
}

void settings_clamp(settings_record* s) {
    for (uint32_t i = 0; i < list_size(&config_settings); i++) {
        const setting_entry* e = entry_at(i);
        if (!owned_by_record(e)) continue;
        if (e->type == SETTING_INT) {
            int* v = edited<int>(e, s);
            *v = std::max(*v, e->min);
            // SETTING_UNBOUNDED is a marker for no upper limit, so it must not be used as a number
            // to clamp to.
            if (e->max != SETTING_UNBOUNDED) *v = std::min(*v, e->max);
        } else if (e->type == SETTING_REAL) {
            float* v = edited<float>(e, s);
            // Comes before the bounds because an unbounded entry has no upper limit that would
            // stop an infinity. NaN and both infinities become the minimum.
            if (!std::isfinite(*v)) *v = float(e->min);
            *v = std::fmax(*v, float(e->min));
            if (e->max != SETTING_UNBOUNDED) *v = std::fmin(*v, float(e->max));
        }
    }
}

// The name is checked before the live record is touched, so a refusal changes nothing there. A
// failed save also returns false, but by then the new settings are live and stay so.
bool settings_apply() {
    settings_record& edit = settings_screen.edit;
    edit.name[sizeof edit.name - 1] = 0;
    if (const char* problem = settings_name_problem(edit.name)) {
        char text[96];
        snprintf(text, sizeof text, "%s: nothing was applied", problem);
        set_message(true, text);
        return false;
    }
    settings_clamp(&edit);
    // Kept for the comparison below, so that chunks are rebuilt only when one of the three fields
    // that affect them really changed.
    const settings_record before = settings;
    settings = edit;
    apply_window();
    if (config_volume_hook) config_volume_hook(settings.volume);
    if (before.greedy_meshing != settings.greedy_meshing || before.ambient_occlusion != settings.ambient_occlusion ||
        before.force_displaylist != settings.force_displaylist)
        event_raise(settings_meshing_changed);
    if (!config_save()) {
        char text[sizeof settings_screen.message];
        snprintf(text, sizeof text, "Could not save config.ini (%s): applied for now, the old file is kept",
                 strerror(errno));
        set_message(true, text);
        return false;
    }
    set_message(false, "Settings applied and saved");
    return true;
}

void menu_begin(gui_context* gui, const Hud* current, bool dim_background, const char* note, menu_tone tone) {
    const float now = clock_now();
    const float dt = now - last_frame;
    last_frame = now;
    draw_background(dim_background);
    // Shift + click types a value into a slider or number field, as the help text says (the
    // kit asks for Control there). Only while the button is down: with Control held the
    // kit's text fields would ignore the capitals typed with Shift.
    if (gui->imgui) {
        // GetIO works on the current context, so this gui's own is made current before its key
        // state is changed.
        ImGui::SetCurrentContext(gui->imgui);
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = io.KeyShift && io.MouseDown[0];
    }
    gui_frame_begin(gui, settings.xres, settings.yres, dt);
    const float w = float(settings.xres), h = float(settings.yres);
    // An eighth of the width stays free on either side: at 1280 the window starts at 160 and is
    // 960 wide.
    ImGui::SetNextWindowPos(ImVec2(w / 8, 0));
    ImGui::SetNextWindowSize(ImVec2(w * 3 / 4, h));
    ImGui::Begin("Main", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
    draw_tabs(current, note, tone);
    // The content ends above a long note's lines; it keeps its place under the tabs.
    float below = 0;
    // Measured with the wrap width the note will have when menu_end draws it. A negative child
    // height leaves that many pixels free at the bottom, and 0 takes all the room that remains.
    if (footnote) {
        const ImGuiStyle& style = ImGui::GetStyle();
        below = ImGui::CalcTextSize(footnote, nullptr, false, ImGui::GetContentRegionAvail().x).y + style.ItemSpacing.y;
    }
    ImGui::BeginChild("Content", ImVec2(0, -below), false);
}

bool menu_end(gui_context* gui) {
    ImGui::EndChild();
    if (footnote) draw_note(footnote, footnote_tone, true);
    // The pointer belongs to the caller of menu_begin, so it is not kept beyond the frame.
    footnote = nullptr;
    ImGui::End();
    gui_frame_end(gui);
    if (!pending_screen) return false;
    Hud* next = pending_screen;
    // Cleared before the switch so that one click switches once. The gui frame is already closed
    // here, so the next screen does not start inside it.
    pending_screen = nullptr;
    hud_switch(next);
    return true;
}

void menu_help_cell(const char* text, size_t length) {
    if (ImGui::Button("?", ImVec2(ImGui::GetContentRegionAvail().x, 0))) ImGui::OpenPopup("Help");
    if (ImGui::BeginPopup("Help")) {
        // Given as a range, so the text needs no terminator at its end.
        ImGui::TextUnformatted(text, text + length);
        ImGui::EndPopup();
    }
}
