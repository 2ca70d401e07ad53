// heapuse.h -- heap bytes in use, for tests that a repeated operation does not grow the heap
#pragma once

#include <cstddef>
#include <malloc.h>

// Bytes the allocator has handed out and not got back, small and mapped
// blocks together. AddressSanitizer's allocator reports nothing here; its
// leak check covers those runs.
inline size_t heap_in_use()
{
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}
