// privcopy.h -- private copies of plug-in files, in a per-process directory removed at exit
#pragma once

#include <cstddef>

// Copies the file at src into this process's private directory (made on first
// use, removed with everything in it when the process exits, or by the next
// process that makes one when this one was killed) under a name no earlier
// copy had, and writes the copy's path to out. The loader opens the
// copy, so rewriting or truncating src cannot touch code that is running.
// Returns false with a short reason in why when src cannot be read or the
// copy cannot be written; no copy is left behind then.
bool privcopy_make(const char* src, char* out, size_t outsize, char* why, size_t whysize);

// Removes a copy made by privcopy_make; other paths are left alone.
void privcopy_remove(const char* path);
