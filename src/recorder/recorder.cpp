// recorder.cpp -- records the demo as an H.264 MP4, encoding each frame dump as it is written
//
// usage: demorecord [--root DIR] [OUT.mp4] [demohost options...]
//
// Runs DIR/build/demohost (DIR: the project root, by default the current
// directory) fullscreen at full resolution in fixed-frame-rate mode, on a
// private 1920x1080 Xvfb, in a scratch directory that holds only links to
// DIR/build and DIR/data, the frame dumps and the host's temporary files. Each finished dump is fed to
// ffmpeg and deleted; the host is paused while dumps wait, so only a few are
// ever on disk. The video goes to a temporary name beside OUT and is renamed
// to OUT only when everything succeeded; on any failure or interruption the
// dumps, the scratch directory and the temporary video are removed.
#include "process.h"
#include "progress.h"
#include "xvfb.h"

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
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const int video_w = 1920, video_h = 1080;
const int fps = 60;
const size_t max_waiting = 2;       // finished dumps on disk before the host is paused
const int tail_count = 20;          // host lines kept for an error report

// Fixed encoder settings: the same frames give the same bytes.
const char* const encoder_args[] = {
    "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
    "-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-threads", "8",
    "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
    "-color_range", "tv", "-movflags", "+faststart", "-fflags", "+bitexact", "-f", "mp4"};

const char usage[] = "usage: demorecord [--root DIR] [OUT.mp4] [demohost options...]\n";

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

// The number of a frame dump name "outputXXXXXXXX.bmp", or -1.
long dump_number(const char* name)
{
    if (strlen(name) != 18 || strncmp(name, "output", 6) || strcmp(name + 14, ".bmp"))
        return -1;
    long n = 0;
    for (int i = 6; i < 14; i++) {
        char c = name[i];
        if (c >= '0' && c <= '9')
            n = n * 16 + (c - '0');
        else if (c >= 'A' && c <= 'F')
            n = n * 16 + (c - 'A' + 10);
        else
            return -1;
    }
    return n;
}

std::string dump_name(long n)
{
    char buf[32];
    snprintf(buf, sizeof buf, "output%08lX.bmp", (unsigned long)n);
    return buf;
}

// The total the sequencer announces, "dynmain: sequence from S s to E s":
// 0 for no such line, -1 for a sequence without end (E is "inf").
int announced_frames(const std::string& line)
{
    size_t at = line.find("dynmain: sequence from ");
    double s, e;
    if (at == std::string::npos || sscanf(line.c_str() + at, "dynmain: sequence from %lf s to %lf s", &s, &e) != 2 ||
        !std::isfinite(s) || std::isnan(e) || e <= s)
        return 0;
    if (std::isinf(e) || (e - s) * fps > INT_MAX)
        return -1;
    return (int)std::lround((e - s) * fps);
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
    std::string root, out, part, scratch;
    std::vector<std::string> hostargs;

    xvfb_t xserver;
    child_t host, ffmpeg;
    int sigfd = -1, watch = -1, hostout = -1, encin = -1, encprog = -1;
    bool paused = false;

    std::set<long> finished;        // dumps closed by the host, not yet read
    long next = 0;                  // number of the next dump to encode
    std::vector<char> frame;        // the dump being written to ffmpeg
    size_t sent = 0;
    bool sending = false;
    int frames = 0, width = 0, height = 0;
    int encoded = 0;                // frames the encoder reports done
    std::string progline;
    int ondisk = 0, ondisk_max = 0;

    std::string hostline;
    std::deque<std::string> hosttail;
    progress_t progress;
    std::string why;                // the failure, if any
    int interrupted = 0;            // the signal that stopped us, if any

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
    void read_host();
    void read_encoder();
    bool read_events();
    bool take_frame();
    bool send_frame();
    void pace_host();
    void suspend();
    bool encoder_failed();
    void cleanup(bool keep_video);
};

// Checks the inputs and makes the scratch directory, the signal and watch
// descriptors, and the temporary video name.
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

    watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (sigfd < 0 || watch < 0 || inotify_add_watch(watch, scratch.c_str(), IN_CREATE | IN_CLOSE_WRITE) < 0)
        return fail(std::string("cannot watch the scratch directory: ") + strerror(errno));
    return true;
}

// ffmpeg reads BMPs from a pipe and writes the MP4 to the temporary name.
bool recorder_t::start_encoder()
{
    int p[2], q[2];
    if (pipe2(p, O_CLOEXEC) != 0 || pipe2(q, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + strerror(errno));
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(q[0], F_SETFL, O_NONBLOCK);
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    std::string log = scratch + "/ffmpeg.log";
    int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    spawn_t s;
    s.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "image2pipe",
              "-framerate", std::to_string(fps), "-c:v", "bmp", "-i", "pipe:0",
              "-progress", "pipe:" + std::to_string(q[1]), "-stats_period", "0.25"};
    s.argv.insert(s.argv.end(), std::begin(encoder_args), std::end(encoder_args));
    s.argv.insert(s.argv.end(), {"-y", part});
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

// The host, in the scratch directory on the private server; its standard
// output and error come to us.
bool recorder_t::start_host()
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + strerror(errno));
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    spawn_t s;
    s.argv = {root + "/build/demohost", "--fullscreen", "--hires", "--fixedfps"};
    s.argv.insert(s.argv.end(), hostargs.begin(), hostargs.end());
    s.cwd = scratch;
    // Its own temporary files go into the scratch directory too, so that they
    // are removed even when it is killed.
    s.env = {"DISPLAY=" + xserver.display, "XAUTHORITY=" + xserver.authfile, "SDL_VIDEODRIVER=x11",
             "WAYLAND_DISPLAY", "TMPDIR=" + scratch};
    s.out = p[1];
    s.err = p[1];
    host.pid = spawn(s, &why);
    close(p[1]);
    hostout = p[0];
    return host.pid > 0;
}

// Host output: kept for an error report, scanned for the announced length.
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
            if (!progress.total)
                progress.total = announced_frames(line);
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
            if (sscanf(progline.c_str(), "frame=%d", &f) == 1)
                encoded = f;
            progline.erase(0, nl + 1);
        }
    }
    if (n == 0) {
        close(encprog);
        encprog = -1;
    }
}

// Watch events: dumps created (counted on disk) and finished.
bool recorder_t::read_events()
{
    alignas(struct inotify_event) char buf[8192];
    ssize_t n;
    while ((n = read(watch, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            struct inotify_event* e = (struct inotify_event*)p;
            p += sizeof *e + e->len;
            if (e->mask & IN_Q_OVERFLOW)
                return fail("lost track of the frame dumps (watch queue overflow)");
            long num = e->len ? dump_number(e->name) : -1;
            if (num < 0)
                continue;
            if (e->mask & IN_CREATE) {
                ondisk++;
                if (ondisk > ondisk_max)
                    ondisk_max = ondisk;
            }
            if (e->mask & IN_CLOSE_WRITE)
                finished.insert(num);
        }
    }
    return true;
}

// Reads the next finished dump into memory and deletes it. A number the
// host skipped (a dump it could not open) is passed over once a later dump
// has finished.
bool recorder_t::take_frame()
{
    if (sending || finished.empty())
        return true;
    if (*finished.begin() != next) {
        if (access((scratch + "/" + dump_name(next)).c_str(), F_OK) == 0)
            return true;
        next = *finished.begin();
    }
    std::string path = scratch + "/" + dump_name(next);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return fail("cannot read " + dump_name(next) + ": " + strerror(errno));
    }
    frame.resize((size_t)st.st_size);
    size_t got = 0;
    ssize_t r;
    while (got < frame.size() && (r = read(fd, frame.data() + got, frame.size() - got)) > 0)
        got += (size_t)r;
    close(fd);
    unlink(path.c_str());
    ondisk--;
    finished.erase(next);
    next++;
    if (got != frame.size() || got < 26 || frame[0] != 'B' || frame[1] != 'M')
        return fail(dump_name(next - 1) + " is not a whole BMP file");
    if (!frames) {
        int32_t w, h;
        memcpy(&w, &frame[18], 4);
        memcpy(&h, &frame[22], 4);
        width = w;
        height = h < 0 ? -h : h;
    }
    sent = 0;
    sending = true;
    return true;
}

// Writes as much of the current dump to ffmpeg as its pipe takes.
bool recorder_t::send_frame()
{
    while (sending) {
        ssize_t w = write(encin, frame.data() + sent, frame.size() - sent);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return true;
            return encoder_failed();
        }
        sent += (size_t)w;
        if (sent == frame.size()) {
            sending = false;
            frames++;
        }
    }
    return true;
}

// Ctrl-Z: the children are in groups of their own, so they are stopped
// with us (a host left running would fill the disk with dumps) and go on
// when we do.
void recorder_t::suspend()
{
    progress.finish();
    for (child_t* c : {&host, &ffmpeg})
        if (c->running())
            kill(c->pid, SIGSTOP);
    raise(SIGSTOP);
    if (ffmpeg.running())
        kill(ffmpeg.pid, SIGCONT);
    if (host.running() && !paused)
        kill(host.pid, SIGCONT);
}

// The encoder quit early or failed: its exit and last lines as the reason.
bool recorder_t::encoder_failed()
{
    if (ffmpeg.running())
        while (waitpid(ffmpeg.pid, &ffmpeg.status, 0) < 0 && errno == EINTR) {
        }
    ffmpeg.exited = true;
    std::string log = tail_lines(scratch + "/ffmpeg.log", 5);
    return fail("ffmpeg failed (" + describe_status(ffmpeg.status) + ")" + (log.empty() ? "" : ":\n" + log));
}

// Pauses the host while finished dumps wait for the encoder, so the disk
// holds only a few.
void recorder_t::pace_host()
{
    if (!host.running())
        return;
    if (!paused && finished.size() >= max_waiting) {
        kill(host.pid, SIGSTOP);
        paused = true;
    } else if (paused && finished.empty()) {
        kill(host.pid, SIGCONT);
        paused = false;
    }
}

bool recorder_t::run()
{
    if (!prepare())
        return false;
    if (!xserver.start(scratch, video_w, video_h, &why))
        return false;
    if (!start_encoder() || !start_host())
        return false;
    progress.tty = isatty(2);
    fprintf(stderr, "record: recording to %s\n", out.c_str());
    for (;;) {
        if (!take_frame() || !send_frame())
            return false;
        pace_host();
        if (host.exited && finished.empty() && !sending && encin >= 0) {
            // Every dump is in the encoder: end its input and let it finish.
            if (!frames)
                return fail("demohost wrote no frames");
            close(encin);
            encin = -1;
        }
        if (ffmpeg.exited)
            return encin >= 0 || ffmpeg.status != 0 ? encoder_failed() : true;
        struct pollfd p[5] = {{sigfd, POLLIN, 0}, {watch, POLLIN, 0}, {hostout, POLLIN, 0},
                              {sending ? encin : -1, POLLOUT, 0}, {encprog, POLLIN, 0}};
        if (poll(p, 5, 250) < 0 && errno != EINTR)
            return fail(std::string("poll: ") + strerror(errno));
        if (p[0].revents) {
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
                return fail("the X server exited: " + tail_lines(scratch + "/xvfb.log", 3));
            }
            if (was_running && host.exited) {
                // Its last dumps were closed and its last lines written
                // before it exited: both are queued.
                if (hostout >= 0)
                    read_host();
                if (hostout >= 0) {
                    close(hostout);
                    hostout = -1;
                }
                if (!read_events())
                    return false;
                if (host.status != 0)
                    return fail("demohost failed (" + describe_status(host.status) + ")");
            }
        }
        if (p[1].revents && !read_events())
            return false;
        if (hostout >= 0 && p[2].revents)
            read_host();
        if (progress.total < 0)
            return fail("the sequence never ends (a looped scene without demo_end?): "
                        "give it an end with --global demo_end SECONDS");
        if (encprog >= 0 && p[4].revents)
            read_encoder();
        if (host.exited && !finished.empty() && *finished.begin() != next &&
            access((scratch + "/" + dump_name(next)).c_str(), F_OK) != 0)
            next = *finished.begin();
        progress.update(encoded, now_seconds());
    }
}

// Stops what still runs and removes the dumps, the scratch directory and,
// unless the video is kept, the temporary video.
void recorder_t::cleanup(bool keep_video)
{
    host.kill_and_wait();
    ffmpeg.kill_and_wait();
    xserver.stop();
    for (int* fd : {&sigfd, &watch, &hostout, &encin, &encprog})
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

} // namespace

int main(int argc, char** argv)
{
    recorder_t r;
    r.root = ".";
    int i = 1;
    if (i < argc && !strcmp(argv[i], "--help")) {
        fputs(usage, stdout);
        return 0;
    }
    if (i < argc && !strcmp(argv[i], "--root")) {
        if (i + 1 >= argc) {
            fputs(usage, stderr);
            return 2;
        }
        r.root = argv[i + 1];
        i += 2;
    }
    r.out = "demo.mp4";
    if (i < argc && argv[i][0] != '-')
        r.out = argv[i++];
    r.root = absolute(r.root);
    r.out = absolute(r.out);
    for (; i < argc; i++)
        r.hostargs.push_back(argv[i]);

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
    fprintf(stderr, "record: wrote %s: %d frames, %dx%d, %d fps, in %s (%.1f frames per second); at most %d frame dumps on disk\n",
            r.out.c_str(), r.frames, r.width, r.height, fps, clock_text(took).c_str(),
            r.frames / took, r.ondisk_max);
    return 0;
}
