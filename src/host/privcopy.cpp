// privcopy.cpp -- private copies of plug-in files, in a per-process directory removed at exit
#include "privcopy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Where the loader's plug-ins live; used for the copies when the temporary
// directory does not allow running code from it.
static const char fallback_parent[] = "./build/dynamic";

static char dir[4096];     // absolute path of the private directory; empty until made
static pid_t owner;        // the process that made it: a forked child leaves it alone
static unsigned serial;    // copies made so far; part of each copy's name

// Private directories are named for the process: PREFIX PID "-" XXXXXX.
static const char prefix[] = "demohost-plugins-";

// Removes directory path and the files in it.
static void remove_tree(const char* path)
{
    if (DIR* d = opendir(path)) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            char file[sizeof dir + 256];
            snprintf(file, sizeof file, "%s/%s", path, e->d_name);
            unlink(file);
        }
        closedir(d);
    }
    rmdir(path);
}

// Removes this process's private directory and the copies in it.
static void remove_dir()
{
    if (!dir[0] || getpid() != owner)
        return;
    remove_tree(dir);
    dir[0] = 0;
}

// Removes the private directories under parent that processes of this user
// left behind when they were killed or crashed.
static void remove_stale(const char* parent)
{
    DIR* d = opendir(parent);
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, prefix, sizeof prefix - 1) != 0)
            continue;
        char* end;
        long pid = strtol(e->d_name + sizeof prefix - 1, &end, 10);
        if (pid <= 0 || *end != '-' || pid == getpid() || kill((pid_t)pid, 0) == 0 || errno != ESRCH)
            continue;
        char path[sizeof dir];
        struct stat st;
        snprintf(path, sizeof path, "%s/%s", parent, e->d_name);
        if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid())
            remove_tree(path);
    }
    closedir(d);
}

// Makes the private directory under parent; false if that fails or code
// cannot be mapped from there (a noexec mount).
static bool make_dir(const char* parent)
{
    struct statvfs vfs;
    if (!parent || !parent[0] || statvfs(parent, &vfs) != 0 || (vfs.f_flag & ST_NOEXEC))
        return false;
    char tmpl[sizeof dir];
    if (snprintf(tmpl, sizeof tmpl, "%s/%s%ld-XXXXXX", parent, prefix, (long)getpid()) >= (int)sizeof tmpl
        || !mkdtemp(tmpl))
        return false;
    remove_stale(parent);
    // Absolute, so that a later chdir does not lose it.
    if (!realpath(tmpl, dir)) {
        rmdir(tmpl);
        dir[0] = 0;
        return false;
    }
    owner = getpid();
    static bool registered = false;
    if (!registered)
        registered = atexit(remove_dir) == 0;
    return true;
}

static bool ensure_dir()
{
    if (dir[0] && owner == getpid())
        return true;
    dir[0] = 0;
    return make_dir(getenv("TMPDIR")) || make_dir("/tmp") || make_dir(fallback_parent);
}

// Copies every byte of in to out; false on a read or write error.
static bool copy_fd(int in, int out)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

bool privcopy_make(const char* src, char* out, size_t outsize, char* why, size_t whysize)
{
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        snprintf(why, whysize, "cannot open shared object file: %s", strerror(errno));
        return false;
    }
    const char* base = strrchr(src, '/');
    base = base ? base + 1 : src;
    int fd = -1;
    // A directory removed under us (by a cleaner of the temporary
    // directory) is made again.
    for (int attempt = 0; fd < 0 && attempt < 2; attempt++) {
        if (attempt)
            dir[0] = 0;
        if (!ensure_dir()) {
            snprintf(why, whysize, "cannot make a private directory for the copy to load");
            close(in);
            return false;
        }
        if (snprintf(out, outsize, "%s/%u-%s", dir, ++serial, base) >= (int)outsize) {
            snprintf(why, whysize, "the private copy's path is too long");
            close(in);
            return false;
        }
        fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (fd < 0 && errno != ENOENT)
            break;
    }
    bool ok = fd >= 0 && copy_fd(in, fd);
    int err = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    close(in);
    if (!ok) {
        snprintf(why, whysize, "cannot copy to %s: %s", out, strerror(err));
        if (fd >= 0)
            unlink(out);
        return false;
    }
    return true;
}

void privcopy_remove(const char* path)
{
    size_t n = strlen(dir);
    if (n && owner == getpid() && strncmp(path, dir, n) == 0 && path[n] == '/')
        unlink(path);
}
