// test_dynmain.cpp -- the sequencer run by demohost: the whole sequence, and a reload while it runs
#include "sequence.h"
#include "testroot.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>

#include "xserver.h"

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
// standard error text. env: NAME=VALUE settings for the run.
static int runseq(const seqroot_t& root, const std::string& display, std::vector<std::string> args,
                  std::string* err, const std::function<void()>& tick = nullptr,
                  const std::vector<std::string>& env = {})
{
    std::string errpath = root.file("stderr.txt");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(root.dir.c_str()) != 0)
            _exit(127);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);   // no silent fallback to an unseen window
        setenv("OMP_NUM_THREADS", "2", 1);   // the runs' frames are small
        for (const std::string& e : env)
            putenv(strdup(e.c_str()));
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

// An effect whose run faults on a worker thread: one report, then the card
// of a missing effect saying how it crashed, and the sequence goes on.
TEST(Sequence, ACrashingEffectShowsItsCardAndTheSequenceRunsToItsEnd)
{
    xvfb_t x(512, 288);
    NEED_XVFB(x);
    seqroot_t root({"rotosat"});
    root.install(fixture("t_faulty"), "swquad", -10);
    std::string err;
    int rc = runseq(root, x.display,
                    {"--fullscreen", "--lores", "--fixedfps", "--global", "demo_start", "19", "--global", "demo_end",
                     "20.5", "--global", "t_fault", "ill", "--global", "t_where", "run", "--global", "t_thread",
                     "worker"},
                    &err);
    ASSERT_EQ(rc, 0) << err;
    EXPECT_EQ(count(err, "dyneff 'swquad' crashed in run: SIGILL on a worker thread at swquad.so+0x"), 1) << err;
    EXPECT_EQ(count(err, "dynmain: no effect 'swquad'; showing its name\n"), 1) << err;
    EXPECT_NE(err.find("dynmain: scene rotozoom at "), std::string::npos) << err;
    EXPECT_EQ(access(root.dump(89).c_str(), F_OK), 0) << "the sequence ran to its end";
    SDL_Surface* a = loadframe(root.dump(10));
    SDL_Surface* b = loadframe(root.dump(20));
    SDL_Surface* c = loadframe(root.dump(80));
    ASSERT_TRUE(a && b && c);
    EXPECT_GT(lit(a), 0.005);
    EXPECT_LT(lit(a), 0.2) << "black but for the card";
    EXPECT_GT(differ(a, b), 0.0) << "the card's time runs";
    EXPECT_GT(lit(c), 0.5) << "the next scene's effect runs";
    SDL_FreeSurface(a);
    SDL_FreeSurface(b);
    SDL_FreeSurface(c);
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

// Playing the music: SDL's disk driver writes what the device is handed to
// a file at about the real-time rate. The test music says where it is in
// every frame: frame i holds i's low 16 bits on the left, its high bits on
// the right, so the file shows which music sample the device got when.
static const int rate = 48000;

static std::string indexmusic(const seqroot_t& root, int seconds)
{
    std::string path = root.file("index.wav");
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_TRUE(f) << sf_strerror(nullptr);
    std::vector<short> block(2 * 4800);
    for (int64_t at = 0; f && at < (int64_t)seconds * rate; at += 4800) {
        for (int64_t i = 0; i < 4800; i++) {
            block[2 * i] = (short)(uint16_t)((at + i) & 0xFFFF);
            block[2 * i + 1] = (short)((at + i) >> 16);
        }
        sf_writef_short(f, block.data(), 4800);
    }
    if (f)
        sf_close(f);
    return path;
}

// The music frames in a file the disk driver wrote; 0 for silence.
static std::vector<int64_t> heard(const std::string& path)
{
    std::string raw = readfile(path);
    std::vector<int64_t> v(raw.size() / 4);
    const uint8_t* b = (const uint8_t*)raw.data();
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (int64_t)(b[4 * i] | b[4 * i + 1] << 8) | (int64_t)(b[4 * i + 2] | b[4 * i + 3] << 8) << 16;
    return v;
}

static int64_t filesize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
}

// The places where the file's music does not go on by one frame: (index in
// the file, frame before, frame after). Silence counts as frame 0.
struct jump_t {
    size_t at;
    int64_t from, to;
};
static std::vector<jump_t> jumps(const std::vector<int64_t>& v, size_t from = 0)
{
    std::vector<jump_t> j;
    for (size_t i = from + 1; i < v.size(); i++)
        if (v[i] != v[i - 1] + 1)
            j.push_back({i, v[i - 1], v[i]});
    return j;
}

static size_t leading_silence(const std::vector<int64_t>& v)
{
    size_t n = 0;
    while (n < v.size() && v[n] == 0)
        n++;
    return n;
}

static std::vector<std::string> diskaudio(const seqroot_t& root, const char* name = "disk.raw")
{
    return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + root.file(name)};
}

// The buffer size the sequencer says it plays in.
static int buffer_frames(const std::string& err)
{
    size_t p = err.find("dynmain: sound on SDL's disk driver, ");
    int n = 0;
    if (p != std::string::npos)
        sscanf(err.c_str() + p, "dynmain: sound on SDL's disk driver, %d-sample", &n);
    return n;
}

// Whether a real-time run got as far as the line it must print; if not (on
// a busy machine another test's X server or keys can end it), it is said
// and the test may run it once more on a new server.
static bool ranthrough(const std::string& err, const std::string& line, xvfb_t& x, int w, int h)
{
    if (err.find(line) != std::string::npos)
        return true;
    fprintf(stderr, "the run stopped before '%s'; once more on a new X server\n", line.c_str());
    x.start(w, h);
    return false;
}

TEST(Playback, FromDemoStartTheSequenceFollowsTheMusicPlayed)
{
    xvfb_t x(256, 144);
    NEED_XVFB(x);
    seqroot_t root;
    std::string music = indexmusic(root, 51);
    // At each bar line the sequencer prints, how much the device had been handed.
    // The file is looked at after the line is read: a late look can only
    // find more in it.
    std::vector<std::pair<float, int64_t>> bars;
    size_t seen = 0;
    auto tick = [&] {
        std::string err = readfile(root.file("stderr.txt"));
        int64_t size = filesize(root.file("disk.raw"));
        for (size_t p; (p = err.find("dynmain: bar ", seen)) != std::string::npos && err.find('\n', p) != std::string::npos;) {
            int bar;
            float t;
            if (sscanf(err.c_str() + p, "dynmain: bar %d at %f s", &bar, &t) == 2) {
                bars.push_back({t, size});
            }
            seen = p + 1;
        }
    };
    std::string err;
    int rc = -1;
    for (int attempt = 0; attempt < 2; attempt++) {
        bars.clear();
        seen = 0;
        rc = runseq(root, x.display,
                    {"--fullscreen", "--lores", "--debug", "--global", "demo_music", music, "--global", "demo_start",
                     "20", "--global", "demo_end", "50"},
                    &err, tick, diskaudio(root));
        if (ranthrough(err, "dynmain: bar 24 ", x, 256, 144))
            break;
    }
    ASSERT_EQ(rc, 0) << err;
    int buffer = buffer_frames(err);
    ASSERT_GT(buffer, 0) << err;
    EXPECT_EQ(count(err, "dynmain: music "), 1) << err;
    EXPECT_EQ(err.find("no sound"), std::string::npos) << err;

    // The device got the music from 20 s on, sample for sample, without a break.
    std::vector<int64_t> v = heard(root.file("disk.raw"));
    size_t lead = leading_silence(v);
    EXPECT_LE(lead, (size_t)buffer);
    ASSERT_GT(v.size(), lead + 29 * rate);
    EXPECT_EQ(v[lead], 20 * rate);
    std::vector<jump_t> j = jumps(v, lead);
    EXPECT_TRUE(j.empty()) << j.size() << " breaks, the first at " << j[0].at << ": " << j[0].from << " then "
                           << j[0].to;

    // The sequence time at each bar against what the device had been
    // handed: the picture is never ahead of the sound, nor behind by more
    // than the sequencer's latency (the buffer being played, and the one
    // being written to the file) and a frame. The gap follows the bar's
    // place in the device's buffers; a slow look at the file only widens it,
    // so a few may stand out on a loaded machine. A sequence on its own clock
    // would drift from the device's rate (SDL's disk driver runs about 0.4%
    // fast here: 120 ms over the run).
    ASSERT_GE(bars.size(), 12u) << err;
    double latency = 2.0 * buffer / rate, frame = 1.0 / 30.0;
    size_t within = 0;
    for (size_t i = 1; i < bars.size(); i++) {
        double played = 20.0 + (double)(bars[i].second / 4 - (int64_t)lead) / rate;
        double gap = played - bars[i].first;
        EXPECT_GE(gap, -frame) << "bar at " << bars[i].first;
        within += gap <= latency + frame;
    }
    EXPECT_GE(within, (bars.size() - 1) * 4 / 5) << err;
}

// A time from the sequencer's line that begins with prefix, or -1.
static float linetime(const std::string& err, const std::string& prefix)
{
    size_t p = err.find(prefix);
    float t = -1.0f;
    if (p != std::string::npos)
        sscanf(err.c_str() + p + prefix.size(), "%f", &t);
    return t;
}

TEST(Playback, SeekAndPauseMoveTheMusic)
{
    if (system("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xdotool";
    xvfb_t x(640, 480);
    NEED_XVFB(x);
    seqroot_t root;
    std::string music = indexmusic(root, 12);
    bool pressed = false;
    auto tick = [&] {
        if (pressed || readfile(root.file("stderr.txt")).find("dynmain: bar 0 ") == std::string::npos)
            return;
        pressed = true;
        std::string cmd = "DISPLAY=" + x.display +
                          " timeout 60 xdotool search --sync --name '^NIGHTFOLD by BRASSWING$' windowfocus --sync "
                          "sleep 0.3 key Right sleep 0.4 key space sleep 0.6 key space sleep 0.4 key Escape "
                          ">/dev/null 2>&1";
        int keys = system(cmd.c_str());   // the outcome shows in the sequencer's lines
        (void)keys;
    };
    std::string err;
    int rc = -1;
    for (int attempt = 0; attempt < 2; attempt++) {
        pressed = false;
        rc = runseq(root, x.display, {"--windowed", "--lores", "--debug", "--global", "demo_music", music}, &err, tick,
                    diskaudio(root));
        if (ranthrough(err, "dynmain: running at ", x, 640, 480))
            break;
    }
    ASSERT_EQ(rc, 0) << err;
    int buffer = buffer_frames(err);
    ASSERT_GT(buffer, 0) << err;
    float moved = linetime(err, "dynmain: moved to "), paused = linetime(err, "dynmain: paused at "),
          running = linetime(err, "dynmain: running at ");
    ASSERT_GE(moved, 5.0f) << err;
    ASSERT_GE(paused, moved) << err;
    ASSERT_GE(running, paused) << err;

    // In the file: the music from 0, a jump to where the clock was moved,
    // then silence while paused, and the music again from where it stopped.
    std::vector<int64_t> v = heard(root.file("disk.raw"));
    size_t lead = leading_silence(v);
    ASSERT_LT(lead, v.size());
    EXPECT_LE(v[lead], buffer);
    std::vector<jump_t> j = jumps(v, lead);
    ASSERT_GE(j.size(), 3u);
    // Printed to the millisecond: 48 samples.
    EXPECT_NEAR((double)j[0].to, moved * rate, 48.0);
    EXPECT_GT(j[0].to - j[0].from, 5 * rate - 3 * buffer);
    EXPECT_LE(j[0].to - j[0].from, 5 * rate);
    EXPECT_EQ(j[1].to, 0) << "silence";
    size_t still = j[1].at;
    while (still < v.size() && v[still] == 0)
        still++;
    ASSERT_LT(still, v.size());
    EXPECT_GT(still - j[1].at, (size_t)(0.4 * rate)) << "the pause is in the file";
    EXPECT_EQ(v[still], j[1].from + 1) << "the music goes on from where it stopped";
    // The clock stopped at what was heard: behind what the device had been handed.
    EXPECT_LE(paused * rate, j[1].from + 48);
    EXPECT_GE(paused * rate, j[1].from - 2 * buffer - rate / 30);
    EXPECT_NEAR(running, paused, 0.002);
}

TEST(Playback, AReloadGoesOnWithTheMusicWhereItWas)
{
    xvfb_t x(256, 144);
    NEED_XVFB(x);
    seqroot_t root;
    std::string music = indexmusic(root, 26);
    bool reinstalled = false;
    auto tick = [&] {
        if (reinstalled || readfile(root.file("stderr.txt")).find("dynmain: bar 11 ") == std::string::npos)
            return;
        // The old device goes on writing into the file under its new name;
        // the new one starts a file of its own.
        rename(root.file("disk.raw").c_str(), root.file("before.raw").c_str());
        root.install(BUILD_DIR "/dynamic/dynmain.so", "dynmain", 5);
        reinstalled = true;
    };
    std::string err;
    int rc = -1;
    for (int attempt = 0; attempt < 2; attempt++) {
        reinstalled = false;
        root.install(BUILD_DIR "/dynamic/dynmain.so", "dynmain");
        rc = runseq(root, x.display,
                    {"--fullscreen", "--lores", "--debug", "--global", "demo_music", music, "--global", "demo_start",
                     "20", "--global", "demo_end", "25"},
                    &err, tick, diskaudio(root));
        if (ranthrough(err, "dynmain: bar 12 ", x, 256, 144))
            break;
    }
    ASSERT_EQ(rc, 0) << err;
    ASSERT_TRUE(reinstalled);
    int buffer = buffer_frames(err);
    ASSERT_GT(buffer, 0) << err;
    EXPECT_EQ(count(err, "dynamiceff 'dynmain' updated!"), 2) << err;
    EXPECT_EQ(count(err, "dynmain: music "), 1) << "decoded once: " << err;
    float at = linetime(err, "dynmain: reloaded at ");
    ASSERT_GT(at, 22.0f) << err;

    std::vector<int64_t> a = heard(root.file("before.raw")), b = heard(root.file("disk.raw"));
    size_t alead = leading_silence(a), blead = leading_silence(b);
    ASSERT_LT(alead, a.size());
    ASSERT_LT(blead, b.size());
    EXPECT_EQ(a[alead], 20 * rate);
    EXPECT_TRUE(jumps(a, alead).empty());
    EXPECT_TRUE(jumps(b, blead).empty());
    // The new device starts where the old one stopped, with at most one buffer left out.
    int64_t last = a.back(), first = b[blead];
    EXPECT_GT(first, last) << "nothing played twice";
    EXPECT_LE(first, last + 1 + buffer);
    // And the sequence time with it.
    EXPECT_NEAR(at * rate, (double)first, 2 * buffer + rate / 30);
    // The run ends at its end: the music up to 25 s.
    EXPECT_NEAR((double)b.back(), 25.0 * rate, 0.2 * rate);
}

TEST(Playback, ALoopedSceneLoopsItsMusic)
{
    xvfb_t x(256, 144);
    NEED_XVFB(x);
    seqroot_t root;
    std::string music = indexmusic(root, 6), err;
    int rc = -1;
    for (int attempt = 0; attempt < 2; attempt++) {
        rc = runseq(root, x.display,
                    {"--fullscreen", "--lores", "--debug", "--global", "demo_music", music, "--global", "demo_scene",
                     "opening", "--global", "demo_start", "2.5", "--global", "demo_end", "6"},
                    &err, nullptr, diskaudio(root));
        if (ranthrough(err, "dynmain: bar 2 ", x, 256, 144))
            break;
    }
    ASSERT_EQ(rc, 0) << err;
    // From 2.5 s to the scene's end at 4 s, then from its start again.
    std::vector<int64_t> v = heard(root.file("disk.raw"));
    size_t lead = leading_silence(v);
    ASSERT_LT(lead, v.size());
    EXPECT_EQ(v[lead], 2.5 * rate);
    std::vector<jump_t> j = jumps(v, lead);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].from, 4 * rate - 1);
    EXPECT_EQ(j[0].to, 0);
    EXPECT_EQ(j[0].at - lead, (size_t)(1.5 * rate));
    EXPECT_NE(err.find("dynmain: bar 0 at "), std::string::npos) << "the picture went round with it: " << err;
}

TEST(Playback, WithoutSoundTheSequenceRunsOnFrameTime)
{
    xvfb_t x(256, 144);
    NEED_XVFB(x);
    seqroot_t root;
    std::vector<uint8_t> garbage(3000);
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = (uint8_t)(i * 2654435761u >> 11);
    garbage[0] = 'O', garbage[1] = 'g', garbage[2] = 'g', garbage[3] = 'S';
    std::string junk = root.write("junk.ogg", garbage), music = indexmusic(root, 3);
    struct {
        std::vector<std::string> args, env;
        std::string said;
    } cases[] = {
        {{"--nosound", "--global", "demo_music", music}, diskaudio(root),
         "dynmain: no sound: --nosound; the sequence runs on frame time\n"},
        {{"--global", "demo_music", music}, {"SDL_AUDIODRIVER=nosuchdriver"}, "dynmain: no sound: no audio device ("},
        {{"--global", "demo_music", root.file("nosuch.ogg")}, diskaudio(root),
         "dynmain: no sound: " + root.file("nosuch.ogg") + ": No such file or directory; the sequence runs on frame time\n"},
        {{"--global", "demo_music", junk}, diskaudio(root), "dynmain: no sound: " + junk + ": "},
    };
    for (const auto& c : cases) {
        unlink(root.file("disk.raw").c_str());
        std::vector<std::string> args = {"--fullscreen", "--lores", "--debug", "--global", "demo_end", "1.5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        std::string err;
        int rc = runseq(root, x.display, args, &err, nullptr, c.env);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        EXPECT_EQ(rc, 0) << c.said << err;
        EXPECT_EQ(count(err, c.said), 1) << c.said << err;
        EXPECT_EQ(count(err, "dynmain: no sound"), 1) << c.said << err;
        EXPECT_EQ(err.find("dynmain: sound on"), std::string::npos) << c.said;
        EXPECT_NE(access(root.file("disk.raw").c_str(), F_OK), 0) << c.said << ": no device opened";
        // The picture ran to its end on its own clock.
        EXPECT_NE(err.find("dynmain: scene opening at 0.000 s"), std::string::npos) << c.said << err;
        EXPECT_GE(t1.tv_sec - t0.tv_sec + (t1.tv_nsec - t0.tv_nsec) * 1e-9, 1.5) << c.said;
    }
}

// The frame a short --fixedfps run of one scene writes last: two frames from
// local second `local` of scene i, at full render size in the server's window.
static SDL_Surface* sceneframe(int i, float local, const xvfb_t& x, std::string* err)
{
    seqroot_t root;
    sequence_open("data/sync");   // the scenes' times, from the shipped tracks
    char from[32], to[32];
    snprintf(from, sizeof from, "%.4f", scenes[i].start + local);
    snprintf(to, sizeof to, "%.4f", scenes[i].start + local + 2.0f / 60.0f);
    int rc = runseq(root, x.display,
                    {"--fullscreen", "--hires", "--fixedfps", "--global", "demo_start", from, "--global", "demo_end", to},
                    err);
    return rc == 0 ? loadframe(root.dump(1)) : nullptr;
}

static uint32_t pixel(SDL_Surface* s, int x, int y)
{
    return ((uint32_t*)((uint8_t*)s->pixels + (size_t)y * s->pitch))[x] & 0xFFFFFF;
}

// Aligned 16 x 16 blocks that are wholly the white of the desktop under the
// window: a part of the window no frame wrote.
static int untouched_blocks(SDL_Surface* s)
{
    int n = 0;
    for (int by = 0; by + 16 <= s->h; by += 16)
        for (int bx = 0; bx + 16 <= s->w; bx += 16) {
            bool white = true;
            for (int y = by; y < by + 16 && white; y++)
                for (int x = bx; x < bx + 16 && white; x++)
                    white = pixel(s, x, y) == 0xFFFFFF;
            n += white;
        }
    return n;
}

// Mean absolute difference per channel, in levels, between a frame of twice
// the size averaged over 2 x 2 pixels and a frame of the size.
static double halved_difference(SDL_Surface* big, SDL_Surface* small)
{
    double sum = 0;
    for (int y = 0; y < small->h; y++)
        for (int x = 0; x < small->w; x++) {
            uint32_t q[4] = {pixel(big, 2 * x, 2 * y), pixel(big, 2 * x + 1, 2 * y), pixel(big, 2 * x, 2 * y + 1),
                             pixel(big, 2 * x + 1, 2 * y + 1)};
            for (int k = 0; k < 3; k++) {
                int mean = 0;
                for (uint32_t p : q)
                    mean += (int)(p >> (8 * k) & 255);
                sum += fabs(mean / 4.0 - (double)(pixel(small, x, y) >> (8 * k) & 255));
            }
        }
    return sum / (3.0 * small->w * small->h);
}

// Every scene at 3840x2160 and in a portrait 1080x1920 window fills the
// window (the white desktop shows nowhere); at 3840x2160 each is the
// 1920x1080 frame of the same second, composed the same: the pixel-fixed
// scenes (rendered at 1920x1080 and doubled) exactly, after averaging 2 x 2
// pixels; rotosat's, drawn at full size, within 6 levels on average (its
// box filter reads boxes a quarter the area at 3840x2160, so its picture is
// a little sharper: about 2 to 3.5 levels measured). Seconds away from the
// fades and the desktop's dissolve, with the radial warp's rows all its own.
TEST(Sequence, EverySceneIsComposedFor4KAndPortraitWindows)
{
    struct {
        const char* scene;
        float local;
    } shots[] = {{"opening", 3.85f}, {"swquad", 6.0f}, {"rotozoom", 8.0f},
                 {"radial", 11.0f},  {"greetings", 10.0f}, {"end", 2.5f}};
    std::vector<SDL_Surface*> hd, uhd;
    {
        xvfb_t x(1920, 1080);
        NEED_XVFB(x);
        for (const auto& s : shots) {
            std::string err;
            hd.push_back(sceneframe(findscene(s.scene), s.local, x, &err));
            ASSERT_NE(hd.back(), nullptr) << s.scene << err;
        }
    }
    {
        xvfb_t x(3840, 2160);
        NEED_XVFB(x);
        for (size_t i = 0; i < hd.size(); i++) {
            std::string err;
            SDL_Surface* f = sceneframe(findscene(shots[i].scene), shots[i].local, x, &err);
            ASSERT_NE(f, nullptr) << shots[i].scene << err;
            ASSERT_EQ(f->w, 3840);
            ASSERT_EQ(f->h, 2160);
            EXPECT_EQ(untouched_blocks(f), 0) << shots[i].scene;
            double d = halved_difference(f, hd[i]);
            if (scenes[findscene(shots[i].scene)].sizing == size_full) {
                EXPECT_LT(d, 6.0) << shots[i].scene;
            } else {
                EXPECT_EQ(d, 0.0) << shots[i].scene;
            }
            SDL_FreeSurface(f);
        }
    }
    {
        xvfb_t x(1080, 1920);
        NEED_XVFB(x);
        for (const auto& s : shots) {
            std::string err;
            SDL_Surface* f = sceneframe(findscene(s.scene), s.local, x, &err);
            ASSERT_NE(f, nullptr) << s.scene << err;
            ASSERT_EQ(f->w, 1080);
            EXPECT_EQ(untouched_blocks(f), 0) << s.scene;
            EXPECT_GT(lit(f), 0.05) << s.scene;
            SDL_FreeSurface(f);
        }
    }
    for (SDL_Surface* f : hd)
        SDL_FreeSurface(f);
}
