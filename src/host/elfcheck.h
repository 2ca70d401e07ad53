// elfcheck.h -- tells whether a file on disk is a complete ELF object
#pragma once

#include <cstddef>

// True when the file is a 64-bit ELF object whose size falls short of the end
// of its program-header table, its section-header table or a loadable
// segment's file image. Opening such an object (a build still writing it)
// faults the process; this check runs first. A missing, unreadable or
// non-ELF file is not "cut short": the loader itself reports those.
// On true, reason receives a short explanation.
bool elf_truncated(const char* path, char* reason, size_t reasonsize);
