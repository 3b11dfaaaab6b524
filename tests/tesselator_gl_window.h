// The test window of the GL tests (mesh, chunk, model, texture, font ...), with pixel
// read-back. It opens through window_open, the program's own start-up, so the tests draw
// in the GL state a player's frame has (depth test, back faces culled); each test sets
// only its view. Run the tests under tools/with-xvfb.sh; without a display they are
// skipped. Test programs including this header link the window module ("// links: window").
// One window serves the whole test program and is never closed: closing it unloads the
// GL driver, whose own leaks the sanitizer then can no longer attribute (and suppress).
#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "config.h"
#include "window.h"

struct gl_window {
    int width = 64, height = 64;

    // Null on success, else why no context could be made.
    const char* open(int w, int h) {
        static const char* failure = create_once();
        if (failure) return failure;
        width = w;
        height = h;
        glViewport(0, 0, w, h);
        // The test's view: one unit per pixel, origin bottom left, depth from -10 to 10.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, 0, h, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        return nullptr;
    }
    void close() {}

    static const char* create_once() {
        if (!getenv("DISPLAY")) return "no DISPLAY (run under tools/with-xvfb.sh)";
        // The window's own size and mode; the test's settings stay as they were.
        const settings_record kept = settings;
        settings.xres = settings.yres = 256;
        settings.fullscreen = 0;
        settings.multisamples = 0;
        const bool opened = window_open("test");
        settings = kept;
        return opened ? nullptr : "no window";
    }
    void clear() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // RGBA of pixel (x, y), origin bottom left, as red in the lowest byte.
    uint32_t pixel(int x, int y) {
        uint8_t p[4];
        glFinish();
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
    }
};

// Opens the window in a test fixture's SetUp, skipping when there is no display.
#define GL_WINDOW_OPEN(win, w, h)                                  \
    do {                                                           \
        const char* why = (win).open(w, h);                        \
        if (why && !getenv("DISPLAY")) GTEST_SKIP() << why;        \
        ASSERT_EQ(why, nullptr) << why;                            \
    } while (0)
