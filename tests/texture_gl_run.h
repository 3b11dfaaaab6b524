// The GL set-up shared by the texture and font tests: the one hidden test window with
// a colour buffer of the size the test asks for (the window itself may be smaller),
// inside the run directory that holds the generated pictures and fonts.
#pragma once
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "tesselator_gl_window.h"

struct run_dir_gl {
    gl_window win;
    std::string problem = "not opened";  // empty once usable

    // Call from SetUpTestSuite; `needed` are files the suite loads from the run directory
    // (a missing one would end the program there).
    void open(int w, int h, std::initializer_list<const char*> needed) {
        if (const char* why = win.open(w, h)) {
            problem = why;
            return;
        }
        GLuint fbo, colour;
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            problem = "no framebuffer object";
            return;
        }
        glViewport(0, 0, w, h);
        const char* run = getenv("CW_RUN_DIR");
        if (!run || chdir(run) != 0) {
            problem = "CW_RUN_DIR is not a directory";
            return;
        }
        for (const char* f : needed) {
            if (access(f, R_OK) != 0) {
                problem = std::string(f) + " missing in CW_RUN_DIR: build the assets target first";
                return;
            }
        }
        problem.clear();
    }
};

// In SetUp: skip without a display, fail when the window or the files are missing.
#define RUN_DIR_GL_REQUIRE(g)                                                                  \
    do {                                                                                       \
        if (!(g).problem.empty()) {                                                            \
            if (!getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY (run under tools/with-xvfb.sh)"; \
            FAIL() << (g).problem;                                                             \
        }                                                                                      \
        (g).win.clear();                                                                       \
        glColor4f(1, 1, 1, 1);                                                                 \
    } while (0)
