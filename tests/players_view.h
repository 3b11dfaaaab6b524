// For the player tests: the shipped models, and the view the players pass is drawn in.
#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "model.h"
#include "render.h"

// Loads the model table from the run directory the build generated it into
// (CW_RUN_DIR), coming back to the working directory. Once per program.
inline void players_load_models() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    const char* run = getenv("CW_RUN_DIR");
    ASSERT_TRUE(run && chdir(run) == 0) << "CW_RUN_DIR must name the run directory with the assets";
    model_init();
    ASSERT_EQ(chdir(cwd), 0);
}

// A w x h picture cleared to black in the frame's state (the window's start-up: depth
// test, back faces culled), in the world pass's own view (render_world_view, not aiming
// down sights).
inline void players_view_setup(int w, int h) {
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render_world_view(w, h, false);
}
