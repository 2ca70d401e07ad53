// test_qbsp.cpp -- BSP reader: valid files, empty lumps, malformed files, failed allocation
#include "heapuse.h"
#include "qbsp.h"
#include "testroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>


#if defined(__SANITIZE_ADDRESS__)
// Allocations above 2 GiB fail with a null pointer instead of aborting, so
// the failed-allocation test runs under the sanitizer too. Reports go to
// standard output: standard error is often being captured.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=2048:log_path=stdout";
}
#endif

namespace {

const int NUM_LUMPS = 15;
// 4 bytes of version and 15 directory entries of 8 bytes: 124.
const size_t HEADER = 4 + NUM_LUMPS * 8;
// Directory slots the reader must ignore. The other ten each end up in a block.
const int UNUSED[] = {0, 2, 6, 8, 9};

// A BSP file in memory: header, then the lumps in directory order.
struct bspfile_t {
    int32_t version = 30;
    std::vector<uint8_t> lumps[NUM_LUMPS];

    // Space for the header is reserved first, so the current size of out is the offset of the next
    // lump. The entry must therefore be written before the lump is appended: in the sample, lump 0
    // lies at 124 with 9 bytes and lump 1 at 133.
    std::vector<uint8_t> image() const
    {
        std::vector<uint8_t> out(HEADER);
        memcpy(out.data(), &version, 4);
        for (int i = 0; i < NUM_LUMPS; i++) {
            lump_t l = {(uint32_t)out.size(), (uint32_t)lumps[i].size()};
            memcpy(out.data() + 4 + 8 * i, &l, sizeof l);
            out.insert(out.end(), lumps[i].begin(), lumps[i].end());
        }
        return out;
    }
};

// Entry i starts at 4 + 8 * i, so entry 5 is at byte 44. Copying with memcpy avoids any demand on
// the buffer's alignment.
lump_t getlump(const std::vector<uint8_t>& img, int i)
{
    lump_t l;
    memcpy(&l, img.data() + 4 + 8 * i, sizeof l);
    return l;
}

// Changes the directory alone and leaves the data where it is, with no range check, so a test can
// make an entry disagree with the file.
void setlump(std::vector<uint8_t>& img, int i, uint32_t offset, uint32_t length)
{
    lump_t l = {offset, length};
    memcpy(img.data() + 4 + 8 * i, &l, sizeof l);
}

// Overwrites in place and never grows b, so at + n must not exceed its size.
void put(std::vector<uint8_t>& b, size_t at, const void* v, size_t n)
{
    memcpy(b.data() + at, v, n);
}

// One model whose extents, 4097 on each axis, give a volume that single
// precision rounds (68769816576; exact 68769820673), then filler lumps whose
// lengths are not all multiples of their record sizes.
bspfile_t sample()
{
    bspfile_t b;
    for (int i = 0; i < NUM_LUMPS; i++) {
        // The fill below starts each lump at a different byte, 85 for lump 5 and 119 for lump 7,
        // so a block loaded from the wrong lump fails its comparison.
        static const size_t sizes[NUM_LUMPS] = {9, 59, 3, 47, 5, 24, 7, 61, 2, 4, 57, 6, 17, 23, 128};
        b.lumps[i].resize(sizes[i]);
        for (size_t k = 0; k < sizes[i]; k++)
            b.lumps[i][k] = (uint8_t)(i * 17 + k);
    }
    std::vector<uint8_t>& m = b.lumps[14];
    // All six values are exact in binary, so the extents are exactly 4097: 4095.5 + 1.5, 4094.75 +
    // 2.25 and 4097.5 - 0.5. Floats of the volume's size are 8192 apart, which is why it has to
    // round.
    const float mins[3] = {-1.5f, -2.25f, 0.5f}, maxs[3] = {4095.5f, 4094.75f, 4097.5f};
    const int32_t firstnode = 7, leafs = 5, firstface = 2, numfaces = 3;
    // Byte offsets within the 64-byte model record. The bytes skipped, 24 to 35 and 40 to 51, keep
    // their filler and do not appear in the expected report.
    put(m, 0, mins, 12);
    put(m, 12, maxs, 12);
    put(m, 36, &firstnode, 4);
    put(m, 52, &leafs, 4);
    put(m, 56, &firstface, 4);
    put(m, 60, &numfaces, 4);
    return b;
}

const char* sample_report =
    "model 0: bbox: <-1.50, -2.25, 0.50>-<4095.50, 4094.75, 4097.50>\n"
    "full model size: <4097.00,4097.00,4097.00>, in cubic voxels 68769816576.00, sqrt'd 262240.00\n"
    "first node: 7, leaf count: 5\n"
    "first face 2, num faces 3\n";


// rc is what loadbsp returned: 0 for a load, 1 for a missing file, and 2 for a path that is no
// regular file, a malformed file or a failed allocation.
struct loaded_t {
    int rc;
    std::string err;
};

loaded_t load(qbsp_t& q, const std::string& path)
{
    testing::internal::CaptureStderr();
    int rc = q.loadbsp(path.c_str());
    return {rc, testing::internal::GetCapturedStderr()};
}

// The reader reports its cleanup on standard output, unlike loading, which writes to standard
// error.
std::string cleanup(qbsp_t& q)
{
    testing::internal::CaptureStdout();
    q.cleanup();
    return testing::internal::GetCapturedStdout();
}

// Uses the C library's own %p, so addresses can be matched inside exact messages. Null is expected
// as "(nil)", which is glibc's form.
std::string pointer(const void* p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// The ten block pointers, models first.
std::vector<const void*> blocks(const qbsp_t& q)
{
    return {q.m_models, q.m_nodes, q.m_leaves, q.m_planes, q.m_vertices, q.m_edges,
        q.m_marksurfaces, q.m_surfedges, q.m_faces, q.m_visdata};
}

// Six of the blocks have a count checked here; models, nodes, mark surfaces and visibility data
// have none.
std::vector<uint64_t> counts(const qbsp_t& q)
{
    return {q.m_numleaves, q.m_numplanes, q.m_numvertices, q.m_numedges, q.m_numsurfedges,
        q.m_numfaces};
}

// The 10 and 6 must match the lengths of the lists in blocks() and counts().
void expect_clean(const qbsp_t& q)
{
    EXPECT_EQ(blocks(q), std::vector<const void*>(10, nullptr));
    EXPECT_EQ(counts(q), std::vector<uint64_t>(6, 0));
}

// The assertion leaves this helper alone when the block is null, so memcmp is not reached but the
// calling test goes on. The whole lump is compared, including bytes after the last complete
// record.
void expect_block(const void* block, const std::vector<uint8_t>& lump)
{
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memcmp(block, lump.data(), lump.size()), 0);
}

} // namespace

// Any version loads; directory entries of lumps that are not read may hold
// anything.
TEST(Bsp, LoadsTheTenLumpsWithCountsAndReport)
{
    scratchdir_t s{"qbsp-test"};
    for (int32_t version : {30, -7}) {
        SCOPED_TRACE(version);
        bspfile_t b = sample();
        b.version = version;
        std::vector<uint8_t> img = b.image();
        // With the second version the ignored entries point far outside the file, so a reader that
        // checked or loaded them would fail.
        if (version < 0)
            for (int i : UNUSED)
                setlump(img, i, 0xfffffff0u, 0xffffffffu);

        qbsp_t q;
        loaded_t r = load(q, s.write("level.bsp", img));
        ASSERT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, "## loading bsp ##\nBSP version: " + std::to_string(version) + "\n"
                + sample_report + "number of edges: 4, edges " + pointer(q.m_edges)
                + "\nnumber of surfedges: 5\n");

        expect_block(q.m_planes, b.lumps[1]);
        expect_block(q.m_vertices, b.lumps[3]);
        expect_block(q.m_visdata, b.lumps[4]);
        expect_block(q.m_nodes, b.lumps[5]);
        expect_block(q.m_faces, b.lumps[7]);
        expect_block(q.m_leaves, b.lumps[10]);
        expect_block(q.m_marksurfaces, b.lumps[11]);
        expect_block(q.m_edges, b.lumps[12]);
        expect_block(q.m_surfedges, b.lumps[13]);
        expect_block(q.m_models, b.lumps[14]);
        // Counts take whole records only: 59 bytes hold two planes of 20, and the 19 bytes left
        // are in the block but not counted.
        EXPECT_EQ(q.m_numplanes, 2u);     // 59 / 20
        EXPECT_EQ(q.m_numvertices, 3u);   // 47 / 12
        EXPECT_EQ(q.m_numfaces, 3u);      // 61 / 20
        EXPECT_EQ(q.m_numleaves, 2u);     // 57 / 28
        EXPECT_EQ(q.m_numedges, 4u);      // 17 / 4
        EXPECT_EQ(q.m_numsurfedges, 5u);  // 23 / 4

        // Each block is released once: the second call finds nothing.
        std::string models = pointer(q.m_models), self = pointer(&q);
        // Both address strings were made before this call, because cleanup sets m_models to null.
        EXPECT_EQ(cleanup(q), "m_models @ clean : " + models + ", this " + self + "\n");
        expect_clean(q);
        EXPECT_EQ(cleanup(q), "m_models @ clean : (nil), this " + self + "\n");
        expect_clean(q);
    }
}

TEST(Bsp, EmptyLumpsGiveNullBlocksAndZeroCounts)
{
    scratchdir_t s{"qbsp-test"};
    bspfile_t b = sample();
    // The models lump, number 14, stays filled: a file without a model is rejected.
    for (int i = 0; i < 14; i++)
        b.lumps[i].clear();
    qbsp_t q;
    loaded_t r = load(q, s.write("empty.bsp", b.image()));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("number of edges: 0, edges (nil)\nnumber of surfedges: 0\n"), std::string::npos);
    std::vector<const void*> b0 = blocks(q);
    EXPECT_NE(b0[0], nullptr);
    EXPECT_EQ(std::vector<const void*>(b0.begin() + 1, b0.end()), std::vector<const void*>(9, nullptr));
    EXPECT_EQ(counts(q), std::vector<uint64_t>(6, 0));
}

TEST(Bsp, PathsThatAreNotFiles)
{
    scratchdir_t s{"qbsp-test"};
    qbsp_t q;
    // A good load comes first, so the missing file can be shown to leave the blocks and counts of
    // that load in place.
    ASSERT_EQ(load(q, s.write("level.bsp", sample().image())).rc, 0);
    std::vector<const void*> b0 = blocks(q);
    std::vector<uint64_t> n0 = counts(q);

    loaded_t r = load(q, s.file("missing.bsp"));
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "## loading bsp ##\n");
    EXPECT_EQ(blocks(q), b0);
    EXPECT_EQ(counts(q), n0);

    qbsp_t d;
    r = load(d, s.dir);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "## loading bsp ##\nbsp: " + s.dir + ": not a regular file\n");
    expect_clean(d);
}

// Loading again on the same reader releases the earlier load's blocks, after
// a good file and after a malformed one; the heap stays at one load's worth.
TEST(Bsp, LoadingAgainReleasesTheEarlierLoad)
{
    scratchdir_t s{"qbsp-test"};
    bspfile_t b = sample();
    // Large enough for a leak to show: one load stays under the 6 MiB bound below, while two kept
    // together would need at least 8 MiB.
    b.lumps[4].assign(4 << 20, 0x5a);   // 4 MiB of visibility data
    std::string good = s.write("big.bsp", b.image());
    std::vector<uint8_t> img = b.image();
    // The models lump is last in the file, so losing one byte makes it run past the end.
    img.pop_back();
    std::string bad = s.write("cut.bsp", img);

    // Taken once both files are written, so the images held in b and img do not count as growth.
    size_t before = heap_in_use();
    qbsp_t q;
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(load(q, good).rc, 0);
        expect_block(q.m_visdata, b.lumps[4]);
        EXPECT_LT(heap_in_use(), before + (6u << 20)) << "load " << i;
    }
    // Unlike a missing file, a malformed one also drops the earlier load.
    ASSERT_EQ(load(q, bad).rc, 2);
    expect_clean(q);
    EXPECT_LT(heap_in_use(), before + (1u << 20));
    ASSERT_EQ(load(q, good).rc, 0);
    cleanup(q);
    EXPECT_LT(heap_in_use(), before + (1u << 20));
}

// A malformed file: what is done to the sample's image, what the one failure
// line says, and whether the version line comes before it.
struct malformed_t {
    // Becomes part of the test's name, so it must be unique and hold only characters that
    // GoogleTest accepts there.
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* says;
    bool version;
};

// GoogleTest finds this by overload and prints the case's name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const malformed_t& c, std::ostream* os)
{
    *os << c.name;
}

class BspMalformed : public testing::TestWithParam<malformed_t> {};

TEST_P(BspMalformed, FailsCleanWithOneLine)
{
    const malformed_t& c = GetParam();
    scratchdir_t s{"qbsp-test"};
    std::vector<uint8_t> img = sample().image();
    // Each case spoils its own fresh image, so cases cannot affect one another.
    c.spoil(img);
    qbsp_t q;
    loaded_t r = load(q, s.write("bad.bsp", img));
    EXPECT_EQ(r.rc, 2);
    expect_clean(q);

    std::string head = c.version ? "## loading bsp ##\nBSP version: 30\n" : "## loading bsp ##\n";
    ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
    std::string line = r.err.substr(head.size());
    // The first newline must be the last character, which means exactly one line follows the head.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << r.err;
    EXPECT_NE(line.find(c.says), std::string::npos) << r.err;
}

// n is captured by value because the returned function runs long after this call has ended.
auto cut(size_t n)
{
    return [n](std::vector<uint8_t>& img) { img.resize(n); };
}

auto relump(int i, uint32_t offset, uint32_t length)
{
    return [=](std::vector<uint8_t>& img) { setlump(img, i, offset, length); };
}

// The version line needs just the first 4 bytes, so a 3-byte file fails before it and a 4-byte
// file after it. In the wrapping case 0xffffff00 + 0x200 is 0x100 in 32 bits, or 256, which lies
// inside the 576-byte image; only a wider sum or a comparison by subtraction notices the error.
const malformed_t malformed[] = {
    {"Empty", cut(0), "header", false},
    {"ThreeBytes", cut(3), "header", false},
    {"VersionOnly", cut(4), "header", true},
    {"HeaderShortByOne", cut(HEADER - 1), "header", true},
    {"HeaderOnly", cut(HEADER), "past the end", true},
    {"CutInsideLastLump", [](std::vector<uint8_t>& img) { img.pop_back(); }, "lump 14", true},
    {"LumpOneBytePastEnd",
        [](std::vector<uint8_t>& img) {
            // Lump 5 starts at 247 of 576 bytes, so its length becomes 330 and it ends at 577, one
            // byte too far.
            lump_t l = getlump(img, 5);
            setlump(img, 5, l.offset, (uint32_t)(img.size() - l.offset + 1));
        },
        "lump 5", true},
    {"OffsetPastEnd", relump(3, 100000, 12), "lump 3", true},
    {"OffsetPlusLengthWraps", relump(1, 0xffffff00u, 0x200), "lump 1", true},
    {"LengthTooLargeToAllocate", relump(13, HEADER, 0xffffffffu), "lump 13", true},
    {"ModelsLumpOneByteShort",
        [](std::vector<uint8_t>& img) { setlump(img, 14, getlump(img, 14).offset, 63); },
        "models", true},
    {"ModelsLumpEmpty", relump(14, HEADER, 0), "models", true},
};

INSTANTIATE_TEST_SUITE_P(Files, BspMalformed, testing::ValuesIn(malformed),
    [](const testing::TestParamInfo<malformed_t>& i) { return std::string(i.param.name); });

// A lump that lies inside a (sparse) 3 GiB file but cannot be allocated: the
// blocks read before it are released and nothing is written through null.
TEST(Bsp, FailedAllocationLeavesReaderClean)
{
    // 3221225472 bytes, which at 4 bytes each make the 805306368 surfedges expected below.
    const uint32_t huge = 0xc0000000u;
    scratchdir_t s{"qbsp-test"};
    bspfile_t b = sample();
    // Emptied so that its entry can point at the end of the image, where the file is extended.
    b.lumps[13].clear();
    std::vector<uint8_t> img = b.image();
    uint32_t at = (uint32_t)img.size();
    setlump(img, 13, at, huge);
    std::string path = s.write("huge.bsp", img);
    // Extending the file makes the lump's range valid, so the load gets past the bounds check and
    // fails at the allocation.
    ASSERT_EQ(truncate(path.c_str(), (off_t)at + huge), 0);

#if !defined(__SANITIZE_ADDRESS__)
    // Address space for what the process has now and 1 GiB more.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    // The first number in statm is the size of the process's address space in pages.
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(fscanf(statm, "%ld", &pages), 1);
    fclose(statm);
    struct rlimit low = old;
    // Only the soft limit is lowered, so the old one can be restored without privileges. 1 GiB is
    // ample for the small lumps but cannot hold 3 GiB.
    low.rlim_cur = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (1ull << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &low), 0);
#endif
    qbsp_t q;
    loaded_t r = load(q, path);
#if !defined(__SANITIZE_ADDRESS__)
    // Restored before any check that could leave the test, so a failure does not starve the tests
    // that follow.
    setrlimit(RLIMIT_AS, &old);
#endif

    EXPECT_EQ(r.rc, 2);
    expect_clean(q);
    std::string tail = "number of surfedges: 805306368\nbsp: cannot allocate 3221225472 bytes for the lump at offset "
        + std::to_string(at) + "\n";
    // Without this, a shorter message would make the subtraction below wrap and substr throw.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}
