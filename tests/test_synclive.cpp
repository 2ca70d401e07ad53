// test_synclive.cpp -- the running demo's sync tracks: files changed under it, and a test editor speaking the protocol
#include "testroot.h"
#include "trackset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A scratch copy of the shipped tracks, for the run to read and save.
struct tracksdir_t : scratchdir_t {
    tracksdir_t() : scratchdir_t("demohost-sync")
    {
        std::string cmd = "cp " PROJECT_ROOT "/data/sync/*.sync '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void put(const std::string& name, const std::string& text) const
    {
        std::string tmp = file(name + ".tmp");
        std::ofstream(tmp) << text;
        rename(tmp.c_str(), file(name).c_str());
    }
};

// demohost running windowed on SDL's offscreen driver (no display needed),
// from the project root, its standard error in a file.
struct host_t {
    pid_t pid = -1;
    std::string errpath;

    host_t(const scratchdir_t& d, std::vector<std::string> args, const std::string& cwd = PROJECT_ROOT)
    {
        errpath = d.file("stderr.txt");
        pid = fork();
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            setenv("OMP_NUM_THREADS", "2", 1);
            unsetenv("DISPLAY");
            int out = open("/dev/null", O_WRONLY), e = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(e, 2);
            dup2(out, 3);   // for --rawframes 3
            std::vector<char*> argv = {(char*)BUILD_DIR "/demohost"};
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~host_t()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string err() const { return slurp(errpath); }
    // Waits until the standard error holds text `times` times; false after timeout seconds.
    bool wait_for(const std::string& text, double timeout, int times = 1) const
    {
        for (double end = now() + timeout; now() < end; usleep(20000)) {
            std::string e = err();
            int n = 0;
            for (size_t p = e.find(text); p != std::string::npos; p = e.find(text, p + 1))
                n++;
            if (n >= times)
                return true;
        }
        return false;
    }
    // The exit code, or -1 when it has not ended within timeout seconds.
    int wait_exit(double timeout)
    {
        for (double end = now() + timeout; now() < end; usleep(20000)) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }
};

void put32(std::string* s, uint32_t v)
{
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    s->append(b, 4);
}

uint32_t get32(const std::string& s, size_t at)
{
    const uint8_t* p = (const uint8_t*)s.data() + at;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The editor's side of the sync-tracker protocol: a server on 127.0.0.1 at
// a port of its own, one demo at a time.
struct editor_t {
    int lfd = -1, cfd = -1;
    int port = 0;
    std::vector<std::string> tracks;   // the names asked for, in order: their indices
    std::vector<uint32_t> rows;        // the rows the demo sent
    std::string in;

    editor_t()
    {
        lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        EXPECT_EQ(bind(lfd, (sockaddr*)&a, sizeof a), 0);
        EXPECT_EQ(listen(lfd, 4), 0);
        socklen_t len = sizeof a;
        getsockname(lfd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~editor_t()
    {
        drop();
        close(lfd);
    }
    std::string where() const { return "127.0.0.1:" + std::to_string(port); }

    // Takes the demo's connection and greets it; false after timeout seconds.
    bool accept_demo(double timeout, bool greet = true)
    {
        drop();
        pollfd p = {lfd, POLLIN, 0};
        if (poll(&p, 1, (int)(timeout * 1000)) <= 0)
            return false;
        cfd = accept(lfd, nullptr, nullptr);
        if (cfd < 0)
            return false;
        std::string hello = readn(19, 2.0);
        EXPECT_EQ(hello, "hello, synctracker!");
        if (greet)
            send_bytes("hello, demo!");
        return true;
    }
    void drop()
    {
        if (cfd >= 0)
            close(cfd);
        cfd = -1;
        tracks.clear();
        rows.clear();
        in.clear();
    }
    std::string readn(size_t n, double timeout)
    {
        std::string s;
        for (double end = now() + timeout; s.size() < n && now() < end;) {
            pollfd p = {cfd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char b[64];
            ssize_t k = recv(cfd, b, std::min(sizeof b, n - s.size()), 0);
            if (k <= 0)
                break;
            s.append(b, (size_t)k);
        }
        return s;
    }
    void send_bytes(const std::string& s)
    {
        size_t done = 0;
        while (done < s.size()) {
            ssize_t k = send(cfd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (k <= 0)
                return;
            done += (size_t)k;
        }
    }
    // Reads the demo's messages for seconds; false when the demo closed the connection.
    bool pump(double seconds)
    {
        bool open = true;
        for (double end = now() + seconds; now() < end && open;) {
            pollfd p = {cfd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char b[4096];
            ssize_t k = recv(cfd, b, sizeof b, 0);
            if (k <= 0) {
                open = false;
                break;
            }
            in.append(b, (size_t)k);
            for (;;) {
                if (in.size() >= 5 && in[0] == 3) {
                    rows.push_back(get32(in, 1));
                    in.erase(0, 5);
                } else if (in.size() >= 5 && in[0] == 2 && in.size() >= 5 + get32(in, 1)) {
                    tracks.push_back(in.substr(5, get32(in, 1)));
                    in.erase(0, 5 + tracks.back().size());
                } else {
                    EXPECT_TRUE(in.empty() || in[0] == 2 || in[0] == 3) << "command " << int(in[0]);
                    break;
                }
            }
        }
        return open;
    }
    int track(const std::string& name) const
    {
        for (size_t i = 0; i < tracks.size(); i++)
            if (tracks[i] == name)
                return (int)i;
        ADD_FAILURE() << "the demo did not ask for " << name;
        return 0;
    }
    void set_key(int track, uint32_t row, float value, uint8_t interp)
    {
        std::string s(1, '\0');
        put32(&s, (uint32_t)track);
        put32(&s, row);
        uint32_t bits;
        memcpy(&bits, &value, 4);
        put32(&s, bits);
        s.push_back((char)interp);
        send_bytes(s);
    }
    void delete_key(int track, uint32_t row)
    {
        std::string s(1, '\1');
        put32(&s, (uint32_t)track);
        put32(&s, row);
        send_bytes(s);
    }
    void set_row(uint32_t row)
    {
        std::string s(1, '\3');
        put32(&s, row);
        send_bytes(s);
    }
    void pause(bool p) { send_bytes(std::string(1, '\4') + std::string(1, p ? '\1' : '\0')); }
    void save() { send_bytes(std::string(1, '\5')); }
};

int occurrences(const std::string& s, const std::string& what)
{
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

}  // namespace

// A track file changed while the demo runs is played from the next look
// (within half a second); a malformed line in another file is named with its
// file and line, and its track keeps its keys.
TEST(SyncLive, AChangedFileIsPlayedAndAMalformedLineNamed)
{
    tracksdir_t d;
    host_t h(d, {"--windowed", "--nosound", "--global", "sync_editor", "off", "--global", "sync_dir", d.dir,
                 "--global", "demo_end", "3"});
    ASSERT_TRUE(h.wait_for("dynmain: scene opening", 10.0)) << h.err();
    std::string fade = slurp(d.file("fade.sync"));
    size_t flash = fade.find("track fade:flash\n");
    ASSERT_NE(flash, std::string::npos);
    fade.insert(flash + strlen("track fade:flash\n"), "12 twelve step\n");
    int badline = 1;
    for (size_t i = 0; i < flash + strlen("track fade:flash\n"); i++)
        badline += fade[i] == '\n';
    d.put("fade.sync", fade);
    d.put("demo.sync", "track demo:scene\n0 3 step\n");
    ASSERT_TRUE(h.wait_for("dynmain: scene radial", 3.0)) << h.err();
    EXPECT_EQ(h.wait_exit(10.0), 0);
    std::string err = h.err();
    EXPECT_EQ(occurrences(err, d.file("fade.sync") + ":" + std::to_string(badline) + ": '12 twelve step' is not a key"), 1)
        << err;
    EXPECT_EQ(occurrences(err, "track fade:flash keeps its last good keys"), 1) << err;
}

// The live tracks are the host's: a rebuilt sequencer plays on with the
// edits an editor made, and the editor stays connected.
TEST(SyncLive, ASequencerReloadKeepsTheLiveEdits)
{
    testroot_t root;
    root.install(BUILD_DIR "/dynamic/dynmain.so", "dynmain", -10);
    for (const char* effect : {"rotosat", "swquad", "handgrid"})
        symlink((BUILD_DIR "/dynamic/" + std::string(effect) + ".so").c_str(), root.plugin(effect).c_str());
    tracksdir_t d;
    editor_t ed;
    host_t h(d, {"--windowed", "--nosound", "--global", "sync_editor", ed.where(), "--global", "sync_dir", d.dir,
                 "--global", "demo_end", "20"},
             root.dir);
    ASSERT_TRUE(ed.accept_demo(10.0)) << h.err();
    ASSERT_TRUE(ed.pump(0.3));
    ed.set_key(ed.track("demo:scene"), 0, 4.0f, 0);
    ASSERT_TRUE(h.wait_for("dynmain: scene greetings", 2.0)) << h.err();
    root.install(BUILD_DIR "/dynamic/dynmain.so", "dynmain");
    EXPECT_TRUE(h.wait_for("in scene greetings", 3.0)) << h.err();
    EXPECT_TRUE(ed.pump(0.5));
    std::string err = h.err();
    EXPECT_NE(err.find("dynmain: reloaded at "), std::string::npos) << err;
    EXPECT_EQ(err.find("sync: lost the editor"), std::string::npos) << err;
    EXPECT_EQ(occurrences(err, "connected; asking it for"), 1) << err;
}

// A --fixedfps run (as a recording is) never looks for an editor.
TEST(SyncLive, AFixedFrameRateRunTalksToNoEditor)
{
    tracksdir_t d;
    editor_t ed;
    host_t h(d, {"--windowed", "--fixedfps", "--rawframes", "3", "--global", "sync_editor", ed.where(), "--global",
                 "sync_dir", d.dir, "--global", "demo_end", "0.5"});
    EXPECT_FALSE(ed.accept_demo(3.0));
    EXPECT_EQ(h.wait_exit(20.0), 0);
}

// The demo with a test editor: every track asked for, edits seen in the next
// frames, seeking, pause, save, the editor quitting and coming back; then
// broken and hostile editors, each dropped with one line and retried; and
// the demo runs to its end with exit code 0.
TEST(SyncLive, WithATestEditor)
{
    tracksdir_t d;
    editor_t ed;
    host_t h(d, {"--windowed", "--nosound", "--global", "sync_editor", ed.where(), "--global", "sync_dir", d.dir,
                 "--global", "demo_end", "81"});
    ASSERT_TRUE(ed.accept_demo(10.0)) << h.err();
    ASSERT_TRUE(ed.pump(0.5));
    ASSERT_TRUE(h.wait_for("sync: editor at " + ed.where() + " connected; asking it for ", 2.0)) << h.err();
    // Every track of the files, and those the sequencer reads without keys.
    for (const char* name : {"demo:scene", "fade:bright", "fade:flash", "title:opacity", "rotosat:kick",
                             "handgrid:handmode", "swquad:time", "swquad:kick"})
        EXPECT_NE(std::find(ed.tracks.begin(), ed.tracks.end(), name), ed.tracks.end()) << name;
    ASSERT_GE(ed.rows.size(), 3u);
    EXPECT_LT(ed.rows.front(), ed.rows.back());   // its row, as it plays

    // A key set: the scene track chooses the greetings from row 0, at once.
    const int scene = ed.track("demo:scene");
    ed.set_key(scene, 0, 4.0f, 0);
    EXPECT_TRUE(h.wait_for("dynmain: scene greetings", 1.0)) << h.err();
    // Deleted: the next key's scene (swquad from row 320) holds before it.
    ed.delete_key(scene, 0);
    EXPECT_TRUE(h.wait_for("dynmain: scene swquad", 1.0)) << h.err();
    ed.set_key(scene, 0, 0.0f, 0);
    EXPECT_TRUE(h.wait_for("dynmain: scene opening", 1.0, 2)) << h.err();

    // The editor's row: the demo goes there and plays on from it.
    ed.set_row(2880);
    EXPECT_TRUE(h.wait_for("dynmain: scene radial", 1.0)) << h.err();
    ed.pump(0.2);   // rows sent before the seek arrived
    ed.rows.clear();
    ed.pump(0.3);
    ASSERT_FALSE(ed.rows.empty());
    EXPECT_GE(ed.rows.front(), 2880u);
    EXPECT_LT(ed.rows.back(), 2880u + 80u);

    // Pause: the rows stop; playing again, they go on from there.
    ed.pause(true);
    ed.pump(0.2);
    ed.rows.clear();
    ed.pump(0.5);
    EXPECT_TRUE(ed.rows.empty()) << ed.rows.size() << " rows while paused";
    ed.pause(false);
    ed.pump(0.5);
    ASSERT_GE(ed.rows.size(), 2u);
    EXPECT_LT(ed.rows.front(), ed.rows.back());

    // Save: the files hold the edit, each written whole.
    ed.set_key(ed.track("fade:flash"), 5000, 0.5f, 1);
    ed.save();
    EXPECT_TRUE(h.wait_for("sync: saved ", 2.0)) << h.err();
    trackset_t saved;
    ASSERT_EQ(saved.open(d.dir.c_str()), 8);
    const track_t& flash = saved.tracks[saved.find("fade:flash")];
    ASSERT_EQ(flash.keys.size(), 2u) << slurp(d.file("fade.sync"));
    EXPECT_EQ(flash.keys[1].row, 5000);
    EXPECT_EQ(flash.keys[1].value, 0.5f);
    EXPECT_EQ(flash.keys[1].interp, interp_linear);
    EXPECT_EQ(saved.tracks[saved.find("demo:scene")].find(0), 0);
    EXPECT_EQ(access(d.file("fade.sync.part").c_str(), F_OK), -1);

    // The editor quits and comes back: asked for every track again.
    size_t asked = ed.tracks.size();
    ed.drop();
    // (closed with the demo's rows unread: a reset, to the demo)
    EXPECT_TRUE(h.wait_for("sync: lost the editor at " + ed.where() + " (", 2.0)) << h.err();
    ASSERT_TRUE(ed.accept_demo(4.0)) << h.err();
    ed.pump(0.3);
    EXPECT_EQ(ed.tracks.size(), asked);

    // Broken and hostile editors: each dropped, with one line, and tried again.
    std::string nan(1, '\0'), interp(1, '\0'), flood;
    put32(&nan, 0);
    put32(&nan, 10);
    put32(&nan, 0x7FC00000u);
    nan.push_back(0);
    interp = nan.substr(0, 9) + std::string("\0\0\0\0\7", 5);
    for (int i = 0; i < 500000; i++)
        flood += std::string("\3\0\0\x0B\x40", 5);   // row 2880, over and over: 2.5 MB
    std::string far(1, '\0'), deep(1, '\1'), name(1, '\2');
    put32(&far, 99999);
    put32(&far, 0);
    put32(&far, 0);
    far.push_back(0);
    put32(&deep, 0);
    put32(&deep, 0xFFFFFFFFu);
    put32(&name, 0xFFFFFFFFu);
    name += "x";
    struct {
        const char* what;
        std::string bytes;
        const char* says;
    } hostile[] = {
        {"an unknown command", std::string("\x09", 1), "(it sent unknown command 9)"},
        {"a track out of range", far, "(it sent track 99999 out of range"},
        {"a row out of range", deep, "(it sent row 4294967295 out of range"},
        {"an absurd name length", name, "(it sent command 2, a track request"},
        {"a value that is not a number", nan, "(it sent a value that is not a number"},
        {"an interpolation out of range", interp, "(it sent interpolation 7 out of range)"},
        {"a flood", flood, "(a flood of messages"},
        {"a cut-off message", std::string("\0\0\0", 3), "(it sent a message cut off for 2 s)"},
    };
    for (const auto& c : hostile) {
        int before = occurrences(h.err(), "sync: lost the editor");
        ed.send_bytes(c.bytes);
        double t0 = now();
        // (a flood is found within a second at 60 frames a second, within
        // 30 frames at any rate)
        bool open = ed.pump(8.0);
        EXPECT_FALSE(open) << c.what << ": not dropped";
        EXPECT_LT(now() - t0, 8.0) << c.what;
        EXPECT_TRUE(h.wait_for(c.says, 1.0)) << c.what << "\n" << h.err();
        EXPECT_EQ(occurrences(h.err(), "sync: lost the editor"), before + 1) << c.what;
        ASSERT_TRUE(ed.accept_demo(4.0)) << c.what << ": no new try\n" << h.err();
        ed.pump(0.2);
    }
    // The end: to a second before demo_end, and the demo ends by itself.
    ed.set_row(80 * 80);
    EXPECT_EQ(h.wait_exit(10.0), 0) << h.err();
    std::string err = h.err();
    EXPECT_EQ(occurrences(err, "connected; asking it for"), 2 + (int)(sizeof hostile / sizeof hostile[0])) << err;
}

// ---------------------------------------------------------------------------
// The shipped demo's frames, as they were before its directing moved into
// the tracks: at sampled times of every scene but the greetings (recomposed
// since), each frame's checksum against one made from the commit before the
// move (95ec35b). To make the table again from another build of the demo:
//   SYNC_REFERENCE_ROOT=/path/to/that/checkout build/tests/test_synclive --gtest_filter='ShippedDemo.*'
// prints its rows. Each run is two --fixedfps frames from demo_start (the
// last one counts), windowed on SDL's offscreen driver.

namespace {

struct sample_t {
    const char* scene;
    const char* start;
    uint64_t sum;
};

// FNV-1a over the pixels of the last raw frame in the file (32-byte header, then the pixels).
uint64_t lastframe_sum(const std::string& path, std::string* why)
{
    std::string s = slurp(path);
    size_t at = 0, last = std::string::npos, bytes = 0;
    while (at + 32 <= s.size()) {
        uint32_t n;
        memcpy(&n, s.data() + at + 20, 4);
        if (at + 32 + n > s.size())
            break;
        last = at + 32;
        bytes = n;
        at += 32 + n;
    }
    if (last == std::string::npos) {
        *why = "no frame in " + path;
        return 0;
    }
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < bytes; i++)
        h = (h ^ (uint8_t)s[last + i]) * 1099511628211ULL;
    return h;
}

}  // namespace

TEST(ShippedDemo, FramesAsBeforeTheTracks)
{
    sample_t samples[] = {
        {"opening", "0.5000", 0x81637797970e1871ULL},
        {"opening", "0.7000", 0x17c4b9cbdb571209ULL},
        {"opening", "2.0000", 0x25708890b42d3df6ULL},
        {"opening", "3.3000", 0xcaed9e96b285fc16ULL},
        {"swquad", "4.5000", 0xfa15033ac7aa9723ULL},
        {"swquad", "9.0000", 0x4521e8dfa04e1d71ULL},
        {"swquad", "13.9000", 0x01dbb8564663244fULL},
        {"swquad", "19.7000", 0x70830991b39d0215ULL},
        {"rotozoom", "20.3000", 0xcf779db4e2869c87ULL},
        {"rotozoom", "24.7700", 0x8e78e0cc227e1a65ULL},
        {"rotozoom", "35.5000", 0x1fca6a7771ee15c1ULL},
        {"radial", "36.2000", 0xda92e3ecbfbe6a03ULL},
        {"radial", "41.0000", 0xad55c6e11cccbce9ULL},
        {"radial", "47.3000", 0x77a998c6eafe423cULL},
        {"radial", "51.6000", 0x90f9597303999e16ULL},
        {"end", "76.4000", 0x7b9579ec63c4ef7dULL},
        {"end", "78.1000", 0x91bf62cfa5feedafULL},
        {"end", "81.8000", 0xf35b77b1d04b9404ULL},
    };
    const char* other = getenv("SYNC_REFERENCE_ROOT");
    std::string root = other ? other : PROJECT_ROOT;
    const size_t n = sizeof samples / sizeof samples[0];
    scratchdir_t d;
    // A few runs at a time.
    const size_t together = 4;
    for (size_t first = 0; first < n; first += together) {
        std::vector<pid_t> pids;
        for (size_t i = first; i < n && i < first + together; i++) {
            char end[32];
            snprintf(end, sizeof end, "%.4f", strtod(samples[i].start, nullptr) + 2.0 / 60.0);
            std::string out = d.file("frames" + std::to_string(i)), err = d.file("stderr" + std::to_string(i));
            pid_t pid = fork();
            if (pid == 0) {
                if (chdir(root.c_str()) != 0)
                    _exit(127);
                setenv("SDL_VIDEODRIVER", "offscreen", 1);
                setenv("OMP_NUM_THREADS", "2", 1);
                unsetenv("DISPLAY");   // no desktop to capture: the same opening everywhere
                int null = open("/dev/null", O_WRONLY), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                    f = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(null, 1);
                dup2(e, 2);
                dup2(f, 3);
                execl("build/demohost", "build/demohost", "--windowed", "--fixedfps", "--rawframes", "3", "--global",
                      "demo_start", samples[i].start, "--global", "demo_end", end, (char*)nullptr);
                _exit(127);
            }
            pids.push_back(pid);
        }
        for (pid_t p : pids) {
            int status = 0;
            waitpid(p, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    for (size_t i = 0; i < n; i++) {
        std::string why;
        uint64_t sum = lastframe_sum(d.file("frames" + std::to_string(i)), &why);
        EXPECT_TRUE(why.empty()) << why << "\n" << slurp(d.file("stderr" + std::to_string(i)));
        if (other)
            printf("        {\"%s\", \"%s\", 0x%016llxULL},\n", samples[i].scene, samples[i].start, (unsigned long long)sum);
        else
            EXPECT_EQ(sum, samples[i].sum) << samples[i].scene << " at " << samples[i].start << " s";
    }
}
