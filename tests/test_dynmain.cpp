// test_dynmain.cpp -- the sequencer run by demohost: the whole sequence, and a reload while it runs
#include "testroot.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

// An X server of the test's own, at a small screen size, its desktop white.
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
        int fd[2];
        if (pipe(fd) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fd[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fdarg = std::to_string(fd[1]), screen = std::to_string(w) + "x" + std::to_string(h) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fdarg.c_str(), "-screen", "0", screen.c_str(), "-wr",
                   "-nolisten", "tcp", (char*)nullptr);
            _exit(127);
        }
        close(fd[1]);
        // The server writes its display number once it accepts connections.
        struct pollfd p = {fd[0], POLLIN, 0};
        char buf[32] = {};
        if (pid > 0 && poll(&p, 1, 20000) == 1 && read(fd[0], buf, sizeof buf - 1) > 0)
            display = std::string(":") + std::to_string(atoi(buf));
        close(fd[0]);
        // Only a server that takes a connection will do.
        for (int tries = 0; !display.empty(); tries++) {
            if (Display* d = XOpenDisplay(display.c_str())) {
                XCloseDisplay(d);
                break;
            }
            if (tries == 100) {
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

// A scratch project root for the run: the sequencer and the built effects.
struct seqroot_t : testroot_t {
    explicit seqroot_t(std::vector<const char*> effects = {"rotosat", "swquad", "handgrid"})
    {
        install(BUILD_DIR "/dynamic/dynmain.so", "dynmain");
        for (const char* name : effects) {
            std::string built = std::string(BUILD_DIR "/dynamic/") + name + ".so";
            if (access(built.c_str(), F_OK) == 0)
                symlink(built.c_str(), plugin(name).c_str());
        }
    }

    std::string dump(int n) const
    {
        char name[32];
        snprintf(name, sizeof name, "output%08X.bmp", n);
        return file(name);
    }
};

// Runs demohost in root on the display; tick runs every few milliseconds
// while it does. Returns the exit code (-1 when killed after 180 s) and the
// standard error text.
static int runseq(const seqroot_t& root, const std::string& display, std::vector<std::string> args,
                  std::string* err, const std::function<void()>& tick = nullptr)
{
    std::string errpath = root.file("stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.dir.c_str()) != 0)
            _exit(127);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);   // no silent fallback to an unseen window
        setenv("OMP_NUM_THREADS", "2", 1);   // the runs' frames are small
        int out = open("/dev/null", O_WRONLY), e = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(e, 2);
        std::vector<char*> argv = {(char*)BUILD_DIR "/demohost"};
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0, rc = -1;
    for (int waited = 0;; waited += 2) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (waited > 180000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (tick)
            tick();
        usleep(2000);
    }
    *err = readfile(errpath);
    return rc;
}

// The sequence's start and end from the sequencer's first line.
static bool sequence_span(const std::string& err, float* start, float* end)
{
    size_t p = err.find("dynmain: sequence from ");
    return p != std::string::npos && sscanf(err.c_str() + p, "dynmain: sequence from %f s to %f s", start, end) == 2;
}

// Scene names with the time each began, from the sequencer's lines.
static std::vector<std::pair<std::string, float>> scene_starts(const std::string& err)
{
    std::vector<std::pair<std::string, float>> v;
    for (size_t p = err.find("dynmain: scene "); p != std::string::npos; p = err.find("dynmain: scene ", p + 1)) {
        char name[64];
        float t;
        if (sscanf(err.c_str() + p, "dynmain: scene %63s at %f s", name, &t) == 2)
            v.push_back({name, t});
    }
    return v;
}

static SDL_Surface* loadframe(const std::string& path)
{
    SDL_Surface* bmp = SDL_LoadBMP(path.c_str());
    if (!bmp)
        return nullptr;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_RGB888, 0);
    SDL_FreeSurface(bmp);
    return s;
}

// Share of the pixels that are not black, and of those that differ between two frames.
static double lit(SDL_Surface* a)
{
    int n = 0;
    for (int y = 0; y < a->h; y++)
        for (int x = 0; x < a->w; x++)
            n += (((uint32_t*)((uint8_t*)a->pixels + y * a->pitch))[x] & 0xFFFFFF) > 0x101010;
    return (double)n / (a->w * a->h);
}

static double differ(SDL_Surface* a, SDL_Surface* b)
{
    int n = 0;
    for (int y = 0; y < a->h; y++)
        for (int x = 0; x < a->w; x++)
            n += (((uint32_t*)((uint8_t*)a->pixels + y * a->pitch))[x] & 0xFFFFFF) !=
                 (((uint32_t*)((uint8_t*)b->pixels + y * b->pitch))[x] & 0xFFFFFF);
    return (double)n / (a->w * a->h);
}

#define NEED_XVFB(x)                                                  \
    if ((x).display.empty())                                          \
        GTEST_SKIP() << "needs Xvfb"

static const int keep_every = 30;   // frames kept for looking at; the rest are deleted as they come

TEST(Sequence, RunsToItsEndAndEverySceneMoves)
{
    xvfb_t x(384, 216);
    NEED_XVFB(x);
    seqroot_t root;
    // Delete the dumps as they are written, all but every 30th and the last few.
    int newest = -1, cleared = 0;
    auto tick = [&] {
        while (access(root.dump(newest + 1).c_str(), F_OK) == 0)
            newest++;
        for (; cleared < newest - 4; cleared++)
            if (cleared % keep_every)
                unlink(root.dump(cleared).c_str());
    };
    std::string err;
    int rc = runseq(root, x.display, {"--fullscreen", "--medres", "--fixedfps"}, &err, tick);
    ASSERT_EQ(rc, 0) << err.substr(err.size() > 3000 ? err.size() - 3000 : 0);
    float start, end;
    ASSERT_TRUE(sequence_span(err, &start, &end)) << err;
    EXPECT_EQ(start, 0.0f);
    EXPECT_GE(end, 70.0f);
    EXPECT_LE(end, 90.0f);
    int frames = (int)lroundf((end - start) * 60.0f);
    EXPECT_EQ(access(root.dump(frames - 1).c_str(), F_OK), 0) << "frame " << frames - 1;
    EXPECT_NE(access(root.dump(frames).c_str(), F_OK), 0) << "frame " << frames;

    // The effects that are built run; none is replaced by its name.
    for (const char* name : {"rotosat", "swquad", "handgrid"}) {
        if (access((std::string(BUILD_DIR "/dynamic/") + name + ".so").c_str(), F_OK) == 0) {
            EXPECT_EQ(err.find(std::string("no effect '") + name + "'"), std::string::npos) << name;
        }
    }

    std::vector<std::pair<std::string, float>> scenes = scene_starts(err);
    ASSERT_GE(scenes.size(), 4u) << err;
    for (size_t i = 0; i < scenes.size(); i++) {
        // Frame n (from 0) shows time start + (n + 1) / 60.
        int first = (int)lroundf((scenes[i].second - start) * 60.0f) - 1;
        int last = i + 1 < scenes.size() ? (int)lroundf((scenes[i + 1].second - start) * 60.0f) - 2 : frames - 1;
        std::vector<std::pair<int, SDL_Surface*>> shots;
        for (int n = first + 10; n < last - 10; n++) {
            SDL_Surface* s = n % keep_every ? nullptr : loadframe(root.dump(n));
            if (s)
                shots.push_back({n, s});
        }
        ASSERT_GE(shots.size(), 2u) << scenes[i].first;
        std::string still;   // frames hardly different from the one kept before
        size_t nstill = 0;
        for (size_t k = 0; k < shots.size(); k++) {
            EXPECT_GT(lit(shots[k].second), 0.002) << scenes[i].first << " frame " << shots[k].first;
            if (k && differ(shots[k - 1].second, shots[k].second) <= 0.005) {
                still += " " + std::to_string(shots[k].first);
                nstill++;
            }
        }
        EXPECT_LE(nstill, shots.size() / 2) << scenes[i].first << ": still at" << still;
        for (auto& s : shots)
            SDL_FreeSurface(s.second);
    }
}

TEST(Sequence, ReloadKeepsTheSceneAndTheTime)
{
    xvfb_t x(256, 144);
    NEED_XVFB(x);
    seqroot_t root;
    bool reinstalled = false;
    auto tick = [&] {
        if (!reinstalled && access(root.dump(20).c_str(), F_OK) == 0) {
            root.install(BUILD_DIR "/dynamic/dynmain.so", "dynmain", 5);
            reinstalled = true;
        }
    };
    std::string err;
    int rc = runseq(root, x.display,
                    {"--fullscreen", "--lores", "--fixedfps", "--global", "demo_start", "19", "--global",
                     "demo_end", "22"},
                    &err, tick);
    ASSERT_EQ(rc, 0) << err;
    ASSERT_TRUE(reinstalled);
    EXPECT_EQ(count(err, "dynamiceff 'dynmain' updated!"), 2) << err;
    EXPECT_EQ(count(err, "dynmain: sequence from 19.000 s to 22.000 s\n"), 1) << err;
    float at = 0.0f;
    size_t p = err.find("dynmain: reloaded at ");
    ASSERT_NE(p, std::string::npos) << err;
    char scene[64] = {};
    ASSERT_EQ(sscanf(err.c_str() + p, "dynmain: reloaded at %f s in scene %63s", &at, scene), 2);
    EXPECT_GT(at, 19.0f + 20.0f / 60.0f);
    EXPECT_LT(at, 20.0f);
    EXPECT_STREQ(scene, "swquad");
    // One line per scene: the reload neither restarts nor repeats one.
    std::vector<std::pair<std::string, float>> scenes = scene_starts(err);
    ASSERT_EQ(scenes.size(), 2u) << err;
    EXPECT_EQ(scenes[0].first, "swquad");
    EXPECT_EQ(scenes[1].first, "rotozoom");
    EXPECT_NEAR(scenes[1].second, 20.0f, 1.0f / 60.0f);
    // The frame count is that of a run without a reload.
    EXPECT_EQ(access(root.dump(179).c_str(), F_OK), 0);
    EXPECT_NE(access(root.dump(180).c_str(), F_OK), 0);
}

TEST(Sequence, DebugKeysMoveAndStopTheClock)
{
    if (system("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xdotool";
    xvfb_t x(640, 480);
    NEED_XVFB(x);
    seqroot_t root;
    bool pressed = false;
    auto tick = [&] {
        if (pressed || readfile(root.file("stderr.txt")).find("dynmain: scene opening") == std::string::npos)
            return;
        pressed = true;
        std::string cmd = "DISPLAY=" + x.display +
                          " timeout 20 xdotool search --sync --name '^NIGHTFOLD by BRASSWING$' windowfocus --sync "
                          "key Right sleep 0.3 key space sleep 0.5 key Escape >/dev/null 2>&1";
        int keys = system(cmd.c_str());   // the outcome shows in the sequencer's lines
        (void)keys;
    };
    std::string err;
    int rc = runseq(root, x.display, {"--windowed", "--lores", "--debug"}, &err, tick);
    ASSERT_EQ(rc, 0) << err;
    float moved = 0.0f, paused = 0.0f;
    size_t p = err.find("dynmain: moved to "), q = err.find("dynmain: paused at ");
    ASSERT_NE(p, std::string::npos) << err;
    ASSERT_NE(q, std::string::npos) << err;
    sscanf(err.c_str() + p, "dynmain: moved to %f", &moved);
    sscanf(err.c_str() + q, "dynmain: paused at %f", &paused);
    EXPECT_GE(moved, 5.0f);
    EXPECT_GE(paused, moved);
    EXPECT_LT(paused, moved + 1.0f);
    EXPECT_NE(err.find("dynmain: scene swquad at "), std::string::npos) << "five seconds on is the next scene";
}

TEST(Sequence, OptionsPickThePieceToRun)
{
    xvfb_t x(256, 144);
    NEED_XVFB(x);
    struct {
        std::vector<std::string> options;
        const char* span;      // the sequencer's first line
        int frames;
        const char* scenes;    // the scenes begun, in order
        const char* said;      // a line it must print, or ""
    } cases[] = {
        {{"demo_start", "40", "demo_end", "41"}, "40.000 s to 41.000 s", 60, "radial", ""},
        // A looped scene starts over at its end and runs until demo_end.
        {{"demo_scene", "opening", "demo_end", "6"}, "0.000 s to 6.000 s", 360, "opening", ""},
        {{"demo_scene", "end", "demo_start", "80", "demo_end", "81"}, "80.000 s to 81.000 s", 60, "end", ""},
        {{"demo_scene", "nosuch", "demo_end", "0.5"}, "0.000 s to 0.500 s", 30, "opening",
         "dynmain: no scene 'nosuch'; scenes are: opening swquad rotozoom radial greetings end\n"},
        {{"demo_start", "soon", "demo_end", "0.5"}, "0.000 s to 0.500 s", 30, "opening",
         "dynmain: demo_start 'soon' is not a time in seconds; ignored\n"},
        // The sequence's own end stands in for an end before the start.
        {{"demo_start", "81", "demo_end", "80"}, "81.000 s to 82.000 s", 60, "end",
         "dynmain: demo_end 80.000 is not after the start 81.000; ignored\n"},
    };
    for (const auto& c : cases) {
        seqroot_t root;
        std::vector<std::string> args = {"--fullscreen", "--lores", "--fixedfps"};
        for (size_t i = 0; i < c.options.size(); i += 2)
            args.insert(args.end(), {"--global", c.options[i], c.options[i + 1]});
        std::string err;
        int rc = runseq(root, x.display, args, &err);
        std::string label = c.options[0] + " " + c.options[1];
        EXPECT_NE(err.find(std::string("dynmain: sequence from ") + c.span), std::string::npos) << label << err;
        if (*c.said) {
            EXPECT_NE(err.find(c.said), std::string::npos) << label << err;
        }
        EXPECT_EQ(rc, 0) << label;
        std::string begun;
        for (auto& sc : scene_starts(err))
            begun += (begun.empty() ? "" : " ") + sc.first;
        EXPECT_EQ(begun, c.scenes) << label;
        EXPECT_EQ(access(root.dump(c.frames - 1).c_str(), F_OK), 0) << label;
        EXPECT_NE(access(root.dump(c.frames).c_str(), F_OK), 0) << label;
    }
}

TEST(Sequence, AMissingEffectShowsItsNameAndTheSequenceGoesOn)
{
    xvfb_t x(512, 288);
    NEED_XVFB(x);
    seqroot_t root({"rotosat"});
    std::string err;
    int rc = runseq(root, x.display,
                    {"--fullscreen", "--lores", "--fixedfps", "--global", "demo_start", "19", "--global", "demo_end",
                     "20.5"},
                    &err);
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(count(err, "dynmain: no effect 'swquad'; showing its name\n"), 1) << err;
    EXPECT_NE(err.find("dynmain: scene rotozoom at "), std::string::npos) << err;
    EXPECT_EQ(access(root.dump(89).c_str(), F_OK), 0);
    // Frames 10 and 20: black but for the name and the running time.
    SDL_Surface* a = loadframe(root.dump(10));
    SDL_Surface* b = loadframe(root.dump(20));
    ASSERT_TRUE(a && b);
    EXPECT_GT(lit(a), 0.005);
    EXPECT_LT(lit(a), 0.2);
    EXPECT_GT(differ(a, b), 0.0);
    SDL_FreeSurface(a);
    SDL_FreeSurface(b);
}
