#include "render.h"

#include <GL/glew.h>

#include <cmath>

#include "chunk.h"
#include "chunk_view.h"
#include "config.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "texture.h"
#include "window.h"

render_hooks_record render_hooks = {};
render_state render = {false, true, true, true, false, true, true, 0};

namespace {

// Spot cone of the lighting fog: seen from D x 4 above the camera, its edge meets the
// ground at about the render distance D.
constexpr float LIGHT_FOG_CUTOFF_DEGREES = 14.6304455f;

// The fog mode of the frame being drawn, chosen once at fog set-up so that tear-down
// undoes exactly what set-up did.
bool lighting_fog = false;

const float* fog_color() { return local_player.fog_color; }

void set_light0(float level) {
    const GLfloat c[4] = {level, level, level, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, c);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, c);
}

// The player the camera looks through, or null.
const Player* viewed_player() {
    if (camera_mode == CAMERA_FIRST_PERSON) return &players[local_player.id];
    if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON) && camera_follow &&
        camera_target >= 0 && camera_target < PLAYERS_MAX)
        return &players[camera_target];
    return nullptr;
}

bool aiming_down_sights() {
    const Player* p = viewed_player();
    return p && p->tool == TOOL_GUN && (p->weapon_input & WEAPON_INPUT_SECONDARY) &&
           !(p->input_keys & INPUT_SPRINT) && p->alive;
}

// What the terrain's surfaces are under the lighting fog; models drawn in between set
// their own material, so it is set again before the terrain.
void lighting_fog_material() {
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    // With GL's default material ambient (0.2) the fade would end at a fifth of the fog
    // colour, a dark ring against the sky; full ambient makes it end at the fog colour.
    const GLfloat one[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT, GL_AMBIENT, one);
    glNormal3f(0, 1, 0);
}

void fog_setup() {
    const float* fog = fog_color();
    const float d = settings.render_distance;
    lighting_fog = settings.smooth_fog || !render.multitexture;
    if (!lighting_fog) {
        // Unit 1 blends every fragment towards the fog colour by its horizontal distance:
        // the eye planes map world x and z around the camera onto the radial gradient.
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        const GLfloat env[4] = {fog[0], fog[1], fog[2], 1.0f};
        glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
        glBindTexture(GL_TEXTURE_2D, fog_texture.id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        // Eye planes are taken through the modelview loaded now (the view alone).
        const GLfloat t_plane[4] = {0.5f / d, 0, 0, 0.5f - camera_pos[0] * 0.5f / d};
        const GLfloat s_plane[4] = {0, 0, 0.5f / d, 0.5f - camera_pos[2] * 0.5f / d};
        glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
        glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
        glEnable(GL_TEXTURE_GEN_S);
        glEnable(GL_TEXTURE_GEN_T);
        glActiveTexture(GL_TEXTURE0);
    } else {
        // A spot light straight down over the camera keeps surfaces inside its cone lit;
        // towards the edge its negative ambient term cancels less of the fog-coloured scene
        // ambient, so surfaces fade to the fog colour.
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf((const GLfloat*)matrix_view);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT1);
        const GLfloat ambient[4] = {fog[0], fog[1], fog[2], 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        const GLfloat one[4] = {1, 1, 1, 1};
        const GLfloat pos[4] = {camera_pos[0], d * 64.0f / 16.0f, camera_pos[2], 1.0f};
        const GLfloat dir[3] = {0, -1, 0};
        const GLfloat neg_fog[4] = {-fog[0], -fog[1], -fog[2], 1.0f};
        glLightfv(GL_LIGHT1, GL_POSITION, pos);
        glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, dir);
        glLightfv(GL_LIGHT1, GL_DIFFUSE, one);
        glLightfv(GL_LIGHT1, GL_AMBIENT, neg_fog);
        glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, LIGHT_FOG_CUTOFF_DEGREES);
        glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, 128.0f);
        lighting_fog_material();
    }
    render.world_lighting = true;
}

// The texture fog computed by a small program for the chunks, where nearly every pixel of
// a frame is drawn: the same eye planes as the fixed-function path (the texture
// coordinates unit 1 would generate), and the gradient the fog texture holds, min(1, twice
// the distance from its centre), without a texture fetch per fragment. The fixed-function
// path stays for everything else and for drivers without programs.
//
// Two forms. Per fragment, the fraction is stepped like the texture's 256 texels. Per
// corner, the fogged colour is worked out at the quad's corners and GL interpolates it:
// across a face the distance is so close to linear that the pixels stay within a level
// of the per-fragment form, and a software driver then shades a pixel with no
// arithmetic of its own, which is most of the terrain's pixel cost.
const char* const FOG_VERTEX_SHADERS[2] = {
    R"(#version 110
varying vec2 fog_st;
void main() {
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    fog_st = vec2(dot(eye, gl_EyePlaneS[1]), dot(eye, gl_EyePlaneT[1])) - 0.5;
    gl_FrontColor = gl_Color;
    gl_Position = ftransform();
}
)",
    R"(#version 110
uniform vec3 fog_color;
void main() {
    vec4 eye = gl_ModelViewMatrix * gl_Vertex;
    vec2 st = vec2(dot(eye, gl_EyePlaneS[1]), dot(eye, gl_EyePlaneT[1])) - 0.5;
    gl_FrontColor = vec4(mix(gl_Color.rgb, fog_color, min(1.0, 2.0 * length(st))), gl_Color.a);
    gl_Position = ftransform();
}
)"};
const char* const FOG_FRAGMENT_SHADERS[2] = {
    R"(#version 110
uniform vec3 fog_color;
varying vec2 fog_st;
void main() {
    // In the texture's 256 steps, like its texels.
    float f = floor(min(1.0, 2.0 * length(fog_st)) * 255.0) / 255.0;
    gl_FragColor = vec4(mix(gl_Color.rgb, fog_color, f), gl_Color.a);
}
)",
    R"(#version 110
void main() {
    gl_FragColor = gl_Color;
}
)"};

struct fog_program_state {
    GLuint program = 0;
    GLint fog_color = -1;
    bool tried = false;
} fog_programs[2];  // [per corner]

GLuint compile_shader(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The program of one form, made on first use; 0 (logged once) when the driver cannot.
const fog_program_state& fog_program_get(int per_corner) {
    fog_program_state& state = fog_programs[per_corner];
    if (state.tried) return state;
    state.tried = true;
    if (!window.gl.shaders || !glUniform3f || !glDeleteProgram) return state;
    GLuint vs = compile_shader(GL_VERTEX_SHADER, FOG_VERTEX_SHADERS[per_corner]);
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, FOG_FRAGMENT_SHADERS[per_corner]);
    GLuint program = 0;
    if (vs && fs) {
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint ok = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!program) log_warn("The fog program did not build: the terrain is fogged by texture");
    state.program = program;
    state.fog_color = program ? glGetUniformLocation(program, "fog_color") : -1;
    return state;
}

// Draws the chunks, through the fog program when the texture fog is on and it exists.
void draw_chunks() {
    // The greedy mesher's faces span many blocks, over which the distance is far from linear
    // (under the eye most of all): they are fogged per pixel.
    const int per_corner = render.fog_per_corner && !settings.greedy_meshing ? 1 : 0;
    const fog_program_state* fog_program = lighting_fog || !render.fog_program ? nullptr : &fog_program_get(per_corner);
    const GLuint program = fog_program ? fog_program->program : 0;
    if (program) {
        glUseProgram(program);
        const float* fog = fog_color();
        glUniform3f(fog_program->fog_color, fog[0], fog[1], fog[2]);
        // A quad's corners share its colour unless ambient occlusion shades them, so only
        // the fog varies across a face, as the interpolation needs.
        if (per_corner) glShadeModel(GL_SMOOTH);
    }
    // The view is a rotation and a translation: the eye is minus the transposed rotation
    // applied to the translation.
    float eye[3];
    for (int i = 0; i < 3; i++)
        eye[i] = -(matrix_view[i][0] * matrix_view[3][0] + matrix_view[i][1] * matrix_view[3][1] +
                   matrix_view[i][2] * matrix_view[3][2]);
    chunk_draw_options options;
    options.eye = render.face_groups ? eye : nullptr;
    options.flush_quads = render.flush_quads;
    // The texture fog is complete at render_distance and the frame is cleared to its colour;
    // a margin of a few blocks keeps the rounding and the texture filtering of the fog out of it.
    if (!lighting_fog && render.skip_fogged) options.fogged_beyond = settings.render_distance + 4;
    chunk_draw_visible(camera_pos[0], camera_pos[2], settings.render_distance,
                       render.frustum_culling ? frustum_test_box : nullptr, options);
    if (program) glUseProgram(0);
}

void fog_teardown() {
    if (!lighting_fog) {
        glActiveTexture(GL_TEXTURE1);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_S);
        glBindTexture(GL_TEXTURE_2D, 0);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0);
    } else {
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT1);
        glDisable(GL_LIGHTING);
        const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
        glDisable(GL_FOG);
    }
    render.world_lighting = false;
}

void call_hook(void (*hook)()) {
    if (!hook) return;
    matrix_identity(matrix_model);
    matrix_upload();
    hook();
}

// The GL fog the lighting fog adds to everything but the terrain.
void gl_fog(bool on) {
    if (!lighting_fog) return;
    if (!on) {
        glDisable(GL_FOG);
        return;
    }
    const float* fog = fog_color();
    const GLfloat c[4] = {fog[0], fog[1], fog[2], 1.0f};
    glFogi(GL_FOG_MODE, GL_EXP2);
    glFogf(GL_FOG_DENSITY, 0.015f);
    glFogfv(GL_FOG_COLOR, c);
    glEnable(GL_FOG);
}

void world_pass() {
    // The opaque models first, in the state they would meet after the terrain: where they
    // stand, the terrain's pixels fail the depth test early instead of being shaded and
    // then covered (the picture is the same, but for exact depth ties).
    glShadeModel(GL_FLAT);
    gl_fog(true);
    call_hook(render_hooks.objectives);
    call_hook(render_hooks.players);
    gl_fog(false);
    if (lighting_fog) lighting_fog_material();

    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_upload();
    draw_chunks();

    gl_fog(true);
    glShadeModel(GL_FLAT);
    set_light0(0.5f);
    call_hook(render_hooks.effects);

    if (render_hooks.block_damage) {
        if (settings.greedy_meshing) {
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(0, -100);
        } else {
            glDepthFunc(GL_EQUAL);
        }
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        call_hook(render_hooks.block_damage);
        glDisable(GL_BLEND);
        if (settings.greedy_meshing) {
            glPolygonOffset(0, 0);
            glDisable(GL_POLYGON_OFFSET_FILL);
        } else {
            glDepthFunc(GL_LEQUAL);
        }
    }
}

void first_person_pass() {
    if (!render_hooks.first_person) return;
    if (!render_hooks.shows_held_item || !render_hooks.shows_held_item()) return;
    // The held tool (the local player's or the followed one's) is never hidden by the
    // world in front of the eye.
    glDepthRange(0, 0.05);
    matrix_push(matrix_projection);
    matrix_translate(matrix_projection, 0, -0.25f, 0);
    matrix_upload_p();
    call_hook(render_hooks.first_person);
    matrix_pop(matrix_projection);
    glDepthRange(0, 1);
}

bool camera_in_solid_block() {
    // A followed player can stand anywhere a server says; a position no int holds is in
    // no block (and converting it would be undefined).
    constexpr float FAR = 1e9f;
    for (int i = 0; i < 3; i++)
        if (!(std::fabs(camera_pos[i]) < FAR)) return false;
    const int x = (int)camera_pos[0], y = (int)camera_pos[1], z = (int)camera_pos[2];
    map_lock_read();
    const bool solid = map_is_solid(&g_map, x, z, map_z_of(y));
    map_unlock_read();
    return solid;
}

void draw_world() {
    fog_setup();
    world_pass();
    call_hook(render_hooks.block_cursor);
    first_person_pass();
    matrix_upload_p();
    call_hook(render_hooks.name_tags);
    if (render_hooks.falling_groups) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        call_hook(render_hooks.falling_groups);
    }
    glDisable(GL_BLEND);
    matrix_identity(matrix_model);
    matrix_upload();
    // From inside the terrain only the clear colour shows; the depth buffer stays.
    if (camera_in_solid_block()) glClear(GL_COLOR_BUFFER_BIT);
    fog_teardown();
}

void overlay_pass() {
    if (render_hooks.draw_scene) render_hooks.draw_scene();
    const int w = settings.xres, h = settings.yres;
    render_2d_begin(w, h);
    if (render_hooks.draw_ui) render_hooks.draw_ui(w / 800.0f, h / 600.0f);
    if (settings.multisamples > 0) glEnable(GL_MULTISAMPLE);
}

}  // namespace

void render_init() {
    render.multitexture = window.gl.multitexture != 0;
    render.frustum_culling = true;
    render.fog_program = true;
    render.face_groups = true;
    render.skip_fogged = true;
    render.fog_per_corner = true;
    // On a few cores a software driver rasterizes a frame about as long as it takes to send
    // it, so starting early pays: about a dozen hand-overs per frame of the default map
    // (some 50000 quads in view). On many cores its rasterizing is short, and each hand-over
    // only adds a pass of all its threads over the window (measured slower there).
    constexpr int FEW_CPUS = 4;
    render.flush_quads = chunk_usable_cpus() <= FEW_CPUS ? RENDER_FLUSH_QUADS : 0;
    // Made again on first use: a new context does not know the old program.
    for (fog_program_state& state : fog_programs) {
        if (state.program && glIsProgram && glIsProgram(state.program)) glDeleteProgram(state.program);
        state = {};
    }
    if (!render.multitexture) log_warn("No second texture unit: fog is drawn by lighting");
}

void render_world_view(int w, int h, bool aim_down_sights) {
    matrix_projection_world(settings.camera_fov, w, h, settings.render_distance, aim_down_sights);
    matrix_upload_p();
    matrix_identity(matrix_view);
    camera_apply();
    matrix_identity(matrix_model);
    matrix_upload();
    const GLfloat light_dir[4] = {0, -1, 1, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light_dir);
    frustum_update();
}

void render_2d_begin(int w, int h) {
    // The GUI kit's triangles arrive mirrored (its y runs down, the window's up), so both
    // windings must show; the layer is painted in order, free of the world's depth,
    // lighting, fog and texture units.
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_MULTISAMPLE);
    glShadeModel(GL_SMOOTH);
    if (glActiveTexture) glActiveTexture(GL_TEXTURE0);
    if (glClientActiveTexture) glClientActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glViewport(0, 0, w, h);
    matrix_projection_overlay(w, h);
    matrix_upload_p();
    matrix_upload();
}

void frame_render() {
    const bool loading = render_hooks.map_loading && render_hooks.map_loading();
    const float* fog = fog_color();
    if (loading)
        glClearColor(0, 0, 0, 1);
    else
        glClearColor(fog[0], fog[1], fog[2], 1);
    glViewport(0, 0, settings.xres, settings.yres);

    const bool world = !render_hooks.shows_world || render_hooks.shows_world();
    if (world) {
        // The last frame's 2D layer left culling and the depth test off.
        window_init_gl_state();
        glDepthRange(0, 1);
        chunk_apply_results(texture_map_overview_tile);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

        render_world_view(settings.xres, settings.yres, aiming_down_sights());
        if (!loading) draw_world();
        if (render.flush_quads) glFlush();  // the driver draws the world while the 2D layer is sent
    } else {
        // Menu screens cover the window, but a swapped back buffer holds no defined picture.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    overlay_pass();
}

float render_light_level(int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || y > MAP_DEPTH - 1) return 0.5f;
    int e = 127;
    map_lock_read();
    // Blocks on the diagonal rising towards -z shade the model, nearer ones more.
    for (int k = 0, n = 18; n > 0 && y + 1 + k <= MAP_DEPTH - 1; k++, n -= 2) {
        if (map_is_solid(&g_map, x, z - 1 - k, map_z_of(y + 1 + k))) e -= n;
    }
    map_unlock_read();
    return e / 127.0f * 0.5f;
}

void model_light_at(int x, int y, int z) { set_light0(render_light_level(x, y, z)); }
