// The GL context and assets the browser tests draw with: the run directory's fonts and
// pictures at 800 x 600, the settings at their defaults with that window size.
#pragma once
#include "config.h"
#include "font.h"
#include "texture.h"
#include "texture_gl_run.h"

constexpr int BROWSER_W = 800, BROWSER_H = 600;

inline void browser_gl_open(run_dir_gl* gl) {
    gl->open(BROWSER_W, BROWSER_H, {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf", "png/ui/bg.png", "png/ui/flags.png", "default.vxl"});
    if (!gl->problem.empty()) return;
    config_defaults();
    settings.xres = BROWSER_W;
    settings.yres = BROWSER_H;
    font_init();
    font_set_window_height(BROWSER_H);
    texture_init();
}
