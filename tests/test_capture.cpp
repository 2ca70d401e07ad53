// test_capture.cpp -- the desktop capture end to end: under a headless Wayland compositor (screen-copy, a
// stand-in portal, two outputs, a scaled output) and with no way to capture at all
#include "testroot.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <X11/Xlib.h>
#include "xserver.h"
#include <X11/Xutil.h>
#include <stb_image_write.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <cstring>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <vector>

// The compositor refuses to run as root: as root the tests run it as nobody.
static const uid_t compositor_uid = 65534;

static bool have(const char* program)
{
    return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

#define NEED_COMPOSITOR()                                                                       \
    if (!have("sway") || !have("swaybg") || !have("Xwayland") || !have("grim") || !have("xhost")) \
    GTEST_SKIP() << "needs sway, swaybg, xwayland, grim and xhost (tools/setup.sh --tests)"

// Output k's background: 40x40 blocks, each colour telling output, column
// and row apart, over a one-pixel checker in the lowest bit of blue (gone
// when anything scales the picture).
static uint32_t pattern(int k, int x, int y)
{
    return (uint32_t)(0x40 * k + 0x20) << 16 | (uint32_t)((x / 40) * 7 & 255) << 8 |
           (uint32_t)(((y / 40) * 11 & 254) | ((x ^ y) & 1));
}

static std::string write_pattern(const std::string& path, int k, int w, int h)
{
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = pattern(k, x, y);
            uint8_t* p = &rgb[((size_t)y * w + x) * 3];
            p[0] = (uint8_t)(c >> 16);
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)c;
        }
    stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3);
    return path;
}

// Starts a child with env changes ("NAME=value" sets, "NAME" removes),
// stdout and stderr to files; as uid when given (the caller being root).
static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
                   const std::string& err, const char* dir = nullptr, bool drop = false)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (dir && chdir(dir) != 0)
            _exit(127);
        child_environment(env);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (drop && (setgroups(0, nullptr) != 0 || setgid(compositor_uid) != 0 || setuid(compositor_uid) != 0))
            _exit(126);
        std::vector<char*> a;
        for (const std::string& s : argv)
            a.push_back((char*)s.c_str());
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    return pid;
}

static void stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
            usleep(10000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

struct swayout_t {
    int w, h;          // pixels
    int x, y;          // logical place
    const char* scale;
};

// A headless compositor with XWayland, one output per entry, each with its
// pattern as the background, shown before start returns.
struct compositor_t {
    scratchdir_t dir{"demohost-sway"};
    std::string rt;
    std::string wayland, x11;   // WAYLAND_DISPLAY, DISPLAY
    pid_t pid = -1;

    bool start(const std::vector<swayout_t>& outs)
    {
        bool root = geteuid() == 0;
        chmod(dir.dir.c_str(), 0755);
        rt = dir.file("rt");
        mkdir(rt.c_str(), 0700);
        if (root && chown(rt.c_str(), compositor_uid, compositor_uid) != 0)
            return false;
        std::string cfg;
        for (size_t k = 0; k < outs.size(); k++) {
            std::string bg = write_pattern(dir.file("bg" + std::to_string(k) + ".png"), (int)k, outs[k].w, outs[k].h);
            chmod(bg.c_str(), 0644);
            cfg += "output HEADLESS-" + std::to_string(k + 1) + " resolution " + std::to_string(outs[k].w) + "x" +
                   std::to_string(outs[k].h) + " position " + std::to_string(outs[k].x) + " " +
                   std::to_string(outs[k].y) + " scale " + outs[k].scale + " bg " + bg + " stretch\n";
        }
        // XWayland lets the test's user in (the host runs as that user).
        const passwd* me = getpwuid(geteuid());
        // A window keeps the size it asks for (the compositor tiles otherwise).
        cfg += "for_window [title=\"NIGHTFOLD\"] floating enable\n"
               "xwayland enable\n"
               "exec sh -c 'xhost +si:localuser:" + std::string(me ? me->pw_name : "root") +
               " >/dev/null 2>&1; echo \"$WAYLAND_DISPLAY $DISPLAY\" > " + rt + "/env.part && mv " + rt +
               "/env.part " + rt + "/env'\n";
        writefile(dir.file("sway.cfg"), cfg);
        chmod(dir.file("sway.cfg").c_str(), 0644);
        pid = spawn({"sway", "-c", dir.file("sway.cfg")},
                    {"XDG_RUNTIME_DIR=" + rt, "HOME=" + rt, "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                     "WLR_LIBINPUT_NO_DEVICES=1", "WLR_HEADLESS_OUTPUTS=" + std::to_string(outs.size()),
                     "WAYLAND_DISPLAY", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK"},
                    dir.file("sway.out"), dir.file("sway.err"), nullptr, root);
        for (int i = 0; i < 1000 && readfile(rt + "/env").empty(); i++)
            usleep(10000);
        char w[64] = "", x[64] = "";
        if (sscanf(readfile(rt + "/env").c_str(), "%63s %63s", w, x) != 2)
            return false;
        wayland = w;
        x11 = x;
        // The background is drawn by its own client: wait until each output
        // shows it (a block's middle; a fractional scale blurs the checker).
        for (size_t k = 0; k < outs.size(); k++) {
            int x = outs[k].w / 2 + 20, y = outs[k].h / 2 + 20;
            if (!shows(k, x, y, pattern((int)k, x, y) & ~1u))
                return false;
        }
        return true;
    }

    // What output k shows, as xRGB words (grim); empty when it cannot be read.
    std::vector<uint32_t> grab(size_t k, int* w, int* h)
    {
        std::string ppm = dir.file("grab.ppm");
        std::string cmd = "XDG_RUNTIME_DIR=" + rt + " WAYLAND_DISPLAY=" + wayland + " grim -t ppm -o HEADLESS-" +
                          std::to_string(k + 1) + " " + ppm + " 2>/dev/null";
        std::vector<uint32_t> px;
        int n = 0;
        std::string d = system(cmd.c_str()) == 0 ? readfile(ppm) : "";
        if (sscanf(d.c_str(), "P6 %d %d 255%n", w, h, &n) == 2 && d.size() >= (size_t)n + 1 + (size_t)*w * *h * 3) {
            const uint8_t* p = (const uint8_t*)d.data() + n + 1;
            for (size_t i = 0; i < (size_t)*w * *h; i++, p += 3)
                px.push_back((uint32_t)(p[0] << 16 | p[1] << 8 | p[2]));
        }
        return px;
    }

    // Whether output k shows colour at pixel (x, y) within 10 s, but for
    // the lowest bit.
    bool shows(size_t k, int x, int y, uint32_t colour)
    {
        for (int i = 0; i < 100; i++) {
            int w = 0, h = 0;
            std::vector<uint32_t> px = grab(k, &w, &h);
            if (x < w && y < h && (px[(size_t)y * w + x] & ~1u) == colour)
                return true;
            usleep(100000);
        }
        return false;
    }

    // The environment of a client of this session.
    std::vector<std::string> env() const
    {
        return {"XDG_RUNTIME_DIR=" + rt, "WAYLAND_DISPLAY=" + wayland, "DISPLAY=" + x11, "DBUS_SESSION_BUS_ADDRESS",
                "SDL_VIDEODRIVER"};
    }

    ~compositor_t() { stop(pid); }
};

struct hostrun_t {
    int rc = -1;
    std::string err;
    double wall = 0;
};

// Runs build/demohost in root with the scripted sequencer, env on top of the test's.
static hostrun_t runhost(const testroot_t& root, std::vector<std::string> args, std::vector<std::string> env,
                         const std::function<void()>& meanwhile = nullptr)
{
    std::vector<std::string> argv = {BUILD_DIR "/demohost", "--global", "seq_log", "seq.log"};
    argv.insert(argv.end(), args.begin(), args.end());
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = spawn(argv, env, root.dir + "/stdout.txt", root.dir + "/stderr.txt", root.dir.c_str());
    if (meanwhile)
        meanwhile();
    hostrun_t r;
    int status = 0;
    for (int waited = 0;; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (waited > 60000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    r.wall = (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
    r.err = readfile(root.dir + "/stderr.txt");
    return r;
}

static void with_sequencer(const testroot_t& root)
{
    symlink(fixture("seqtest").c_str(), root.plugin("dynmain").c_str());
}

// The first frame's dump (the window as start-up left it), xRGB words.
static SDL_Surface* firstframe(const testroot_t& root)
{
    SDL_Surface* bmp = SDL_LoadBMP((root.dir + "/output00000000.bmp").c_str());
    if (!bmp)
        return nullptr;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(bmp);
    return s;
}

static uint32_t rgb_at(const SDL_Surface* s, int x, int y)
{
    return ((const uint32_t*)((const uint8_t*)s->pixels + y * s->pitch))[x] & 0xFFFFFF;
}

// Pixels of the frame that are not output k's pattern at (x + ox, y + oy).
static int wrong_pixels(const SDL_Surface* s, int k, int ox, int oy)
{
    int wrong = 0;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            wrong += rgb_at(s, x, y) != pattern(k, x + ox, y + oy);
    return wrong;
}

// The two windowing ways of a Wayland session.
static const char* const drivers[] = {"x11", "wayland"};

// A native Wayland window is drawn through the OpenGL driver (mesa), which
// keeps allocations to the end that the sanitizer build's leak check sees
// in a library already unloaded, so that they cannot be suppressed by name:
// runs with a native window go without the leak check (the capture code is
// leak-checked in the XWayland runs). The compositor may size a new
// native window late, after the first frame has begun, and SDL then makes
// the window's surface again, blank: with args, the test sequencer puts the
// capture on the window again at each frame, so that a frame shows it.
static void native_window(std::vector<std::string>* env, std::vector<std::string>* args = nullptr)
{
    env->push_back("ASAN_OPTIONS=detect_leaks=0");
    if (args)
        args->insert(args->end(), {"--global", "seq_showcapture", "1"});
}

TEST(Capture, ScreenCopyReadsTheBackgroundExactlyUnderXWaylandAndNatively)
{
    NEED_COMPOSITOR();
    compositor_t wl;
    ASSERT_TRUE(wl.start({{1920, 1080, 0, 0, "1"}})) << readfile(wl.dir.file("sway.err")).substr(0, 3000);
    struct {
        std::vector<std::string> args;
        const char* line;
        int ox, oy;
    } cases[] = {
        {{}, "yeah!!! got it. 1920x1080. through screen-copy of output HEADLESS-1\n", 0, 0},
        {{"--windowed"}, "yeah!!! got it. 800x800. through screen-copy of output HEADLESS-1\n", 560, 140},
    };
    for (const char* driver : drivers)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(driver) + (c.args.empty() ? " fullscreen" : " windowed"));
            testroot_t root;
            with_sequencer(root);
            std::vector<std::string> env = wl.env();
            env.push_back(std::string("SDL_VIDEODRIVER=") + driver);
            std::vector<std::string> args = {"--fixedfps", "--global", "seq_script", "1:esc"};
            if (!strcmp(driver, "wayland"))
                native_window(&env, &args);
            args.insert(args.end(), c.args.begin(), c.args.end());
            hostrun_t r = runhost(root, args, env);
            EXPECT_EQ(r.rc, 0) << r.err;
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("desktop: no capture"), std::string::npos) << r.err;
            SDL_Surface* s = firstframe(root);
            ASSERT_NE(s, nullptr) << SDL_GetError();
            EXPECT_EQ(wrong_pixels(s, 0, c.ox, c.oy), 0);
            SDL_FreeSurface(s);
        }
}

// A private session bus with the stand-in portal on it (nothing else can
// be activated there).
struct portalbus_t {
    scratchdir_t dir{"demohost-bus"};
    std::string address;
    pid_t bus = -1, portal = -1;

    bool start(const char* mode, const std::string& image)
    {
        std::string sock = dir.file("bus");
        writefile(dir.file("bus.conf"),
                  "<busconfig><type>session</type><listen>unix:path=" + sock +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        bus = spawn({"dbus-daemon", "--nofork", "--config-file=" + dir.file("bus.conf")}, {}, dir.file("bus.out"),
                    dir.file("bus.err"));
        for (int i = 0; i < 500 && access(sock.c_str(), F_OK) != 0; i++)
            usleep(10000);
        address = "unix:path=" + sock;
        mkdir(dir.file("shots").c_str(), 0755);
        portal = spawn({FAKEPORTAL, mode, image, dir.file("shots"), dir.file("ready")},
                       {"DBUS_SESSION_BUS_ADDRESS=" + address}, dir.file("portal.out"), dir.file("portal.err"));
        for (int i = 0; i < 500 && access(dir.file("ready").c_str(), F_OK) != 0; i++)
            usleep(10000);
        return access(dir.file("ready").c_str(), F_OK) == 0;
    }

    ~portalbus_t()
    {
        stop(portal);
        stop(bus);
    }
};

TEST(Capture, PortalAnswersFirstAndAFailedPortalFallsBackToScreenCopy)
{
    NEED_COMPOSITOR();
    if (!have("dbus-daemon"))
        GTEST_SKIP() << "needs dbus-daemon";
    compositor_t wl;
    ASSERT_TRUE(wl.start({{1920, 1080, 0, 0, "1"}})) << readfile(wl.dir.file("sway.err")).substr(0, 3000);
    // The portal's picture is not the background: pattern 3 over the whole desktop.
    scratchdir_t images("demohost-shot");
    std::string shot = write_pattern(images.file("desktop.png"), 3, 1920, 1080);
    // A file that was there before the request (an hour old) is read and kept.
    struct timeval old[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimes(shot.c_str(), old);
    struct {
        const char* mode;
        const char* line;
        int k;
    } cases[] = {
        {"ok", "yeah!!! got it. 800x800. through the portal\n", 3},
        {"given", "yeah!!! got it. 800x800. through the portal\n", 3},
        {"cancel", "yeah!!! got it. 800x800. through screen-copy of output HEADLESS-1\n", 0},
        {"silent", "yeah!!! got it. 800x800. through screen-copy of output HEADLESS-1\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        portalbus_t portal;
        ASSERT_TRUE(portal.start(c.mode, shot)) << readfile(portal.dir.file("portal.err"))
                                                << readfile(portal.dir.file("bus.err"));
        testroot_t root;
        with_sequencer(root);
        std::vector<std::string> env = wl.env();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + portal.address);
        env.push_back("SDL_VIDEODRIVER=x11");
        hostrun_t r = runhost(root, {"--fixedfps", "--windowed", "--global", "seq_script", "1:esc"}, env);
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(readfile(portal.dir.file("portal.err")), "fakeportal: Screenshot interactive=0\n");
        // A portal that never answers holds the start-up 2 s, not the bus's 25 s call timeout.
        if (!strcmp(c.mode, "silent")) {
            EXPECT_LT(r.wall, 10.0);
        }
        SDL_Surface* s = firstframe(root);
        ASSERT_NE(s, nullptr) << SDL_GetError();
        EXPECT_EQ(wrong_pixels(s, c.k, 560, 140), 0);
        SDL_FreeSurface(s);
        // The file the portal saved for the host is gone once read; one it had before stays.
        EXPECT_NE(access(portal.dir.file("shots/shot 1.png").c_str(), F_OK), 0);
        EXPECT_EQ(access(shot.c_str(), F_OK), 0);
    }
}

// No portal, no screen-copy (no compositor where WAYLAND_DISPLAY points),
// and an X server that refuses the root window's image (XWayland).
TEST(Capture, NoWayAtAllSaysWhyInOneLineAndTheOpeningStartsFromBlack)
{
    NEED_COMPOSITOR();
    compositor_t wl;
    ASSERT_TRUE(wl.start({{1920, 1080, 0, 0, "1"}})) << readfile(wl.dir.file("sway.err")).substr(0, 3000);
    testroot_t root;
    with_sequencer(root);
    std::vector<std::string> env = wl.env();
    env.push_back("WAYLAND_DISPLAY=wayland-none");
    env.push_back("SDL_VIDEODRIVER=x11");
    hostrun_t r = runhost(root, {"--fixedfps", "--windowed", "--global", "seq_script", "2:esc"}, env);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("\ndesktop: no capture (portal: no session bus, screencopy: cannot connect to the Wayland "
                         "display 'wayland-none', X11: the X server refused the root window's image (X error 8)); "
                         "the opening starts from black\ntrying to open window"),
              std::string::npos) << r.err;
    EXPECT_EQ(count(r.err, "desktop"), 1) << r.err;
    EXPECT_EQ(r.err.find("yeah!!!"), std::string::npos);
    SDL_Surface* s = firstframe(root);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    int black = 0;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            black += rgb_at(s, x, y) == 0;
    EXPECT_EQ(black, s->w * s->h);
    SDL_FreeSurface(s);
}

TEST(Capture, EachDisplayCapturesItsOwnOutputAtItsSize)
{
    NEED_COMPOSITOR();
    compositor_t wl;
    ASSERT_TRUE(wl.start({{1920, 1080, 0, 0, "1"}, {1280, 1024, 1920, 0, "1"}}))
        << readfile(wl.dir.file("sway.err")).substr(0, 3000);
    struct {
        const char* display;
        const char* list;
        const char* line;
        int k, w, h;
    } cases[] = {
        {"0", " -> 0: (0,0) (1920,1080)\n    1: (1920,0) (1280,1024)\n",
         "yeah!!! got it. 1920x1080. through screen-copy of output HEADLESS-1\n", 0, 1920, 1080},
        {"1", "    0: (0,0) (1920,1080)\n -> 1: (1920,0) (1280,1024)\n",
         "yeah!!! got it. 1280x1024. through screen-copy of output HEADLESS-2\n", 1, 1280, 1024},
    };
    // The host's own choice with two outputs is a native window.
    for (const char* driver : {"x11", "wayland", ""})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(driver) + " --display " + c.display);
            testroot_t root;
            with_sequencer(root);
            std::vector<std::string> env = wl.env();
            if (*driver)
                env.push_back(std::string("SDL_VIDEODRIVER=") + driver);
            std::vector<std::string> args = {"--fixedfps", "--display", c.display, "--global", "seq_script", "1:esc"};
            if (strcmp(driver, "x11"))
                native_window(&env, &args);
            hostrun_t r = runhost(root, args, env);
            EXPECT_EQ(r.rc, 0) << r.err;
            EXPECT_NE(r.err.find(std::string("displays:\n") + c.list), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
            // Where an X window goes is the compositor's choice: sway puts
            // it on the focused output (the first).
            if (!strcmp(driver, "x11") && c.k > 0)
                continue;
            SDL_Surface* s = firstframe(root);
            ASSERT_NE(s, nullptr) << SDL_GetError();
            EXPECT_EQ(s->w, c.w);
            EXPECT_EQ(s->h, c.h);
            EXPECT_EQ(wrong_pixels(s, c.k, 0, 0), 0);
            SDL_FreeSurface(s);
        }
}

// Scaled outputs of 1920x1080 pixels (at scale 2 960x540 logical units, at
// 1.5 1280x720): the host opens a native window there by itself, the
// effects render at its pixels (divided by the quality factor), and the
// window shows the capture pixel for pixel (the portal's picture, pattern
// 3, so that the window is told apart from the background under it).
TEST(Capture, ScaledOutputGivesTheEffectsItsFullPixelSize)
{
    NEED_COMPOSITOR();
    scratchdir_t images("demohost-shot");
    std::string shot = write_pattern(images.file("desktop.png"), 3, 1920, 1080);
    struct {
        const char* scale;
        const char* quality;
        const char* display;
        const char* window;
        const char* log;
    } cases[] = {
        {"2", "--hires", " -> 0: (0,0) (960,540)\n", "window has 1920x1080 pixels for 960x540 points: effects render at 1920x1080\n",
         "reso=1920x1080 q=1920x1080 "},
        {"2", "--lores", " -> 0: (0,0) (960,540)\n", "window has 1920x1080 pixels for 960x540 points: effects render at 1920x1080\n",
         "reso=1920x1080 q=960x540 "},
        {"1.5", "--hires", " -> 0: (0,0) (1280,720)\n",
         "window has 1920x1080 pixels for 1280x720 points: effects render at 1920x1080\n", "reso=1920x1080 q=1920x1080 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("scale ") + c.scale + " " + c.quality);
        compositor_t wl;
        ASSERT_TRUE(wl.start({{1920, 1080, 0, 0, c.scale}})) << readfile(wl.dir.file("sway.err")).substr(0, 3000);
        portalbus_t portal;
        ASSERT_TRUE(portal.start("ok", shot)) << readfile(portal.dir.file("bus.err"));
        std::vector<std::string> env = wl.env();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + portal.address);
        std::vector<std::string> args = {"--fixedfps", c.quality, "--global", "seq_script", "1:sleep=4000 2:esc"};
        native_window(&env, &args);
        testroot_t root;
        with_sequencer(root);
        // While the first frame waits, the compositor shows what is in the
        // window: looked at once the frame has begun, until it is the
        // capture (the compositor presents in its own time).
        int shown_w = 0, shown_h = 0;
        std::vector<uint32_t> shown;
        auto shows_capture = [&] {
            if (shown_w != 1920 || shown_h != 1080)
                return false;
            for (int y = 0; y < 1080; y++)
                for (int x = 0; x < 1920; x++)
                    if (shown[(size_t)y * 1920 + x] != pattern(3, x, y))
                        return false;
            return true;
        };
        hostrun_t r = runhost(root, args, env, [&] {
            for (int i = 0; i < 200 && readfile(root.dir + "/seq.log").find("run 1 ") == std::string::npos; i++)
                usleep(50000);
            for (int i = 0; i < 10; i++) {
                usleep(250000);
                shown = wl.grab(0, &shown_w, &shown_h);
                if (shows_capture())
                    break;
            }
        });
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.err.find(c.display), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("yeah!!! got it. 1920x1080. through the portal\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.window), std::string::npos) << r.err;
        std::string log = readfile(root.dir + "/seq.log");
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        SDL_Surface* s = firstframe(root);
        ASSERT_NE(s, nullptr) << SDL_GetError();
        EXPECT_EQ(s->w, 1920);
        EXPECT_EQ(s->h, 1080);
        EXPECT_EQ(wrong_pixels(s, 3, 0, 0), 0);
        SDL_FreeSurface(s);
        ASSERT_EQ(shown_w, 1920);
        ASSERT_EQ(shown_h, 1080);
        int wrong = 0;
        for (int y = 0; y < 1080; y++)
            for (int x = 0; x < 1920; x++)
                wrong += shown[(size_t)y * 1920 + x] != pattern(3, x, y);
        EXPECT_EQ(wrong, 0) << "the window is not shown pixel for pixel";
    }
}

// An X server with two monitors side by side through RandR (Xorg's dummy
// driver), its root window painted with pattern 0 on the first and 1 on the
// second.
struct twomonitors_t {
    scratchdir_t dir{"demohost-xorg"};
    std::string display;
    pid_t pid = -1;
    int attempts = 0;
    Display* dpy = nullptr;

    // Starts the server (again on another number if the first does not
    // come up: other X servers start on the machine too); *why says what
    // failed.
    bool start(std::string* why)
    {
        for (int attempt = 0; attempt < 3; attempt++) {
            if (start_once(why))
                return true;
            stop(pid);
            pid = -1;
            *why += "\n" + tail(readfile(dir.file("xorg.log")));
        }
        return false;
    }

    // Whether the server process runs (one that ended is reaped).
    bool alive()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }

    static std::string tail(const std::string& s) { return s.size() > 2000 ? s.substr(s.size() - 2000) : s; }

    bool start_once(std::string* why)
    {
        writefile(dir.file("xorg.conf"), "Section \"Device\"\n Identifier \"d\"\n Driver \"dummy\"\n VideoRam 64000\n"
                                         "EndSection\nSection \"Screen\"\n Identifier \"s\"\n Device \"d\"\n"
                                         " DefaultDepth 24\n SubSection \"Display\"\n  Depth 24\n  Virtual 3200 1080\n"
                                         " EndSubSection\nEndSection\n");
        // A display number of our own: the server at it is ours while our
        // child lives (a server that finds the number taken exits).
        int number = 300 + (int)(getpid() % 300) + attempts++ * 7;
        display = ":" + std::to_string(number);
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xorg", "Xorg", display.c_str(), "-config", dir.file("xorg.conf").c_str(), "-logfile",
                   dir.file("xorg.log").c_str(), "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts",
                   (char*)nullptr);
            _exit(127);
        }
        Display* probe = nullptr;
        for (int i = 0; i < 500 && !probe && alive(); i++) {
            usleep(20000);
            probe = XOpenDisplay(display.c_str());
        }
        bool ours = probe && alive();
        if (probe)
            XCloseDisplay(probe);
        if (!ours) {
            *why = "Xorg did not start on " + display;
            return false;
        }
        std::string x = "DISPLAY=" + display + " xrandr";
        std::string cmd = x + " --newmode 1920x1080 173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync && " + x +
                          " --newmode 1280x1024 109.00 1280 1368 1496 1712 1024 1027 1034 1063 -hsync +vsync && " + x +
                          " --addmode DUMMY0 1920x1080 && " + x + " --addmode DUMMY1 1280x1024 && " + x +
                          " --output DUMMY0 --mode 1920x1080 --pos 0x0 --output DUMMY1 --mode 1280x1024 --pos 1920x0 && " +
                          // A full query makes the driver look at its outputs again: the second one counts as
                          // connected from then on (SDL reads only what the server has).
                          x + " >/dev/null";
        if (system(cmd.c_str()) != 0) {
            *why = "xrandr could not set up the monitors on " + display;
            return false;
        }
        if (!paint()) {
            *why = "cannot open " + display;
            return false;
        }
        return true;
    }

    static uint32_t colour(int x, int y) { return x < 1920 ? pattern(0, x, y) : pattern(1, x - 1920, y); }

    bool paint()
    {
        dpy = XOpenDisplay(display.c_str());
        if (!dpy)
            return false;
        paint_root(dpy, colour);
        return true;
    }

    ~twomonitors_t()
    {
        if (dpy)
            XCloseDisplay(dpy);
        stop(pid);
    }
};

TEST(Capture, X11CapturesTheChosenMonitorsAreaAtItsSize)
{
    if (geteuid() != 0 || !have("Xorg") || access("/usr/lib/xorg/modules/drivers/dummy_drv.so", F_OK) != 0 ||
        !have("xrandr"))
        GTEST_SKIP() << "needs root, Xorg with its dummy driver and xrandr (tools/setup.sh --tests)";
    twomonitors_t x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    struct {
        const char* display;
        const char* list;
        const char* line;
        int ox, w, h;
    } cases[] = {
        {"0", " -> 0: (0,0) (1920,1080)\n    1: (1920,0) (1280,1024)\n", "yeah!!! got it. 1920x1080. unit32 ", 0, 1920,
         1080},
        {"1", "    0: (0,0) (1920,1080)\n -> 1: (1920,0) (1280,1024)\n", "yeah!!! got it. 1280x1024. unit32 ", 1920,
         1280, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--display ") + c.display);
        testroot_t root;
        with_sequencer(root);
        hostrun_t r = runhost(root, {"--fixedfps", "--display", c.display, "--global", "seq_script", "1:esc"},
                              {"DISPLAY=" + x.display, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("displays:\n") + c.list), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        SDL_Surface* s = firstframe(root);
        ASSERT_NE(s, nullptr) << SDL_GetError();
        EXPECT_EQ(s->w, c.w);
        EXPECT_EQ(s->h, c.h);
        int wrong = 0;
        for (int y = 0; y < s->h; y++)
            for (int xx = 0; xx < s->w; xx++)
                wrong += rgb_at(s, xx, y) != twomonitors_t::colour(xx + c.ox, y);
        EXPECT_EQ(wrong, 0);
        SDL_FreeSurface(s);
    }
}

// A window on a scale-2 output resized to 400x300 points (the event, as the
// compositor sends it): the effects then render at 800x600 pixels.
TEST(Capture, ResizeOnAScaledOutputKeepsThePixels)
{
    NEED_COMPOSITOR();
    compositor_t wl;
    ASSERT_TRUE(wl.start({{3840, 2160, 0, 0, "2"}})) << readfile(wl.dir.file("sway.err")).substr(0, 3000);
    testroot_t root;
    with_sequencer(root);
    std::vector<std::string> env = wl.env();
    native_window(&env);
    hostrun_t r = runhost(root, {"--windowed", "--global", "seq_script", "2:resize=400x300 3:esc"}, env);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("window has 1600x1600 pixels for 800x800 points: effects render at 1600x1600\n"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("resized! to 400,300\n"), std::string::npos) << r.err;
    std::string log = readfile(root.dir + "/seq.log");
    EXPECT_NE(log.find("run 1 t="), std::string::npos) << log;
    EXPECT_NE(log.find(" reso=1600x1600 "), std::string::npos) << log;
    EXPECT_NE(log.find("run 3 t="), std::string::npos) << log;
    EXPECT_NE(log.find(" reso=800x600 q=800x600 aspect=0.75 "), std::string::npos) << log;
}

// A native Wayland window takes keys and focus as under X11: out of focus
// (another workspace shown) --laptopdev runs the sequencer twice a second,
// and Esc from a keyboard quits.
TEST(NativeWindow, KeysQuitAndFocusThrottles)
{
    NEED_COMPOSITOR();
    if (!have("wtype") || !have("swaymsg"))
        GTEST_SKIP() << "needs wtype and swaymsg";
    compositor_t wl;
    ASSERT_TRUE(wl.start({{1920, 1080, 0, 0, "1"}})) << readfile(wl.dir.file("sway.err")).substr(0, 3000);
    std::string swaymsg = "swaymsg -s \"$(ls " + wl.rt + "/sway-ipc.*.sock)\" ";
    // A keyboard is there before the window (one that waits a minute before
    // it types), so that the window gets its focus.
    std::vector<std::string> kenv = {"XDG_RUNTIME_DIR=" + wl.rt, "WAYLAND_DISPLAY=" + wl.wayland};
    pid_t keyboard = spawn({"wtype", "-s", "60000", "x"}, kenv, wl.dir.file("wtype.out"), wl.dir.file("wtype.err"));
    usleep(300000);
    testroot_t root;
    with_sequencer(root);
    std::vector<std::string> env = wl.env();
    env.push_back("SDL_VIDEODRIVER=wayland");
    native_window(&env);
    hostrun_t r = runhost(root, {"--windowed", "--laptopdev"}, env, [&] {
        // Once frames run: another workspace for 1.5 s, then back, then Esc.
        for (int i = 0; i < 3000 && readfile(root.dir + "/seq.log").empty(); i++)
            usleep(10000);
        usleep(500000);
        system((swaymsg + "workspace 2 >/dev/null").c_str());
        usleep(1500000);
        system((swaymsg + "workspace 1 >/dev/null").c_str());
        usleep(500000);
        system(("XDG_RUNTIME_DIR=" + wl.rt + " WAYLAND_DISPLAY=" + wl.wayland + " wtype -k Escape").c_str());
    });
    stop(keyboard);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_LT(r.wall, 30.0) << "Esc did not quit";
    // Frame times: a focused stretch at the display's rate, then the
    // throttled one, 0.5 s apart.
    std::string log = readfile(root.dir + "/seq.log");
    std::vector<float> t;
    for (size_t p = log.find(" t="); p != std::string::npos; p = log.find(" t=", p + 3))
        t.push_back(strtof(log.c_str() + p + 3, nullptr));
    int slow = 0, fast = 0;
    for (size_t i = 1; i < t.size(); i++) {
        float d = t[i] - t[i - 1];
        slow += d > 0.45f && d < 0.7f;
        fast += d < 0.05f;
    }
    EXPECT_GE(slow, 2) << log.substr(0, 2000);
    EXPECT_LE(slow, 4) << log.substr(0, 2000);
    EXPECT_GE(fast, 30) << log.substr(0, 2000);
}
