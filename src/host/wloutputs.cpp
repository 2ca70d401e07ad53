// wloutputs.cpp -- a short connection to the Wayland compositor: its outputs and globals
#include "wloutputs.h"

#include "screencopy-v1-client.h"
#include "xdg-output-v1-client.h"

#include <wayland-client.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>

// Opens a brief Wayland connection and records each output's pixel and logical size in a
// wlsession_t. wlsession_open makes two round trips: the first lets global_added bind the globals,
// the second lets the listeners fill in each wloutput_t. Both wait in wlsession_wait, which reads
// and dispatches events, and they share one deadline in the milliseconds of now_ms. Listener data
// points into the outputs vector, so the vector must not grow once listeners are attached.
static uint64_t now_ms()
{
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// wl_output: the current mode's pixels and the scale; the rest is unused.
static void output_geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                            const char*, int32_t) {}
static void output_mode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t)
{
    wloutput_t* o = (wloutput_t*)data;
    // A compositor may announce several modes; one without the current flag must not overwrite the
    // size.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->pw = w;
        o->ph = h;
    }
}
static void output_done(void*, wl_output*) {}
static void output_scale(void* data, wl_output*, int32_t factor)
{
    ((wloutput_t*)data)->scale = factor;
}
static void output_text(void*, wl_output*, const char*) {}   // name, description: version 4, not bound
static const wl_output_listener output_listener = {output_geometry, output_mode, output_done, output_scale,
                                                   output_text, output_text};

// xdg-output: the logical place, size and name.
static void xdg_position(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    wloutput_t* o = (wloutput_t*)data;
    o->logical.x = x;
    o->logical.y = y;
}
static void xdg_size(void* data, zxdg_output_v1*, int32_t w, int32_t h)
{
    wloutput_t* o = (wloutput_t*)data;
    o->logical.w = w;
    o->logical.h = h;
}
static void xdg_done(void*, zxdg_output_v1*) {}
static void xdg_name(void* data, zxdg_output_v1*, const char* name)
{
    ((wloutput_t*)data)->name = name;
}
static void xdg_description(void*, zxdg_output_v1*, const char*) {}
static const zxdg_output_v1_listener xdg_listener = {xdg_position, xdg_size, xdg_done, xdg_name, xdg_description};

static void global_added(void* data, wl_registry* reg, uint32_t id, const char* iface, uint32_t version)
{
    wlsession_t* s = (wlsession_t*)data;
    if (strcmp(iface, wl_shm_interface.name) == 0) {
        s->shm = (wl_shm*)wl_registry_bind(reg, id, &wl_shm_interface, 1);
    } else if (strcmp(iface, zwlr_screencopy_manager_v1_interface.name) == 0) {
        s->copier = (zwlr_screencopy_manager_v1*)wl_registry_bind(reg, id, &zwlr_screencopy_manager_v1_interface, 1);
    } else if (strcmp(iface, zxdg_output_manager_v1_interface.name) == 0) {
        // The name event needs version 2, but binding above the announced version is a protocol
        // error, so a compositor offering 1 is bound at 1.
        s->xdgout = (zxdg_output_manager_v1*)wl_registry_bind(reg, id, &zxdg_output_manager_v1_interface,
                                                               version < 2 ? version : 2);
    } else if (strcmp(iface, wl_output_interface.name) == 0 && version >= 2 && !s->sealed) {
        wloutput_t o;
        o.id = id;
        o.handle = (wl_output*)wl_registry_bind(reg, id, &wl_output_interface, 2);
        s->outputs.push_back(o);
    }
}
static void global_removed(void*, wl_registry*, uint32_t) {}
static const wl_registry_listener registry_listener = {global_added, global_removed};

// Sets roundtrip's flag and frees the callback, which is why roundtrip frees it only while the
// flag is still false.
static void sync_done(void* data, wl_callback* cb, uint32_t)
{
    *(bool*)data = true;
    wl_callback_destroy(cb);
}
static const wl_callback_listener sync_listener = {sync_done};

// Waits until the compositor has answered everything asked so far.
static bool roundtrip(wlsession_t* s)
{
    bool done = false;
    wl_callback* cb = wl_display_sync(s->dpy);
    wl_callback_add_listener(cb, &sync_listener, &done);
    if (wlsession_wait(s, &done))
        return true;
    if (!done)
        wl_callback_destroy(cb);
    return false;
}

bool wlsession_wait(wlsession_t* s, const bool* done)
{
    while (!*done) {
        // Preparing to read fails while events are still queued, so those are dispatched first.
        // Once it succeeds, the thread must either read or cancel.
        while (wl_display_prepare_read(s->dpy) != 0) {
            if (wl_display_dispatch_pending(s->dpy) < 0)
                return false;
            // The queued events may have held the awaited one; polling now could then wait out the
            // deadline for nothing.
            if (*done)
                return true;
        }
        // Requests sit in a client-side buffer until flushed, and the compositor cannot answer
        // what it has not received.
        wl_display_flush(s->dpy);
        uint64_t t = now_ms();
        struct pollfd p = {wl_display_get_fd(s->dpy), POLLIN, 0};
        // With a deadline of 1500, t = 1200 polls for up to 300 ms, while t = 1600 gives up
        // without polling; the test also keeps the unsigned difference from wrapping.
        int ready = t < s->deadline ? poll(&p, 1, (int)(s->deadline - t)) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(s->dpy);
            return false;
        }
        if (wl_display_read_events(s->dpy) < 0 || wl_display_dispatch_pending(s->dpy) < 0)
            return false;
    }
    return true;
}

bool wlsession_open(wlsession_t* s, uint32_t timeout_ms, std::string* why)
{
    s->deadline = now_ms() + timeout_ms;
    s->dpy = wl_display_connect(nullptr);
    if (!s->dpy) {
        *why = std::string("cannot connect to the Wayland display '") + (getenv("WAYLAND_DISPLAY") ?: "") + "'";
        return false;
    }
    s->registry = wl_display_get_registry(s->dpy);
    wl_registry_add_listener(s->registry, &registry_listener, s);
    if (!roundtrip(s)) {
        *why = "the compositor did not answer";
        return false;
    }
    // The listeners below keep addresses of vector elements. An output announced during the second
    // round trip would otherwise be pushed and could move them all.
    s->sealed = true;
    for (wloutput_t& o : s->outputs) {
        wl_output_add_listener(o.handle, &output_listener, &o);
        if (s->xdgout) {
            o.xdg = zxdg_output_manager_v1_get_xdg_output(s->xdgout, o.handle);
            zxdg_output_v1_add_listener(o.xdg, &xdg_listener, &o);
        }
    }
    if (!roundtrip(s)) {
        *why = "the compositor did not describe its outputs";
        return false;
    }
    // Without xdg-output: the outputs side by side, at their pixel size over their scale.
    if (!s->xdgout) {
        int x = 0;
        for (wloutput_t& o : s->outputs) {
            // Guards the division against a scale of 0. For example, 2560x1440 at scale 2 becomes
            // 1280x720 at x = 0, and a 1920x1080 output at scale 1 then starts at x = 1280.
            int sc = o.scale > 0 ? o.scale : 1;
            o.logical = {x, 0, o.pw / sc, o.ph / sc};
            x += o.logical.w;
        }
    }
    return true;
}

void wlsession_close(wlsession_t* s)
{
    // Every proxy goes before the connection it belongs to, and each test allows for a session
    // whose opening stopped halfway.
    for (wloutput_t& o : s->outputs) {
        if (o.xdg)
            zxdg_output_v1_destroy(o.xdg);
        wl_output_destroy(o.handle);
    }
    if (s->copier)
        zwlr_screencopy_manager_v1_destroy(s->copier);
    if (s->xdgout)
        zxdg_output_manager_v1_destroy(s->xdgout);
    if (s->shm)
        wl_shm_destroy(s->shm);
    if (s->registry)
        wl_registry_destroy(s->registry);
    if (s->dpy) {
        // Sends the destroy requests still buffered, since disconnecting does not flush them.
        wl_display_flush(s->dpy);
        wl_display_disconnect(s->dpy);
    }
    *s = wlsession_t();
}

bool wayland_wants_native()
{
    wlsession_t s;
    std::string why;
    bool native = false;
    // A failed or timed-out opening leaves the answer false. A 2560 pixel wide output shown as
    // 1280 logical units makes it true even when it is the only one.
    if (wlsession_open(&s, 500, &why)) {
        native = s.outputs.size() > 1;
        for (const wloutput_t& o : s.outputs)
            native |= o.pw > o.logical.w || o.ph > o.logical.h;
    }
    wlsession_close(&s);
    return native;
}
