// bench_handgrid.cpp -- handgrid's benchmark comparisons: the scalar reference frame, OpenGL on llvmpipe, SDL's software renderer
#include "benchvariant.h"
#include "handgrid_reference.h"
#include "softtex.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <cstdio>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The effect's model and pattern, loaded the way the effect loads them.
tinyobj::attrib_t attrib;
std::vector<tinyobj::shape_t> shapes;
softtex_t pattern;

// Every setup in this file calls this first. A non-empty shapes marks the data as loaded, so later
// rows and the other variants reuse the same model and pattern.
bool load_data()
{
    if (!shapes.empty())
        return true;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    // The final true asks tinyobj to triangulate the faces, since the code below takes polygons as
    // three corners each.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, "data/handu.obj", nullptr, true) ||
        shapes.empty()) {
        fprintf(stderr, "demobench: data/handu.obj did not load: %s\n", err.c_str());
        fflush(stderr);
        return false;
    }
    pattern.set("data/pattern1.png");
    pattern.update();
    return true;
}

// ---------------------------------------------------------------------------
// The scalar reference frame.

handref::frame_t reference;

bool reference_setup(SDL_Surface*)
{
    return load_data();
}

void reference_frame(SDL_Surface* target, float t)
{
    // The pattern travels with its pixel count, which is 0 when it has no pixels, so a missing
    // picture never claims a length.
    handref::frame(reference, attrib, shapes, (const uint32_t*)pattern.pixels,
                   pattern.pixels ? (long)pattern.width * pattern.height : 0, t, target->w, target->h,
                   (uint8_t*)target->pixels, target->pitch, target->w, target->h);
}

// ---------------------------------------------------------------------------
// What the peers draw: the frame's front-facing triangles, projected as the
// effect projects them, each corner coloured by its light in the effect's
// warm colour (red 192, green 32, blue 64 at light 1), additively blended.

struct corner_t {
    float x, y;
    // At 1 the corner has the full warm colour; the peers scale red, green and blue by it.
    float light;
};
std::vector<poly_t> polys;
// Three consecutive entries form one triangle. Both peers refill this list for each frame and turn
// it into their own vertex format.
std::vector<corner_t> corners;

// Runs from the peers' prepare hooks, outside the timed part, so their figures cover drawing and
// not projection or culling.
void prepare_triangles(int w, int h, float t)
{
    handref::guff(attrib, shapes, t, w, h, polys);
    corners.clear();
    for (const poly_t& p : polys) {
        const glm::vec2 a = p.pos[0], b = p.pos[1], c = p.pos[2];
        // Twice the signed area decides the facing. With y downwards, a=(0,0), b=(10,0), c=(0,10)
        // gives 0*10 - (-10)*10 = 100 and is kept; swapping b and c gives -100 and is dropped.
        // Zero area is dropped too, and the negated test also rejects NaN coordinates.
        if (!((c.x - a.x) * (c.y - b.y) - (c.x - b.x) * (c.y - a.y) > 0.0f))
            continue;
        for (int j = 0; j < 3; j++)
            corners.push_back({p.pos[j].x, p.pos[j].y, p.light[j]});
    }
}

// ---------------------------------------------------------------------------
// peer: OpenGL through EGL's surfaceless platform on Mesa's llvmpipe, into a
// framebuffer object of the target's size. llvmpipe takes its thread count
// from LP_NUM_THREADS when its screen is made, so every row starts a new
// display connection (0 runs the rasteriser on the calling thread).

int gl_threads = 1;
// EGL_NO_DISPLAY means that nothing is open; gl_close relies on it.
EGLDisplay display = EGL_NO_DISPLAY;
EGLContext context = EGL_NO_CONTEXT;
int gl_w, gl_h;
// Client-side arrays that gl_frame hands to OpenGL by pointer, so they must stay unchanged until
// its glFinish returns.
std::vector<float> gl_xy, gl_rgb;

PFNGLGENFRAMEBUFFERSPROC glGenFramebuffers_;
PFNGLBINDFRAMEBUFFERPROC glBindFramebuffer_;
PFNGLGENRENDERBUFFERSPROC glGenRenderbuffers_;
PFNGLBINDRENDERBUFFERPROC glBindRenderbuffer_;
PFNGLRENDERBUFFERSTORAGEPROC glRenderbufferStorage_;
PFNGLFRAMEBUFFERRENDERBUFFERPROC glFramebufferRenderbuffer_;
PFNGLCHECKFRAMEBUFFERSTATUSPROC glCheckFramebufferStatus_;

// Returns false so that gl_setup can report and leave in one statement. The EGL code is printed
// for failures outside EGL as well, where 0x3000 means that EGL itself has no error.
bool gl_fail(const char* what)
{
    fprintf(stderr, "demobench: peer: %s (EGL error 0x%x)\n", what, (unsigned)eglGetError());
    fflush(stderr);
    return false;
}

// Ends the previous row's connection, including one left by a setup that stopped part-way. The
// context is released from the thread before it is destroyed, because EGL delays destroying a
// current context. Resetting both handles makes a second call harmless.
void gl_close()
{
    if (display == EGL_NO_DISPLAY)
        return;
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT)
        eglDestroyContext(display, context);
    eglTerminate(display);
    context = EGL_NO_CONTEXT;
    display = EGL_NO_DISPLAY;
}

void gl_set_threads(int n)
{
    gl_threads = n;
}

// Deduces the pointer type from the variable, and returns false when the lookup gives null so that
// the calls can be chained with ||.
template <typename F> bool proc(F& f, const char* name)
{
    f = (F)eglGetProcAddress(name);
    return f != nullptr;
}

bool gl_setup(SDL_Surface* target)
{
    if (!load_data())
        return false;
    gl_close();
    // A count of 1 becomes "0", which keeps rasterising on the calling thread, while 4 becomes
    // "4".
    std::string lp = std::to_string(gl_threads > 1 ? gl_threads : 0);
    // Must precede eglInitialize, where the new screen is made. The last argument overwrites the
    // value of the previous row.
    setenv("LP_NUM_THREADS", lp.c_str(), 1);
    auto getdisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!getdisplay)
        return gl_fail("no eglGetPlatformDisplayEXT");
    display = getdisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major, minor;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
        return gl_fail("no surfaceless display");
    // EGL's default API is OpenGL ES; without this call eglCreateContext would not make a desktop
    // OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API))
        return gl_fail("no OpenGL API");
    // The surface type is spelled out because EGL otherwise looks for window configs, and this
    // platform has no windows.
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint nconfig = 0;
    if (!eglChooseConfig(display, config_attribs, &config, 1, &nconfig) || nconfig < 1)
        return gl_fail("no OpenGL config");
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        return gl_fail("no context");
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    // Refuses any other driver, so a row cannot show the speed of a GPU or of another rasteriser
    // under this name.
    if (!renderer || !strstr(renderer, "llvmpipe"))
        return gl_fail(renderer ? renderer : "no renderer");
    if (!proc(glGenFramebuffers_, "glGenFramebuffers") || !proc(glBindFramebuffer_, "glBindFramebuffer") ||
        !proc(glGenRenderbuffers_, "glGenRenderbuffers") || !proc(glBindRenderbuffer_, "glBindRenderbuffer") ||
        !proc(glRenderbufferStorage_, "glRenderbufferStorage") ||
        !proc(glFramebufferRenderbuffer_, "glFramebufferRenderbuffer") ||
        !proc(glCheckFramebufferStatus_, "glCheckFramebufferStatus"))
        return gl_fail("no framebuffer objects");
    gl_w = target->w;
    gl_h = target->h;
    // Both objects belong to the context and go away with it in gl_close. The SDL target supplies
    // only the size; its pixels are not written.
    GLuint fbo, rb;
    glGenFramebuffers_(1, &fbo);
    glBindFramebuffer_(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers_(1, &rb);
    glBindRenderbuffer_(GL_RENDERBUFFER, rb);
    glRenderbufferStorage_(GL_RENDERBUFFER, GL_RGBA8, gl_w, gl_h);
    glFramebufferRenderbuffer_(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    if (glCheckFramebufferStatus_(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return gl_fail("framebuffer incomplete");
    // Pixel coordinates, y downwards, as the effect's.
    glViewport(0, 0, gl_w, gl_h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, gl_w, gl_h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    // prepare_triangles has already removed the back faces.
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // Source plus destination, each at full weight; the 8-bit colour buffer clamps the sum at its
    // maximum.
    glBlendFunc(GL_ONE, GL_ONE);
    glClearColor(0, 0, 0, 0);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // Draw once so that the rasteriser's threads have started, then count them.
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    int tasks = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        // One entry per thread of the whole process, skipping "." and "..", so threads from other
        // libraries count too. The total stays 0 if the directory cannot be opened.
        while (dirent* e = readdir(d))
            tasks += e->d_name[0] != '.';
        closedir(d);
    }
    fprintf(stderr, "demobench: peer: %s, LP_NUM_THREADS=%s, %d threads in the process\n", renderer, lp.c_str(),
            tasks);
    fflush(stderr);
    return true;
}

void gl_prepare(float t)
{
    prepare_triangles(gl_w, gl_h, t);
    gl_xy.resize(corners.size() * 2);
    gl_rgb.resize(corners.size() * 3);
    for (size_t i = 0; i < corners.size(); i++) {
        gl_xy[2 * i] = corners[i].x;
        gl_xy[2 * i + 1] = corners[i].y;
        // OpenGL takes colours from 0 to 1: light 0.5 gives red 0.5 * 192 / 255 = 0.376, which is
        // 96 in 8 bits.
        gl_rgb[3 * i] = corners[i].light * (192.0f / 255);
        gl_rgb[3 * i + 1] = corners[i].light * (32.0f / 255);
        gl_rgb[3 * i + 2] = corners[i].light * (64.0f / 255);
    }
}

void gl_frame(SDL_Surface*, float)
{
    glClear(GL_COLOR_BUFFER_BIT);
    // Set again for each frame because the resize in gl_prepare may have moved the arrays.
    glVertexPointer(2, GL_FLOAT, 0, gl_xy.data());
    glColorPointer(3, GL_FLOAT, 0, gl_rgb.data());
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(gl_xy.size() / 2));
    // Waits for the pixels; without it the timer could stop while the rasteriser is still working.
    glFinish();
}

// ---------------------------------------------------------------------------
// peer-sdl: SDL's software renderer on the target itself, one thread.

SDL_Renderer* sdl_renderer;
// Kept because sdl_prepare receives only the time and needs the size, and to notice when setup
// gets a different surface.
SDL_Surface* sdl_target;
std::vector<SDL_Vertex> sdl_vertices;

bool sdl_setup(SDL_Surface* target)
{
    if (!load_data())
        return false;
    if (!sdl_renderer || sdl_target != target) {
        if (sdl_renderer)
            SDL_DestroyRenderer(sdl_renderer);
        sdl_renderer = SDL_CreateSoftwareRenderer(target);
        sdl_target = target;
    }
    if (!sdl_renderer) {
        fprintf(stderr, "demobench: peer-sdl: no software renderer: %s\n", SDL_GetError());
        fflush(stderr);
        return false;
    }
    // Geometry drawn without a texture uses the renderer's own blend mode, so this is what makes
    // the triangles add up.
    SDL_SetRenderDrawBlendMode(sdl_renderer, SDL_BLENDMODE_ADD);
    return true;
}

void sdl_prepare(float t)
{
    prepare_triangles(sdl_target->w, sdl_target->h, t);
    sdl_vertices.resize(corners.size());
    for (size_t i = 0; i < corners.size(); i++) {
        const float l = corners[i].light;
        sdl_vertices[i].position = {corners[i].x, corners[i].y};
        // The casts truncate: light 0.5 gives 96, 16, 32. Alpha is 255 because additive blending
        // multiplies the source by its alpha.
        sdl_vertices[i].color = {(Uint8)(l * 192), (Uint8)(l * 32), (Uint8)(l * 64), 255};
        sdl_vertices[i].tex_coord = {0, 0};
    }
}

void sdl_frame(SDL_Surface*, float)
{
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 0);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderGeometry(sdl_renderer, nullptr, sdl_vertices.data(), (int)sdl_vertices.size(), nullptr, 0);
    // SDL queues render commands; flushing makes the drawing happen inside the timed frame.
    SDL_RenderFlush(sdl_renderer);
}

benchvariant_t variant(const char* name, bool (*setup)(SDL_Surface*), void (*frame)(SDL_Surface*, float),
                       void (*threads)(int), void (*prepare)(float))
{
    benchvariant_t v = {"handgrid", name, setup, frame};
    v.threads = threads;
    v.prepare = prepare;
    return v;
}

// Objects in one file are constructed from top to bottom, so "peer" registers before "peer-sdl"
// and the rows come out in that order.
const benchvariant_reg reg_reference(variant("reference", reference_setup, reference_frame, nullptr, nullptr));
const benchvariant_reg reg_peer(variant("peer", gl_setup, gl_frame, gl_set_threads, gl_prepare));
const benchvariant_reg reg_peer_sdl(variant("peer-sdl", sdl_setup, sdl_frame, nullptr, sdl_prepare));

}
