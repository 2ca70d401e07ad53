// test_host.cpp -- demohost end to end: start-up, desktop capture, the frame loop
#include "testroot.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <X11/Xlib.h>
#include "xserver.h"
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ctime>
#include <vector>

struct hostrun_t {
    int rc = -1;
    std::string out, err;
    double cpu = 0;    // user and system seconds of the host
    double wall = 0;   // seconds from start to exit
};

// Runs build/demohost in root with args; env entries "NAME=value" are set,
// "NAME" alone is removed. While it runs, meanwhile (if given) runs in the
// test. Killed after timeout seconds (rc -1).
static hostrun_t runhost(const testroot_t& root, std::vector<std::string> args,
                         std::vector<std::string> env = {}, int timeout = 60,
                         void (*meanwhile)() = nullptr, std::vector<std::string> launcher = {})
{
    std::string outpath = root.dir + "/stdout.txt", errpath = root.dir + "/stderr.txt";
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.dir.c_str()) != 0)
            _exit(127);
        child_environment(env);
        int o = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> argv;
        for (std::string& a : launcher)
            argv.push_back((char*)a.c_str());
        argv.push_back((char*)BUILD_DIR "/demohost");
        for (std::string& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (meanwhile)
        meanwhile();
    hostrun_t r;
    int status = 0;
    struct rusage use = {};
    for (int waited = 0;; waited += 10) {
        if (wait4(pid, &status, WNOHANG, &use) == pid) {
            r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            r.cpu = (double)use.ru_utime.tv_sec + use.ru_utime.tv_usec * 1e-6 + (double)use.ru_stime.tv_sec +
                    use.ru_stime.tv_usec * 1e-6;
            break;
        }
        if (waited > timeout * 1000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    r.wall = (double)(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
    r.out = readfile(outpath);
    r.err = readfile(errpath);
    return r;
}

static bool have_display()
{
    return getenv("DISPLAY") != nullptr;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and the test would carry on.
#define NEED_DISPLAY()                                                  \
    if (!have_display())                                                \
        GTEST_SKIP() << "needs an X display (the test command starts Xvfb)"

// The runs below use the scripted test sequencer as "dynmain".
static void with_sequencer(const testroot_t& root)
{
    symlink(fixture("seqtest").c_str(), root.plugin("dynmain").c_str());
}

// The project's effect plug-ins, for the sequencer to run.
static void with_effects(const testroot_t& root)
{
    for (const char* name : {"rotosat", "swquad", "handgrid"}) {
        std::string built = std::string(BUILD_DIR "/dynamic/") + name + ".so";
        // An effect that isn't built gets no link instead of a dangling one. A test that depends
        // on a particular effect has to check for its link itself.
        if (access(built.c_str(), F_OK) == 0)
            symlink(built.c_str(), root.plugin(name).c_str());
    }
}

// Splits seq.log into lines without their newlines. Text after the last newline is dropped, so
// "a\nb" gives just "a". The tests use the number of lines as the number of sequencer runs.
static std::vector<std::string> loglines(const testroot_t& root)
{
    std::vector<std::string> lines;
    std::string s = readfile(root.dir + "/seq.log");
    for (size_t p = 0, q; (q = s.find('\n', p)) != std::string::npos; p = q + 1)
        lines.push_back(s.substr(p, q - p));
    return lines;
}

// Builds the options for a scripted run; the log name is relative and so lands in root. Script
// entries are "run:action", with runs counted from 1, and the host sees the event in its next
// iteration: "3:esc" therefore leaves four log lines.
static std::vector<std::string> scripted(const char* script, std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"--global", "seq_log", "seq.log", "--global", "seq_script", script};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// Whether the run wrote frame dump number n.
static bool dumped(const testroot_t& root, int n)
{
    char name[64];
    // The number is eight upper-case hex digits, so frame 10 is output0000000A.bmp.
    snprintf(name, sizeof name, "/output%08X.bmp", n);
    return access((root.dir + name).c_str(), F_OK) == 0;
}

// Frame dump number n as a 32-bit surface (xRGB words), or null.
static SDL_Surface* loadframe(const testroot_t& root, int n)
{
    char name[64];
    snprintf(name, sizeof name, "/output%08X.bmp", n);
    SDL_Surface* bmp = SDL_LoadBMP((root.dir + name).c_str());
    if (!bmp)
        return nullptr;
    // rgb_at reads whole 32-bit words, so the bitmap is converted whatever its own depth. The
    // caller frees the result.
    SDL_Surface* s = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(bmp);
    return s;
}

static uint32_t rgb_at(const SDL_Surface* s, int x, int y)
{
    // pitch counts bytes, so the row is found on a byte pointer before the cast to words. The mask
    // drops the alpha byte, leaving a value that compares directly with a 0xRRGGBB colour.
    return ((const uint32_t*)((const uint8_t*)s->pixels + y * s->pitch))[x] & 0xFFFFFF;
}

// Reads the number after the first "t=" in a log line; -1 marks a line without one, which no frame
// time in these tests equals.
static float logtime(const std::string& line)
{
    size_t p = line.find("t=");
    return p == std::string::npos ? -1.0f : strtof(line.c_str() + p + 2, nullptr);
}

TEST(Startup, UnknownOptionStopsBeforeAnythingStarts)
{
    testroot_t root;
    hostrun_t r = runhost(root, {"--windowed", "--Windowed"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(" documentation: --windowed --maximized --nosound --display [n] "
                         "--lores --medres --hires\n\nunknown option '--Windowed'\n"),
              std::string::npos) << r.err;
    // The list of displays is printed during start-up, so its absence shows that the run ended
    // before reaching that point.
    EXPECT_EQ(r.err.find("displays:"), std::string::npos);
}

// The wait settings the OpenMP runtime started with, from its own display of
// them (the last one printed: the host may have run itself again).
static std::string runtime_setting(const std::string& err, const std::string& name)
{
    size_t p = err.rfind("  " + name + " = '");
    if (p == std::string::npos)
        return "";
    p += name.size() + 6;
    return err.substr(p, err.find('\'', p) - p);
}

TEST(Startup, RuntimeWaitsBrieflyUnlessTheUserSaysOtherwise)
{
    NEED_DISPLAY();
    struct {
        std::vector<std::string> env;
        const char* policy;
        const char* spins;
    } cases[] = {
        {{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"}, "PASSIVE", "1000"},
        {{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT=123"}, "PASSIVE", "123"},
        {{"OMP_WAIT_POLICY=active", "GOMP_SPINCOUNT"}, "ACTIVE", "30000000000"},
        {{"OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT"}, "PASSIVE", "0"},
    };
    for (const auto& c : cases) {
        testroot_t root;
        with_sequencer(root);
        std::vector<std::string> env = c.env;
        env.push_back("OMP_DISPLAY_ENV=verbose");
        hostrun_t r = runhost(root, scripted("1:esc", {"--windowed"}), env);
        std::string label = c.env[0] + " " + c.env[1];
        ASSERT_EQ(r.rc, 0) << label << r.err;
        EXPECT_EQ(runtime_setting(r.err, "OMP_WAIT_POLICY"), c.policy) << label;
        EXPECT_EQ(runtime_setting(r.err, "GOMP_SPINCOUNT"), c.spins) << label;
        // The host itself started once, whatever its runtime did.
        EXPECT_EQ(count(r.err, "displays:"), 1) << label << r.err;
        EXPECT_EQ(loglines(root).size(), 2u) << label;
    }
}

TEST(Startup, WithoutAnXServerThereIsNoWindow)
{
    testroot_t root;
    // Both display variables are removed and SDL is held to its X11 driver, so it can't fall back
    // on another one and open a window after all.
    hostrun_t r = runhost(root, {"--windowed"}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=x11"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find("displays:\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("yeah!!!"), std::string::npos) << r.err;
    // Centring 800x800 on a desktop of size zero gives (0 - 800) / 2 = -400 on both axes.
    EXPECT_NE(r.err.find("trying to open window (-400,-400) (800,800)\ncan't get window\n"),
              std::string::npos) << r.err;
}

TEST(Startup, CaptureIsClippedToASmallerDesktop)
{
    if (access("/usr/bin/xvfb-run", X_OK) != 0)
        GTEST_SKIP() << "needs xvfb-run";
    testroot_t root;
    with_sequencer(root);
    // Its own 640x480 X server: the 800x800 window reaches past the desktop.
    hostrun_t r = runhost(root, scripted("2:esc", {"--windowed"}), {}, 60, nullptr,
                          {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 640x480x24"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find(" -> 0: (0,0) (640,480)\n"
                         "desktop capture clipped to the root window: (0,0) (640,480)\n"
                         "yeah!!! got it. 640x480. "), std::string::npos) << r.err;
    // The window keeps its full size and centred place, (640 - 800) / 2 = -80 and (480 - 800) / 2
    // = -160; the clipping applies to the capture alone.
    EXPECT_NE(r.err.find("trying to open window (-80,-160) (800,800)\n"), std::string::npos);
    EXPECT_EQ(loglines(root).size(), 3u);
}

// SDL's offscreen display (1024x768) over a 100x100 X server: the centred
// window lies wholly off the root window, so there is no capture, and the
// host goes on.
TEST(Startup, CaptureOffTheRootWindowIsSkipped)
{
    if (access("/usr/bin/xvfb-run", X_OK) != 0)
        GTEST_SKIP() << "needs xvfb-run";
    testroot_t root;
    with_sequencer(root);
    hostrun_t r = runhost(root, scripted("2:esc", {"--windowed"}), {"SDL_VIDEODRIVER=offscreen", "WAYLAND_DISPLAY"}, 60, nullptr,
                          {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 100x100x24"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("desktop: no capture (portal: not a Wayland session, screencopy: not a Wayland session, "
                         "X11: (112,-16) (800,800) is off the 100x100 root window); the opening starts from black\n"
                         "trying to open window (112,-16) (800,800)\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("yeah!!!"), std::string::npos) << r.err;
    EXPECT_EQ(loglines(root).size(), 3u);
}

// Paints the root window with a pattern unique to each position, kept while
// the connection stays open.
struct paintedroot_t {
    Display* dpy = nullptr;
    int w = 0, h = 0;

    // Red and green are the low bytes of x and y; blue tells the 256-pixel blocks apart. (560,140)
    // gives 0x308C60: 48, 140 and (2 * 16 + 0) * 3 = 96. Under the centred window, x 560 to 1359
    // and y 140 to 939, blue peaks at (5 * 16 + 3) * 3 = 249 and fits its byte.
    static uint32_t colour(int x, int y) { return (uint32_t)((x & 255) << 16 | (y & 255) << 8 | ((x >> 8) * 16 + (y >> 8)) * 3); }

    bool paint()
    {
        dpy = XOpenDisplay(nullptr);
        if (!dpy)
            return false;
        int scr = DefaultScreen(dpy);
        w = DisplayWidth(dpy, scr);
        h = DisplayHeight(dpy, scr);
        paint_root(dpy, colour);
        return true;
    }

    // Closing the connection releases the pixmap too, so the object has to outlive the host run
    // that captures the pattern.
    ~paintedroot_t()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
};

TEST(Startup, WindowOpensCentredShowingTheDesktopUnderIt)
{
    NEED_DISPLAY();
    paintedroot_t desk;
    ASSERT_TRUE(desk.paint());
    ASSERT_EQ(desk.w, 1920) << "the test command's Xvfb screen is 1920x1080";
    testroot_t root;
    with_sequencer(root);
    // Display 5 doesn't exist on a one-screen server; the expected arrow at 0 shows the host using
    // the first display instead.
    hostrun_t r = runhost(root, scripted("1:esc", {"--windowed", "--fixedfps", "--display", "5"}));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("displays:\n -> 0: (0,0) (1920,1080)\n"), std::string::npos) << r.err;
    // An 800-pixel row of 4 bytes is 3200 bytes. The position is (1920 - 800) / 2 = 560 and (1080
    // - 800) / 2 = 140, the same offsets that the pixel comparison adds.
    EXPECT_NE(r.err.find("yeah!!! got it. 800x800. unit32 pad32 depth24 bpl3200 bpp32 masks: "
                         "FF0000 FF00 FF\ntrying to open window (560,140) (800,800)\n"),
              std::string::npos) << r.err;

    // The first frame's dump is the window as start-up left it.
    SDL_Surface* s = loadframe(root, 0);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    ASSERT_EQ(s->w, 800);
    ASSERT_EQ(s->h, 800);
    // Mismatches are counted and checked once, since an expectation per pixel could print 640000
    // failures. The size assertions above keep the reads inside the surface.
    int wrong = 0;
    for (int y = 0; y < 800; y++)
        for (int x = 0; x < 800; x++)
            wrong += rgb_at(s, x, y) != paintedroot_t::colour(x + 560, y + 140);
    EXPECT_EQ(wrong, 0);
    SDL_FreeSurface(s);
}

TEST(Loop, RunsWithoutASequencerAndQuitsOnEachQuitRequest)
{
    NEED_DISPLAY();
    struct {
        const char* script;
        const char* label;
    } cases[] = {{"3:esc", "Esc"}, {"3:q", "q"}, {"3:quit", "window close"}};
    for (const auto& c : cases) {
        testroot_t root;
        with_sequencer(root);
        hostrun_t r = runhost(root, scripted(c.script, {"--windowed"}));
        EXPECT_EQ(r.rc, 0) << c.label << r.err;
        // The quit takes effect after the iteration it arrived in.
        EXPECT_EQ(loglines(root).size(), 4u) << c.label;
    }
}

// A real key press, through the X server, while no sequencer is there.
static void press_escape()
{
    // The search waits for the window to appear, which is needed because this starts right after
    // the fork. The result is ignored: if no key arrives, the host runs into its timeout and the
    // test sees rc -1.
    int rc = system("timeout 20 xdotool search --sync --name '^NIGHTFOLD by BRASSWING$' windowfocus --sync "
                    "key Escape >/dev/null 2>&1");
    (void)rc;
}

TEST(Loop, EscapeQuitsAWindowThatHasNoSequencer)
{
    NEED_DISPLAY();
    if (system("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xdotool";
    testroot_t root;
    // No sequencer is linked into root, so the host has to act on Escape without one.
    hostrun_t r = runhost(root, {"--windowed"}, {}, 30, press_escape);
    EXPECT_EQ(r.rc, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("new: (nil). error: ./build/dynamic/dynmain.so: cannot open shared object "
                         "file: No such file or directory\n"), std::string::npos);
}

TEST(Loop, FixedFrameRateSumsFloatStepsAndDumpsEveryFrame)
{
    NEED_DISPLAY();
    testroot_t root;
    with_sequencer(root);
    hostrun_t r = runhost(root, scripted("70:esc", {"--windowed", "--fixedfps"}));
    EXPECT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> lines = loglines(root);
    ASSERT_EQ(lines.size(), 71u);
    EXPECT_EQ(logtime(lines[0]), 0.016666668f) << lines[0];
    // Sixty float additions end just short of 1, which tells a running sum from a frame number
    // multiplied by the step.
    EXPECT_EQ(logtime(lines[59]), 0.9999997f) << lines[59];
    // Repeats the host's additions in float, so the times can be compared exactly instead of
    // within a tolerance.
    float clock = 0.0f;
    for (const std::string& l : lines) {
        clock += 0.016666668f;
        EXPECT_EQ(logtime(l), clock) << l;
    }
    // One file per iteration, the quitting one included.
    for (int i = 0; i < 72; i++)
        EXPECT_EQ(dumped(root, i), i < 71) << "dump " << i;
    EXPECT_TRUE(access((root.dir + "/output0000000A.bmp").c_str(), F_OK) == 0);
}

TEST(Loop, FramesArePacedUnlessUnthrottledOrFixed)
{
    NEED_DISPLAY();
    // 241 frames (the quit comes after the frame it is asked in) in a
    // 200x200 window: four seconds at 60 Hz.
    struct {
        std::vector<std::string> args;
        bool paced;
    } cases[] = {
        {{"--global", "demo_pace", "60"}, true},
        {{}, true},   // Xvfb reports no refresh rate: 60 Hz
        {{"--global", "demo_pace", "0"}, false},
        {{"--fixedfps"}, false},
    };
    for (const auto& c : cases) {
        testroot_t root;
        with_sequencer(root);
        std::vector<std::string> args = {"--windowed"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        hostrun_t r = runhost(root, scripted("1:size=200x200 240:esc", args));
        std::string label = c.args.empty() ? "(default)" : c.args.back();
        ASSERT_EQ(r.rc, 0) << label << r.err;
        std::vector<std::string> lines = loglines(root);
        ASSERT_EQ(lines.size(), 241u) << label;
        if (!c.paced) {
            // Four seconds of frames, paced; a small fraction of it here.
            EXPECT_LT(r.wall, 2.5) << label;
            continue;
        }
        // Frame times in milliseconds of the tick counter: 240 periods at 60
        // a second, within two frames a second (a frame held up by the
        // machine's other work may move the grid), and no frames bunched
        // together to catch up.
        float span = logtime(lines.back()) - logtime(lines[0]);
        EXPECT_NEAR(240 / span, 60.0, 2.0) << label << ": " << span << " s";
        int bunched = 0;
        for (size_t i = 1; i < lines.size(); i++)
            bunched += logtime(lines[i]) - logtime(lines[i - 1]) < 0.004f;
        EXPECT_LE(bunched, 12) << label;
        // The host mostly sleeps: well under half a core over the run,
        // start-up included.
        EXPECT_LT(r.cpu, 0.4 * r.wall) << label << ": " << r.cpu << " s of CPU in " << r.wall << " s";
    }
}

TEST(Loop, FullscreenToggleSwitchesModeAndHoldsOff)
{
    NEED_DISPLAY();
    testroot_t root;
    with_sequencer(root);
    // The sleep of 150 ms outlasts the 100 ms hold-off begun by the first switch, so the second f
    // is accepted.
    hostrun_t r = runhost(root, scripted("2:f 3:sleep=150 4:f 6:esc", {"--windowed"}));
    EXPECT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> lines = loglines(root);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines[1].find("windowed=1"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("windowed=0"), std::string::npos) << lines[2];
    EXPECT_NE(lines[4].find("windowed=1"), std::string::npos) << lines[4];
    // Each line shows the new deadline: 100 ms past the tick of the switch.
    int first = 0, second = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "fs switch %d\nfs switch %d\n", &first, &second), 2) << r.out;
    // The second switch happens after the first deadline, and its own deadline lies 100 ms later
    // still, so the two differ by more than 100.
    EXPECT_GT(second, first + 100);
    EXPECT_EQ(count(r.out, "fs switch "), 2) << r.out;
}

TEST(Loop, ResizeUpdatesTheResolutionBeforeTheNextFrame)
{
    NEED_DISPLAY();
    testroot_t root;
    with_sequencer(root);
    hostrun_t r = runhost(root, scripted("2:resize=640x480 3:esc", {"--windowed", "--medres"}));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("resized! to 640,480\n"), std::string::npos) << r.err;
    std::vector<std::string> lines = loglines(root);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("reso=800x800 q=533x533 aspect=1 "), std::string::npos) << lines[0];
    // q is two thirds of the resolution, rounded down: 640 gives 426 and 480 gives 320. aspect is
    // height over width, 480 / 640 = 0.75.
    EXPECT_NE(lines[2].find("reso=640x480 q=426x320 aspect=0.75 "), std::string::npos) << lines[2];
}

TEST(Loop, OutOfFocusThrottleRunsTheSequencerTwiceASecond)
{
    NEED_DISPLAY();
    testroot_t root;
    with_sequencer(root);
    // Focus is lost in frame 3; the sequencer's next run quits.
    hostrun_t r = runhost(root, scripted("3:focuslost 4:esc", {"--windowed", "--fixedfps", "--laptopdev"}));
    EXPECT_EQ(r.rc, 0) << r.err;
    std::vector<std::string> lines = loglines(root);
    ASSERT_EQ(lines.size(), 4u);
    // Iteration 4 marks 4/60 s and skips; the next run is the first
    // iteration at least 0.5 s later. Every iteration writes its dump.
    float mark = 0.0f;
    for (int i = 0; i < 4; i++)
        mark += 0.016666668f;
    float t = mark;
    int iterations = 4;
    // Thirty steps come to about 0.5 s, and float rounding decides which step reaches it, so the
    // sums are replayed rather than the count written down.
    while (t - mark < 0.5f) {
        t += 0.016666668f;
        iterations++;
    }
    EXPECT_EQ(logtime(lines[3]), t) << lines[3];
    // Dumps are numbered from 0, so the iteration after the one that posted Escape, number
    // iterations + 1, writes dump number iterations.
    EXPECT_TRUE(dumped(root, iterations));   // the quitting iteration
    EXPECT_FALSE(dumped(root, iterations + 1));
}

TEST(Loop, SequencerBringsAnEffectsFrameToTheWindow)
{
    NEED_DISPLAY();
    paintedroot_t desk;
    ASSERT_TRUE(desk.paint());
    testroot_t root;
    with_sequencer(root);
    with_effects(root);
    ASSERT_EQ(access(root.plugin("rotosat").c_str(), F_OK), 0) << "rotosat is built";
    // The loader's private copies of the plug-ins go under TMPDIR, into a
    // directory removed at exit; one that a killed process left is removed
    // too, one of a live process is not.
    std::string tmp = root.dir + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // A child that exits at once and is reaped yields a process id that no longer belongs to a
    // running process. The test's own id serves as the live one.
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    std::string stale = tmp + "/demohost-plugins-" + std::to_string(dead) + "-Ab12Cd";
    std::string live = tmp + "/demohost-plugins-" + std::to_string(getpid()) + "-Ef34Gh";
    for (const std::string& d : {stale, live}) {
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        // Puts a file in each directory, so removing the stale one takes more than a plain rmdir.
        writefile(d + "/1-rotosat.so", "left behind");
    }
    hostrun_t r = runhost(root, scripted("3:esc", {"--windowed", "--fixedfps", "--global", "seq_effect",
                                                   "rotosat", "--global", "seq_shift", "10"}),
                          {"TMPDIR=" + tmp});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    // Succeeds only if the host left the live directory's file alone. The order matters: rmdir
    // needs an empty directory, so file, live and tmp go in turn, and the last rmdir fails if the
    // host left anything behind.
    EXPECT_EQ(unlink((live + "/1-rotosat.so").c_str()), 0);
    EXPECT_EQ(rmdir(live.c_str()), 0);
    EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the private copies are removed at exit";
    EXPECT_NE(r.err.find("teksture loaded: 512,512,3\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("satteks last: "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("STILL LOADED"), std::string::npos);

    // The window shows the effect, not the desktop it opened on.
    SDL_Surface* s = loadframe(root, 3);
    ASSERT_NE(s, nullptr) << SDL_GetError();
    int desktop = 0, black = 0;
    for (int y = 0; y < 799; y++)
        for (int x = 0; x < 800; x++) {
            desktop += rgb_at(s, x, y) == paintedroot_t::colour(x + 560, y + 140);
            black += rgb_at(s, x, y) == 0;
        }
    // Some pixels may match the desktop or be black by chance, so about 1% (6400) and 10% (64000)
    // of the picture are allowed.
    EXPECT_LT(desktop, 800 * 8);
    EXPECT_LT(black, 800 * 80);
    SDL_FreeSurface(s);
}

// Faults in plug-in code through the host: the report, and the host goes on.
static const testroot_t* swap_root;

// Puts the scripted sequencer in place of the crashed one a second in.
static void replace_sequencer()
{
    usleep(1500000);
    swap_root->install(fixture("seqtest"), "dynmain", 2);
}

TEST(Guard, CrashedSequencerIsReplacedByItsNextBuildAndTheHostExitsZero)
{
    NEED_DISPLAY();
    testroot_t root;
    root.install(fixture("t_faulty"), "dynmain", -10);
    swap_root = &root;
    hostrun_t r = runhost(root, scripted("3:esc", {"--windowed", "--global", "t_fault", "ill", "--global", "t_where",
                                                   "run", "--global", "t_thread", "main"}),
                          {}, 60, replace_sequencer);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(count(r.err, "dyneff 'dynmain' crashed in run: SIGILL at dynmain.so+0x"), 1) << r.err;
    EXPECT_NE(r.err.find("illegal_instruction() at faulty.cpp:"), std::string::npos) << r.err;
    EXPECT_EQ(loglines(root).size(), 4u) << "the new sequencer ran until the quit";
}

TEST(Guard, EffectFaultsAndHangsEndOnlyTheEffect)
{
    NEED_DISPLAY();
    struct hostcase_t {
        const char* fault;
        const char* thread;
        const char* report;
    };
    const hostcase_t cases[] = {
        {"abort", "worker", "dyneff 't_faulty' crashed in run: SIGABRT on a worker thread at t_faulty.so+0x"},
        {"hang", "main", "dyneff 't_faulty' hung in run: no return after 0."},
        {"hang", "worker", "; a worker thread at t_faulty.so+0x"},
    };
    for (const hostcase_t& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " on the " + c.thread + " thread");
        testroot_t root;
        with_sequencer(root);
        symlink(fixture("t_faulty").c_str(), root.plugin("t_faulty").c_str());
        hostrun_t r = runhost(root, scripted("8:esc", {"--windowed", "--global", "seq_effect", "t_faulty", "--global",
                                                       "watchdog", "0.5", "--global", "t_fault", c.fault,
                                                       "--global", "t_where", "run", "--global", "t_thread", c.thread}),
                              {"OMP_NUM_THREADS=3"});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(count(r.err, c.report), 1) << r.err;
        EXPECT_EQ(loglines(root).size(), 9u) << "every frame ran, to the quit";
    }
}

// A fault in a plug-in's own parallel region, outside the team helper: the
// report, then exit code 70; no hang, no core.
TEST(Guard, FaultOutsideTheTeamHelperEndsTheHostWithCode70)
{
    NEED_DISPLAY();
    testroot_t root;
    with_sequencer(root);
    symlink(fixture("t_faulty").c_str(), root.plugin("t_faulty").c_str());
    for (const char* fault : {"ill", "hang"}) {
        SCOPED_TRACE(fault);
        hostrun_t r = runhost(root, scripted("8:esc", {"--windowed", "--global", "seq_effect", "t_faulty", "--global",
                                                       "watchdog", "0.5", "--global", "t_fault", fault, "--global",
                                                       "t_where", "run", "--global", "t_thread", "own"}),
                              {"OMP_NUM_THREADS=3"}, 30);
        EXPECT_EQ(r.rc, 70) << r.err;
        EXPECT_EQ(count(r.err, "dyneff 't_faulty' "), 1) << r.err;
        EXPECT_NE(r.err.find("it cannot be recovered: exit code 70\n"), std::string::npos) << r.err;
    }
}
