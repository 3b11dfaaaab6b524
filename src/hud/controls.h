// The controls screen: the named key bindings by group, each with the operating system's
// name of its key; clicking a key captures the next key press as its new key (Escape
// cancels), "Reset" brings back the default, and every change is saved to config.ini at
// once. A key also bound to another action is shown as such. Main thread only.
#pragma once
#include <cstddef>

#include "hud/hud.h"

extern Hud hud_controls;

struct ControlsScreenState {
    int capture;        // index into config_keys of the binding being rebound, or -1
    char message[128];  // the outcome of the last rebind; empty for none
    bool message_is_error;
};
extern ControlsScreenState controls_screen;

void controls_enter();
// The capture: the first key press while a binding is the target becomes its key.
void controls_on_key(int key_id, int action, int ctrl, int raw_key);
// The operating system's name of a GLFW key code, or a fallback name for keys it has none for.
void controls_key_name(int key, char* buf, size_t size);
