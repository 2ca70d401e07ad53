// main.cpp -- demohost: start-up, then the frame loop
#include "mainloop.h"
#include "startup.h"

int main(int argc, char** argv)
{
    SDL_Window* window = startup(argc, argv);
    if (!window)
        return 1;
    return mainloop(window);
}
