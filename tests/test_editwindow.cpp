// test_editwindow.cpp -- the sync editor in demohost's window, driven by real X input (xdotool)
#include "editor.h"
#include "midiread.h"
#include "scorelanes.h"
#include "testroot.h"
#include "trackset.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <functional>
#include <map>
#include <set>

#include "xserver.h"
#include <X11/Xutil.h>

namespace {

// The panel's colours that the checks look for (src/editor/editview.cpp).
const uint32_t cursor_row = 0x3c3220, cursor_ink = 0xffc040, wave = 0x3f86c8, drum = 0xff6a5a, note = 0xe8c848,
               text_ink = 0xd8dee6, dim_ink = 0x6a7888;
const uint32_t interp_ink[interp_count] = {0xffffff, 0x86d4ff, 0x9cff9c, 0xff9ad8};

// Beside the demo's own tracks (40 rows a beat, lines of 5 rows in the
// panel), a file whose name sorts first: its tracks are the first columns.
const char* const fixture =
    "track a:push\n0 0 linear\n80 1 smooth\n160 0.25 step\n"
    "track a:flash\n"
    "track b:zoom\n0 1 linear\n1600 2 smooth\n1680 0.5 ramp\n";

// A project root with the sequencer, the effects and a track directory.
struct editroot_t : testroot_t {
    editroot_t()
    {
        install(BUILD_DIR "/dynamic/dynmain.so", "dynmain");
        for (const char* name : {"rotosat", "swquad", "handgrid"}) {
            std::string built = std::string(BUILD_DIR "/dynamic/") + name + ".so";
            if (access(built.c_str(), F_OK) == 0)
                symlink(built.c_str(), plugin(name).c_str());
        }
        std::string copy = "cp -r " PROJECT_ROOT "/data/sync '" + file("sync") + "'";
        if (system(copy.c_str()) != 0)
            fprintf(stderr, "could not copy the demo's tracks\n");
        FILE* f = fopen(file("sync/a.sync").c_str(), "w");
        fputs(fixture, f);
        fclose(f);
    }
    // "ROW:VALUE:INTERP " for each key of the named track as a.sync (or
    // another file of the root) holds it.
    std::string keys(const char* name, const char* in = "sync/a.sync") const
    {
        syncfile_t f;
        syncfile_parse(readfile(file(in)), in, &f);
        std::string out;
        char buf[64];
        for (const auto& t : f.tracks)
            if (t.name == name)
                for (const synckey_t& k : t.keys) {
                    snprintf(buf, sizeof buf, "%d:%g:%s ", k.row, (double)k.value, interp_name(k.interp));
                    out += buf;
                }
        return out;
    }
};

// demohost running in the root on the display, its standard error in a file.
struct host_t {
    pid_t pid = -1;
    const editroot_t& root;

    // Full screen with --edit; --windowed and no --edit when not edit.
    host_t(const editroot_t& r, const std::string& display, std::vector<std::string> args, bool edit = true)
        : root(r)
    {
        pid = fork();
        if (pid == 0) {
            if (chdir(root.dir.c_str()) != 0)
                _exit(127);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("OMP_NUM_THREADS", "2", 1);
            int out = open("/dev/null", O_WRONLY),
                e = open(root.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(e, 2);
            std::vector<char*> argv = {(char*)BUILD_DIR "/demohost", (char*)(edit ? "--fullscreen" : "--windowed"),
                                       (char*)"--global", (char*)"sync_dir", (char*)"sync"};
            if (edit)
                argv.push_back((char*)"--edit");
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // The exit code, -1 when killed or still running after the seconds given.
    int wait(int seconds)
    {
        for (int i = 0; i < seconds * 20; i++) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(50000);
        }
        return -1;
    }
    void kill9()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    std::string err() const { return readfile(root.file("stderr.txt")); }
    ~host_t() { kill9(); }
};

// xdotool on the display, at the demo's window; true when it ran.
bool xdo(const std::string& display, const std::string& what)
{
    std::string cmd = "DISPLAY=" + display +
                      " timeout 30 xdotool search --sync --name '^NIGHTFOLD by BRASSWING$' windowfocus --sync " +
                      what + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

// The screen's pixels as 0xRRGGBB.
struct shot_t {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
};

shot_t grab(const std::string& display)
{
    shot_t s;
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return s;
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img) {
        s.w = a.width;
        s.h = a.height;
        s.px.resize((size_t)s.w * s.h);
        for (int y = 0; y < s.h; y++)
            for (int x = 0; x < s.w; x++)
                s.px[(size_t)y * s.w + x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFF;
        XDestroyImage(img);
    }
    XCloseDisplay(d);
    return s;
}

// Whether p is within a small distance of colour c (the glyphs' cores;
// their edges blend into the background).
bool near(uint32_t p, uint32_t c)
{
    int d = 0;
    for (int k = 0; k < 24; k += 8)
        d += abs((int)(p >> k & 255) - (int)(c >> k & 255));
    return d <= 60;
}

// What the cursor's cell shows: pixels of each interpolation's ink and of
// the typed number's.
struct cell_t {
    bool found = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;   // the outline's corners
    int interp[interp_count] = {};
    int typed = 0;
    int ink() const { return interp[0] + interp[1] + interp[2] + interp[3]; }
};

// The cursor's row is the band of its colour at the panel's right edge; its
// cell the outline in the cursor's colour on the band's first line.
cell_t cursor_cell(const shot_t& s)
{
    cell_t c;
    if (!s.w)
        return c;
    int y0 = -1, y1 = -1;
    for (int y = 0; y < s.h; y++)
        if (s.at(s.w - 2, y) == cursor_row) {
            y0 = y0 < 0 ? y : y0;
            y1 = y;
        }
    if (y0 < 0)
        return c;
    int x0 = -1, x1 = -1;
    for (int x = s.w / 3; x < s.w; x++)
        if (s.at(x, y0) == cursor_ink) {
            x0 = x0 < 0 ? x : x0;
            x1 = x;
        }
    if (x0 < 0 || x1 - x0 < 8)
        return c;
    c.found = true;
    c.x0 = x0;
    c.y0 = y0;
    c.x1 = x1;
    c.y1 = y1;
    for (int y = y0 + 1; y < y1; y++)
        for (int x = x0 + 1; x < x1; x++) {
            uint32_t p = s.at(x, y);
            for (int i = 0; i < interp_count; i++)
                c.interp[i] += near(p, interp_ink[i]);
            c.typed += near(p, cursor_ink);
        }
    return c;
}

// Polls the screen until the cursor's cell passes the check (10 s at most).
bool cell_shows(const std::string& display, const std::function<bool(const cell_t&)>& check, cell_t* last)
{
    for (int i = 0; i < 100; i++) {
        *last = cursor_cell(grab(display));
        if (last->found && check(*last))
            return true;
        usleep(100000);
    }
    return false;
}

bool wait_for(const std::function<bool()>& done, int seconds = 10)
{
    for (int i = 0; i < seconds * 10; i++) {
        if (done())
            return true;
        usleep(100000);
    }
    return false;
}

#define NEED_XDOTOOL()                                    \
    if (system("command -v xdotool >/dev/null") != 0)     \
        GTEST_SKIP() << "needs xdotool"

}  // namespace

// Move, type a value, change its interpolation, select, copy and paste,
// undo and redo, keys from the score, save: each edit seen in the cursor's
// cell on screen, and the files on disk in the end.
TEST(EditWindow, KeyboardEditsShowAndSave)
{
    NEED_XDOTOOL();
    xvfb_t x(1280, 720);
    NEED_XVFB(x);
    editroot_t root;
    host_t host(root, x.display, {"--nosound"});
    ASSERT_TRUE(wait_for([&] { return host.err().find(" tracks from sync, score") != std::string::npos; }))
        << host.err();
    cell_t c;
    ASSERT_TRUE(xdo(x.display, "key space Home Down Down Down Down Down Down Down Down"));
    EXPECT_TRUE(cell_shows(x.display, [](const cell_t& c) { return c.ink() == 0 && !c.typed; }, &c))
        << "row 40 of a:push starts empty";
    ASSERT_TRUE(xdo(x.display, "type 0.75"));
    EXPECT_TRUE(cell_shows(x.display, [](const cell_t& c) { return c.typed > 20 && c.ink() == 0; }, &c))
        << "the number typed shows in the cell: " << c.typed << " " << c.interp[0] << " " << c.interp[1] << " " << c.interp[2] << " " << c.interp[3];
    ASSERT_TRUE(xdo(x.display, "key Return"));
    EXPECT_TRUE(cell_shows(x.display, [](const cell_t& c) { return c.interp[interp_linear] > 20 && !c.typed; }, &c))
        << "a linear key (the key before it is linear): " << c.interp[1];
    ASSERT_TRUE(xdo(x.display, "key i"));
    EXPECT_TRUE(cell_shows(x.display, [](const cell_t& c) { return c.interp[interp_smooth] > 20 && !c.interp[1]; }, &c))
        << "now smooth";
    // Rows 40 to 84 (lines 40 to 80) copied, pasted at row 245.
    ASSERT_TRUE(xdo(x.display, "key shift+Down shift+Down shift+Down shift+Down shift+Down shift+Down shift+Down "
                               "shift+Down ctrl+c Down Page_Down"));
    EXPECT_TRUE(cell_shows(x.display, [](const cell_t& c) { return c.ink() == 0; }, &c)) << "row 245 empty";
    ASSERT_TRUE(xdo(x.display, "key ctrl+v"));
    EXPECT_TRUE(cell_shows(x.display, [](const cell_t& c) { return c.interp[interp_smooth] > 20; }, &c)) << "pasted";
    ASSERT_TRUE(xdo(x.display, "key ctrl+z"));
    EXPECT_TRUE(cell_shows(x.display, [](const cell_t& c) { return c.ink() == 0; }, &c)) << "undone";
    ASSERT_TRUE(xdo(x.display, "key ctrl+y"));
    EXPECT_TRUE(cell_shows(x.display, [](const cell_t& c) { return c.interp[interp_smooth] > 20; }, &c)) << "redone";
    // A key on every kick in a:flash, then save.
    ASSERT_TRUE(xdo(x.display, "key Right k ctrl+s"));
    ASSERT_TRUE(wait_for([&] { return host.err().find("dynmain: editor: saved ") != std::string::npos; }))
        << host.err();
    EXPECT_EQ(root.keys("a:push"), "0:0:linear 40:0.75:smooth 80:1:smooth 160:0.25:step 245:0.75:smooth 285:1:smooth ");
    std::vector<midipart_t> parts;
    std::string why;
    ASSERT_TRUE(midi_load(PROJECT_ROOT "/data/nightfold.mid", &parts, &why)) << why;
    std::vector<lane_t> lanes = score_lanes(parts, 80.0);
    ASSERT_EQ(lanes[0].name, "kick");
    std::string kicks;
    for (const lanenote_t& n : lanes[0].notes)
        if (kicks.find(" " + std::to_string(n.row) + ":") == std::string::npos || kicks.empty())
            kicks += std::to_string(n.row) + ":" + std::to_string(n.velocity) + " ";
    std::string flash = root.keys("a:flash"), rows;
    for (size_t p = 0; p < flash.size();) {   // the rows only
        size_t colon = flash.find(':', p), end = flash.find(' ', p);
        rows += flash.substr(p, colon - p) + " ";
        p = end + 1;
    }
    std::string want;
    for (size_t p = 0; p < kicks.size();) {
        size_t colon = kicks.find(':', p), end = kicks.find(' ', p);
        want += kicks.substr(p, colon - p) + " ";
        p = end + 1;
    }
    EXPECT_EQ(rows, want) << "a key on every kick";
    // The last edit, not saved, is saved on the way out.
    ASSERT_TRUE(xdo(x.display, "key Left Up type 5"));
    ASSERT_TRUE(xdo(x.display, "key Return Escape"));
    EXPECT_EQ(host.wait(30), 0) << host.err();
    EXPECT_EQ(root.keys("a:push"),
              "0:0:linear 40:0.75:smooth 80:1:smooth 160:0.25:step 240:5:step 245:0.75:smooth 285:1:smooth ");
    EXPECT_NE(host.err().find(" tracks to sync before quitting"), std::string::npos) << host.err();
    EXPECT_NE(access(root.file("sync/.editor-recovery").c_str(), F_OK), 0);
}

// The mouse: a click on a cell, the wheel, a drag along the rows; a key
// typed at each place shows where the cursor went.
TEST(EditWindow, MouseClickWheelAndDrag)
{
    NEED_XDOTOOL();
    xvfb_t x(1280, 720);
    NEED_XVFB(x);
    editroot_t root;
    host_t host(root, x.display, {"--nosound"});
    ASSERT_TRUE(wait_for([&] { return host.err().find(" tracks from sync, score") != std::string::npos; }));
    ASSERT_TRUE(xdo(x.display, "key space Home"));
    cell_t c;
    ASSERT_TRUE(cell_shows(x.display, [](const cell_t&) { return true; }, &c));
    const int rh = c.y1 - c.y0 + 1, cw = c.x1 - c.x0 + 1;
    const int cx = c.x0 + cw + cw / 2, cy = c.y0 + rh / 2;   // a:flash, on the cursor's line
    auto at = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
    // Two lines down, one track right: row 10 of a:flash.
    ASSERT_TRUE(xdo(x.display, "mousemove " + at(cx, cy + 2 * rh) + " click 1 type 7"));
    ASSERT_TRUE(xdo(x.display, "key Return"));
    // The wheel down: three lines, row 25.
    ASSERT_TRUE(xdo(x.display, "click 5 type 8"));
    ASSERT_TRUE(xdo(x.display, "key Return"));
    // A drag of four lines down from the cursor's line: row 45.
    ASSERT_TRUE(xdo(x.display, "mousemove " + at(cx, cy) + " mousedown 1 sleep 0.2 mousemove " + at(cx, cy + 4 * rh) +
                                   " sleep 0.2 mouseup 1 type 9"));
    ASSERT_TRUE(xdo(x.display, "key Return ctrl+s"));
    ASSERT_TRUE(wait_for([&] { return host.err().find("dynmain: editor: saved ") != std::string::npos; }))
        << host.err();
    EXPECT_EQ(root.keys("a:flash"), "10:7:step 25:8:step 45:9:step ") << host.err();
    ASSERT_TRUE(xdo(x.display, "key Escape"));
    EXPECT_EQ(host.wait(30), 0);
}

// A loop plays its rows over and over: with the first bar looped the
// sequencer's bar lines (--debug) never reach bar 1, which they do at once
// without it.
TEST(EditWindow, LoopPlaysItsRowsOverAndOver)
{
    NEED_XDOTOOL();
    xvfb_t x(640, 360);
    NEED_XVFB(x);
    editroot_t root;
    host_t host(root, x.display, {"--nosound", "--debug"});
    ASSERT_TRUE(wait_for([&] { return host.err().find(" tracks from sync, score") != std::string::npos; }));
    auto bars_after = [&](size_t from) {
        std::string e = host.err().substr(from), bars;
        for (size_t p = e.find("dynmain: bar "); p != std::string::npos; p = e.find("dynmain: bar ", p + 1))
            bars += e.substr(p + 13, e.find(' ', p + 13) - p - 13) + " ";
        return bars;
    };
    ASSERT_TRUE(xdo(x.display, "key Home l"));   // the cursor's bar, 2 s
    usleep(300000);
    size_t from = host.err().size();
    usleep(4500000);
    EXPECT_EQ(bars_after(from), "") << "still in bar 0: " << host.err().substr(from);
    ASSERT_TRUE(xdo(x.display, "key l"));   // the loop off: on into bar 1 and 2
    EXPECT_TRUE(wait_for([&] { return bars_after(from).find("2 ") != std::string::npos; })) << bars_after(from);
    ASSERT_TRUE(xdo(x.display, "key Escape"));
    EXPECT_EQ(host.wait(30), 0);
}

// A host killed after an edit leaves the recovery copy; the next start
// restores it (undoable), and its quit saves it.
TEST(EditWindow, RecoveryAfterSigkill)
{
    NEED_XDOTOOL();
    xvfb_t x(640, 360);
    NEED_XVFB(x);
    editroot_t root;
    const std::string before = root.keys("a:push");
    {
        host_t host(root, x.display, {"--nosound"});
        ASSERT_TRUE(wait_for([&] { return host.err().find(" tracks from sync, score") != std::string::npos; }));
        ASSERT_TRUE(xdo(x.display, "key space Home Down Down Down Down type 2"));
        ASSERT_TRUE(xdo(x.display, "key Return"));
        EXPECT_TRUE(wait_for([&] {
            return root.keys("a:push", "sync/.editor-recovery") == "0:0:linear 20:2:linear 80:1:smooth 160:0.25:step ";
        })) << readfile(root.file("sync/.editor-recovery"));
        host.kill9();
    }
    EXPECT_EQ(root.keys("a:push"), before) << "nothing saved";
    // A start whose save on quitting fails (a directory where the new file
    // would go) keeps the copy.
    mkdir(root.file("sync/a.sync.part").c_str(), 0755);
    {
        host_t failing(root, x.display, {"--fixedfps", "--global", "demo_end", "0.1"});
        EXPECT_EQ(failing.wait(60), 0) << failing.err();
        EXPECT_NE(failing.err().find("dynmain: editor: could not save sync; the recovery copy keeps the edits"),
                  std::string::npos)
            << failing.err();
    }
    EXPECT_EQ(root.keys("a:push"), before);
    EXPECT_EQ(root.keys("a:push", "sync/.editor-recovery"), "0:0:linear 20:2:linear 80:1:smooth 160:0.25:step ");
    rmdir(root.file("sync/a.sync.part").c_str());
    host_t again(root, x.display, {"--fixedfps", "--global", "demo_end", "0.1"});
    EXPECT_EQ(again.wait(60), 0) << again.err();
    EXPECT_NE(again.err().find("dynmain: editor: restored 1 unsaved key edit from sync/.editor-recovery"),
              std::string::npos)
        << again.err();
    EXPECT_EQ(root.keys("a:push"), "0:0:linear 20:2:linear 80:1:smooth 160:0.25:step ");
    EXPECT_NE(access(root.file("sync/.editor-recovery").c_str(), F_OK), 0) << "saved: no copy left";
}

// A sequencer rebuilt while the editor holds unsaved edits: the edits stay
// (the tracks live in the host), the recovery copy is written again, and a
// quit saves them.
TEST(EditWindow, ARebuiltSequencerKeepsUnsavedEdits)
{
    NEED_XDOTOOL();
    xvfb_t x(640, 360);
    NEED_XVFB(x);
    editroot_t root;
    host_t host(root, x.display, {"--nosound"});
    ASSERT_TRUE(wait_for([&] { return host.err().find(" tracks from sync, score") != std::string::npos; }));
    ASSERT_TRUE(xdo(x.display, "key space Home Down type 3"));
    ASSERT_TRUE(xdo(x.display, "key Return"));
    const char* want = "0:0:linear 5:3:linear 80:1:smooth 160:0.25:step ";
    ASSERT_TRUE(wait_for([&] { return root.keys("a:push", "sync/.editor-recovery") == want; }));
    unlink(root.file("sync/.editor-recovery").c_str());
    root.install(BUILD_DIR "/dynamic/dynmain.so", "dynmain", 1);   // a new build
    ASSERT_TRUE(wait_for([&] { return host.err().find("dynmain: reloaded at ") != std::string::npos; }, 20))
        << host.err();
    EXPECT_TRUE(wait_for([&] { return root.keys("a:push", "sync/.editor-recovery") == want; }))
        << "the copy again: " << host.err();
    ASSERT_TRUE(xdo(x.display, "key Escape"));
    EXPECT_EQ(host.wait(30), 0) << host.err();
    EXPECT_EQ(root.keys("a:push"), want) << host.err();
}

// The edit mode at a laptop's and at a 4K screen's size: the picture, the
// panel with its rows' numbers, the waveform and the score's lanes, drawn.
TEST(EditWindow, ScreenshotsAt720And2160Lines)
{
    struct {
        int w, h;
    } sizes[] = {{1280, 720}, {3840, 2160}};
    for (auto& sz : sizes) {
        xvfb_t x(sz.w, sz.h);
        NEED_XVFB(x);
        editroot_t root;
        host_t host(root, x.display,
                    {"--fixedfps", "--global", "demo_start", "20.25", "--global", "demo_end", "20.35"});
        ASSERT_EQ(host.wait(90), 0) << host.err();
        SDL_Surface* bmp = SDL_LoadBMP(root.file("output00000005.bmp").c_str());
        ASSERT_NE(bmp, nullptr) << SDL_GetError();
        SDL_Surface* s = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_RGB888, 0);
        SDL_FreeSurface(bmp);
        ASSERT_EQ(s->w, sz.w);
        ASSERT_EQ(s->h, sz.h);
        std::string keep = std::string(BUILD_DIR "/tests/editor-") + std::to_string(sz.w) + "x" +
                           std::to_string(sz.h) + ".bmp";
        SDL_SaveBMP(s, keep.c_str());   // for looking at
        auto px = [&](int x, int y) { return ((uint32_t*)((uint8_t*)s->pixels + (size_t)y * s->pitch))[x] & 0xFFFFFF; };
        const int panel_x = (sz.w * 42 / 100) & ~1;
        std::map<uint32_t, int> panel, picture;
        for (int y = 0; y < sz.h; y++)
            for (int x0 = 0; x0 < sz.w; x0++)
                (x0 >= panel_x ? panel : picture)[px(x0, y)]++;
        EXPECT_GT(picture.size(), 1000u) << "the picture is drawn";
        EXPECT_GT(panel.size(), 50u) << "the panel is drawn";
        // The rows' numbers, bright on bars, dim between.
        int texts = 0;
        for (int y = 0; y < sz.h; y++)
            for (int x0 = panel_x; x0 < panel_x + sz.w / 20; x0++)
                texts += near(px(x0, y), text_ink) || near(px(x0, y), dim_ink);
        const double scale = std::max(0.85, sz.h / 1080.0);
        EXPECT_GT(texts, 2000 * scale * scale) << "row numbers";
        EXPECT_GT(panel[wave], 5000 * scale * scale) << "the waveform";
        EXPECT_GT(panel[drum], 200 * scale * scale) << "drum hits";
        EXPECT_GT(panel[note], 500 * scale * scale) << "pitched notes";
        int keyed = 0;
        for (auto& p : panel)
            keyed += near(p.first, interp_ink[interp_smooth]) || near(p.first, interp_ink[interp_ramp]) ? p.second : 0;
        EXPECT_GT(keyed, 60 * scale * scale) << "the keys on rows 1600 and 1680";
        SDL_FreeSurface(s);
    }
}

namespace {

// A sync editor's side of the protocol, listening on 127.0.0.1 at a port of
// its own: takes one demo and answers its greeting.
struct fakeeditor_t {
    int listener = -1, conn = -1;
    int port = 0;

    fakeeditor_t()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t n = sizeof a;
        if (bind(listener, (sockaddr*)&a, sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, (sockaddr*)&a, &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    // Whether a demo connected within the seconds given (greeted when so).
    bool take(double seconds)
    {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, (int)(seconds * 1000)) != 1)
            return false;
        conn = accept(listener, nullptr, nullptr);
        char hello[19];
        size_t got = 0;
        while (conn >= 0 && got < sizeof hello) {
            ssize_t r = recv(conn, hello + got, sizeof hello - got, 0);
            if (r <= 0)
                return false;
            got += (size_t)r;
        }
        return conn >= 0 && memcmp(hello, "hello, synctracker!", 19) == 0 && send(conn, "hello, demo!", 12, 0) == 12;
    }
    ~fakeeditor_t()
    {
        if (conn >= 0)
            close(conn);
        if (listener >= 0)
            close(listener);
    }
};

}  // namespace

// The built-in editor and one over the protocol never edit at once: each
// refuses the other with a line saying which is in charge.
TEST(EditWindow, OneEditorInCharge)
{
    NEED_XDOTOOL();
    xvfb_t x(640, 360);
    NEED_XVFB(x);
    editroot_t root;
    {
        fakeeditor_t editor;
        ASSERT_GT(editor.port, 0);
        const std::string where = "127.0.0.1:" + std::to_string(editor.port);
        host_t host(root, x.display, {"--nosound", "--global", "sync_editor", where});
        ASSERT_TRUE(wait_for([&] { return host.err().find(" tracks from sync, score") != std::string::npos; }));
        EXPECT_NE(host.err().find("dynmain: editor: the built-in editor is in charge; no sync editor over the "
                                  "protocol (" + where + ")"),
                  std::string::npos)
            << host.err();
        EXPECT_FALSE(editor.take(3.0)) << "the link stays off (it would try every 1.5 s)";
        ASSERT_TRUE(xdo(x.display, "key Escape"));
        EXPECT_EQ(host.wait(30), 0);
    }
    // With --debug the editor opens on F2, unless one is connected.
    fakeeditor_t editor;
    const std::string where = "127.0.0.1:" + std::to_string(editor.port);
    host_t host(root, x.display, {"--nosound", "--debug", "--global", "sync_editor", where}, false);
    auto err = [&] { return host.err(); };
    EXPECT_TRUE(editor.take(20.0)) << err();
    ASSERT_TRUE(wait_for([&] { return err().find("sync: editor at " + where + " connected") != std::string::npos; }))
        << err();
    ASSERT_TRUE(xdo(x.display, "key F2"));
    EXPECT_TRUE(wait_for([&] {
        return err().find("dynmain: editor: a sync editor is connected over the protocol and in charge; the "
                          "built-in editor stays closed") != std::string::npos;
    })) << err();
    EXPECT_EQ(err().find(" tracks from sync, score"), std::string::npos) << "not opened";
    xdo(x.display, "key Escape");
    EXPECT_EQ(host.wait(30), 0) << err();
}
