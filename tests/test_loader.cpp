// test_loader.cpp -- plug-in loading, hot reload, the plug-in frame and effect records
#include "config.h"
#include "dyneff.h"
#include "store.h"
#include "live.h"
#include "testroot.h"

#include <SDL.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <gtest/gtest.h>
#include <chrono>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The entry-point log the fixtures write through the store key "t_log".
static std::string entrylog;

// Each entry gets a trailing space, so the expected strings in the tests end in one too. The digit
// after an entry point's name tells the build: t_variant_a logs 1, t_variant_b 2, t_unique 3.
static void logentry(const char* line)
{
    entrylog += line;
    entrylog += ' ';
}

// Runs each test inside a scratch project root.
// The file the dynamic loader mapped for handle.
static std::string mapped(void* handle)
{
    link_map* map = nullptr;
    // A null handle or a failed dlinfo gives "", so a caller can't tell the two apart.
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
        return "";
    // The link map belongs to the dynamic linker and goes away with the object; the returned
    // string is a copy that can still be compared after the object is closed.
    return map->l_name;
}

// Counts the names that don't start with a dot, which leaves out "." and "..". A directory that
// can't be opened also counts as 0.
static int files_in(const std::string& dir)
{
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The loader's paths are relative ("./build/dynamic/..."), so each test changes into its own root.
// gtest calls TearDown before it destroys the fixture, so the process has left the directory by
// the time root is destroyed.
class Loader : public testing::Test {
protected:
    testroot_t root;
    char cwd[4096];

    void SetUp() override
    {
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        ASSERT_EQ(chdir(root.dir.c_str()), 0);
        // The store is shared by all tests in the process. It is emptied before "t_log" is added,
        // or the log pointer would be lost again.
        globals.uniforms.clear();
        globals.addptr("t_log", (void*)logentry);
        entrylog.clear();
    }

    void TearDown() override { EXPECT_EQ(chdir(cwd), 0); }
};

TEST_F(Loader, ReloadRunsOldLastThenNewFirstAndRunWithFreshStatics)
{
    // A file written just now: the settle wait before the first load (one
    // left alone for longer, as at start-up, loads at once).
    root.install(fixture("t_variant_a"), "t_reload", 0);
    dyneff_t d;
    CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    d.set("t_reload");
    auto waited = std::chrono::steady_clock::now() - start;
    std::string err = GetCapturedStderr();
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_EQ(count(err, "dynamiceff 't_reload' updated! old handle: (nil)\n"), 1) << err;
    EXPECT_EQ(count(err, "error: (null)\n"), 1) << err;
    ASSERT_NE(d.handle, nullptr);
    d.run();
    d.run();
    EXPECT_EQ(entrylog, "first1:0:0 run1:1:1 run1:2:2 ");

    // Rebuilt: a new file renamed over the old one, its time moved forward.
    entrylog.clear();
    root.install(fixture("t_variant_b"), "t_reload", 2);
    CaptureStderr();
    d.run();
    err = GetCapturedStderr();
    EXPECT_EQ(entrylog, "last1:2:2 first2:0:0 run2:1:1 ");
    EXPECT_EQ(count(err, "updated! old handle"), 1) << err;
    EXPECT_EQ(err.find("STILL LOADED"), std::string::npos) << err;

    // Unchanged file: no reload.
    entrylog.clear();
    CaptureStderr();
    d.run();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(entrylog, "run2:2:2 ");
}

TEST_F(Loader, SetWithTheBoundNameChecksNothing)
{
    root.install(fixture("t_variant_a"), "t_same", -10);
    dyneff_t d;
    CaptureStderr();
    d.set("t_same");
    root.install(fixture("t_variant_b"), "t_same");
    d.set("t_same");
    GetCapturedStderr();
    EXPECT_EQ(entrylog, "first1:0:0 ");
    CaptureStderr();
    d.run();   // the next run picks the change up
    GetCapturedStderr();
    // Build 1 was closed without a run between, hence last1:0:0 straight after first1:0:0.
    EXPECT_EQ(entrylog, "first1:0:0 last1:0:0 first2:0:0 run2:1:1 ");
}

TEST_F(Loader, ResidentObjectIsReusedWithItsGlobals)
{
    root.install(fixture("t_unique"), "t_unique", -10);
    dyneff_t d;
    CaptureStderr();
    d.set("t_unique");
    d.run();
    root.install(fixture("t_unique"), "t_unique");
    d.run();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(count(err, "WTF SHARED OBJECT './build/dynamic/t_unique.so' STILL LOADED??\n"), 1)
        << err;
    // After the reload first3 logs 1:1 where a fresh object would log 0:0, and the next run goes
    // on to 2:2: the counts outlived the close.
    EXPECT_EQ(entrylog, "first3:0:0 run3:1:1 last3:1:1 first3:1:1 run3:2:2 ");
}

// Copying a new build over the loaded file (truncate, then write the same
// inode) while its code runs: the running object is untouched, the new code
// runs once the file's time moves on, messages name the watched file, and the
// private copies are gone once their objects are closed.
TEST_F(Loader, RewriteInPlaceNeverTouchesRunningCode)
{
    root.install(fixture("t_variant_a"), "t_inplace", -10);
    std::string file = root.plugin("t_inplace");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Rewrites the file in place, keeping the time the loader has seen.
    auto rewrite = [&](const std::string& bytes) {
        int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
        const struct timespec times[2] = {st.st_mtim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    dyneff_t d;
    CaptureStderr();
    d.set("t_inplace");
    d.run();
    std::string first_copy = mapped(d.handle);
    EXPECT_EQ(first_copy.find("/build/dynamic/"), std::string::npos) << first_copy;

    rewrite("");   // cp has truncated the file
    d.run();
    rewrite(readfile(fixture("t_variant_b")));   // and written the new build
    d.run();
    EXPECT_EQ(entrylog, "first1:0:0 run1:1:1 run1:2:2 run1:3:3 ");

    entrylog.clear();
    testroot_t::settime(file, 2);
    d.run();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(entrylog, "last1:3:3 first2:0:0 run2:1:1 ");
    EXPECT_EQ(count(err, "new: "), 2) << err;
    EXPECT_EQ(count(err, "error: (null)\n"), 2) << err;
    EXPECT_EQ(err.find("STILL LOADED"), std::string::npos) << err;
    EXPECT_NE(mapped(d.handle), first_copy);
    EXPECT_NE(access(first_copy.c_str(), F_OK), 0) << first_copy;

    // A failed load names the watched file and leaves no copy behind.
    std::string copydir = mapped(d.handle).substr(0, mapped(d.handle).rfind('/'));
    // (Other tests' objects keep their copies in the same directory.)
    rewrite("not an object");
    testroot_t::settime(file, 4);
    const int copies = files_in(copydir);
    CaptureStderr();
    d.run();
    err = GetCapturedStderr();
    EXPECT_EQ(d.handle, nullptr);
    EXPECT_EQ(count(err, "new: (nil). error: ./build/dynamic/t_inplace.so: "), 1) << err;
    EXPECT_EQ(err.find(copydir), std::string::npos) << err;
    EXPECT_EQ(files_in(copydir), copies - 1);   // the closed object's copy, and no new one

    // The private directory removed under the loader (by a cleaner of the
    // temporary directory, with the copies in it) is made again.
    if (DIR* dd = opendir(copydir.c_str())) {
        while (dirent* e = readdir(dd))
            if (e->d_name[0] != '.')
                unlink((copydir + "/" + e->d_name).c_str());
        closedir(dd);
    }
    ASSERT_EQ(rmdir(copydir.c_str()), 0);
    rewrite(readfile(fixture("t_variant_a")));
    testroot_t::settime(file, 6);
    entrylog.clear();
    CaptureStderr();
    d.run();
    err = GetCapturedStderr();
    EXPECT_EQ(entrylog, "first1:0:0 run1:1:1 ") << err;
}

TEST_F(Loader, MissingFileIsRetriedEveryFrameUntilItAppears)
{
    dyneff_t d;
    CaptureStderr();
    d.set("t_missing");
    d.run();
    d.run();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(d.handle, nullptr);
    // Three attempts: one in set() and one in each run().
    EXPECT_EQ(count(err, "dynamiceff 't_missing' updated! old handle: (nil)\n"), 3) << err;
    EXPECT_EQ(count(err, "new: (nil). error: ./build/dynamic/t_missing.so: cannot open shared "
                         "object file: No such file or directory\n"), 3) << err;

    // Even a file dated back by 10 is picked up, because nothing is loaded yet.
    root.install(fixture("t_variant_a"), "t_missing", -10);
    CaptureStderr();
    d.run();
    GetCapturedStderr();
    EXPECT_NE(d.handle, nullptr);
    EXPECT_EQ(entrylog, "first1:0:0 run1:1:1 ");
}

TEST_F(Loader, TruncatedObjectIsAFailedLoadNotACrash)
{
    struct stat st;
    ASSERT_EQ(stat(fixture("t_variant_a").c_str(), &st), 0);
    // In 64-bit ELF the file header takes 64 bytes, so 40 cuts into it and 100 ends shortly after
    // it. The last case lacks a single byte and must be refused as well.
    for (long keep : {0L, 40L, 100L, (long)st.st_size / 2, (long)st.st_size - 1}) {
        SCOPED_TRACE("kept " + std::to_string(keep) + " bytes");
        std::string name = "t_trunc" + std::to_string(keep);
        root.install(fixture("t_variant_a"), name.c_str(), -10, keep);
        dyneff_t d;
        CaptureStderr();
        d.set(name.c_str());
        d.run();
        std::string err = GetCapturedStderr();
        EXPECT_EQ(d.handle, nullptr);
        EXPECT_EQ(count(err, "updated! old handle: (nil)"), 2) << err;   // retried
        EXPECT_EQ(count(err, "new: (nil). error: "), 2) << err;
        EXPECT_EQ(entrylog, "");

        root.install(fixture("t_variant_a"), name.c_str());   // the build finishes
        CaptureStderr();
        d.run();
        GetCapturedStderr();
        EXPECT_NE(d.handle, nullptr);
        EXPECT_EQ(entrylog, "first1:0:0 run1:1:1 ");
        // SetUp runs once per test, not per length, so the log is emptied here for the next round.
        entrylog.clear();
    }
}

TEST_F(Loader, MissingEntryPointsAreReportedInOrderAndNothingIsCalled)
{
    struct {
        const char* fixture;
        const char* messages;
    } cases[] = {
        {"t_nolast", "dyneff last missing\n"},
        {"t_noentry", "dyneff first missing\ndyneff last missing\ndyneff run missing\n"},
    };
    for (const auto& c : cases) {
        root.install(fixture(c.fixture), c.fixture, -10);
        dyneff_t d;
        CaptureStderr();
        d.set(c.fixture);
        d.run();
        std::string err = GetCapturedStderr();
        EXPECT_NE(d.handle, nullptr) << c.fixture;   // stays open, inert
        EXPECT_EQ(d.runfn, nullptr);
        // Searching for the messages joined to the error line checks their order and that nothing
        // stands between them.
        EXPECT_NE(err.find(std::string("error: (null)\n") + c.messages), std::string::npos)
            << c.fixture << ": " << err;
        // The total catches extra reports: t_noentry gives exactly 3, although run() is called
        // after set().
        EXPECT_EQ(count(err, "missing"), count(c.messages, "missing"));
        EXPECT_EQ(entrylog, "") << c.fixture;
    }
}

TEST_F(Loader, OverlongNameIsRefused)
{
    dyneff_t d;
    std::string longname(dyneff_t::max_name + 1, 'n');
    CaptureStderr();
    d.set(longname.c_str());
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("dyneff name too long"), std::string::npos) << err;
    EXPECT_EQ(d.asset, nullptr);
    EXPECT_STREQ(d.name, "");

    // The longest accepted name still fits the path buffer.
    std::string longest(dyneff_t::max_name, 'n');
    // No such file exists, so the load fails, yet the record is bound. The path is 19 characters
    // longer than the name: 16 for "./build/dynamic/" and 3 for ".so".
    CaptureStderr();
    d.set(longest.c_str());
    GetCapturedStderr();
    ASSERT_NE(d.asset, nullptr);
    EXPECT_EQ(std::string(d.asset->path), "./build/dynamic/" + longest + ".so");
}

TEST_F(Loader, HoidaeffuKeepsOneRecordPerEffect)
{
    root.install(fixture("t_variant_a"), "t_effect", -10);
    CaptureStderr();
    dyneff_t* a = misc_t::hoidaeffu(&globals, "t_effect");
    dyneff_t* b = misc_t::hoidaeffu(&globals, "t_effect");
    std::string err = GetCapturedStderr();
    EXPECT_EQ(a, b);
    EXPECT_EQ(globals.getptr("t_effect"), a);
    // The first call finds no record and prints (nil); the second prints the address of the one
    // the first call made.
    EXPECT_EQ(count(err, "got effu '(nil)'\n"), 1) << err;
    char line[64];
    snprintf(line, sizeof line, "got effu '%p'\n", (void*)a);
    EXPECT_EQ(count(err, line), 1) << err;
    EXPECT_EQ(count(err, "updated! old handle"), 1) << err;
    EXPECT_EQ(entrylog, "first1:0:0 ");
}

struct SDL_Surface;
static std::string printed;
static void *printed_surface;

// Stands in for the host's print function under the "print" key. It copies the text, so the
// caller's buffer may be gone when the test looks, and keeps just the latest call.
static void printer(SDL_Surface* s, int x, int y, const char* text)
{
    printed_surface = s;
    printed = std::to_string(x) + "," + std::to_string(y) + ":" + text;
}

TEST_F(Loader, FrameHandsStoreValuesToTheEffect)
{
    root.install(fixture("t_frame"), "t_frame", -10);
    int surface;
    globals.addptr("image", &surface);
    globals.addf("effutime", 2.5f);
    // A sync track, read at the frame's row: a quarter of the way from 1 to 5.
    int level = sync_live().add("test:level");
    sync_live().setkey(level, {0, 1.0f, interp_linear});
    sync_live().setkey(level, {8, 5.0f, interp_step});
    sync_setrow(2.0);
    dyneff_t d;
    CaptureStderr();
    d.set("t_frame");
    d.run();   // no "print" key: silent
    globals.addptr("print", (void*)printer);
    d.run();
    GetCapturedStderr();
    EXPECT_EQ(globals.get("f_first"), 1);
    EXPECT_EQ(globals.getptr("f_instance"), &d.instancedata);
    EXPECT_EQ(globals.getptr("f_image"), &surface);
    EXPECT_EQ(globals.getf("f_time"), 2.5f);
    EXPECT_EQ(globals.getf("f_track"), 2.0f);
    EXPECT_EQ(printed_surface, &surface);
    EXPECT_EQ(printed, "3,4:" + std::string(255, 'x'));   // cut to 255 characters
}

// The project's own effects, rebuilt while running, are opened as new
// objects: closing one really unmaps it.
TEST_F(Loader, ProjectEffectsReloadAsFreshObjects)
{
    std::vector<std::string> effects;
    if (DIR* d = opendir(BUILD_DIR "/dynamic")) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The length check skips a file named just ".so", which would give an empty effect
            // name.
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0)
                effects.push_back(n.substr(0, n.size() - 3));
        }
        closedir(d);
    }
    // With no effects found the loop below would pass without testing anything.
    ASSERT_FALSE(effects.empty());
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 96, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    // Matches the 96 by 64 surface the effects are given as "image".
    setresolution(96, 64);
    globals.addptr("image", target);
    for (const std::string& name : effects) {
        SCOPED_TRACE(name);
        std::string built = std::string(BUILD_DIR "/dynamic/") + name + ".so";
        root.install(built, name.c_str(), -10);
        dyneff_t d;
        CaptureStderr();
        d.set(name.c_str());
        d.run();
        root.install(built, name.c_str());   // rebuilt
        d.run();
        d.run();
        std::string err = GetCapturedStderr();
        EXPECT_NE(d.runfn, nullptr) << err;
        // One load in set() and one in the run() after the rebuild; the last run() must add none.
        EXPECT_EQ(count(err, "updated! old handle"), 2) << err;
        EXPECT_EQ(err.find("STILL LOADED"), std::string::npos) << err;
        EXPECT_EQ(err.find("missing"), std::string::npos) << err;
    }
    SDL_FreeSurface(target);
}
