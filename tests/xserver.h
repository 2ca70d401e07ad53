// xserver.h -- an X server of a test's own (Xvfb), at the screen size it needs
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// An X server of the test's own, at the screen size given, its desktop white.
struct xvfb_t {
    pid_t pid = -1;
    std::string display;

    // A server that never takes a connection is stopped and another started,
    // three times at most; without one the tests skip.
    xvfb_t(int w, int h)
    {
        for (int attempt = 0; attempt < 3 && display.empty(); attempt++)
            start(w, h);
    }

    void start(int w, int h)
    {
        stop();
        // A display number with neither a lock file nor a socket: a server
        // started elsewhere without its lock file in this /tmp would
        // otherwise be taken for ours.
        static int next = 300 + getpid() % 400;
        int n = -1;
        for (int tries = 0; tries < 400 && n < 0; tries++, next = next >= 999 ? 300 : next + 1) {
            std::string lock = "/tmp/.X" + std::to_string(next) + "-lock",
                        sock = "/tmp/.X11-unix/X" + std::to_string(next);
            if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0)
                n = next;
        }
        if (n < 0)
            return;
        next = n + 1;
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string name = ":" + std::to_string(n), screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-wr", "-nolisten", "tcp",
                   (char*)nullptr);
            _exit(127);
        }
        if (pid > 0)
            display = ":" + std::to_string(n);
        // Only a server that takes a connection will do.
        for (int tries = 0; !display.empty(); tries++) {
            if (Display* d = XOpenDisplay(display.c_str())) {
                XCloseDisplay(d);
                break;
            }
            int status;
            bool gone = waitpid(pid, &status, WNOHANG) == pid;
            if (gone)
                pid = -1;
            if (tries == 100 || gone) {
                fprintf(stderr, "Xvfb on %s takes no connection\n", display.c_str());
                display.clear();
            }
            usleep(100000);
        }
        if (display.empty())
            stop();
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    ~xvfb_t() { stop(); }
};

#define NEED_XVFB(x)                                                  \
    if ((x).display.empty())                                          \
        GTEST_SKIP() << "needs Xvfb"

// Paints the root window of dpy with colour(x, y) (0xRRGGBB) as its
// background, kept while the connection stays open.
inline void paint_root(Display* dpy, uint32_t (*colour)(int x, int y))
{
    int scr = DefaultScreen(dpy);
    Window root = RootWindow(dpy, scr);
    int w = DisplayWidth(dpy, scr), h = DisplayHeight(dpy, scr);
    char* data = (char*)malloc((size_t)w * h * 4);
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap, 0, data, w, h, 32, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            XPutPixel(img, x, y, colour(x, y));
    Pixmap pm = XCreatePixmap(dpy, root, w, h, DefaultDepth(dpy, scr));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(dpy, root, pm);
    XClearWindow(dpy, root);
    XSync(dpy, False);
    XDestroyImage(img);
    XFreeGC(dpy, gc);
}
