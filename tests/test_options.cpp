// test_options.cpp -- command-line options and the resolutions they derive
#include "config.h"
#include "heapuse.h"
#include "store.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Runs made-up command lines through parse_cmdline and window sizes through setresolution, then
// compares the settings they leave behind with the expected ones. Those settings are globals (the
// config values, g_aspect and the globals store), so one case's result would leak into the next
// unless defaults() runs before each call. The option table snapshots them with current() and
// checks the snapshot field by field against a settings_t, while the --global tests read the store
// directly. defaults() leaves rawframes_fd alone, so the descriptor test resets that itself.
static void defaults()
{
    config::reso[0] = config::reso[1] = 800;
    config::quality_reso[0] = config::quality_reso[1] = 800;
    config::quality = 0;
    config::windowed = config::maximized = config::debug = false;
    config::laptopdev = config::fixedfps = false;
    config::sound = true;
    config::selected_display = 0;
    g_aspect = 1.0f;
    // The --global tests count the store's entries, so leftovers from an earlier test would break
    // them.
    globals.uniforms.clear();
}

// Filled by position in current(), D and the table rows. Swapping two of the bools here still
// compiles but silently changes what those rows mean.
struct settings_t {
    bool windowed, maximized, sound, debug, laptopdev, fixedfps;
    int quality, display;
};

static settings_t current()
{
    return {config::windowed, config::maximized, config::sound, config::debug,
            config::laptopdev, config::fixedfps, config::quality, config::selected_display};
}

// want is compared even when stop is true, since options ahead of the failing one keep their
// effect.
struct optcase_t {
    std::vector<const char*> args;
    bool stop;
    settings_t want;
    const char* err;   // standard error, exactly
};

// windowed, maximized, sound, debug, laptopdev, fixedfps, quality, display
static const settings_t D = {false, false, true, false, false, false, 0, 0};

TEST(Options, Table)
{
    // The later of two conflicting options wins. --display takes a leading number, so " -3x" gives
    // -3, while "abc" gives 0 with no message.
    const optcase_t cases[] = {
        {{}, false, D, ""},
        {{"--windowed"}, false, {true, false, true, false, false, false, 0, 0}, ""},
        {{"--windowed", "--fullscreen"}, false, D, ""},
        {{"--fullscreen", "--windowed"}, false, {true, false, true, false, false, false, 0, 0}, ""},
        {{"--lores", "--hires"}, false, D, ""},
        {{"--medres"}, false, {false, false, true, false, false, false, 1, 0}, ""},
        {{"--lores"}, false, {false, false, true, false, false, false, 2, 0}, ""},
        {{"--nosound", "--maximized", "--debug", "--laptopdev", "--fixedfps"}, false,
         {false, true, false, true, true, true, 0, 0}, ""},
        {{"--display", "2"}, false, {false, false, true, false, false, false, 0, 2}, ""},
        {{"--display", "abc"}, false, D, ""},
        {{"--display", " -3x"}, false, {false, false, true, false, false, false, 0, -3}, ""},
        // An option's argument is never read as an option.
        {{"--display", "--windowed"}, false, D, ""},
        {{"--nosound=1"}, true, D, "unknown option '--nosound=1'\n"},
        {{"-windowed"}, true, D, "unknown option '-windowed'\n"},
        {{"--Windowed"}, true, D, "unknown option '--Windowed'\n"},
        {{""}, true, D, "unknown option ''\n"},
        // Options before the unknown one are applied; parsing stops there.
        {{"--windowed", "--bogus", "--lores"}, true, {true, false, true, false, false, false, 0, 0},
         "unknown option '--bogus'\n"},
        {{"--display"}, true, D, "option '--display' needs a display number\n"},
        {{"--global", "k"}, true, D, "option '--global' needs a KEY and a VALUE\n"},
        {{"--global"}, true, D, "option '--global' needs a KEY and a VALUE\n"},
    };
    for (const optcase_t& c : cases) {
        defaults();
        std::vector<char*> argv = {(char*)"demohost"};
        std::string label = "args:";
        for (const char* a : c.args) {
            // The cast only drops const: these are string literals, so the parser must not write
            // through argv.
            argv.push_back((char*)a);
            label += std::string(" ") + a;
        }
        CaptureStderr();
        bool stop = parse_cmdline((int)argv.size(), argv.data());
        // Ends the capture before the next case starts one; googletest allows a single stderr
        // capture at a time.
        std::string err = GetCapturedStderr();
        settings_t got = current();
        EXPECT_EQ(stop, c.stop) << label;
        EXPECT_EQ(err, c.err) << label;
        EXPECT_EQ(got.windowed, c.want.windowed) << label;
        EXPECT_EQ(got.maximized, c.want.maximized) << label;
        EXPECT_EQ(got.sound, c.want.sound) << label;
        EXPECT_EQ(got.debug, c.want.debug) << label;
        EXPECT_EQ(got.laptopdev, c.want.laptopdev) << label;
        EXPECT_EQ(got.fixedfps, c.want.fixedfps) << label;
        EXPECT_EQ(got.quality, c.want.quality) << label;
        EXPECT_EQ(got.display, c.want.display) << label;
    }
}

TEST(Options, GlobalStoresCopiesAsStrings)
{
    defaults();
    char value[] = "first";
    char* argv[] = {(char*)"demohost", (char*)"--global", (char*)"k", value,
                    (char*)"--global", (char*)"k", (char*)"--windowed",
                    (char*)"--global", (char*)"other", (char*)"v"};
    // The count must match the ten entries above, as this argv has no terminating null.
    EXPECT_FALSE(parse_cmdline(10, argv));
    value[0] = 'X';
    // Three --global options but two keys: the second "k" replaces the first. Asserted because the
    // next line indexes the store.
    ASSERT_EQ(globals.uniforms.size(), 2u);
    EXPECT_EQ(globals.uniforms[0].type, storage_t::type_str);
    EXPECT_STREQ(globals.getstr("k"), "--windowed");   // the second value, not an option
    EXPECT_FALSE(config::windowed);
    EXPECT_STREQ(globals.getstr("other"), "v");
    // Compares addresses, not text.
    EXPECT_NE(globals.getstr("other"), argv[9]);        // a copy
}

// A repeated key frees the earlier value: a long command line of repeats
// holds one value's worth of heap. Keys past the store's 15 characters are
// one key.
TEST(Options, RepeatedGlobalKeepsOnlyTheLastValue)
{
    defaults();
    std::string big(1 << 20, 'x');
    std::vector<char*> argv = {(char*)"demohost"};
    // 16 rounds of three 1 MiB values would hold 48 MiB if every one were kept.
    for (int i = 0; i < 16; i++)
        for (const char* key : {"k", "longkey_fifteen_a", "longkey_fifteen_b"})
            argv.insert(argv.end(), {(char*)"--global", (char*)key, &big[0]});
    std::string last = "last";
    argv.insert(argv.end(), {(char*)"--global", (char*)"longkey_fifteen_c", &last[0]});
    // Measured once argv and its strings exist, so the difference comes from the parse alone.
    size_t before = heap_in_use();
    CaptureStderr();
    EXPECT_FALSE(parse_cmdline((int)argv.size(), argv.data()));
    GetCapturedStderr();
    // Only one big value should remain, under "k", as the long key ends with "last"; 4 MiB leaves
    // slack above that 1 MiB.
    EXPECT_LT(heap_in_use(), before + (4u << 20));
    ASSERT_EQ(globals.uniforms.size(), 2u);
    EXPECT_EQ(globals.getstr("k"), big);
    EXPECT_STREQ(globals.getstr("longkey_fifteen"), "last");
}

TEST(Options, SetResolution)
{
    // Quality 1 gives two thirds of the size and 2 gives half, fractions dropped: 1366 * 2 / 3 is
    // 910, and 801x599 halves to 400x299.
    struct {
        int quality, w, h, qw, qh;
        float aspect;
    } cases[] = {
        {0, 1920, 1080, 1920, 1080, 0.5625f},
        {1, 1920, 1080, 1280, 720, 0.5625f},
        {2, 1920, 1080, 960, 540, 0.5625f},
        {1, 1366, 768, 910, 512, 768.0f / 1366.0f},
        {2, 801, 599, 400, 299, 599.0f / 801.0f},
        {0, 800, 800, 800, 800, 1.0f},
    };
    for (const auto& c : cases) {
        defaults();
        config::quality = c.quality;
        setresolution(c.w, c.h);
        EXPECT_EQ(config::reso[0], c.w);
        EXPECT_EQ(config::reso[1], c.h);
        EXPECT_EQ(config::quality_reso[0], c.qw) << c.w << "x" << c.h << " q" << c.quality;
        EXPECT_EQ(config::quality_reso[1], c.qh) << c.w << "x" << c.h << " q" << c.quality;
        // Height over width of the full size, compared exactly. The reduced size would differ
        // after rounding: 299/400 is 0.7475, 599/801 about 0.7478.
        EXPECT_EQ(g_aspect, c.aspect);
    }
}

// The recorder's descriptor: only one open for writing is taken.
TEST(Options, RawFramesTakesOnlyADescriptorOpenForWriting)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Descriptor numbers are known only at run time, so these cases hold std::string instead of
    // literals.
    std::string wr = std::to_string(p[1]), rd = std::to_string(p[0]);
    struct rawcase_t {
        std::vector<std::string> args;
        bool stop;
        int fd;
        std::string err;
    };
    // Unlike --display, trailing text spoils the number: the valid descriptor followed by "x" is
    // refused. An fd of -1 means none was taken.
    const rawcase_t cases[] = {
        {{"--rawframes", wr}, false, p[1], ""},
        {{"--rawframes"}, true, -1, "option '--rawframes' needs a file descriptor\n"},
        {{"--rawframes", rd}, true, -1, "option '--rawframes': '" + rd + "' is not a descriptor open for writing\n"},
        {{"--rawframes", "999"}, true, -1, "option '--rawframes': '999' is not a descriptor open for writing\n"},
        {{"--rawframes", wr + "x"}, true, -1,
         "option '--rawframes': '" + wr + "x' is not a descriptor open for writing\n"},
        {{"--rawframes", ""}, true, -1, "option '--rawframes': '' is not a descriptor open for writing\n"},
    };
    for (const rawcase_t& c : cases) {
        defaults();
        // Without this the first row's descriptor would still be set when the refused rows expect
        // -1.
        config::rawframes_fd = -1;
        std::vector<char*> argv = {(char*)"demohost"};
        for (const std::string& a : c.args)
            argv.push_back((char*)a.c_str());
        CaptureStderr();
        EXPECT_EQ(parse_cmdline((int)argv.size(), argv.data()), c.stop) << c.args.back();
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(config::rawframes_fd, c.fd);
    }
    // Cleared before the pipe closes, so no later test finds a closed descriptor in the setting.
    config::rawframes_fd = -1;
    close(p[0]);
    close(p[1]);
}
