// hasdisplay.cpp -- exits 0 when the X display in DISPLAY can be opened, 1 otherwise
#include <X11/Xlib.h>

int main()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    XCloseDisplay(d);
    return 0;
}
