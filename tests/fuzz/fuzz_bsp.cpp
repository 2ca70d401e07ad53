// fuzz_bsp.cpp -- fuzz target: the BSP level reader on any file
#include "fuzzfile.h"
#include "qbsp.h"

#include <cstring>

// Reads every byte that the counts say a block holds.
static unsigned touch(const void* block, uint64_t count, size_t record)
{
    unsigned sum = 0;
    const uint8_t* p = (const uint8_t*)block;
    for (uint64_t i = 0; i < count * record; i++)
        sum += p[i];
    return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = fuzzfile::write(data, size);
    qbsp_t q;
    if (q.loadbsp(path) == 0) {
        volatile unsigned sum = 0;
        sum += touch(q.m_models, 1, 64);
        sum += touch(q.m_planes, q.m_numplanes, 20);
        sum += touch(q.m_vertices, q.m_numvertices, 12);
        sum += touch(q.m_faces, q.m_numfaces, 20);
        sum += touch(q.m_leaves, q.m_numleaves, 28);
        sum += touch(q.m_edges, q.m_numedges, 4);
        sum += touch(q.m_surfedges, q.m_numsurfedges, 4);
        (void)sum;
    }
    // A second load on the same reader, as a caller may do.
    q.cleanup();
    q.loadbsp(path);
    return 0;
}
