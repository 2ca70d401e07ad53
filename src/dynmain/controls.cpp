// controls.cpp -- keys for checking a scene while the demo runs (--debug, not with --fixedfps)
#include "controls.h"

#include <SDL.h>

static unsigned pressed;
static bool watching;

// Sees every event as SDL queues it, so a key tapped between two frames counts too.
static int watch(void*, SDL_Event* e)
{
    if (e->type != SDL_KEYDOWN || e->key.repeat)
        return 0;
    switch (e->key.keysym.scancode) {
    case SDL_SCANCODE_LEFT: pressed |= control_back; break;
    case SDL_SCANCODE_RIGHT: pressed |= control_forward; break;
    case SDL_SCANCODE_PAGEUP: pressed |= control_prevscene; break;
    case SDL_SCANCODE_PAGEDOWN: pressed |= control_nextscene; break;
    case SDL_SCANCODE_SPACE: pressed |= control_pause; break;
    default: break;
    }
    return 0;
}

void controls_start()
{
    if (!watching)
        SDL_AddEventWatch(watch, nullptr);
    watching = true;
    pressed = 0;
}

void controls_stop()
{
    if (watching)
        SDL_DelEventWatch(watch, nullptr);
    watching = false;
}

unsigned controls_pressed()
{
    unsigned p = pressed;
    pressed = 0;
    return p;
}
