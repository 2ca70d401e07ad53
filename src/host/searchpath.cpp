// searchpath.cpp -- where plug-ins and data files are found: the working directory's first, then the installed ones
#include "searchpath.h"
#include "store.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// The installed directories relative to the program's own (bin/), set by
// the build from the install layout.
#ifndef DEMOHOST_REL_PLUGINS
#define DEMOHOST_REL_PLUGINS "../lib/demohost"
#endif
#ifndef DEMOHOST_REL_DATA
#define DEMOHOST_REL_DATA "../share/demohost/data"
#endif

static const char local_plugins[] = "./build/dynamic/";
static const char data_prefix[] = "data/";

static char plugin_dir[PATH_MAX], data_dir[PATH_MAX];
static bool located;

// Resolves both directories from the executable's place once; a directory
// that does not exist stays empty.
static void locate()
{
    if (located)
        return;
    located = true;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return;
    exe[n] = 0;
    char* slash = strrchr(exe, '/');
    if (!slash)
        return;
    *slash = 0;
    const struct {
        const char* rel;
        char* out;
    } dirs[] = {{DEMOHOST_REL_PLUGINS, plugin_dir}, {DEMOHOST_REL_DATA, data_dir}};
    for (const auto& d : dirs) {
        char joined[PATH_MAX + 64];
        snprintf(joined, sizeof joined, "%s/%s", exe, d.rel);
        if (!realpath(joined, d.out))
            d.out[0] = 0;
    }
}

const char* installed_plugin_dir()
{
    locate();
    return plugin_dir;
}

const char* installed_data_dir()
{
    locate();
    return data_dir;
}

// Writes dir (len bytes of it) "/" name ".so" into path if it fits and the
// file exists.
static bool candidate(const char* dir, size_t len, const char* name, char* path, size_t size)
{
    if (len == 0)
        return false;
    bool slash = dir[len - 1] == '/';
    int n = snprintf(path, size, "%.*s%s%s.so", (int)len, dir, slash ? "" : "/", name);
    return n > 0 && (size_t)n < size && access(path, F_OK) == 0;
}

bool plugin_file(const char* name, char* path, size_t size)
{
    if (candidate(local_plugins, sizeof local_plugins - 1, name, path, size))
        return true;
    if (const char* list = globals.getstr("plugin_path")) {
        for (const char* p = list; *p;) {
            size_t len = strcspn(p, ":");
            if (candidate(p, len, name, path, size))
                return true;
            p += len + (p[len] == ':');
        }
    }
    const char* installed = installed_plugin_dir();
    if (candidate(installed, strlen(installed), name, path, size))
        return true;
    snprintf(path, size, "%s%s.so", local_plugins, name);
    return false;
}

const char* data_file(const char* name, char* path, size_t size)
{
    snprintf(path, size, "%s", name);
    if (access(name, F_OK) == 0 || strncmp(name, data_prefix, sizeof data_prefix - 1) != 0)
        return path;
    const char* installed = installed_data_dir();
    if (!installed[0])
        return path;
    char copy[PATH_MAX];
    int n = snprintf(copy, sizeof copy, "%s/%s", installed, name + sizeof data_prefix - 1);
    if (n > 0 && (size_t)n < size && access(copy, F_OK) == 0)
        snprintf(path, size, "%s", copy);
    return path;
}
