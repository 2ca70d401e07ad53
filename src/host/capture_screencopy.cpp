// capture_screencopy.cpp -- the desktop through the compositor's screen-copy interface (wlroots compositors)
#include "capture.h"
#include "wloutputs.h"

#include "screencopy-v1-client.h"

#include <wayland-client.h>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

// wl_shm formats whose bytes are blue, green, red, x (the host's pixels) or
// red, green, blue, x; anything else is refused.
static const uint32_t shm_xbgr8888 = 0x34324258, shm_abgr8888 = 0x34324241;

// State of one copy. It lives on the stack of capture_screencopy and reaches the listener
// callbacks as their data pointer. done ends the wait; done without ok means that why holds the
// reason. The starting values of fd, map and buffer tell the clean-up what was never created.
struct copyframe_t {
    wlsession_t* s;
    uint32_t format = 0;
    int w = 0, h = 0, stride = 0;
    int fd = -1;
    void* map = MAP_FAILED;
    size_t size = 0;
    wl_buffer* buffer = nullptr;
    bool yinvert = false;
    bool done = false, ok = false;
    std::string why;
};

// Runs while wlsession_wait handles events: checks the offered layout, makes shared memory for it
// and requests the copy. A refusal sets done with ok still false, so the wait ends at once.
static void frame_buffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t w, uint32_t h,
                         uint32_t stride)
{
    copyframe_t* f = (copyframe_t*)data;
    // A further offer must not replace the memory of a copy already requested.
    if (f->buffer)
        return;
    f->format = format;
    f->w = (int)w;
    f->h = (int)h;
    f->stride = (int)stride;
    f->size = (size_t)stride * h;
    if (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888 && format != shm_xbgr8888 &&
        format != shm_abgr8888) {
        char buf[64];
        snprintf(buf, sizeof buf, "the compositor offers pixel format 0x%08X", format);
        f->why = buf;
        f->done = true;
        return;
    }
    // capture_crop reads 4 bytes a pixel and steps by stride, so a 1920-pixel row needs a stride
    // of at least 7680.
    if (w == 0 || h == 0 || stride < 4 * w || stride > (1u << 20) || h > 65536) {
        f->why = "the compositor offers an empty or oversized buffer";
        f->done = true;
        return;
    }
    f->fd = memfd_create("demohost-capture", MFD_CLOEXEC);
    // The new memory file is empty; it must get its length before the mapping is used.
    if (f->fd < 0 || ftruncate(f->fd, (off_t)f->size) != 0 ||
        (f->map = mmap(nullptr, f->size, PROT_READ | PROT_WRITE, MAP_SHARED, f->fd, 0)) == MAP_FAILED) {
        f->why = "no memory for the copy";
        f->done = true;
        return;
    }
    wl_shm_pool* pool = wl_shm_create_pool(f->s->shm, f->fd, (int32_t)f->size);
    f->buffer = wl_shm_pool_create_buffer(pool, 0, f->w, f->h, f->stride, format);
    // The buffer keeps the pool's memory alive, so the pool object can go now.
    wl_shm_pool_destroy(pool);
    zwlr_screencopy_frame_v1_copy(frame, f->buffer);
}

// Only notes the row order: with 1080 rows inverted, capture_crop takes its row 0 from source row
// 1079.
static void frame_flags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags)
{
    ((copyframe_t*)data)->yinvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}

static void frame_ready(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t)
{
    copyframe_t* f = (copyframe_t*)data;
    f->ok = f->done = true;
}

static void frame_failed(void* data, zwlr_screencopy_frame_v1*)
{
    copyframe_t* f = (copyframe_t*)data;
    f->why = "the compositor failed the copy";
    f->done = true;
}

// The entries must stand in the protocol's event order.
static const zwlr_screencopy_frame_v1_listener frame_listener = {frame_buffer, frame_flags, frame_ready,
                                                                 frame_failed};

// The output under the middle of the area, else the first one it meets.
static const wloutput_t* output_under(const wlsession_t& s, const SDL_Rect& area)
{
    SDL_Point mid = {area.x + area.w / 2, area.y + area.h / 2};
    for (const wloutput_t& o : s.outputs)
        if (SDL_PointInRect(&mid, &o.logical))
            return &o;
    // Reached when the middle lies on no output, such as a window mostly off the screen.
    for (const wloutput_t& o : s.outputs)
        if (SDL_HasIntersection(&area, &o.logical))
            return &o;
    return nullptr;
}

bool capture_screencopy(const SDL_Rect& area, capimage_t* img, std::string* why)
{
    wlsession_t s;
    bool ok = false;
    // Nothing to add here: wlsession_open was given why.
    if (!wlsession_open(&s, capture_timeout_ms, why)) {
    } else if (!s.copier) {
        *why = "the compositor offers no screen-copy";
    } else if (!s.shm) {
        *why = "the compositor offers no shared memory";
    } else if (const wloutput_t* o = output_under(s, area)) {
        copyframe_t f;
        f.s = &s;
        // The 0 leaves the mouse pointer out of the image.
        zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output(s.copier, 0, o->handle);
        zwlr_screencopy_frame_v1_add_listener(frame, &frame_listener, &f);
        if (!wlsession_wait(&s, &f.done))
            *why = "the compositor did not copy the output within 2 s";
        else if (!f.ok)
            *why = f.why;
        else if (capture_crop(area, o->logical, (const uint8_t*)f.map, f.w, f.h, f.stride, f.yinvert, img, why)) {
            // capture_crop has just set masks for blue-first bytes. These two formats start with
            // red, so rmask becomes 0xFF and bmask 0xFF0000; the pixels stay as they are.
            if (f.format == shm_xbgr8888 || f.format == shm_abgr8888)
                std::swap(img->rmask, img->bmask);
            img->how = "through screen-copy of output " + o->name;
            ok = true;
        }
        // Clean-up for every outcome, including a timeout. The pixels in img are capture_crop's
        // own copy, so the mapping can go.
        zwlr_screencopy_frame_v1_destroy(frame);
        if (f.buffer)
            wl_buffer_destroy(f.buffer);
        if (f.map != MAP_FAILED)
            munmap(f.map, f.size);
        if (f.fd >= 0)
            close(f.fd);
    } else {
        char buf[96];
        snprintf(buf, sizeof buf, "no output under (%i,%i) (%i,%i)", area.x, area.y, area.w, area.h);
        *why = buf;
    }
    wlsession_close(&s);
    return ok;
}
