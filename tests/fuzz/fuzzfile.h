// fuzzfile.h -- a fuzz input written to a scratch file, for readers that take a path
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzzfile {

inline char path[4096];

inline void remove_file()
{
    unlink(path);
}

// Writes the input to this process's scratch file (made on first use in
// $TMPDIR or /tmp, removed at exit) and returns its path.
inline const char* write(const uint8_t* data, size_t size)
{
    if (!path[0]) {
        const char* tmp = getenv("TMPDIR");
        snprintf(path, sizeof path, "%s/demohost-fuzz-XXXXXX", tmp && tmp[0] ? tmp : "/tmp");
        int fd = mkstemp(path);
        if (fd < 0)
            abort();
        close(fd);
        atexit(remove_file);
    }
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0)
        abort();
    return path;
}

}
