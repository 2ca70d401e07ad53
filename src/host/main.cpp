// main.cpp -- demohost: start-up, then the frame loop
#include "mainloop.h"
#include "startup.h"
#include "waitpolicy.h"

int main(int argc, char** argv)
{
    wait_policy(argv);
    SDL_Window* window = startup(argc, argv);
    if (!window)
        return 1;
    return mainloop(window);
}
