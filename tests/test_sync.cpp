// test_sync.cpp -- sync tracks: interpolation worked by hand, keys set and deleted
#include "track.h"

#include <gtest/gtest.h>

namespace {

// Tests sync tracks at two levels. The first tests build a track_t in memory and check its
// interpolation, its lookups in varying order, and the setting and removal of keys. The later ones
// write .sync text into a scratch directory, load it through trackset_t or syncfile_parse, and
// check what survives a round trip, a malformed line or a failed save. This helper feeds keys
// through set(), so the tests go through the same insertion path they check, while slurp and put
// move whole files in and out.
track_t make(std::vector<synckey_t> keys)
{
    track_t t;
    t.name = "test";
    for (const synckey_t& k : keys)
        t.set(k);
    return t;
}

}  // namespace

// Each rule between rows 10 and 20 (values 2 and 6), on a key, and outside the keys.
TEST(Track, EachInterpolationAgainstValuesWorkedByHand)
{
    // The fraction t is (row - 10) / 10, and the result is 2 + 4 * f(t). At row 12.5, t is 0.25:
    // smooth gives t*t*(3 - 2t) = 0.15625, so 2.625. At row 17.5, ramp gives t*t = 0.5625, so
    // 4.25.
    struct {
        interp_t interp;
        double row, want;
    } cases[] = {
        {interp_step, 15.0, 2.0},      {interp_step, 19.99, 2.0},
        {interp_linear, 12.5, 3.0},    {interp_linear, 17.5, 5.0},
        {interp_smooth, 15.0, 4.0},    {interp_smooth, 12.5, 2.0 + 4.0 * 0.15625},
        {interp_ramp, 15.0, 3.0},      {interp_ramp, 17.5, 2.0 + 4.0 * 0.5625},
        {interp_linear, 10.0, 2.0},    {interp_linear, 20.0, 6.0},
        {interp_linear, -100.0, 2.0},  {interp_linear, 1e6, 6.0},
    };
    for (const auto& c : cases) {
        // The rule under test sits on the first key, because a key's interpolation governs the
        // stretch from it to the next key.
        track_t t = make({{10, 2.0f, c.interp}, {20, 6.0f, interp_step}});
        EXPECT_DOUBLE_EQ(t.value(c.row), c.want) << "interp " << int(c.interp) << " row " << c.row;
    }
    // A track without keys reads as 0, and a single key holds its value before its own row too.
    EXPECT_EQ(make({}).value(5.0), 0.0);
    EXPECT_EQ(make({{7, 3.5f, interp_linear}}).value(0.0), 3.5);
}

// Lookups in any order (forwards, backwards, jumps) give what a fresh track gives.
TEST(Track, LookupsInAnyOrderAgreeWithAFreshTrack)
{
    std::vector<synckey_t> keys;
    for (int i = 0; i < 500; i++)
        keys.push_back({i * 3, float(i % 7), interp_t(i % interp_count)});
    track_t t = make(keys);
    // The fixed seed makes the jumps the same on every run, so a failing row can be reproduced.
    unsigned seed = 1;
    for (int n = 0; n < 5000; n++) {
        seed = seed * 1103515245u + 12345u;
        // One lookup in three jumps to a pseudo-random row; the others creep forward to 1499.7,
        // just past the last key at row 1497.
        double row = (n % 3 == 0) ? (seed >> 8) % 1600 - 50 + 0.25 : n * 0.3;
        // Rebuilt for each lookup, so no earlier lookup can have influenced the expected value.
        track_t fresh = make(keys);
        ASSERT_EQ(t.value(row), fresh.value(row)) << row;
    }
}

TEST(Track, SetReplacesAndRemoveDeletes)
{
    track_t t = make({{4, 1.0f, interp_linear}, {8, 3.0f, interp_step}});
    t.set({4, 2.0f, interp_step});
    // Set after row 8 but belongs before it: keys stay sorted by row, so it lands at index 1.
    t.set({6, 5.0f, interp_step});
    ASSERT_EQ(t.keys.size(), 3u);
    EXPECT_EQ(t.keys[0].value, 2.0f);
    EXPECT_EQ(t.keys[1].row, 6);
    EXPECT_EQ(t.find(6), 1);
    EXPECT_EQ(t.value(7.0), 5.0);
    EXPECT_TRUE(t.remove(6));
    EXPECT_FALSE(t.remove(6));
    EXPECT_EQ(t.find(6), -1);
    // Also shows that replacing key 4 changed its interpolation: step holds 2, where linear
    // towards 3 at row 8 would give 2.75.
    EXPECT_EQ(t.value(7.0), 2.0);
}

// ---------------------------------------------------------------------------
// Files

#include "testroot.h"
#include "trackset.h"

#include <fstream>
#include <sstream>

namespace {

std::string slurp(const std::string& path)
{
    // A file that cannot be opened yields an empty string, so a missing file shows up in the
    // caller's comparison.
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the caller opens it.
    std::ofstream(path) << text;
}

}  // namespace

// A set written and read again has the same grid, tracks, keys (bit for
// bit), files and comments.
TEST(TrackFiles, RoundTrip)
{
    scratchdir_t d;
    put(d.file("grid.sync"), "# the grid\n\nrows_per_beat 40\nbpm 127.5\nbeats_per_bar 3\n"
                             "section intro 0\nsection drop 8\nend 16\n");
    // Values such as 0.1, 1e-30 and one at the edge of float's range come back unchanged only if
    // saving writes enough digits.
    put(d.file("fx.sync"), "# effects\n\n# how bright\ntrack fx:bright\n0 1 linear\n40 0.1 smooth # a comment\n"
                           "track fx:tiny\n3 1e-30 ramp\n7 -3.4028235e38\n");
    trackset_t a;
    ASSERT_EQ(a.open(d.dir.c_str()), 2);
    // A name without a "group:" prefix is saved in tracks.sync, which makes the second open count
    // three files instead of two.
    int nt = a.add("ungrouped");
    a.setkey(nt, {5, 0.3f, interp_smooth});
    ASSERT_TRUE(a.save());
    EXPECT_NE(access(d.file("tracks.sync").c_str(), F_OK), -1);
    trackset_t b;
    ASSERT_EQ(b.open(d.dir.c_str()), 3);
    EXPECT_TRUE(a.grid == b.grid);
    EXPECT_EQ(b.grid.rows_per_beat, 40);
    EXPECT_EQ(b.grid.bpm, 127.5);
    ASSERT_EQ(b.grid.sections.size(), 2u);
    EXPECT_EQ(b.grid.sections[1].name, "drop");
    ASSERT_EQ(b.tracks.size(), 3u);
    EXPECT_EQ(b.tracks[b.find("fx:tiny")].keys.size(), 2u);
    for (const char* name : {"fx:bright", "fx:tiny", "ungrouped"}) {
        // Looked up separately in each set, so the test does not depend on both holding the tracks
        // in the same order.
        int i = a.find(name), j = b.find(name);
        ASSERT_GE(j, 0) << name;
        EXPECT_EQ(a.file_of(i), b.file_of(j));
        ASSERT_EQ(a.tracks[i].keys.size(), b.tracks[j].keys.size()) << name;
        for (size_t k = 0; k < a.tracks[i].keys.size(); k++) {
            EXPECT_EQ(a.tracks[i].keys[k].row, b.tracks[j].keys[k].row);
            // Compares the bytes, since == would let 0 and -0 pass as equal.
            EXPECT_EQ(memcmp(&a.tracks[i].keys[k].value, &b.tracks[j].keys[k].value, 4), 0) << name;
            EXPECT_EQ(a.tracks[i].keys[k].interp, b.tracks[j].keys[k].interp);
        }
    }
    std::string fx = slurp(d.file("fx.sync"));
    EXPECT_EQ(fx.find("# effects\n"), 0u) << fx;
    EXPECT_NE(fx.find("# how bright\ntrack fx:bright\n"), std::string::npos) << fx;
    EXPECT_EQ(access(d.file("fx.sync.part").c_str(), F_OK), -1);
}

// Each malformed line is reported once with its file and line; its track
// keeps the keys it had, the others take the file's.
TEST(TrackFiles, AMalformedLineIsNamedAndItsTrackKeepsItsKeys)
{
    scratchdir_t d;
    put(d.file("a.sync"), "track a:one\n0 1 step\ntrack a:two\n0 2 step\n");
    trackset_t s;
    ASSERT_EQ(s.open(d.dir.c_str()), 1);
    struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"10 x linear", "is not a key"},    {"10 1 wobble", "is not a key"}, {"-1 1 step", "is not a key"},
        {"99999999999 1", "is not a key"},  {"10 nan", "is not a key"},    {"10 1e39", "is not a key"},
        {"0 5 step", "a second key"},       {"1 2 step extra", "is not a key"},
    };
    for (const auto& c : cases) {
        syncfile_t f;
        // The bad line is always the third, hence the ":3: " expected below, and a good track
        // follows it to show that parsing carries on.
        std::string text = std::string("track a:one\n0 1 step\n") + c.line + "\ntrack a:two\n0 3 step\n";
        syncfile_parse(text, "d/a.sync", &f);
        ASSERT_EQ(f.errors.size(), 1u) << c.line;
        EXPECT_EQ(f.errors[0].find("d/a.sync:3: "), 0u) << f.errors[0];
        EXPECT_NE(f.errors[0].find(c.says), std::string::npos) << f.errors[0];
        EXPECT_TRUE(f.tracks[0].bad) << c.line;
        EXPECT_FALSE(f.tracks[1].bad) << c.line;
    }
    for (const char* line : {"bpm 0", "rows_per_beat 0", "section x -1", "track", "track a b", "1 1 step"}) {
        syncfile_t f;
        syncfile_parse(std::string(line) + "\n", "g.sync", &f);
        EXPECT_EQ(f.errors.size(), 1u) << line;
        // A rejected grid line must not mark any grid setting as given.
        EXPECT_EQ(f.gridset, 0u) << line;
    }
    // In the set: the bad track keeps its keys, the good one changes.
    put(d.file("a.sync"), "track a:one\n0 7 step\n4 oops\ntrack a:two\n0 8 step\n");
    // Opening the same set again reloads it. The valid "0 7 step" is discarded along with the bad
    // line, so a:one still reads 1.
    EXPECT_EQ(s.open(d.dir.c_str()), 1);
    EXPECT_EQ(s.value(s.find("a:one"), 0.0), 1.0);
    EXPECT_EQ(s.value(s.find("a:two"), 0.0), 8.0);
}

// A file that cannot be written is named, and stays as it was; the others are saved.
TEST(TrackFiles, AFailedSaveLeavesTheFileAsItWas)
{
    scratchdir_t d;
    put(d.file("a.sync"), "track a:x\n0 1 step\n");
    put(d.file("b.sync"), "track b:x\n0 1 step\n");
    trackset_t s;
    ASSERT_EQ(s.open(d.dir.c_str()), 2);
    s.setkey(s.find("a:x"), {8, 2.0f, interp_linear});
    s.setkey(s.find("b:x"), {8, 3.0f, interp_linear});
    // A directory at that path makes opening it for writing fail, even for root, whom permission
    // bits would not stop.
    mkdir(d.file("a.sync.part").c_str(), 0755);   // where the new a.sync would be written
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.save());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sync: cannot save " + d.file("a.sync") + ": "), std::string::npos) << err;
    EXPECT_EQ(slurp(d.file("a.sync")), "track a:x\n0 1 step\n");
    EXPECT_NE(slurp(d.file("b.sync")).find("\n8      3        linear"), std::string::npos) << slurp(d.file("b.sync"));
}
