// dyneff.h -- a plug-in shared object, opened by name and reopened when its file changes
#pragma once

#include <cstdint>
#include <vector>

#include "asset.h"

class storage_t;

// Plug-in entry point: called with the address of the record's instancedata.
typedef void (*entrypoint_t)(void*);

// One plug-in, "./build/dynamic/" + name + ".so", or where plugin_file
// (searchpath.h) finds name when that does not exist.
// Life of a loaded object: first after each successful (re)load, run once per
// dyneff_t::run, last just before the object is closed for a reload. Nothing
// is closed at exit. What is opened is a private copy of the file, so the file
// itself can be rewritten in any way while its code runs; messages name the
// file.
// A fault or a hang in an entry point (see faultguard.h) prints one report
// and drops the object without calling its last (it stays mapped, never
// called again: see unload); the record is inert until the file changes, and
// crashed says what happened.
struct dyneff_t {
    void* handle = nullptr;        // loader handle; null when nothing is open
    asset_t* asset = nullptr;      // watches the file; owned
    entrypoint_t firstfn = nullptr;
    entrypoint_t runfn = nullptr;
    entrypoint_t lastfn = nullptr;
    char name[256] = {};
    std::vector<uint8_t> instancedata;
    // Empty while the object runs; after a crash "SIGSEGV in run" (the
    // signal, or "hang", and the entry point), until the next load.
    char crashed[32] = {};

    // Longest name whose path fits the 256-byte path buffer.
    static constexpr int max_name = 236;

    // Binds to a plug-in by name and loads it; a no-op for the bound name.
    // A name longer than max_name is refused with a message.
    void set(const char* name);
    // Reloads when the file changed (after it stops changing); retries a
    // failed load on every call, looking for the file anew each time.
    void update();
    // update, then the plug-in's run if it is resolved.
    void run();
    // Calls the plug-in's last if resolved and closes the object.
    void cleanup();
    // Drops the object after a crash without calling or closing it; its
    // entry points are cleared.
    void unload();

private:
    // Closes the open object and opens the file anew.
    void reload();

public:

    // Releases the watched file; the plug-in stays loaded.
    ~dyneff_t();
    dyneff_t() = default;
    dyneff_t(const dyneff_t&) = delete;
    dyneff_t& operator=(const dyneff_t&) = delete;
};

namespace misc_t {
// The effect record kept in the store under name, created and loaded on
// first use. Records are never released.
dyneff_t* hoidaeffu(storage_t* store, const char* name);
// Reports one pending graphics-library error, naming where.
void glerror(const char* where);
}
