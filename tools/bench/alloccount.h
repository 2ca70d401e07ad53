// alloccount.h -- counts heap allocations made anywhere in the benchmark process
#pragma once

#include <cstdint>

// Allocations (malloc, calloc, realloc, the aligned forms, and operator new,
// which calls malloc) since the process started, from every thread and every
// loaded object. Negative when counting is unavailable (sanitizer builds).
int64_t alloc_count();
