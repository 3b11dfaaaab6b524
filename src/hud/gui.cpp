/*
 * Feeds window input into a screen's ImGui context and turns the resulting draw lists into
 * clipped, textured triangles. Input calls store their events in the context's io, and do nothing
 * until gui_reset has created it; gui_frame_begin lets ImGui consume them, the screen's widgets
 * follow, and gui_frame_end draws the result. All contexts share one font atlas, baked at the
 * current text height. Texture ids inside ImGui are pointers to Texture, for the font and the
 * icons alike.
 */
#include "hud/gui.h"

#include <imgui.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#include "font.h"
#include "log.h"
#include "texture.h"

static_assert(sizeof(ImDrawIdx) == sizeof(uint16_t), "the 2D pass draws 16-bit indices");
static_assert(sizeof(ImDrawVert) == sizeof(TexturedVertex) && offsetof(ImDrawVert, uv) == offsetof(TexturedVertex, u) &&
                  offsetof(ImDrawVert, col) == offsetof(TexturedVertex, rgba),
              "the kit's vertices are drawn as they are");

namespace {

// Characters one paste may type: a long clipboard must not grow the field's input queue.
constexpr size_t MAX_PASTE = 127;

// The flag atlas: 14 cells a row, each 0.0703125 x 0.046875 of the picture.
constexpr float FLAG_U = 0.0703125f, FLAG_V = 0.046875f;

// One glyph atlas for every context, rasterised from the first face at the text height.
struct SharedAtlas {
    ImFontAtlas* fonts = nullptr;
    Texture texture{};
    int pixel_height = 0;
};
SharedAtlas shared;

ImU32 rgba(const uint8_t c[4]) { return IM_COL32(c[0], c[1], c[2], c[3]); }

// Bakes again only when the text height changes or no texture exists yet. It must run outside a
// frame, since it clears the fonts that every context uses.
void build_atlas(int pixel_height) {
    if (!shared.fonts) shared.fonts = IM_NEW(ImFontAtlas)();
    if (shared.texture.id && pixel_height == shared.pixel_height) return;
    shared.fonts->Clear();
    size_t size = 0;
    const unsigned char* face = font_face_bytes(0, &size);
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the font module keeps the bytes for the whole run
    // Latin-1 and the ellipsis of "Connecting…".
    static const ImWchar ranges[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0};
    if (face && size < size_t(INT32_MAX))
        shared.fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(face), int(size), float(pixel_height), &config,
                                           ranges);
    else
        shared.fonts->AddFontDefault();  // no usable face: the kit's own small font
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    shared.fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // The pixels belong to the atlas and ClearTexData frees them, so the texture has to be made
    // first.
    texture_create(&shared.texture, w, h, pixels);
    shared.fonts->ClearTexData();
    shared.fonts->SetTexID(&shared.texture);
    shared.pixel_height = pixel_height;
}

// Also makes the context current, which callers rely on when they go on to ImGui::GetStyle or
// NewFrame. gui->imgui must not be null.
ImGuiIO& io_of(gui_context* gui) {
    ImGui::SetCurrentContext(gui->imgui);
    return ImGui::GetIO();
}

// Sets absolute sizes instead of multiplying the old ones, so calling it every frame does not
// accumulate.
void apply_style(ImGuiStyle& style, float scale_y) {
    const gui_metrics m = gui_metrics_for(scale_y);
    style.WindowPadding = ImVec2(float(m.padding), float(m.padding));
    style.FramePadding = ImVec2(float(m.padding), float(m.padding) / 2);
    style.ItemSpacing = ImVec2(float(m.spacing), float(m.spacing));
    style.ItemInnerSpacing = ImVec2(float(m.spacing), float(m.spacing));
    style.ScrollbarSize = float(m.scrollbar_size);
    style.GrabMinSize = float(m.thumb_size);
    style.WindowRounding = style.FrameRounding = style.ChildRounding = style.ScrollbarRounding = 0;
    style.WindowBorderSize = style.ChildBorderSize = 0;
}

}  // namespace

// A height of 768 is scale 1.28: padding 12.8 - 5 = 7.8 becomes 7, spacing 6, title 37, scroll bar
// 15 and thumb 10.
gui_metrics gui_metrics_for(float scale_y) {
    return {int(10 * scale_y - 5), int(8 * scale_y - 4), int(48 * scale_y - 24), int(12 * scale_y), int(8 * scale_y)};
}

void gui_reset(gui_context* gui) {
    // Destroying the context now would pull it from under the widgets still being laid out;
    // gui_frame_end calls again once the frame is drawn.
    if (gui->in_frame) {
        gui->reset_pending = true;
        return;
    }
    gui->reset_pending = false;
    if (!shared.fonts) shared.fonts = IM_NEW(ImFontAtlas)();
    // The atlas was handed to CreateContext from outside, so it survives the context's
    // destruction.
    if (gui->imgui) ImGui::DestroyContext(gui->imgui);
    gui->imgui = ImGui::CreateContext(shared.fonts);
    ImGuiIO& io = io_of(gui);
    io.IniFilename = nullptr;  // nothing of a menu is remembered on disk
    io.LogFilename = nullptr;
    // KeyMap holds indices into KeysDown, the ones gui_key writes; both Enter keys share one.
    io.KeyMap[ImGuiKey_Enter] = GUI_KEY_ENTER;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GUI_KEY_ENTER;
    io.KeyMap[ImGuiKey_Backspace] = GUI_KEY_BACKSPACE;
    ImGuiStyle& style = ImGui::GetStyle();
    style.Colors[ImGuiCol_ButtonHovered] = ImGui::ColorConvertU32ToFloat4(rgba(GUI_BUTTON_HOVER));
    style.Colors[ImGuiCol_WindowBg] = ImGui::ColorConvertU32ToFloat4(rgba(GUI_PANEL_BACKGROUND));
    style.Colors[ImGuiCol_ChildBg] = ImGui::ColorConvertU32ToFloat4(rgba(GUI_PANEL_BACKGROUND));
    style.Colors[ImGuiCol_ScrollbarGrab] = ImGui::ColorConvertU32ToFloat4(rgba(GUI_SCROLL_THUMB));
    apply_style(style, 1);
}

void gui_mouse_move(gui_context* gui, double x, double y) {
    if (gui && gui->imgui) io_of(gui).MousePos = ImVec2(float(int(x)), float(int(y)));
}

// For a press and release between two frames, the release is only noted in release_held. The next
// frame sees the button down and clears press_unseen, and the frame after that lets it go. A new
// press drops a held release.
void gui_mouse_button(gui_context* gui, int button, bool down) {
    if (!gui || !gui->imgui || button < 0 || button >= 3) return;
    if (!down && gui->press_unseen[button]) {
        gui->release_held[button] = true;
        return;
    }
    gui->press_unseen[button] = down;
    gui->release_held[button] = false;
    io_of(gui).MouseDown[button] = down;
}

void gui_scroll(gui_context* gui, double x_offset, double y_offset) {
    if (!gui || !gui->imgui) return;
    ImGuiIO& io = io_of(gui);
    // Added up, as several wheel events may arrive before ImGui consumes them in a frame.
    io.MouseWheelH += float(x_offset);
    io.MouseWheel += float(y_offset);
}

void gui_character(gui_context* gui, unsigned int codepoint) {
    // One byte per character, as the fonts hold codes up to 254 only.
    if (gui && gui->imgui && codepoint >= 32 && codepoint < 255) io_of(gui).AddInputCharacter(codepoint);
}

void gui_key(gui_context* gui, gui_key_name key, bool down) {
    if (!gui || !gui->imgui) return;
    ImGuiIO& io = io_of(gui);
    if (key == GUI_KEY_SHIFT)
        io.KeyShift = down;
    else
        io.KeysDown[key] = down;
}

void gui_paste(gui_context* gui, const char* text) {
    if (!gui || !gui->imgui || !text) return;
    // The cast keeps bytes from 128 up positive; sign-extended they would become huge code points
    // and be dropped. The limit counts bytes read, including those gui_character refuses.
    for (size_t i = 0; i < MAX_PASTE && text[i]; i++) gui_character(gui, (unsigned char)text[i]);
}

void gui_frame_begin(gui_context* gui, int width, int height, float dt) {
    if (!gui->imgui) gui_reset(gui);
    // Before NewFrame, which needs a built atlas; 16 pixels stand in when no text height is known.
    build_atlas(text_height(nullptr) > 0 ? text_height(nullptr) : 16);
    ImGuiIO& io = io_of(gui);
    io.DisplaySize = ImVec2(float(width > 0 ? width : 1), float(height > 0 ? height : 1));
    io.DeltaTime = dt > 0 ? dt : 1.0f / 60;
    apply_style(ImGui::GetStyle(), float(height) / 600);
    for (int b = 0; b < 3; b++) {
        // The frame before saw the press: now it sees the release.
        if (gui->release_held[b] && !gui->press_unseen[b]) io.MouseDown[b] = gui->release_held[b] = false;
    }
    ImGui::NewFrame();
    // Cleared only after NewFrame has seen the presses, so that the next frame may deliver their
    // releases.
    for (bool& unseen : gui->press_unseen) unseen = false;
    gui->in_frame = true;
}

void gui_frame_end(gui_context* gui) {
    ImGui::SetCurrentContext(gui->imgui);
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();
    const int height = int(data->DisplaySize.y);
    for (int l = 0; l < data->CmdListsCount; l++) {
        const ImDrawList* list = data->CmdLists[l];
        const auto* vertices = reinterpret_cast<const TexturedVertex*>(list->VtxBuffer.Data);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;  // the screens add none
            const ImVec4 c = cmd.ClipRect;
            if (c.z <= c.x || c.w <= c.y) continue;
            // ImGui measures from the top, the clip from the bottom: in a 600 high window a
            // rectangle from y 20 to 120 starts at 600 - 120 = 480 and is 100 high.
            texture_clip(int(c.x), height - int(c.w), int(c.z - c.x), int(c.w - c.y));
            const auto* t = static_cast<const Texture*>(cmd.GetTexID());
            texture_draw_triangles(t ? t->id : 0, vertices + cmd.VtxOffset, list->IdxBuffer.Data + cmd.IdxOffset,
                                   int(cmd.ElemCount), height);
        }
    }
    texture_clip_off();
    gui->in_frame = false;
    // in_frame must be false by now, or gui_reset would merely postpone itself again.
    if (gui->reset_pending) gui_reset(gui);
}

bool gui_icon_button(gui_context* gui, const char* id, int icon_id, float w, float h) {
    ImGui::PushID(id);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // ImGui does not accept an invisible button of zero size, hence the minimum of 1. The cell
    // takes its space and clicks even when no picture is found below.
    const bool clicked = ImGui::InvisibleButton("icon", ImVec2(w > 1 ? w : 1, h > 1 ? h : 1));
    ImGui::PopID();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float s = std::fmin(w, h);
    if (icon_id >= GUI_ICON_FLAG_UNKNOWN) {
        float u = 0.9375f, v = 0;
        if (icon_id >= GUI_ICON_FLAG) {
            // Index 16 is column 2 of row 1: u = 0.140625, v = 0.046875. In a 24 pixel cell the
            // flag is drawn about 16 high, 4 below the top.
            const int n = icon_id - GUI_ICON_FLAG;
            u = float(n % 14) * FLAG_U;
            v = float(n / 14) * FLAG_V;
        }
        const ImVec2 top(at.x, at.y + 0.167f * s);
        draw->AddImage(&texture_ui_flags, top, ImVec2(top.x + s, top.y + 0.667f * s), ImVec2(u, v),
                       ImVec2(u + FLAG_U, v + FLAG_V));
        return clicked;
    }
    bool square = false;
    Texture* t = gui->icons ? gui->icons(icon_id, &square) : nullptr;
    if (!t || !t->id) return clicked;
    const ImVec2 size = square ? ImVec2(s, s) : ImVec2(w, h);
    draw->AddImage(t, at, ImVec2(at.x + size.x, at.y + size.y));
    return clicked;
}
