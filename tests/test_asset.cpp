// test_asset.cpp -- change detection of a watched file
#include "asset.h"
#include "testroot.h"

#include <gtest/gtest.h>
#include <ctime>

TEST(Asset, ReportsFirstCallThenWholeSecondChanges)
{
    testroot_t root;
    std::string path = root.dir + "/watched";
    FILE* f = fopen(path.c_str(), "w");
    fclose(f);
    testroot_t::settime(path, -365L * 24 * 3600);   // a year old

    asset_t a(path.c_str());
    EXPECT_GE(a.mtime, (int64_t)time(nullptr) - 1);  // seeded with the wall clock
    EXPECT_TRUE(a.update());                          // first look: always a change
    int64_t seen = a.mtime;
    EXPECT_FALSE(a.update());

    testroot_t::settime(path, -365L * 24 * 3600);     // same second again
    EXPECT_FALSE(a.update());

    testroot_t::settime(path, -365L * 24 * 3600 + 1); // one second newer
    EXPECT_TRUE(a.update());
    EXPECT_FALSE(a.update());

    testroot_t::settime(path, -400L * 24 * 3600);     // replaced by an older copy
    EXPECT_FALSE(a.update());
    EXPECT_LT(a.mtime, seen);

    unlink(path.c_str());                             // a failed query keeps mtime
    int64_t kept = a.mtime;
    EXPECT_FALSE(a.update());
    EXPECT_EQ(a.mtime, kept);
}

TEST(Asset, EmptyPathChangesOnce)
{
    asset_t a("");
    EXPECT_TRUE(a.update());
    EXPECT_FALSE(a.update());
    asset_t b;
    EXPECT_TRUE(b.update());
    EXPECT_FALSE(b.update());
}

TEST(Asset, MissingFileFirstCallStillReportsAChange)
{
    asset_t a("/nonexistent/demohost/file");
    EXPECT_TRUE(a.update());
    EXPECT_FALSE(a.update());
}
