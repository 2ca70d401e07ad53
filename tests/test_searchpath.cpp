// test_searchpath.cpp -- where plug-ins and data files are found: the working directory's, plugin_path, the installed ones
#include "dyneff.h"
#include "searchpath.h"
#include "store.h"
#include "testroot.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Writes a one-byte file at path under dir, making its directories.
static void put(const scratchdir_t& dir, const std::string& path)
{
    std::string parent = dir.file(path.substr(0, path.rfind('/')));
    ASSERT_EQ(system(("mkdir -p '" + parent + "'").c_str()), 0);
    dir.write(path, {1});
}

// A working directory with plug-ins in its build/dynamic/ and in two
// directories of plugin_path (the test program has no installed tree beside it).
struct SearchPath : testing::Test {
    scratchdir_t root{"demohost-searchpath"};
    char cwd[4096] = {};

    void SetUp() override
    {
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        ASSERT_EQ(chdir(root.dir.c_str()), 0);
        for (const char* f : {"build/dynamic/a.so", "one/a.so", "one/b.so", "two/b.so", "two/c.so", "data/x.png"})
            put(root, f);
    }
    void TearDown() override
    {
        globals.addstr("plugin_path", nullptr);
        EXPECT_EQ(chdir(cwd), 0);
    }
};

TEST_F(SearchPath, PluginsFromTheWorkingDirectoryThenEachPluginPathDirectory)
{
    globals.addstr("plugin_path", "nowhere::one/:two");
    const struct {
        const char* name;
        bool found;
        const char* path;
    } cases[] = {
        {"a", true, "./build/dynamic/a.so"},   // the working directory's first, as always
        {"b", true, "one/b.so"},               // then plugin_path in its order
        {"c", true, "two/c.so"},
        {"d", false, "./build/dynamic/d.so"},  // found nowhere: the old place, retried there
    };
    for (const auto& c : cases) {
        char path[256];
        EXPECT_EQ(plugin_file(c.name, path, sizeof path), c.found) << c.name;
        EXPECT_STREQ(path, c.path) << c.name;
    }
    // Without plugin_path only the working directory's (and installed ones).
    globals.addstr("plugin_path", nullptr);
    char path[256];
    EXPECT_FALSE(plugin_file("b", path, sizeof path));
    EXPECT_STREQ(path, "./build/dynamic/b.so");
}

TEST_F(SearchPath, CandidatesThatDoNotFitAreSkipped)
{
    std::string deep = std::string(200, 'd');
    put(root, deep + "/b.so");
    std::string list = deep + ":one";   // the store keeps the pointer
    globals.addstr("plugin_path", list.c_str());
    char path[64];
    EXPECT_TRUE(plugin_file("b", path, sizeof path));
    EXPECT_STREQ(path, "one/b.so");
    char wide[512];
    EXPECT_TRUE(plugin_file("b", wide, sizeof wide));
    EXPECT_EQ(std::string(wide), deep + "/b.so");
}

TEST_F(SearchPath, DataFilesFromTheWorkingDirectoryOrByTheirOwnName)
{
    char path[256];
    EXPECT_STREQ(data_file("data/x.png", path, sizeof path), "data/x.png");
    EXPECT_STREQ(data_file("data/missing.png", path, sizeof path), "data/missing.png");
    EXPECT_STREQ(data_file("/abs/file.png", path, sizeof path), "/abs/file.png");
    // The test program lies in the build tree: nothing is installed beside it.
    EXPECT_STREQ(installed_plugin_dir(), "");
    EXPECT_STREQ(installed_data_dir(), "");
}

// A plug-in found nowhere when it is bound is looked for again at every
// update while nothing is loaded: its first build in a plugin_path directory
// is loaded there.
TEST_F(SearchPath, AMissingPlugInIsFoundWhereItAppearsLater)
{
    globals.addstr("plugin_path", "late");
    dyneff_t e;
    e.set("t_late");
    EXPECT_EQ(e.handle, nullptr);
    EXPECT_STREQ(e.asset->path, "./build/dynamic/t_late.so");
    ASSERT_EQ(system("mkdir -p late && cp " TEST_PLUGIN_DIR "/t_frame.so late/t_late.so"), 0);
    e.update();
    EXPECT_NE(e.handle, nullptr);
    EXPECT_STREQ(e.asset->path, "late/t_late.so");
    EXPECT_NE(e.runfn, nullptr);
}
