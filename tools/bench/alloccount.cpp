// alloccount.cpp -- a counting malloc interposer: the executable's malloc family wraps glibc's
//
// The benchmark exports its symbols, so every loaded object (plug-ins, the
// OpenMP runtime, SDL, libstdc++'s operator new) binds to these definitions.
#include "alloccount.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)

int64_t alloc_count()
{
    return -1;
}

#else

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);
}

static std::atomic<int64_t> allocations{0};

static void counted()
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}

int64_t alloc_count()
{
    return allocations.load(std::memory_order_relaxed);
}

extern "C" {

void* malloc(size_t n)
{
    counted();
    return __libc_malloc(n);
}

void* calloc(size_t n, size_t size)
{
    counted();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t n)
{
    counted();
    return __libc_realloc(p, n);
}

void* memalign(size_t align, size_t n)
{
    counted();
    return __libc_memalign(align, n);
}

void* aligned_alloc(size_t align, size_t n)
{
    counted();
    return __libc_memalign(align, n);
}

int posix_memalign(void** out, size_t align, size_t n)
{
    if (align < sizeof(void*) || (align & (align - 1)))
        return EINVAL;
    counted();
    void* p = __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n)
{
    counted();
    return __libc_valloc(n);
}

void* pvalloc(size_t n)
{
    counted();
    return __libc_pvalloc(n);
}

void free(void* p)
{
    __libc_free(p);
}

}

#endif
