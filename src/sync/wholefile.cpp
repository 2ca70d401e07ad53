// wholefile.cpp -- files read and written whole: a save never leaves half a file
#include "wholefile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Moves whole files between disk and a string: reading stops at a limit, and writing fills a
// ".part" file that takes the real name only once it is complete, so a failed write leaves the old
// file in place.
bool read_whole(const std::string& path, std::string* text, size_t limit)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    text->clear();
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        text->append(buf, n);
        // The last block may run past limit, so the text is cut back to it.
        if (text->size() >= limit) {
            text->resize(limit);
            break;
        }
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool write_whole(const std::string& path, const std::string& text, std::string* why)
{
    std::string tmp = path + ".part";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            *why = strerror(errno);
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        done += (size_t)w;
    }
    // The bytes have to be on disk before the rename, or a crash could leave the new name on
    // missing data.
    if (fsync(fd) != 0 || close(fd) != 0) {
        *why = strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        *why = strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
