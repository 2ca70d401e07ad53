// faultreport.h -- the one-line report of a fault or a hang in a plug-in
#pragma once

#include <cstddef>

struct fault_t;

// The signal's name ("SIGSEGV" ...), or "hang" for 0.
const char* fault_signame(int sig);

// Writes the report of f in plug-in `name` (open as handle, may be null)
// during `entry` into out, without a newline, for example
//   dyneff 'handgrid' crashed in run: SIGSEGV at handgrid.so+0x1a2f, place() at binning.cpp:88
//   dyneff 'spin' hung in run: no return after 3.0 s, the main thread at spin.so+0x11c9, spin() at spin.cpp:12
// The place is the innermost frame in the plug-in's object (any frame when
// none is), as FILE+OFFSET within the object; with source, the function and
// the source line follow where the object has debug information (the
// function's ELF symbol without it). Reading debug information takes much
// stack and the heap: a signal handler asks for no source.
void fault_report(char* out, size_t n, const fault_t& f, void* handle, const char* name, const char* entry,
                  bool source = true);
