// dyneff.cpp -- plug-in loader with hot reload
#include "dyneff.h"
#include "elfcheck.h"
#include "faultguard.h"
#include "faultreport.h"
#include "privcopy.h"
#include "searchpath.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Settle wait between checks while a plug-in file is still changing.
static const useconds_t settle_us = 100000;

void dyneff_t::set(const char* n)
{
    if (strcmp(n, name) == 0)
        return;
    if (strlen(n) > (size_t)max_name) {
        fprintf(stderr, "dyneff name too long (%zu characters, at most %i): '%.40s...'\n",
                strlen(n), max_name, n);
        fflush(stderr);
        return;
    }
    strcpy(name, n);
    char path[256];
    plugin_file(name, path, sizeof path);
    delete asset;
    asset = new asset_t(path);
    update();
}

// The file the loader mapped for handle.
static const char* mapped_path(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return "";
    return map->l_name;
}

// The loader's pending error, with the private copy's path replaced by the
// watched one: messages name the file the user knows.
static std::string load_error(const char* copy, const char* watched)
{
    const char* e = dlerror();
    if (!e)
        return "(null)";
    std::string s = e;
    size_t n = strlen(copy);
    for (size_t p = 0; n && (p = s.find(copy, p)) != std::string::npos; p += strlen(watched))
        s.replace(p, n, watched);
    return s;
}

// Calls one entry point under the fault guard; after a fault, reports it and
// unloads the object. Returns false then.
static bool guarded(dyneff_t* d, entrypoint_t fn, const char* entry)
{
    fault_t f;
    if (faultguard_call(fn, &d->instancedata, d->handle, d->name, entry, &f))
        return true;
    char line[1024];
    fault_report(line, sizeof line, f, d->handle, d->name, entry);
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
    snprintf(d->crashed, sizeof d->crashed, "%s in %s", fault_signame(f.sig), entry);
    d->unload();
    return false;
}

// A crashed object is not closed: threads it started (an audio callback, a
// worker of its own) may still be running its code, and closing would unmap
// it under them. Its code and globals stay mapped, its entry points are never
// called again, and its private copy's file is removed.
void dyneff_t::unload()
{
    firstfn = runfn = lastfn = nullptr;
    if (!handle)
        return;
    privcopy_remove(mapped_path(handle));
    handle = nullptr;
}

// Whether the file has not been written for the settle time: a build that
// is still writing it touches it more often than that.
static bool settled(const char* path)
{
    struct stat st;
    struct timespec now;
    if (stat(path, &st) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    int64_t age_us = (int64_t)(now.tv_sec - st.st_mtim.tv_sec) * 1000000 + (now.tv_nsec - st.st_mtim.tv_nsec) / 1000;
    return age_us >= (int64_t)settle_us;
}

void dyneff_t::update()
{
    if (!asset)
        return;
    // While nothing is loaded the plug-in is looked for again, so a file that
    // appears elsewhere in the search order (a first build) is found.
    if (!handle && !crashed[0]) {
        char path[256];
        if (plugin_file(name, path, sizeof path) && strcmp(path, asset->path) != 0) {
            delete asset;
            asset = new asset_t(path);
        }
    }
    watchdog_hold();
    if (asset->update()) {
        // A file left alone for the settle time (every plug-in at start-up)
        // loads at once; one written just now is waited on until it stops
        // changing.
        if (!settled(asset->path)) {
            do
                usleep(settle_us);
            while (asset->update());
        }
    } else if (handle || crashed[0]) {
        watchdog_resume();
        return;
    }
    reload();
    watchdog_resume();
}

void dyneff_t::reload()
{
    fprintf(stderr, "dynamiceff '%s' updated! old handle: %p\n", name, handle);
    fflush(stderr);

    // The object being closed may stay resident (unique symbols pin it):
    // then its code stays in use and the file is not read again.
    std::string closing = handle ? mapped_path(handle) : "";
    cleanup();
    handle = nullptr;
    if (crashed[0])   // last crashed: that object stays mapped, and the new file loads now
        closing.clear();
    crashed[0] = 0;
    const char* path = asset->path;
    if (!closing.empty()) {
        handle = dlopen(closing.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!handle) {
            dlerror();   // a failed probe's error is not this load's
            privcopy_remove(closing.c_str());
        }
    }

    // The loader opens a private copy of the complete file, so that the
    // watched file can be rewritten in place while its code runs.
    char copy[4096] = "";
    char reason[256];
    if (handle) {
        fprintf(stderr, "WTF SHARED OBJECT '%s' STILL LOADED??\n", path);
        fflush(stderr);
    } else if (elf_truncated(path, reason, sizeof reason)
               || !privcopy_make(path, copy, sizeof copy, reason, sizeof reason)
               || elf_truncated(copy, reason, sizeof reason)) {
        if (copy[0])
            privcopy_remove(copy);
        fprintf(stderr, "new: %p. error: %s: %s\n", handle, path, reason);
        fflush(stderr);
        firstfn = runfn = lastfn = nullptr;
        return;
    } else {
        handle = dlopen(copy, RTLD_NOW);
        if (!handle)
            privcopy_remove(copy);
    }
    fprintf(stderr, "new: %p. error: %s\n", handle, load_error(copy, path).c_str());
    fflush(stderr);
    if (!handle) {
        firstfn = runfn = lastfn = nullptr;
        return;
    }
    firstfn = (entrypoint_t)dlsym(handle, "first");
    runfn = (entrypoint_t)dlsym(handle, "run");
    lastfn = (entrypoint_t)dlsym(handle, "last");
    const struct {
        entrypoint_t fn;
        const char* msg;
    } required[] = {
        {firstfn, "dyneff first missing\n"},
        {lastfn, "dyneff last missing\n"},
        {runfn, "dyneff run missing\n"},
    };
    bool missing = false;
    for (const auto& r : required) {
        if (!r.fn) {
            fputs(r.msg, stderr);
            fflush(stderr);
            missing = true;
        }
    }
    if (missing) {
        firstfn = runfn = lastfn = nullptr;
        return;
    }
    guarded(this, firstfn, "first");
}

void dyneff_t::run()
{
    update();
    if (runfn)
        guarded(this, runfn, "run");
}

dyneff_t::~dyneff_t()
{
    delete asset;
}

void dyneff_t::cleanup()
{
    if (!handle)
        return;
    if (lastfn && !guarded(this, lastfn, "last"))
        return;   // unloaded already
    dlclose(handle);
}
