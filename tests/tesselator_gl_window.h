// A hidden GLFW window with a current legacy GL context for the mesh tests, plus pixel
// read-back. GLFW is opened at run time so the world modules need not link the window
// library. Run the tests under tools/with-xvfb.sh; without a display they are skipped.
// One window serves the whole test program and is never closed: closing it unloads the
// GL driver, whose own leaks the sanitizer then can no longer attribute (and suppress).
#pragma once
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

struct gl_window {
    int width = 64, height = 64;

    // Null on success, else why no context could be made.
    const char* open(int w, int h) {
        static const char* failure = create_once();
        if (failure) return failure;
        width = w;
        height = h;
        glViewport(0, 0, w, h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, 0, h, -10, 10);  // one unit per pixel, origin bottom left
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        return nullptr;
    }
    void close() {}

    static const char* create_once() {
        if (!getenv("DISPLAY")) return "no DISPLAY (run under tools/with-xvfb.sh)";
        void* lib = dlopen("libglfw.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return "libglfw.so.3 not found";
        auto init = (int (*)())dlsym(lib, "glfwInit");
        auto hint = (void (*)(int, int))dlsym(lib, "glfwWindowHint");
        auto create = (GLFWwindow * (*)(int, int, const char*, GLFWmonitor*, GLFWwindow*)) dlsym(lib, "glfwCreateWindow");
        auto current = (void (*)(GLFWwindow*))dlsym(lib, "glfwMakeContextCurrent");
        if (!init || !hint || !create || !current) return "GLFW symbols missing";
        if (!init()) return "glfwInit failed";
        hint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow* window = create(256, 256, "test", nullptr, nullptr);
        if (!window) return "no window";
        current(window);
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK) return "glewInit failed";
        return nullptr;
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
