// recorder.cpp -- records the demo as an H.264 MP4 with its music, the host's frames piped raw to the encoder
//
// usage: demorecord [--root DIR] [--size WxH] [--reproducible] [OUT.mp4] [demohost options...]
// (the recorder's own options, and OUT, anywhere on the line)
//
// Runs DIR/build/demohost (DIR: the project root, by default the current
// directory) fullscreen at full resolution in fixed-frame-rate mode, on a
// private WxH Xvfb (1920x1080 by default), in a scratch directory that holds
// only links to DIR/build and DIR/data and the host's temporary files. The
// host writes each frame raw to a pipe (--rawframes); we check each frame's
// header (its number and size) and pass its pixels on to ffmpeg through a
// ring of four frames, which lets the host render ahead while the encoder
// takes a frame; a full ring holds the host back. When the frames are done, the span of the soundtrack
// the sequence covers is muxed in. The video goes to a temporary name beside
// OUT and is renamed to OUT only when everything succeeded; on any failure or
// interruption the scratch directory and the temporary video are removed.
#include "process.h"
#include "progress.h"
#include "soundtrack.h"
#include "xvfb.h"

#include "rawframes.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const int default_w = 1920, default_h = 1080;
const int min_side = 64, max_side = 8192;
const int fps = 60;
const int pipe_bytes = 1 << 20;     // each of the two pipes between host and encoder
const int ring_frames = 4;          // frames held here between host and encoder
const int tail_count = 20;          // host lines kept for an error report

// SDL's 32-bit formats whose bytes are blue, green, red, unused.
const uint32_t format_rgb888 = 0x16161804, format_argb8888 = 0x16362004;

// Fixed encoder settings. x264's output depends on its thread count: by
// default it picks its own (from the cores), the fastest; with
// --reproducible it has a fixed count, so that the same frames give the
// same bytes on every machine. The colour conversion runs on slices in
// threads of its own (threads=0: one per core; its output is the same for
// any count), not on ffmpeg's main thread, which also reads every frame.
const char* const encoder_args[] = {
    "-vf", "scale=out_color_matrix=bt709:out_range=tv:threads=0,format=yuv420p",
    "-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
    "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
    "-color_range", "tv", "-fflags", "+bitexact", "-f", "mp4"};
const char reproducible_threads[] = "8";

// ffmpeg reading raw frames of w x h from its standard input into out.
std::vector<std::string> encoder_command(int w, int h, const std::string& out, bool faststart, bool reproducible)
{
    std::vector<std::string> a = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "rawvideo",
                                  "-pix_fmt", "bgr0", "-video_size", std::to_string(w) + "x" + std::to_string(h),
                                  "-framerate", std::to_string(fps), "-i", "pipe:0"};
    a.insert(a.end(), std::begin(encoder_args), std::end(encoder_args));
    a.insert(a.end() - 2, {"-threads", reproducible ? reproducible_threads : "0"});
    if (faststart)
        a.insert(a.end() - 2, {"-movflags", "+faststart"});
    a.insert(a.end(), {"-y", out});
    return a;
}

const char usage[] = "usage: demorecord [--root DIR] [--size WxH] [--reproducible] [OUT.mp4] [demohost options...]\n"
                     "       demorecord --encoder-command [--size WxH] [--reproducible]\n";

double now_seconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

std::string absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
}

// The sequencer's line "dynmain: sequence from S s to E s": its start S and
// its length in frames (0 for no such line, -1 for a sequence without end,
// E being "inf").
struct announced_t {
    int frames = 0;
    double start = 0;
};

announced_t announced(const std::string& line)
{
    announced_t a;
    size_t at = line.find("dynmain: sequence from ");
    double s, e;
    if (at == std::string::npos || sscanf(line.c_str() + at, "dynmain: sequence from %lf s to %lf s", &s, &e) != 2 ||
        !std::isfinite(s) || std::isnan(e) || e <= s)
        return a;
    a.start = s;
    a.frames = std::isinf(e) || (e - s) * fps > INT_MAX ? -1 : (int)std::lround((e - s) * fps);
    return a;
}

// Removes a directory and what is in it; links are removed, never followed.
void remove_tree(int at, const char* name)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (DIR* d = fdopendir(fd)) {
        while (struct dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            if (unlinkat(fd, e->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM))
                remove_tree(fd, e->d_name);
        }
        closedir(d);
    } else {
        close(fd);
    }
    unlinkat(at, name, AT_REMOVEDIR);
}

// Scratch directories of recorders that were killed outright
// ("demorecord-PID-XXXXXX" whose PID no longer runs).
void sweep_stale(const std::string& parent)
{
    DIR* d = opendir(parent.c_str());
    if (!d)
        return;
    while (struct dirent* e = readdir(d)) {
        long pid;
        char rest[8];
        struct stat st;
        if (sscanf(e->d_name, "demorecord-%ld-%6s", &pid, rest) == 2 && pid > 0 &&
            kill((pid_t)pid, 0) != 0 && errno == ESRCH &&
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == getuid())
            remove_tree(dirfd(d), e->d_name);
    }
    closedir(d);
}

struct child_t {
    pid_t pid = -1;
    int status = 0;
    bool exited = false;

    bool running() const { return pid > 0 && !exited; }

    void reap()
    {
        if (running() && waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
    }

    void kill_and_wait()
    {
        if (!running())
            return;
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        exited = true;
    }
};

struct recorder_t {
    std::string root, out, part, scratch, video;
    int width = default_w, height = default_h;
    bool reproducible = false;      // x264 on a fixed thread count: the same bytes on every machine
    std::string seqcrash;   // the host's report of a crashed sequencer
    std::vector<std::string> hostargs;
    soundtrack_t sound;
    bool with_sound = false;
    std::string nosound_why;        // why a wanted soundtrack is not used

    xvfb_t xserver;
    child_t host, ffmpeg;
    int sigfd = -1, framein = -1, hostout = -1, encin = -1, encprog = -1;

    // The frame stream: frames read from the host into a ring of a few
    // slots, written from the oldest to the encoder; a full ring holds the
    // host back.
    rawframe_header_t header;
    size_t headgot = 0;             // header bytes read of the next frame
    std::vector<std::vector<char>> ring;
    size_t readgot = 0;             // pixel bytes read into the newest slot
    bool reading = false;           // between a frame's header and its last byte
    size_t written = 0;             // bytes of the oldest slot written to the encoder
    // Frames of at least a third of a pipe go into the encoder's pipe by
    // reference (vmsplice), not copied, so a slot is read into again only
    // once the encoder has read its pages: when a pipe's worth more has gone
    // in after its last byte (which three later frames always make).
    bool spliced = false;
    uint64_t pushed = 0;            // bytes put into the encoder's pipe
    uint64_t slot_end[ring_frames] = {};  // pushed after each slot's last frame (0: unused)
    uint64_t pipe_room = pipe_bytes;  // the encoder pipe's capacity
    int received = 0;               // frames read whole
    int frames = 0;                 // frames written whole to the encoder
    bool streamend = false;         // the host closed the stream
    int encoded = 0;                // frames the encoder reports done
    int inflight_max = 0;           // most frames taken from the host and not yet encoded
    std::string progline;

    announced_t seq;
    std::string hostline;
    std::deque<std::string> hosttail;
    progress_t progress;
    std::string why;                // the failure, if any
    int interrupted = 0;            // the signal that stopped us, if any

    // Whether the next frame from the host has a slot to go into.
    bool slot_free() const
    {
        uint64_t end = slot_end[received % ring_frames];
        return received - frames < ring_frames && (!spliced || end == 0 || pushed >= end + pipe_room);
    }

    bool fail(const std::string& reason)
    {
        if (why.empty())
            why = reason;
        return false;
    }

    bool prepare();
    bool start_encoder();
    bool start_host();
    bool run();
    bool add_sound();
    bool wait_for(child_t* c, const char* name);
    bool read_signals();
    void read_host();
    void read_encoder();
    bool read_frames();
    bool write_frames();
    bool check_header();
    void suspend();
    bool encoder_failed();
    void cleanup(bool keep_video);
};

// Checks the inputs and makes the scratch directory, the signal descriptor
// and the temporary video name.
bool recorder_t::prepare()
{
    // From here on a signal is an event to handle, so that nothing made
    // below is left behind.
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGTSTP})
        sigaddset(&sigs, s);
    sigprocmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigfd = signalfd(-1, &sigs, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigfd < 0)
        return fail(std::string("signalfd: ") + strerror(errno));
    struct stat st;
    if (access((root + "/build/demohost").c_str(), X_OK) != 0)
        return fail("no demohost in " + root + "/build (build it first: cmake --build build)");
    if (stat((root + "/build/dynamic/dynmain.so").c_str(), &st) != 0)
        return fail("no sequencer " + root + "/build/dynamic/dynmain.so: the recording would never end");
    if (stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail(out + " is a directory");
    size_t slash = out.rfind('/');
    std::string outdir = out.substr(0, slash);
    if (stat(outdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(outdir.c_str(), W_OK) != 0)
        return fail("cannot write into " + outdir);
    part = outdir + "/." + out.substr(slash + 1) + ".XXXXXX";
    int fd = mkstemp(&part[0]);
    if (fd < 0)
        return fail("cannot create a file in " + outdir + ": " + strerror(errno));
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);   // the mode a new file gets, not mkstemp's 0600
    close(fd);

    const char* tmp = getenv("TMPDIR");
    std::string parent = tmp && *tmp ? tmp : "/tmp";
    sweep_stale(parent);
    scratch = parent + "/demorecord-" + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(&scratch[0])) {
        std::string e = strerror(errno);
        scratch.clear();
        return fail("cannot make a scratch directory: " + e);
    }
    if (symlink((root + "/build").c_str(), (scratch + "/build").c_str()) != 0 ||
        symlink((root + "/data").c_str(), (scratch + "/data").c_str()) != 0)
        return fail(std::string("cannot link the project into the scratch directory: ") + strerror(errno));

    sound.choose(hostargs, root);
    if (sound.wanted) {
        with_sound = sound.usable(&nosound_why);
        if (!with_sound)
            fprintf(stderr, "record: no soundtrack (%s); the video will have no sound\n", nosound_why.c_str());
    }
    // With sound the frames are encoded into the scratch directory first.
    video = with_sound ? scratch + "/video.mp4" : part;
    return true;
}

// ffmpeg reads raw frames from a pipe and writes the MP4.
bool recorder_t::start_encoder()
{
    int p[2], q[2];
    if (pipe2(p, O_CLOEXEC) != 0 || pipe2(q, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + strerror(errno));
    fcntl(p[1], F_SETPIPE_SZ, pipe_bytes);
    int room = fcntl(p[1], F_GETPIPE_SZ);
    if (room > 0)
        pipe_room = (uint64_t)room;
    fcntl(q[0], F_SETFL, O_NONBLOCK);
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    std::string log = scratch + "/ffmpeg.log";
    int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    spawn_t s;
    s.argv = encoder_command(width, height, video, !with_sound, reproducible);
    s.argv.insert(s.argv.end() - 2, {"-progress", "pipe:" + std::to_string(q[1]), "-stats_period", "0.25"});
    s.in = p[0];
    s.err = logfd;
    s.keepfd = q[1];
    ffmpeg.pid = spawn(s, &why);
    close(p[0]);
    close(q[1]);
    encprog = q[0];
    if (logfd >= 0)
        close(logfd);
    encin = p[1];
    return ffmpeg.pid > 0;
}

// The host, in the scratch directory on the private server; its frames come
// to us on a pipe of their own, its standard output and error on another.
bool recorder_t::start_host()
{
    int p[2], f[2];
    if (pipe2(p, O_CLOEXEC) != 0 || pipe2(f, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + strerror(errno));
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    fcntl(f[0], F_SETPIPE_SZ, pipe_bytes);
    fcntl(f[0], F_SETFL, O_NONBLOCK);
    spawn_t s;
    // It plays no sound: the music is muxed from its file.
    s.argv = {root + "/build/demohost", "--fullscreen", "--hires", "--fixedfps", "--nosound",
              "--rawframes", std::to_string(f[1])};
    s.argv.insert(s.argv.end(), hostargs.begin(), hostargs.end());
    s.cwd = scratch;
    // Its own temporary files go into the scratch directory too, so that they
    // are removed even when it is killed.
    s.env = {"DISPLAY=" + xserver.display, "XAUTHORITY=" + xserver.authfile, "SDL_VIDEODRIVER=x11",
             "WAYLAND_DISPLAY", "TMPDIR=" + scratch};
    // The encoder's threads share the cores: a team that spins at its
    // barriers while one of its members waits for a core stalls the frame.
    if (!getenv("OMP_WAIT_POLICY"))
        s.env.push_back("OMP_WAIT_POLICY=passive");
    s.out = p[1];
    s.err = p[1];
    s.keepfd = f[1];
    host.pid = spawn(s, &why);
    close(p[1]);
    close(f[1]);
    hostout = p[0];
    framein = f[0];
    return host.pid > 0;
}

// Host output: kept for an error report, scanned for the announced sequence.
void recorder_t::read_host()
{
    char buf[4096];
    ssize_t n;
    while ((n = read(hostout, buf, sizeof buf)) > 0) {
        hostline.append(buf, (size_t)n);
        size_t nl;
        while ((nl = hostline.find('\n')) != std::string::npos) {
            std::string line = hostline.substr(0, nl);
            hostline.erase(0, nl + 1);
            if (!seq.frames) {
                seq = announced(line);
                progress.total = seq.frames;
            }
            // The host survives a crashed sequencer, but the sequence would never end.
            if (seqcrash.empty() && line.compare(0, 26, "dyneff 'dynmain' crashed i") == 0)
                seqcrash = line;
            hosttail.push_back(line);
            if (hosttail.size() > (size_t)tail_count)
                hosttail.pop_front();
        }
    }
    if (n == 0) {
        close(hostout);
        hostout = -1;
    }
}

// Encoder progress: blocks of "key=value" lines, "frame=N" among them.
void recorder_t::read_encoder()
{
    char buf[4096];
    ssize_t n;
    while ((n = read(encprog, buf, sizeof buf)) > 0) {
        progline.append(buf, (size_t)n);
        size_t nl;
        while ((nl = progline.find('\n')) != std::string::npos) {
            int f;
            if (sscanf(progline.c_str(), "frame=%d", &f) == 1) {
                encoded = f;
                inflight_max = std::max(inflight_max, received + (reading ? 1 : 0) - encoded);
            }
            progline.erase(0, nl + 1);
        }
    }
    if (n == 0) {
        close(encprog);
        encprog = -1;
    }
}

// A frame's header: the next number, the video's size, 4-byte BGRX pixels.
bool recorder_t::check_header()
{
    const rawframe_header_t& h = header;
    char expect[64];
    snprintf(expect, sizeof expect, "%dx%d", width, height);
    if (memcmp(h.magic, "DHFR", 4) != 0)
        return fail("demohost's frame stream is garbled after " + std::to_string(received) + " frames");
    if (h.number != (uint32_t)received)
        return fail("demohost sent frame " + std::to_string(h.number) + " where frame " + std::to_string(received) +
                    " was due");
    if (h.width != (uint32_t)width || h.height != (uint32_t)height)
        return fail("demohost's window is " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                    ", not the video's " + expect + " (it did not go fullscreen?)");
    if ((h.format != format_rgb888 && h.format != format_argb8888) || h.bytes != (uint32_t)width * height * 4)
        return fail("demohost's window surface is not 32-bit BGRX (format " + std::to_string(h.format) + ")");
    return true;
}

// Reads what the host has written, while the ring has room: headers are
// checked, pixels go into the newest slot.
bool recorder_t::read_frames()
{
    while (!streamend && (reading || headgot || slot_free())) {
        ssize_t n;
        if (!reading) {
            n = read(framein, (char*)&header + headgot, sizeof header - headgot);
        } else {
            std::vector<char>& slot = ring[received % ring_frames];
            n = read(framein, slot.data() + readgot, slot.size() - readgot);
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return true;
            return fail(std::string("reading demohost's frames: ") + strerror(errno));
        }
        if (n == 0) {
            streamend = true;
            if (headgot || reading)
                return fail("demohost's last frame was cut short");
            return true;
        }
        if (!reading) {
            headgot += (size_t)n;
            if (headgot < sizeof header)
                continue;
            headgot = 0;
            if (!check_header())
                return false;
            if (ring.empty()) {
                ring.assign(ring_frames, std::vector<char>(header.bytes));
                spliced = (uint64_t)header.bytes * (ring_frames - 1) >= pipe_room;
            }
            reading = true;
            readgot = 0;
        } else if ((readgot += (size_t)n) == header.bytes) {
            reading = false;
            received++;
            inflight_max = std::max(inflight_max, received - frames);   // the ring's fill
        }
    }
    return true;
}

// Writes the oldest frames of the ring to the encoder as far as its pipe takes them.
bool recorder_t::write_frames()
{
    while (encin >= 0 && frames < received) {
        std::vector<char>& slot = ring[frames % ring_frames];
        struct iovec v = {slot.data() + written, slot.size() - written};
        ssize_t n = spliced ? vmsplice(encin, &v, 1, SPLICE_F_NONBLOCK) : write(encin, v.iov_base, v.iov_len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return true;
            if (errno == EPIPE)
                return encoder_failed();
            return fail(std::string("writing frames to ffmpeg: ") + strerror(errno));
        }
        pushed += (uint64_t)n;
        if ((written += (size_t)n) == slot.size()) {
            slot_end[frames % ring_frames] = pushed;
            written = 0;
            frames++;
        }
    }
    return true;
}

// Ctrl-Z: the children are in groups of their own, so they are stopped
// with us and go on when we do.
void recorder_t::suspend()
{
    progress.finish();
    for (child_t* c : {&host, &ffmpeg})
        if (c->running())
            kill(c->pid, SIGSTOP);
    raise(SIGSTOP);
    for (child_t* c : {&ffmpeg, &host})
        if (c->running())
            kill(c->pid, SIGCONT);
}

// The encoder quit early or failed: its exit and last lines as the reason.
bool recorder_t::encoder_failed()
{
    if (ffmpeg.running())
        while (waitpid(ffmpeg.pid, &ffmpeg.status, 0) < 0 && errno == EINTR) {
        }
    ffmpeg.exited = true;
    std::string log = tail_lines(scratch + "/ffmpeg.log", 5);
    std::string what = encin >= 0 && ffmpeg.status == 0
                           ? "ffmpeg stopped reading after " + std::to_string(frames) + " frames"
                           : "ffmpeg failed";
    return fail(what + " (" + describe_status(ffmpeg.status) + ")" + (log.empty() ? "" : ":\n" + log));
}

// Signals: stop on the ones that end us, pause on Ctrl-Z, reap children.
bool recorder_t::read_signals()
{
    struct signalfd_siginfo si;
    while (read(sigfd, &si, sizeof si) == (ssize_t)sizeof si) {
        if (si.ssi_signo == SIGTSTP) {
            suspend();
        } else if (si.ssi_signo != SIGCHLD) {
            interrupted = (int)si.ssi_signo;
            return false;
        }
    }
    bool was_running = host.running();
    host.reap();
    ffmpeg.reap();
    if (xserver.pid > 0 && waitpid(xserver.pid, nullptr, WNOHANG) == xserver.pid) {
        xserver.pid = -1;
        if (was_running || host.running())
            return fail("the X server exited: " + tail_lines(scratch + "/xvfb.log", 3));
    }
    if (was_running && host.exited) {
        // Its last lines were written before it exited: they are queued.
        if (hostout >= 0)
            read_host();
        if (hostout >= 0) {
            close(hostout);
            hostout = -1;
        }
        if (host.status != 0)
            return fail("demohost failed (" + describe_status(host.status) + ")");
    }
    return true;
}

bool recorder_t::run()
{
    if (!prepare())
        return false;
    if (!xserver.start(scratch, width, height, &why))
        return false;
    if (!start_encoder() || !start_host())
        return false;
    progress.tty = isatty(2);
    fprintf(stderr, "record: recording to %s\n", out.c_str());
    for (;;) {
        if (!read_frames() || !write_frames())
            return false;
        if (host.exited && streamend && frames == received && encin >= 0) {
            // Every frame is in the encoder: end its input and let it finish.
            if (!frames)
                return fail("demohost wrote no frames");
            close(encin);
            encin = -1;
        }
        if (ffmpeg.exited) {
            if (encin >= 0 || ffmpeg.status != 0)
                return encoder_failed();
            break;
        }
        bool want_host = !streamend && (reading || headgot || slot_free());
        bool want_encoder = encin >= 0 && frames < received;
        struct pollfd p[5] = {{sigfd, POLLIN, 0}, {want_host ? framein : -1, POLLIN, 0},
                              {hostout, POLLIN, 0}, {want_encoder ? encin : -1, POLLOUT, 0},
                              {encprog, POLLIN, 0}};
        if (poll(p, 5, 250) < 0 && errno != EINTR)
            return fail(std::string("poll: ") + strerror(errno));
        if (p[0].revents && !read_signals())
            return false;
        if (hostout >= 0 && p[2].revents)
            read_host();
        if (seq.frames < 0)
            return fail("the sequence never ends (a looped scene without demo_end?): "
                        "give it an end with --global demo_end SECONDS");
        if (!seqcrash.empty())
            return fail("the sequencer crashed: " + seqcrash);
        if (encprog >= 0 && p[4].revents)
            read_encoder();
        progress.update(encoded, now_seconds());
    }
    xserver.stop();
    return add_sound();
}

// Waits for a child (ffmpeg's second run) while still answering signals.
bool recorder_t::wait_for(child_t* c, const char* name)
{
    while (c->running()) {
        struct pollfd p = {sigfd, POLLIN, 0};
        if (poll(&p, 1, 250) < 0 && errno != EINTR)
            return fail(std::string("poll: ") + strerror(errno));
        if (!read_signals())
            return false;
        c->reap();
    }
    if (c->status != 0) {
        std::string log = tail_lines(scratch + "/ffmpeg.log", 5);
        return fail(std::string(name) + " failed (" + describe_status(c->status) + ")" +
                    (log.empty() ? "" : ":\n" + log));
    }
    return true;
}

// The encoded frames and the span of the music, muxed into the temporary
// video; music ffmpeg cannot decode after all leaves the video silent.
bool recorder_t::add_sound()
{
    if (!with_sound)
        return true;
    progress.finish();
    for (int attempt = 0; attempt < 2; attempt++) {
        spawn_t s;
        if (attempt == 0)
            s.argv = sound.mux_args(video, frames, fps, seq.start, part);
        else
            s.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", video, "-c", "copy",
                      "-movflags", "+faststart", "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "mp4",
                      "-y", part};
        std::string log = scratch + "/ffmpeg.log";
        s.err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        child_t mux;
        mux.pid = spawn(s, &why);
        if (s.err >= 0)
            close(s.err);
        ffmpeg = mux;   // so that cleanup and signals see it
        if (ffmpeg.pid < 0)
            return false;
        if (wait_for(&ffmpeg, attempt == 0 ? "adding the sound" : "ffmpeg"))
            return true;
        if (interrupted || attempt == 1)
            return false;
        fprintf(stderr, "record: cannot add the sound of %s (%s); the video has no sound\n", sound.path.c_str(),
                tail_lines(log, 1).c_str());
        why.clear();
        with_sound = false;
        nosound_why = "ffmpeg could not decode it";
    }
    return false;
}

// Stops what still runs and removes the scratch directory and, unless the
// video is kept, the temporary video.
void recorder_t::cleanup(bool keep_video)
{
    host.kill_and_wait();
    ffmpeg.kill_and_wait();
    xserver.stop();
    for (int* fd : {&sigfd, &framein, &hostout, &encin, &encprog})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    if (!keep_video && !part.empty())
        unlink(part.c_str());
    if (scratch.empty())
        return;
    remove_tree(AT_FDCWD, scratch.c_str());
    if (access(scratch.c_str(), F_OK) == 0)
        fprintf(stderr, "record: could not remove %s\n", scratch.c_str());
}

// "WxH" with even sides (4:2:0 video) within the limits.
bool parse_size(const char* s, int* w, int* h)
{
    char x, rest;
    if (sscanf(s, "%d%c%d%c", w, &x, h, &rest) != 3 || (x != 'x' && x != 'X'))
        return false;
    return *w >= min_side && *h >= min_side && *w <= max_side && *h <= max_side && *w % 2 == 0 && *h % 2 == 0;
}

} // namespace

int main(int argc, char** argv)
{
    recorder_t r;
    r.root = ".";
    bool print_encoder = false, out_given = false;
    // The recorder's options and OUT (the first word that is not an option
    // or an option's value) wherever they stand; the rest, with the values
    // of the host's options, goes to the host in its order. --nosound is
    // both: the host is told too, which it always is.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help") {
            fputs(usage, stdout);
            return 0;
        } else if (a == "--encoder-command") {
            print_encoder = true;
        } else if (a == "--reproducible") {
            r.reproducible = true;
        } else if ((a == "--root" || a == "--size") && i + 1 >= argc) {
            fputs(usage, stderr);
            return 2;
        } else if (a == "--root") {
            r.root = argv[++i];
        } else if (a == "--size") {
            if (!parse_size(argv[++i], &r.width, &r.height)) {
                fprintf(stderr, "record: --size wants WIDTHxHEIGHT, even numbers from %d to %d, not '%s'\n",
                        min_side, max_side, argv[i]);
                return 2;
            }
        } else if (!out_given && a[0] != '-') {
            r.out = a;
            out_given = true;
        } else {
            r.hostargs.push_back(a);
            for (int n = host_option_arguments(a); n > 0 && i + 1 < argc; n--)
                r.hostargs.push_back(argv[++i]);
        }
    }
    if (print_encoder) {
        // For benchmarks: the encoder on raw frames from standard input; the
        // last argument is the output file.
        for (const std::string& a : encoder_command(r.width, r.height, "OUT.mp4", true, r.reproducible))
            printf("%s\n", a.c_str());
        return 0;
    }
    if (!out_given)
        r.out = "demo.mp4";
    r.root = absolute(r.root);
    r.out = absolute(r.out);

    double t0 = now_seconds();
    bool ok = r.run();
    if (ok && rename(r.part.c_str(), r.out.c_str()) != 0)
        ok = r.fail("cannot rename the video to " + r.out + ": " + strerror(errno));
    if (r.frames)
        r.progress.update(r.frames, now_seconds(), true);
    r.progress.finish();
    r.cleanup(ok);
    if (r.interrupted) {
        fprintf(stderr, "record: interrupted (%s); no video written\n", strsignal(r.interrupted));
        return 128 + r.interrupted;
    }
    if (!ok) {
        fprintf(stderr, "record: %s; no video written\n", r.why.c_str());
        if (r.why.compare(0, 8, "demohost") == 0 && !r.hosttail.empty()) {
            fprintf(stderr, "record: demohost's last lines:\n");
            for (const std::string& l : r.hosttail)
                fprintf(stderr, "  %s\n", l.c_str());
        }
        return 1;
    }
    double took = now_seconds() - t0;
    char sound[PATH_MAX + 64];
    if (r.with_sound)
        snprintf(sound, sizeof sound, "sound of %s from %.3f s", r.sound.path.c_str(), r.seq.start);
    else
        snprintf(sound, sizeof sound, "no sound");
    fprintf(stderr, "record: wrote %s: %d frames, %dx%d, %d fps, %s, in %s (%.1f frames per second); "
            "at most %d frames between host and encoder\n",
            r.out.c_str(), r.frames, r.width, r.height, fps, sound, clock_text(took).c_str(), r.frames / took,
            r.inflight_max);
    return 0;
}
