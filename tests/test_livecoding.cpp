// test_livecoding.cpp -- a new effect from tools/new-effect.sh, and rebuild on save under tools/watch-effect.sh
#include "config.h"
#include "dyneff.h"
#include "store.h"
#include "testroot.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

#if defined(__SANITIZE_ADDRESS__)
// The scratch tree's plug-in is loaded into this process and into the build's demobench and
// demohost, so it is configured with AddressSanitizer exactly when this file is compiled with it.
static const char* const sanitize_flag = "-DDEMOHOST_ASAN=ON";
#else
static const char* const sanitize_flag = "-DDEMOHOST_ASAN=OFF";
#endif

// Gives the command's exit status, or -1 when the shell did not exit normally, so a comparison
// with 0 catches both kinds of failure.
static int sh(const std::string& cmd)
{
    int rc = system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A scratch copy of the project's sources, configured without its tests, in
// which tools/new-effect.sh has made the effect t_glow. Made once for all
// tests here.
struct scaffold_t : scratchdir_t {
    std::string printed;   // what new-effect.sh printed on standard output
    int rc = -1;

    // If any step of the chain fails, the constructor returns with rc still -1, which both tests
    // check for before they use the tree.
    scaffold_t() : scratchdir_t("demohost-scaffold")
    {
        // The data directory is linked, not copied. Any t_glow copied along with the sources is
        // removed, so that the script starts without one.
        if (sh("cp -r " PROJECT_ROOT "/CMakeLists.txt " PROJECT_ROOT "/cmake " PROJECT_ROOT "/src " PROJECT_ROOT "/tools " PROJECT_ROOT
               "/tests '" + dir + "' && ln -s " PROJECT_ROOT "/data '" + dir + "/data' && rm -rf '" + dir +
               "/src/effects/t_glow' && cmake -S '" + dir + "' -B '" + dir +
               "/build' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF " + sanitize_flag + " >/dev/null") != 0)
            return;
        // The two streams go to separate files because the test compares standard output exactly,
        // while made.txt is only shown when the script fails.
        rc = sh("'" + dir + "/tools/new-effect.sh' t_glow >'" + dir + "/printed.txt' 2>'" + dir + "/made.txt'");
        printed = readfile(dir + "/printed.txt");
    }

    std::string source() const { return dir + "/src/effects/t_glow/t_glow.cpp"; }
    std::string built() const { return dir + "/build/dynamic/t_glow.so"; }
    int rebuild() const { return sh("cmake --build '" + dir + "/build' --target t_glow >/dev/null"); }
};

static scaffold_t* scaffold;

class Scaffold : public testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one tree and each writes
    // the original source back when it is done.
    static void SetUpTestSuite() { scaffold = new scaffold_t; }
    static void TearDownTestSuite()
    {
        delete scaffold;
        scaffold = nullptr;
    }
};

// A frame of the effect at time t into a 320x200 target.
static std::vector<uint32_t> frame(dyneff_t* d, SDL_Surface* s, float t)
{
    // The effect gets its target and time through the store. run() also looks for a newer object
    // file, so a reload can happen inside this call, before the pixels are read.
    globals.addptr("image", s);
    globals.addf("effutime", t);
    d->run();
    std::vector<uint32_t> px;
    // Rows are stepped by pitch, in bytes, since it may be larger than the width times four. The
    // mask drops the top byte, which holds no colour.
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++)
            px.push_back(((uint32_t*)((uint8_t*)s->pixels + y * s->pitch))[x] & 0xFFFFFF);
    return px;
}

// Takes its own copy because sorting reorders it; std::unique only drops neighbours that are
// equal. For {3, 1, 3} the sorted 1, 3, 3 gives 2.
static int distinct(std::vector<uint32_t> v)
{
    std::sort(v.begin(), v.end());
    return (int)(std::unique(v.begin(), v.end()) - v.begin());
}

// The share of pixels that differ, from 0 to 1. Needs a non-empty a, and a b at least as long. At
// 320x200, 32000 changed pixels of 64000 give exactly 0.5, which does not pass a check for more
// than 0.5.
static double changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); i++)
        n += a[i] != b[i];
    return (double)n / a.size();
}

TEST_F(Scaffold, NewEffectBuildsDrawsLiveFramesWithoutAllocatingAndReloadsAfterAnEdit)
{
    ASSERT_EQ(scaffold->rc, 0) << readfile(scaffold->dir + "/made.txt");
    EXPECT_EQ(scaffold->printed, "  tools/watch-effect.sh t_glow --windowed\n");
    ASSERT_EQ(access(scaffold->built().c_str(), F_OK), 0);
    EXPECT_NE(sh("'" + scaffold->dir + "/tools/new-effect.sh' t_glow 2>/dev/null"), 0) << "not made twice";
    EXPECT_NE(sh("'" + scaffold->dir + "/tools/new-effect.sh' Bad-Name 2>/dev/null"), 0);

    testroot_t root;
    // Dated back, so that the copy installed after the edit with offset 0 counts as newer.
    root.install(scaffold->built(), "t_glow", -10);
    // A steady frame allocates nothing (the benchmark counts every allocation).
    std::string bench = root.file("bench.txt");
    // Run from the scratch root, as plug-ins are opened by the relative path ./build/dynamic. The
    // two thread counts give the two rows expected below.
    ASSERT_EQ(sh("cd '" + root.dir + "' && " BUILD_DIR "/demobench t_glow --size 320x200 --frames 20 "
                 "--threads 1,3 --json >'" + bench + "' 2>/dev/null"), 0);
    std::string rows = readfile(bench);
    EXPECT_EQ(count(rows, "\"effect\":\"t_glow\""), 2) << rows;
    // Each row may report 0 or -1. The comma in the pattern keeps a fraction such as 0.5 from
    // matching as 0.
    EXPECT_EQ(count(rows, "\"allocs_per_frame\":0,") + count(rows, "\"allocs_per_frame\":-1,"), 2) << rows;

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(root.dir.c_str()), 0);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 32, SDL_PIXELFORMAT_RGB888);
    config::quality_reso[0] = 320;
    config::quality_reso[1] = 200;
    static dyneff_t record;   // records outlive their plug-ins, as the effects' do
    dyneff_t* d = &record;
    // The capture stays open across both loads, which is why two "updated!" messages are expected
    // at the end.
    CaptureStderr();
    d->set("t_glow");
    std::vector<uint32_t> a = frame(d, s, 1.0f), b = frame(d, s, 1.5f);
    EXPECT_GT(distinct(a), 100) << "a plasma, not a blank frame";
    EXPECT_GT(changed(a, b), 0.5) << "it moves";

    // An edit (red and blue swapped), rebuilt: the next frame is the new code's.
    std::string src = readfile(scaffold->source());
    std::string edited = src;
    size_t p = edited.find("row[x] = r << 16 | g << 8 | b;");
    ASSERT_NE(p, std::string::npos);
    // 30 is the length of the statement searched for, so exactly that statement is replaced.
    edited.replace(p, 30, "row[x] = b << 16 | g << 8 | r;");
    writefile(scaffold->source(), edited);
    ASSERT_EQ(scaffold->rebuild(), 0);
    root.install(scaffold->built(), "t_glow", 0);
    // Drawn at the same time as a, so a difference comes from the new code and not from the
    // animation.
    std::vector<uint32_t> c = frame(d, s, 1.0f);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count(err, "dynamiceff 't_glow' updated!"), 2) << err;
    EXPECT_GT(changed(a, c), 0.5);
    // Swapping red and blue maps each colour to one other, such as 0x102030 to 0x302010, so the
    // number of distinct colours must stay the same.
    EXPECT_EQ(distinct(a), distinct(c));
    writefile(scaffold->source(), src);
    SDL_FreeSurface(s);
    EXPECT_EQ(chdir(cwd), 0);
}

// Runs tools/watch-effect.sh of the scratch tree (its host and test
// sequencer are the build's own) until stopped; standard error goes to a file.
struct watchrun_t {
    pid_t pid = -1;
    std::string errpath;

    watchrun_t(const scaffold_t& sc)
    {
        errpath = sc.dir + "/watch.txt";
        // The script finds the host and the sequencer inside its own tree, whose build made
        // neither, so links to the real ones are put there.
        symlink(BUILD_DIR "/demohost", (sc.dir + "/build/demohost").c_str());
        mkdir((sc.dir + "/build/tests").c_str(), 0755);
        mkdir((sc.dir + "/build/tests/plugins").c_str(), 0755);
        symlink(fixture("seqtest").c_str(), (sc.dir + "/build/tests/plugins/seqtest.so").c_str());
        pid = fork();
        if (pid == 0) {
            int e = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(e, 2);
            std::string script = sc.dir + "/tools/watch-effect.sh";
            execl(script.c_str(), script.c_str(), "t_glow", "--windowed", (char*)nullptr);
            // Reached only if execl fails. _exit ends the child at once, so it never goes on
            // running the tests as a second copy of the parent.
            _exit(127);
        }
    }

    std::string err() const { return readfile(errpath); }

    // Loads of t_glow that opened an object (while the linker still writes
    // the file, a load fails and is retried at the next frame).
    int loads() const
    {
        std::string e = err();
        int n = 0;
        for (size_t p = e.find("dynamiceff 't_glow' updated!"); p != std::string::npos;
             p = e.find("dynamiceff 't_glow' updated!", p + 1)) {
            // A load counts only if the next "new:" line shows a pointer: "new: 0x..." adds one,
            // "new: (nil)" adds nothing, nor does a line not written yet.
            size_t q = e.find("\nnew: ", p);
            n += q != std::string::npos && e.compare(q, 8, "\nnew: 0x") == 0;
        }
        return n;
    }

    bool await_loads(int n, int seconds = 60) const
    {
        // Twenty polls a second, so 60 seconds means up to 1200 reads of the log. n is the total
        // since the script started, not the number of further loads.
        for (int i = 0; i < seconds * 20 && loads() < n; i++)
            usleep(50000);
        return loads() >= n;
    }

    // Waits up to `seconds` for the text to show n times.
    bool await(const std::string& text, int n, int seconds = 60) const
    {
        for (int i = 0; i < seconds * 20; i++) {
            if (count(err(), text) >= n)
                return true;
            usleep(50000);
        }
        return false;
    }

    // Returns the script's own exit status, or -1 if the signal ended it directly. waitpid also
    // makes sure it is gone before the caller goes on.
    int stop()
    {
        int status = 0;
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(Scaffold, SavingASourceRebuildsAndReloadsItAndASyntaxErrorLeavesTheRunningObject)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display (the test command starts Xvfb)";
    if (sh("command -v inotifywait >/dev/null") != 0)
        GTEST_SKIP() << "needs inotifywait";
    ASSERT_EQ(scaffold->rc, 0);
    testroot_t::settime(scaffold->built(), -10);   // an older build than any that follows
    std::string src = readfile(scaffold->source());
    std::string errfile = scaffold->dir + "/build/build-error.txt";
    watchrun_t w(*scaffold);
    // The save must wait for this message, since a change made before the watch is set up might go
    // unnoticed.
    ASSERT_TRUE(w.await("watch: watching src/effects, src/plugin and src/dynmain", 1)) << w.err();
    ASSERT_TRUE(w.await_loads(1)) << w.err();

    writefile(scaffold->source(), src + "// saved\n");
    EXPECT_TRUE(w.await("watch: t_glow built in ", 1)) << w.err();
    EXPECT_TRUE(w.await_loads(2)) << w.err();

    // Kept to show later that the failed build left the file's bytes alone.
    std::string object = readfile(scaffold->built());
    writefile(scaffold->source(), src + "this is not C++\n");
    EXPECT_TRUE(w.await("watch: t_glow failed, the running object stays: ", 1)) << w.err();
    std::string line = readfile(errfile);
    EXPECT_EQ(line.find("t_glow: src/effects/t_glow/t_glow.cpp:"), 0u) << line;
    EXPECT_NE(line.find(": error: "), std::string::npos) << line;
    // Skips the 8 characters of "t_glow: ", leaving the compiler's message from the path on.
    EXPECT_NE(w.err().find(line.substr(8)), std::string::npos) << "the same line on the terminal";
    // Leaves time for an unwanted reload to show up in the log before the loads are counted.
    usleep(1500000);
    EXPECT_EQ(w.loads(), 2) << "the running object stays";
    EXPECT_EQ(readfile(scaffold->built()), object) << "the built file is as it was";

    writefile(scaffold->source(), src);
    // The second successful build in all, as the failed one prints another message, but the third
    // load, because the first came at start-up.
    EXPECT_TRUE(w.await("watch: t_glow built in ", 2)) << w.err();
    EXPECT_TRUE(w.await_loads(3)) << w.err();
    EXPECT_EQ(readfile(errfile), "") << "a good build clears the error";
    // 143 is 128 + 15, the number of SIGTERM, and shows that the script exited by itself; a direct
    // kill would give -1.
    EXPECT_EQ(w.stop(), 143);
    EXPECT_EQ(count(w.err(), "crashed"), 0) << w.err();
}
