// The frame: uploads the chunk meshes the workers finished, draws the world (chunks with
// their wrapped copies, culled by distance and frustum, fogged by a texture or by
// lighting), then the active screen's 3D and 2D layers. Parts of the world drawn by other
// modules plug in through render_hooks at their fixed place in the frame.
// Main thread only, GL context current; render_init once after textures and chunks exist.
#pragma once

// What the layers above (screens, players, effects) plug into the frame. Null entries
// are skipped; a null shows_world counts as true.
struct render_hooks_record {
    // The active screen.
    bool (*shows_world)();
    bool (*shows_held_item)();
    void (*draw_scene)();                           // 3D overlay after the world
    void (*draw_ui)(float scale_x, float scale_y);  // 2D layer: pixels, origin bottom left
    bool (*map_loading)();                          // a map download is in progress
    // World objects, each called with matrix_model = identity, at its place in the frame.
    void (*effects)();         // particles, tracers, grenades (world lighting still on)
    void (*block_damage)();    // damage overlays, inside the depth-equal / offset state
    // Objectives and players come first, before the terrain: they are opaque, and the
    // terrain behind them then fails the depth test before a software GL shades it.
    void (*objectives)();      // intel, bases, territories
    void (*players)();         // other players
    void (*block_cursor)();    // the outlines of where a block or block line would go
    void (*first_person)();    // held tool, inside the lowered projection
    void (*name_tags)();       // over the finished world, where the players were drawn
    void (*falling_groups)();  // falling debris, blending on
};
extern render_hooks_record render_hooks;

// The chunk quads between two hand-overs to the driver on a machine of few cores.
constexpr unsigned RENDER_FLUSH_QUADS = 4096;

struct render_state {
    bool multitexture;     // a second texture unit exists (else lighting fog is used)
    bool frustum_culling;  // false only for measurements: chunks are culled by distance alone
    // The texture fog of the terrain computed by a program (when the driver builds it); false
    // only for measurements and comparisons: the fixed-function texture path fogs it.
    bool fog_program;
    // The program fogs each quad's corners and GL interpolates the colours (within a level
    // of fogging each pixel, at a fraction of the pixel cost) unless greedy_meshing is on;
    // false only for measurements and comparisons: each pixel is fogged.
    bool fog_per_corner;
    bool world_lighting;   // set while the world pass runs (models light themselves by it)
    // Face groups of the chunks that face away from the eye are not sent (the driver would
    // cull them after transforming them); false only for measurements.
    bool face_groups;
    // Chunks lying wholly where the texture fog is complete (every pixel the clear colour)
    // are not sent; false only for measurements.
    bool skip_fogged;
    // Chunk quads sent between two hand-overs to the driver, which then draws them while the
    // frame goes on (chunk_draw_visible); the world is also handed over before the 2D layer.
    // 0: the driver gets the frame at the swap. render_init chooses by the usable cores.
    unsigned flush_quads;
};
extern render_state render;

// Reads which GL features the window's context offers (the fog needs a second texture unit).
void render_init();
// Draws one frame into the back buffer at settings.xres x settings.yres.
void frame_render();
// The 2D layer's GL state and matrices for a w x h window (pixels, origin bottom left):
// no culling, depth test, lighting, fog, alpha test or scissor, texture unit 0. The frame
// sets it before the active screen's 2D layer; tests and benchmarks drawing a layer too.
void render_2d_begin(int w, int h);
// The world pass's view for a w x h picture: the game's projection (narrowed when aiming
// down sights), the camera's view, matrix_model = identity, GL_LIGHT0 shining along
// (0, -1, 1) and the frustum. The frame sets it before the world; tests draw in the same one.
void render_world_view(int w, int h, bool aim_down_sights);

// Light level of a model standing at world block (x, y, z): 0.5 in the open, darker under
// overhangs that rise towards -z, 0.5 off the map. Takes the map's read lock.
float render_light_level(int x, int y, int z);
// Sets GL_LIGHT0 ambient and diffuse to render_light_level(x, y, z).
void model_light_at(int x, int y, int z);
