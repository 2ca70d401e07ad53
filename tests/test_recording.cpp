// test_recording.cpp -- build/demorecord end to end: the video, interruption, failures, clean-up
#include "testroot.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// A project root for the recorder: the built host, the test sequencer as
// "dynmain" and rotosat for it to run; the recorder's TMPDIR and the videos
// in directories of their own.
struct recroot_t : testroot_t {
    std::string tmp = dir + "/tmp", videos = dir + "/videos";

    recroot_t()
    {
        symlink(BUILD_DIR "/demohost", (dir + "/build/demohost").c_str());
        symlink(fixture("seqtest").c_str(), plugin("dynmain").c_str());
        symlink(BUILD_DIR "/dynamic/rotosat.so", plugin("rotosat").c_str());
        mkdir(tmp.c_str(), 0755);
        mkdir(videos.c_str(), 0755);
    }
};

struct recrun_t {
    int rc = -1;
    std::string err;
};

static std::vector<std::string> entries(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Runs the recorder on root with args (env entries "NAME=value" are set);
// meanwhile, if given, runs with its pid while it records.
static recrun_t record(const recroot_t& root, std::vector<std::string> args,
                       std::vector<std::string> env = {},
                       void (*meanwhile)(pid_t, const std::string& errpath) = nullptr)
{
    std::string errpath = root.dir + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", root.tmp.c_str(), 1);
        for (const std::string& v : env) {
            size_t eq = v.find('=');
            setenv(v.substr(0, eq).c_str(), v.c_str() + eq + 1, 1);
        }
        int e = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        std::vector<std::string> a = {BUILD_DIR "/demorecord", "--root", root.dir};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : a)
            argv.push_back((char*)s.c_str());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (meanwhile)
        meanwhile(pid, errpath);
    recrun_t r;
    int status = 0;
    for (int waited = 0;; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (waited > 120000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    r.err = readfile(errpath);
    return r;
}

static std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

static std::string probe(const std::string& video)
{
    return run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
               "stream=codec_name,width,height,pix_fmt,avg_frame_rate,nb_read_frames -of csv=p=0 '" +
               video + "'");
}

// Processes still running whose command line names the root (the host, the
// encoder and the X server all do).
static int leftover_processes(const recroot_t& root)
{
    int n = 0;
    for (const std::string& pid : entries("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmd = readfile("/proc/" + pid + "/cmdline");
        if (cmd.find(root.dir) != std::string::npos && (pid_t)std::stol(pid) != getpid())
            n++;
    }
    return n;
}

// After a recording: no frame dump, scratch directory or process is left.
static void expect_clean(const recroot_t& root)
{
    EXPECT_EQ(entries(root.tmp), std::vector<std::string>()) << "the recorder's scratch space";
    for (const std::string& name : entries(root.dir))
        EXPECT_EQ(name.find(".bmp"), std::string::npos) << name;
    EXPECT_EQ(leftover_processes(root), 0);
}

// The frames of a video scaled down to 16x9 grey.
static std::vector<std::string> thumbnails(const std::string& video)
{
    std::string raw = run("ffmpeg -v error -i '" + video + "' -vf scale=16:9 -f rawvideo -pix_fmt gray pipe:1");
    std::vector<std::string> frames;
    for (size_t p = 0; p + 144 <= raw.size(); p += 144)
        frames.push_back(raw.substr(p, 144));
    return frames;
}

// The most frame dumps seen at once in the recorder's scratch space, looked
// at every 5 ms until it reports its end.
static int most_dumps;
static std::string watched_tmp;
static void count_dumps(pid_t, const std::string& errpath)
{
    most_dumps = 0;
    for (int i = 0; i < 24000 && readfile(errpath).find("record: wrote") == std::string::npos; i++) {
        int n = 0;
        for (const std::string& d : entries(watched_tmp))
            for (const std::string& f : entries(watched_tmp + "/" + d))
                n += f.find(".bmp") != std::string::npos;
        most_dumps = std::max(most_dumps, n);
        usleep(5000);
    }
}

TEST(Recording, ShortSequenceGivesTheSameVideoTwice)
{
    recroot_t root;
    watched_tmp = root.tmp;
    // Escape in frame 12 quits after frame 13; the announced total is 12.
    std::vector<std::string> args = {"--global", "seq_effect", "rotosat", "--global", "seq_script", "12:esc",
                                     "--global", "seq_banner", "dynmain: sequence from 1.000 s to 1.200 s"};
    std::string videos[2] = {root.videos + "/a.mp4", root.videos + "/b.mp4"};
    // The first time the encoder starts late, so that finished dumps wait:
    // the host must be held back meanwhile.
    std::string bin = root.dir + "/bin", real = run("command -v ffmpeg");
    real.erase(real.find_last_not_of('\n') + 1);
    mkdir(bin.c_str(), 0755);
    writefile(bin + "/ffmpeg", "#!/bin/sh\nsleep 2\nexec " + real + " \"$@\"\n");
    chmod((bin + "/ffmpeg").c_str(), 0755);
    std::vector<std::string> env[2] = {{"PATH=" + bin + ":" + getenv("PATH")}, {}};
    for (int i = 0; i < 2; i++) {
        std::vector<std::string> a = {videos[i]};
        a.insert(a.end(), args.begin(), args.end());
        recrun_t r = record(root, a, env[i], count_dumps);
        ASSERT_EQ(r.rc, 0) << r.err;
        if (i == 0) {
            EXPECT_GE(most_dumps, 2) << "the late encoder made dumps wait";
        }
        EXPECT_LE(most_dumps, 4) << "dumps must be encoded and deleted as they come";
        EXPECT_NE(r.err.find("of 12 frames"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("wrote " + videos[i] + ": 13 frames"), std::string::npos) << r.err;
        EXPECT_EQ(probe(videos[i]), "h264,1920,1080,yuv420p,60/1,13\n");
        expect_clean(root);
    }
    EXPECT_EQ(entries(root.videos).size(), 2u) << "no temporary video left";
    EXPECT_TRUE(readfile(videos[0]) == readfile(videos[1])) << "same frames, same bytes";

    // The frames are the effect's: not blank, and moving.
    std::vector<std::string> f = thumbnails(videos[0]);
    ASSERT_EQ(f.size(), 13u);
    EXPECT_NE(f[0].find_first_not_of(f[0][0]), std::string::npos) << "a flat first frame";
    EXPECT_NE(f[0], f[12]);
}

// The demo's own sequencer, cut short: the video has the frames it announced.
TEST(Recording, TheShortenedSequenceHasTheAnnouncedFrames)
{
    std::string dynmain = BUILD_DIR "/dynamic/dynmain.so";
    if (access(dynmain.c_str(), F_OK) != 0)
        GTEST_SKIP() << "no sequencer built";
    recroot_t root;
    unlink(root.plugin("dynmain").c_str());
    symlink(dynmain.c_str(), root.plugin("dynmain").c_str());
    for (const char* name : {"swquad", "handgrid"})
        symlink((std::string(BUILD_DIR "/dynamic/") + name + ".so").c_str(), root.plugin(name).c_str());
    std::string video = root.videos + "/part.mp4";
    recrun_t r = record(root, {video, "--global", "demo_start", "20", "--global", "demo_end", "20.25"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("15 of 15 frames"), std::string::npos) << r.err;
    EXPECT_EQ(probe(video), "h264,1920,1080,yuv420p,60/1,15\n");
    expect_clean(root);
}

// Waits until the recorder reports frames, then interrupts it.
static void interrupt_after_frames(pid_t pid, const std::string& errpath)
{
    for (int i = 0; i < 6000 && readfile(errpath).find(" frames") == std::string::npos; i++)
        usleep(10000);
    kill(pid, SIGINT);
}

TEST(Recording, InterruptedRecordingLeavesNothing)
{
    recroot_t root;
    std::string video = root.videos + "/demo.mp4";
    recrun_t r = record(root, {video, "--global", "seq_effect", "rotosat"}, {}, interrupt_after_frames);
    EXPECT_EQ(r.rc, 128 + SIGINT) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(entries(root.videos), std::vector<std::string>()) << "no video, whole or partial";
    expect_clean(root);
}

TEST(Recording, FailuresExitNonZeroWithTheReason)
{
    struct failcase_t {
        const char* name;
        std::vector<std::string> args;
        const char* reason;
    };
    const failcase_t cases[] = {
        {"host crash", {"--global", "seq_script", "3:crash"}, "demohost failed (killed by signal 11"},
        {"host refuses an option", {"--bogus"}, "unknown option '--bogus'"},
        {"no sequencer", {}, "no sequencer"},
        {"endless sequence", {"--global", "seq_banner", "dynmain: sequence from 0.000 s to inf s"},
         "the sequence never ends"},
        {"encoder fails", {}, "ffmpeg failed (exit code 3)"},
    };
    for (const failcase_t& c : cases) {
        SCOPED_TRACE(c.name);
        recroot_t root;
        std::vector<std::string> env;
        if (!strcmp(c.name, "no sequencer"))
            unlink(root.plugin("dynmain").c_str());
        // The sanitizer build's own signal handler would turn the crash into exit code 1.
        if (!strcmp(c.name, "host crash"))
            env.push_back("ASAN_OPTIONS=handle_segv=0");
        if (!strcmp(c.name, "encoder fails")) {
            // An encoder that takes a little input, then gives up.
            std::string bin = root.dir + "/bin";
            mkdir(bin.c_str(), 0755);
            writefile(bin + "/ffmpeg", "#!/bin/sh\nhead -c 100000 >/dev/null\necho 'encoder gave up' >&2\nexit 3\n");
            chmod((bin + "/ffmpeg").c_str(), 0755);
            env.push_back("PATH=" + bin + ":" + getenv("PATH"));
        }
        std::vector<std::string> a = {root.videos + "/demo.mp4"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        recrun_t r = record(root, a, env);
        EXPECT_EQ(r.rc, 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(entries(root.videos), std::vector<std::string>());
        expect_clean(root);
    }
}
