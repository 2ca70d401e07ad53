// qbsp.cpp -- reader for BSP level files
#include "qbsp.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

// Lump directory indices of the lumps that are read.
enum {
    LUMP_PLANES = 1,
    LUMP_VERTICES = 3,
    LUMP_VISIBILITY = 4,
    LUMP_NODES = 5,
    LUMP_FACES = 7,
    LUMP_LEAVES = 10,
    LUMP_MARKSURFACES = 11,
    LUMP_EDGES = 12,
    LUMP_SURFEDGES = 13,
    LUMP_MODELS = 14,
    // Sizes both the directory read from the file and the array of blocks, so the entries of lumps
    // that are not read still take up their place in the directory.
    NUM_LUMPS = 15
};

// Only these entries are checked against the file's size; the others are read with the directory
// but never looked at.
static const int used_lumps[] = {LUMP_PLANES, LUMP_VERTICES, LUMP_VISIBILITY, LUMP_NODES,
    LUMP_FACES, LUMP_LEAVES, LUMP_MARKSURFACES, LUMP_EDGES, LUMP_SURFEDGES, LUMP_MODELS};

// Record sizes behind the counts.
static const uint32_t plane_size = 20;
static const uint32_t vertex_size = 12;
static const uint32_t face_size = 20;
static const uint32_t leaf_size = 28;
static const uint32_t edge_size = 4;
static const uint32_t surfedge_size = 4;

// The first model is read up to its byte 63.
static const uint32_t model_size = 64;

// A version number and the directory.
static const uint64_t header_size = sizeof(int32_t) + NUM_LUMPS * sizeof(lump_t);
// The directory is filled by one fread straight into an array of lump_t, so padding in the struct
// would shift the later entries. With 8 bytes each the header is 4 + 15 * 8 = 124 bytes.
static_assert(sizeof(lump_t) == 8, "directory entries are two 32-bit words");

static const int load_malformed = 2;

// One line on standard error, flushed.
static void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void report(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
}

// Frees the ten blocks; null pointers and zero counts.
static void release(qbsp_t& q)
{
    for (void* b : {q.m_models, q.m_nodes, q.m_leaves, q.m_planes, q.m_vertices, q.m_edges,
                    q.m_marksurfaces, q.m_surfedges, q.m_faces, q.m_visdata})
        free(b);
    // Clearing the pointers makes a second release harmless, as when the destructor follows an
    // explicit cleanup: free ignores null.
    q.m_models = q.m_nodes = q.m_leaves = q.m_planes = q.m_vertices = nullptr;
    q.m_edges = q.m_marksurfaces = q.m_surfedges = q.m_faces = q.m_visdata = nullptr;
    q.m_numleaves = q.m_numplanes = q.m_numvertices = q.m_numedges = 0;
    q.m_numsurfedges = q.m_numfaces = 0;
}

// Copies the bytes instead of casting the pointer, so p needs no alignment; the value is taken in
// the machine's own byte order.
static float getfloat(const uint8_t* p)
{
    float v;
    memcpy(&v, p, sizeof v);
    return v;
}

static int32_t getint(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Works in two stages: everything is checked and read into local blocks first, and the fields
// change only at the end or through fail.
int qbsp_t::loadbsp(const char* path)
{
    report("## loading bsp ##\n");
    FILE* f = fopen(path, "rb");
    if (!f)
        return 1;

    // What this call allocates, by directory index; moved into the fields
    // once every lump is in. A failed load also releases an earlier one.
    void* blocks[NUM_LUMPS] = {};
    // Usable at any point while f is open: blocks starts all null, so lumps not yet read are
    // skipped by free. It closes f, so the caller must return at once.
    auto fail = [&]() {
        for (void* b : blocks)
            free(b);
        fclose(f);
        release(*this);
        return load_malformed;
    };

    // Lumps are checked against the file's size before anything is allocated.
    struct stat st;
    // Asks the open file, not the path, so the size belongs to the very file that is read even if
    // the path is replaced meanwhile.
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        report("bsp: %s: not a regular file\n", path);
        return fail();
    }
    uint64_t size = (uint64_t)st.st_size;

    int32_t version;
    lump_t lumps[NUM_LUMPS];
    // The version is only printed; no value of it is refused.
    bool got_version = fread(&version, sizeof version, 1, f) == 1;
    if (got_version)
        report("BSP version: %i\n", version);
    if (!got_version || fread(lumps, sizeof lumps, 1, f) != 1) {
        report("bsp: %s: cannot read the %llu-byte header, the file has %llu bytes\n", path,
            (unsigned long long)header_size, (unsigned long long)size);
        return fail();
    }
    for (int i : used_lumps) {
        const lump_t& l = lumps[i];
        // The sum is made in 64 bits: offset 4294967295 with length 2 would wrap to 1 in 32 bits
        // and pass. The offset of an empty lump is not checked, as nothing is read there.
        if (l.length && (uint64_t)l.offset + l.length > size) {
            report("bsp: %s: lump %i (offset %u, length %u) reaches past the end of the file (%llu bytes)\n",
                path, i, l.offset, l.length, (unsigned long long)size);
            return fail();
        }
    }
    // The last field read below is at bytes 60 to 63. This also rules out an empty lump, so the
    // block is not null once its read succeeds.
    if (lumps[LUMP_MODELS].length < model_size) {
        report("bsp: %s: models lump has %u bytes, less than one %u-byte model\n", path,
            lumps[LUMP_MODELS].length, model_size);
        return fail();
    }

    // read_bsp has reported its own failure.
    auto read = [&](int i) {
        blocks[i] = read_bsp(f, lumps[i]);
        // Null is a failure only for a lump that has bytes; an empty one is accepted and stays
        // null.
        return blocks[i] != nullptr || lumps[i].length == 0;
    };

    if (!read(LUMP_MODELS))
        return fail();
    const uint8_t* model = (const uint8_t*)blocks[LUMP_MODELS];
    float mins[3], maxs[3];
    for (int k = 0; k < 3; k++) {
        // Three floats of minimums at bytes 0 to 11, then three of maximums at 12 to 23; k = 2
        // reads at 8 and 20.
        mins[k] = getfloat(model + 4 * k);
        maxs[k] = getfloat(model + 12 + 4 * k);
    }
    report("model 0: bbox: <%.2f, %.2f, %.2f>-<%.2f, %.2f, %.2f>\n",
        mins[0], mins[1], mins[2], maxs[0], maxs[1], maxs[2]);
    float dx = maxs[0] - mins[0];
    float dy = maxs[1] - mins[1];
    float dz = maxs[2] - mins[2];
    float volume = (dy * dx) * dz;
    report("full model size: <%.2f,%.2f,%.2f>, in cubic voxels %.2f, sqrt'd %.2f\n",
        dx, dy, dz, volume, sqrt((double)volume));
    report("first node: %i, leaf count: %i\n", getint(model + 36), getint(model + 52));
    report("first face %i, num faces %i\n", getint(model + 56), getint(model + 60));

    if (!read(LUMP_NODES) || !read(LUMP_LEAVES) || !read(LUMP_PLANES) || !read(LUMP_VERTICES)
        || !read(LUMP_EDGES))
        return fail();
    report("number of edges: %lu, edges %p\n",
        (unsigned long)(lumps[LUMP_EDGES].length / edge_size), blocks[LUMP_EDGES]);
    if (!read(LUMP_MARKSURFACES))
        return fail();
    report("number of surfedges: %lu\n", (unsigned long)(lumps[LUMP_SURFEDGES].length / surfedge_size));
    if (!read(LUMP_SURFEDGES) || !read(LUMP_FACES) || !read(LUMP_VISIBILITY))
        return fail();
    // Nothing after this can fail, so fail, which would close f again, is not called any more.
    fclose(f);

    // The new load replaces an earlier one.
    release(*this);
    // Ownership passes to the fields here; the local array frees nothing when it goes out of
    // scope.
    m_models = blocks[LUMP_MODELS];
    m_nodes = blocks[LUMP_NODES];
    m_leaves = blocks[LUMP_LEAVES];
    // The division drops an incomplete last record: a 60-byte lump gives 2 leaves, and its last 4
    // bytes stay in the block uncounted.
    m_numleaves = lumps[LUMP_LEAVES].length / leaf_size;
    m_planes = blocks[LUMP_PLANES];
    m_numplanes = lumps[LUMP_PLANES].length / plane_size;
    m_vertices = blocks[LUMP_VERTICES];
    m_numvertices = lumps[LUMP_VERTICES].length / vertex_size;
    m_edges = blocks[LUMP_EDGES];
    m_numedges = lumps[LUMP_EDGES].length / edge_size;
    m_marksurfaces = blocks[LUMP_MARKSURFACES];
    m_surfedges = blocks[LUMP_SURFEDGES];
    m_numsurfedges = lumps[LUMP_SURFEDGES].length / surfedge_size;
    m_faces = blocks[LUMP_FACES];
    m_numfaces = lumps[LUMP_FACES].length / face_size;
    m_visdata = blocks[LUMP_VISIBILITY];
    return 0;
}

// Checks nothing against the file's size; loadbsp has done that. It changes no field, and the
// caller must free the block.
void* qbsp_t::read_bsp(FILE* f, lump_t lump)
{
    if (lump.length == 0)
        return nullptr;
    void* block = malloc(lump.length);
    if (!block) {
        report("bsp: cannot allocate %u bytes for the lump at offset %u\n", lump.length, lump.offset);
        return nullptr;
    }
    // Reading items of 1 byte makes fread return a byte count, so a short read shows up as a
    // mismatch with length.
    if (fseek(f, (long)lump.offset, SEEK_SET) != 0 || fread(block, 1, lump.length, f) != lump.length) {
        report("bsp: cannot read %u bytes at offset %u\n", lump.length, lump.offset);
        free(block);
        return nullptr;
    }
    return block;
}

void qbsp_t::cleanup()
{
    printf("m_models @ clean : %p, this %p\n", m_models, (void*)this);
    release(*this);
}

// Prints cleanup's line for every reader destroyed, even one that never loaded a file.
qbsp_t::~qbsp_t()
{
    cleanup();
}

void qbsp_t::hey()
{
    printf("asd");
}
