/*
 * Runs offline play as a small state machine with three phases: idle, starting and joining.
 * offline_play begins a start, and each offline_draw first moves the phase on and then draws the
 * window that phase allows. Once the server is ready, its port goes into a loopback address for
 * browser_join. A failed start returns to idle with the dialog open again, while a failed join
 * also stops the server.
 */
#include "hud/offline.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "config.h"
#include "hud/browser.h"
#include "local_server.h"
#include "network/network.h"

OfflineState offline;

namespace {

enum Phase { IDLE, STARTING, JOINING };
// A join that succeeds leaves the phase at JOINING; offline_browser_entered is what brings it back
// to IDLE.
Phase phase = IDLE;

void begin_window(const char* title, float w, float h, float scale_y) {
    ImGui::SetNextWindowPos(ImVec2((float(settings.xres) - w * scale_y) / 2, 200 * scale_y));
    ImGui::SetNextWindowSize(ImVec2(w * scale_y, h * scale_y));
    ImGui::SetNextWindowFocus();
    ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
}

void advance() {
    if (phase == STARTING) {
        const local_server_state s = local_server_poll();
        if (s == LOCAL_SERVER_FAILED) {
            phase = IDLE;
            offline.dialog_open = true;  // where the reason shows
        } else if (s == LOCAL_SERVER_READY) {
            char address[64];
            snprintf(address, sizeof address, "cwp://127.0.0.1:%u", local_server_port());
            // Set before the join is tried: in STARTING, offline_browser_entered would return
            // early and leave the server running after a refused join.
            phase = JOINING;
            if (!browser_join(address, "Offline", false)) offline_browser_entered();
        }
    } else if (phase == JOINING && !network_connect_busy() && !network_is_connected()) {
        // The join failed (the browser's notice says why): nobody plays on that server.
        offline_browser_entered();
    }
}

void draw_dialog(float scale_y) {
    begin_window("Play offline", 360, 190, scale_y);
    ImGui::TextUnformatted("Map file (empty: the bundled map)");
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##offline_map", offline.map, sizeof offline.map);
    ImGui::SetNextItemWidth(120 * scale_y);
    ImGui::InputInt("Bots", &offline.bots);
    // The number field also takes typed values, so the range is enforced every frame: -3 becomes
    // 0.
    offline.bots = std::clamp(offline.bots, 0, LOCAL_SERVER_MAX_BOTS);
    if (local_server_state_now() == LOCAL_SERVER_FAILED) {
        ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 80, 80, 255));
        ImGui::TextWrapped("Could not start: %s", local_server_reason());
        ImGui::PopStyleColor();
    }
    if (ImGui::Button("Start")) {
        offline.dialog_open = false;
        if (!offline_play(offline.map, offline.bots)) offline.dialog_open = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) offline.dialog_open = false;
    ImGui::End();
}

void draw_starting(float scale_y) {
    // ImGui hides the text after ## but counts it in the window's identity, which keeps this
    // notice apart from the dialog of the same title.
    begin_window("Play offline##starting", 300, 100, scale_y);
    ImGui::TextUnformatted("Starting the offline server");
    if (ImGui::Button("Cancel")) offline_cancel();
    ImGui::End();
}

}  // namespace

bool offline_play(const char* map, int bots) {
    phase = IDLE;
    if (!local_server_start(map, bots)) {
        offline.dialog_open = true;
        return false;
    }
    phase = STARTING;
    return true;
}

bool offline_busy() { return phase == STARTING; }

void offline_button(float width) {
    if (ImGui::Button("Play offline", ImVec2(width, ImGui::GetFrameHeight()))) offline.dialog_open = true;
}

void offline_draw(float scale_y) {
    advance();
    if (phase == STARTING)
        draw_starting(scale_y);
    else if (offline.dialog_open && phase == IDLE)
        draw_dialog(scale_y);
}

void offline_cancel() {
    if (phase != STARTING) return;
    local_server_stop();
    phase = IDLE;
}

void offline_browser_entered() {
    // While a start runs or the connection is still being made the server is needed, so it must
    // not be stopped here.
    if (phase == STARTING || (phase == JOINING && network_connect_busy())) return;
    if (local_server_pid() > 0) local_server_stop();
    phase = IDLE;
}
