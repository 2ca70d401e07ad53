// plugin.cpp -- entry points and frame globals compiled into every plug-in
#include "plugin.h"
#include "live.h"
#include "store.h"

#include <cstdarg>
#include <cstdio>

// Holds the frame globals an effect works with and the entry points that forward to its mod_
// functions. run refreshes image and m_effutime from the store before mod_run, so print draws on
// the current frame's target.
float m_effutime;
void* m_instancedata;
SDL_Surface* image;

extern "C" {

void first(void* instancedata)
{
    m_instancedata = instancedata;
    mod_first();
}

void run(void*)
{
    image = (SDL_Surface*)globals.getptr("image");
    m_effutime = globals.getf("effutime");
    mod_run();
}

void last(void*)
{
    mod_last();
}

}

void print(int x, int y, const char* fmt, ...)
{
    printfn_t fn = (printfn_t)globals.getptr("print");
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (fn)
        fn(image, x, y, buf);
}

float sync_track(const char* name)
{
    return (float)sync_value(name);
}
