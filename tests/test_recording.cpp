// test_recording.cpp -- build/demorecord end to end: the video, its frames and sound, sizes, interruption, failures, clean-up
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

// Frame dumps seen in the recorder's scratch space (there should be none:
// frames go through a pipe), looked at every 5 ms until it reports its end.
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

// The recorder's own count of frames taken from the host and not yet encoded.
static int in_flight(const std::string& err)
{
    size_t at = err.find("at most ");
    return at == std::string::npos ? -1 : atoi(err.c_str() + at + 8);
}

// A stand-in for ffmpeg in bin/: a shell script body; "$out" is its last argument.
static std::string fake_encoder(const recroot_t& root, const std::string& body)
{
    std::string bin = root.dir + "/bin";
    mkdir(bin.c_str(), 0755);
    writefile(bin + "/ffmpeg", "#!/bin/sh\nfor out; do :; done\n" + body);
    chmod((bin + "/ffmpeg").c_str(), 0755);
    return "PATH=" + bin + ":" + getenv("PATH");
}

TEST(Recording, ShortSequenceGivesTheSameVideoTwice)
{
    recroot_t root;
    watched_tmp = root.tmp;
    // Escape in frame 12 quits after frame 13; the announced total is 12.
    std::vector<std::string> args = {"--global", "seq_effect", "rotosat", "--global", "seq_script", "12:esc",
                                     "--global", "seq_banner", "dynmain: sequence from 1.000 s to 1.200 s"};
    std::string videos[2] = {root.videos + "/a.mp4", root.videos + "/b.mp4"};
    // The first time the encoder starts late, so that frames wait: the host
    // must be held back meanwhile, with only a few frames taken from it.
    std::string real = run("command -v ffmpeg");
    real.erase(real.find_last_not_of('\n') + 1);
    std::vector<std::string> env[2] = {{fake_encoder(root, "sleep 2\nexec " + real + " \"$@\"\n")}, {}};
    for (int i = 0; i < 2; i++) {
        std::vector<std::string> a = {videos[i], "--reproducible"};
        a.insert(a.end(), args.begin(), args.end());
        recrun_t r = record(root, a, env[i], count_dumps);
        ASSERT_EQ(r.rc, 0) << r.err;
        if (i == 0) {
            EXPECT_GE(in_flight(r.err), 4) << "the late encoder made frames wait\n" << r.err;
        }
        EXPECT_LE(in_flight(r.err), 5) << "frames must be held back while the encoder is busy\n" << r.err;
        EXPECT_EQ(most_dumps, 0) << "no frame goes through the disk";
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
        {"sequencer crash", {"--global", "t_fault", "ill", "--global", "t_where", "run"},
         "the sequencer crashed: dyneff 'dynmain' crashed in run: SIGILL"},
        {"host refuses an option", {"--bogus"}, "unknown option '--bogus'"},
        {"no sequencer", {}, "no sequencer"},
        {"endless sequence", {"--global", "seq_banner", "dynmain: sequence from 0.000 s to inf s"},
         "the sequence never ends"},
        {"encoder fails", {}, "ffmpeg failed (exit code 3)"},
        {"encoder stops early", {"--global", "seq_effect", "rotosat"}, "ffmpeg stopped reading after 2 frames (exit code 0)"},
    };
    for (const failcase_t& c : cases) {
        SCOPED_TRACE(c.name);
        recroot_t root;
        std::vector<std::string> env;
        if (!strcmp(c.name, "no sequencer"))
            unlink(root.plugin("dynmain").c_str());
        if (!strcmp(c.name, "sequencer crash")) {   // the guard's test plug-in as the sequencer
            unlink(root.plugin("dynmain").c_str());
            symlink(fixture("t_faulty").c_str(), root.plugin("dynmain").c_str());
        }
        // The sanitizer build's own signal handler would turn the crash into exit code 1.
        if (!strcmp(c.name, "host crash"))
            env.push_back("ASAN_OPTIONS=handle_segv=0");
        // Encoders that take a little input, then give up or just stop.
        if (!strcmp(c.name, "encoder fails"))
            env.push_back(fake_encoder(root, "head -c 100000 >/dev/null\necho 'encoder gave up' >&2\nexit 3\n"));
        if (!strcmp(c.name, "encoder stops early"))
            env.push_back(fake_encoder(root, "head -c 20000000 >/dev/null\nexit 0\n"));
        std::vector<std::string> a = {root.videos + "/demo.mp4"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        recrun_t r = record(root, a, env);
        EXPECT_EQ(r.rc, 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(entries(root.videos), std::vector<std::string>());
        expect_clean(root);
    }
}

// Every frame reaches the encoder once, whole and in order, the last one
// included: what the encoder reads is the host's own BMP dumps of the same
// run, pixel for pixel (the host run directly on an Xvfb of the same size).
TEST(Recording, TheEncoderGetsEveryFrameOnceAndInOrder)
{
    recroot_t root;
    const int w = 320, h = 180, count = 9;
    std::vector<std::string> args = {"--global", "seq_effect", "rotosat", "--global", "seq_script",
                                     std::to_string(count - 1) + ":esc"};
    std::string capture = root.dir + "/frames.raw";
    std::string env = fake_encoder(root, "cat > '" + capture + "'\nprintf video > \"$out\"\n");
    std::vector<std::string> a = {"--size", std::to_string(w) + "x" + std::to_string(h), root.videos + "/v.mp4"};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back("--nosound");
    recrun_t r = record(root, a, {env});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find(std::to_string(count) + " frames, 320x180"), std::string::npos) << r.err;
    std::string got = readfile(capture);

    // The same frames as BMP files, from the host itself.
    std::string dumps = root.dir + "/dumps";
    mkdir(dumps.c_str(), 0755);
    for (const char* link : {"build", "data"})
        symlink((root.dir + "/" + link).c_str(), (dumps + "/" + link).c_str());
    std::string cmd = "cd '" + dumps + "' && xvfb-run -a -s '-screen 0 320x180x24' build/demohost --fullscreen "
                      "--hires --fixedfps --nosound";
    for (const std::string& x : args)
        cmd += " '" + x + "'";
    ASSERT_EQ(system((cmd + " >/dev/null 2>&1").c_str()), 0);

    const size_t frame = (size_t)w * h * 4, row = (size_t)w * 3;
    ASSERT_EQ(got.size(), count * frame) << "each frame once, whole";
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof name, "/output%08X.bmp", i);
        std::string bmp = readfile(dumps + name);
        ASSERT_EQ(bmp.size(), 54 + h * row) << name;
        bool same = true;
        for (int y = 0; y < h && same; y++)
            for (int x = 0; x < w && same; x++)
                same = !memcmp(&got[i * frame + ((size_t)y * w + x) * 4], &bmp[54 + (h - 1 - y) * row + x * 3], 3);
        EXPECT_TRUE(same) << "frame " << i << " is not the host's frame " << i;
        if (i) {
            EXPECT_NE(got.substr(i * frame, frame), got.substr((i - 1) * frame, frame)) << "frames move";
        }
    }
    expect_clean(root);
}

// Any video size: the private server, the host and the encoder all at it.
// The recorder's options and OUT wherever they stand on the line; a host
// option's value is never taken for one of them.
TEST(Recording, RecordsAtTheSizeAsked)
{
    struct sizecase_t {
        std::vector<std::string> args;   // "OUT" stands for the video
        const char* probe;
    };
    const std::vector<std::string> seq = {"--global", "seq_effect", "rotosat", "--global", "seq_script", "5:esc"};
    const sizecase_t cases[] = {
        {{"--size", "3840x2160", "OUT", "--nosound"}, "h264,3840,2160,yuv420p,60/1,6\n"},
        {{"OUT", "--global", "seq_effect", "rotosat", "--size", "1080x1920", "--nosound"},
         "h264,1080,1920,yuv420p,60/1,6\n"},
        {{"--nosound", "--global", "seq_note", "--size", "OUT", "--reproducible"}, "h264,1920,1080,yuv420p,60/1,6\n"},
    };
    for (const sizecase_t& c : cases) {
        recroot_t root;
        std::string video = root.videos + "/v.mp4", label;
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            args.push_back(a == "OUT" ? video : a);
            label += " " + a;
        }
        SCOPED_TRACE(label);
        args.insert(args.end(), seq.begin(), seq.end());
        recrun_t r = record(root, args);
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(probe(video), c.probe);
        EXPECT_NE(r.err.find("60 fps, no sound"), std::string::npos) << r.err;
        expect_clean(root);
    }
    recroot_t root;
    for (const char* bad : {"1919x1080", "32x32", "1920", "1920x1080x", "10000x1080"}) {
        recrun_t r = record(root, {"--size", bad, root.videos + "/v.mp4"});
        EXPECT_EQ(r.rc, 2) << bad;
        EXPECT_NE(r.err.find("--size wants WIDTHxHEIGHT"), std::string::npos) << r.err;
    }
    EXPECT_EQ(entries(root.videos), std::vector<std::string>());
}

// Interleaved 16-bit samples.
static std::vector<int16_t> samples(const std::string& bytes, size_t skip = 0)
{
    std::vector<int16_t> s((bytes.size() - skip) / 2);
    memcpy(s.data(), bytes.data() + skip, s.size() * 2);
    return s;
}

// A 48 kHz stereo WAV of seconds of white noise (the left and right
// channels differ), so that a lag shows as a clear peak.
static std::vector<int16_t> write_noise_wav(const std::string& path, int seconds)
{
    std::vector<int16_t> s((size_t)seconds * 48000 * 2);
    uint32_t x = 12345;
    for (int16_t& v : s) {
        x = x * 1664525u + 1013904223u;
        v = (int16_t)((int32_t)(x >> 16) - 32768) / 4;
    }
    uint32_t data = (uint32_t)(s.size() * 2), riff = 36 + data, fmtlen = 16, rate = 48000, byterate = 48000 * 4;
    uint16_t pcm = 1, channels = 2, align = 4, bits = 16;
    std::string h = "RIFF";
    auto put = [&h](const void* p, size_t n) { h.append((const char*)p, n); };
    put(&riff, 4);
    h += "WAVEfmt ";
    put(&fmtlen, 4);
    put(&pcm, 2);
    put(&channels, 2);
    put(&rate, 4);
    put(&byterate, 4);
    put(&align, 2);
    put(&bits, 2);
    h += "data";
    put(&data, 4);
    writefile(path, h + std::string((const char*)s.data(), data));
    return s;
}

// The lag (in samples, within +-max) at which the left channel of got best
// matches the left channel of want.
static int best_lag(const std::vector<int16_t>& got, const std::vector<int16_t>& want, int max)
{
    double best = -1e300;
    int lag = 0;
    for (int l = -max; l <= max; l++) {
        double sum = 0;
        for (size_t i = (size_t)max; i + max < want.size() / 2 && i + max < got.size() / 2; i++)
            sum += (double)got[2 * (i + l)] * want[2 * i];
        if (sum > best) {
            best = sum;
            lag = l;
        }
    }
    return lag;
}

static std::string streams(const std::string& video)
{
    return run("ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels,duration -of "
               "csv=p=0 '" + video + "'");
}

// The recording carries the span of the music from the sequence's start:
// AAC-LC, 48 kHz stereo, as long as the video, in step with it.
TEST(Recording, TheVideoCarriesTheMusicFromTheSequenceStart)
{
    recroot_t root;
    std::string wav = root.dir + "/noise.wav";
    std::vector<int16_t> music = write_noise_wav(wav, 24);
    std::string video = root.videos + "/v.mp4";
    recrun_t r = record(root, {video, "--global", "seq_effect", "rotosat", "--global", "seq_script", "59:esc",
                               "--global", "seq_banner", "dynmain: sequence from 20.000 s to 21.000 s",
                               "--global", "demo_music", wav});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("sound of " + wav + " from 20.000 s"), std::string::npos) << r.err;
    // 60 frames: one second of video and of sound.
    EXPECT_EQ(streams(video), "h264,High,1.000000\naac,LC,48000,2,1.000000\n");
    std::vector<int16_t> got = samples(run("ffmpeg -v error -i '" + video + "' -f s16le -ac 2 -ar 48000 pipe:1"));
    ASSERT_GE(got.size(), 2u * 48000);
    std::vector<int16_t> want(music.begin() + 2 * 20 * 48000, music.begin() + 2 * 21 * 48000);
    EXPECT_EQ(best_lag(got, want, 240), 0) << "sample 48000 * 20 at the first frame";
    expect_clean(root);

    // Without sound, or without a soundtrack that can be read: no audio stream.
    writefile(root.dir + "/garbage.ogg", std::string(5000, 'x'));
    struct nosound_t {
        std::vector<std::string> args;
        const char* line;
    };
    const nosound_t cases[] = {
        {{"--nosound"}, nullptr},
        {{"--global", "demo_music", root.dir + "/missing.ogg"}, "record: no soundtrack (cannot read "},
        {{"--global", "demo_music", root.dir + "/garbage.ogg"}, "has no sound ffmpeg can read); the video will have no sound"},
    };
    for (const nosound_t& c : cases) {
        std::vector<std::string> a = {video, "--global", "seq_effect", "rotosat", "--global", "seq_script", "5:esc"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        recrun_t q = record(root, a);
        ASSERT_EQ(q.rc, 0) << q.err;
        EXPECT_EQ(streams(video), "h264,High,0.100000\n") << c.args.back();
        if (c.line)
            EXPECT_NE(q.err.find(c.line), std::string::npos) << q.err;
        else
            EXPECT_EQ(q.err.find("soundtrack"), std::string::npos) << q.err;
        EXPECT_NE(q.err.find("no sound,"), std::string::npos) << q.err;
        expect_clean(root);
    }
}

// The demo's own soundtrack, where it has been made: the video's sound from
// 20 s is the file's from 20 s.
TEST(Recording, TheDefaultSoundtrackIsTheDemosMusic)
{
    std::string ogg = PROJECT_ROOT "/data/nightfold.ogg";
    if (access(ogg.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no data/nightfold.ogg";
    recroot_t root;
    std::string video = root.videos + "/v.mp4";
    recrun_t r = record(root, {video, "--global", "seq_effect", "rotosat", "--global", "seq_script", "59:esc",
                               "--global", "seq_banner", "dynmain: sequence from 20.000 s to 21.000 s"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("nightfold.ogg from 20.000 s"), std::string::npos) << r.err;
    EXPECT_EQ(streams(video), "h264,High,1.000000\naac,LC,48000,2,1.000000\n");
    std::vector<int16_t> got = samples(run("ffmpeg -v error -i '" + video + "' -f s16le -ac 2 -ar 48000 pipe:1"));
    std::vector<int16_t> want = samples(run("ffmpeg -v error -i '" + ogg +
                                            "' -af atrim=start_sample=960000:end_sample=1008000 -f s16le -ac 2 "
                                            "-ar 48000 pipe:1"));
    ASSERT_GE(got.size(), 2u * 48000);
    ASSERT_GE(want.size(), 2u * 48000);
    EXPECT_EQ(best_lag(got, want, 240), 0);
}
