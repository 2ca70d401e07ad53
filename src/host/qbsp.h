// qbsp.h -- reader for BSP level files: ten lumps into memory blocks
#pragma once

#include <cstdint>
#include <cstdio>

// One lump directory entry: where the lump lies in the file.
struct lump_t {
    uint32_t offset;   // bytes from the start of the file
    uint32_t length;   // bytes
};

// Blocks are the lumps' raw bytes, malloc'd; a lump of length 0 gives a null
// block and a count of 0. Counts are lump length / record size.
struct qbsp_t {
    void* m_models = nullptr;
    void* m_nodes = nullptr;
    void* m_leaves = nullptr;
    uint64_t m_numleaves = 0;
    uint64_t m_numplanes = 0;
    void* m_planes = nullptr;
    uint64_t m_numvertices = 0;
    void* m_vertices = nullptr;
    uint64_t m_numedges = 0;
    void* m_edges = nullptr;
    void* m_marksurfaces = nullptr;
    uint64_t m_numsurfedges = 0;
    void* m_surfedges = nullptr;
    uint64_t m_numfaces = 0;
    void* m_faces = nullptr;
    void* m_visdata = nullptr;

    // Reads the file: 0 on success, replacing (and releasing) the blocks of
    // an earlier load; 1 when it cannot be opened (reader unchanged); 2 when
    // it is malformed or a lump cannot be allocated or read (one line on
    // stderr, nothing read past the end of the file, the blocks of this call
    // and of an earlier load released, all pointers null and counts 0).
    int loadbsp(const char* path);
    // Reads one lump into a new malloc'd block: null for length 0; null and a
    // line on stderr when the block cannot be allocated or read in full.
    void* read_bsp(FILE* f, lump_t lump);
    // Releases the blocks and zeroes the counts; safe to call twice.
    void cleanup();
    ~qbsp_t();
    // Prints "asd".
    void hey();
};
