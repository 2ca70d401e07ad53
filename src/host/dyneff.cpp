// dyneff.cpp -- plug-in loader with hot reload
#include "dyneff.h"
#include "elfcheck.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

// Settle wait between checks while a plug-in file is still changing.
static const useconds_t settle_us = 100000;

static const char plugin_dir[] = "./build/dynamic/";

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
    snprintf(path, sizeof path, "%s%s.so", plugin_dir, name);
    delete asset;
    asset = new asset_t(path);
    update();
}

void dyneff_t::update()
{
    if (!asset)
        return;
    if (asset->update()) {
        do
            usleep(settle_us);
        while (asset->update());
    } else if (handle) {
        return;
    }
    fprintf(stderr, "dynamiceff '%s' updated! old handle: %p\n", name, handle);
    fflush(stderr);
    cleanup();

    const char* path = asset->path;
    char reason[128];
    handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        dlerror();   // a failed probe's error is not this load's
    if (handle) {
        fprintf(stderr, "WTF SHARED OBJECT '%s' STILL LOADED??\n", path);
        fflush(stderr);
    } else if (!elf_truncated(path, reason, sizeof reason)) {
        handle = dlopen(path, RTLD_NOW);
    } else {
        fprintf(stderr, "new: %p. error: %s: %s\n", handle, path, reason);
        fflush(stderr);
        firstfn = runfn = lastfn = nullptr;
        return;
    }
    fprintf(stderr, "new: %p. error: %s\n", handle, dlerror());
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
    firstfn(&instancedata);
}

void dyneff_t::run()
{
    update();
    if (runfn)
        runfn(&instancedata);
}

void dyneff_t::cleanup()
{
    if (!handle)
        return;
    if (lastfn)
        lastfn(&instancedata);
    dlclose(handle);
}
