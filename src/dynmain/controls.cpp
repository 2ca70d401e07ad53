// controls.cpp -- keys for checking a scene while the demo runs (--debug, not with --fixedfps)
#include "controls.h"
#include "hostglobals.h"

#include <SDL.h>

static const SDL_Scancode keys[] = {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_PAGEUP,
                                    SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_SPACE};
static const int key_count = sizeof keys / sizeof keys[0];
static bool held[key_count];

unsigned controls_pressed()
{
    unsigned pressed = 0;
    for (int i = 0; i < key_count; i++) {
        bool down = keystates && keystates[keys[i]];
        if (down && !held[i])
            pressed |= 1u << i;
        held[i] = down;
    }
    return pressed;
}
