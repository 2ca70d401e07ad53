// rawframes.cpp -- the fixed-frame-rate dump as raw pixels on a descriptor, for the recorder
#include "rawframes.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "teampool.h"

#include <omp.h>

static bool broken = false;

// After a failed write of errno: true (once fd takes more) when it is worth
// trying again.
static bool retry(int fd)
{
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN)
        return false;
    struct pollfd p = {fd, POLLOUT, 0};
    poll(&p, 1, -1);
    return true;
}

// A write that failed: one line, and no more frames.
static void give_up(int fd, uint32_t number)
{
    fprintf(stderr, "raw frames: cannot write frame %u to descriptor %d: %s; writing no more\n", number, fd,
            strerror(errno));
    fflush(stderr);
    broken = true;
}

// Writes all of iov (changing it as it goes); false with errno on failure.
static bool write_all(int fd, struct iovec* iov, int count)
{
    while (count > 0) {
        ssize_t w = writev(fd, iov, std::min(count, IOV_MAX));
        if (w < 0) {
            if (retry(fd))
                continue;
            return false;
        }
        while (count > 0 && (size_t)w >= iov->iov_len) {
            w -= (ssize_t)iov->iov_len;
            iov++;
            count--;
        }
        if (count > 0) {
            iov->iov_base = (char*)iov->iov_base + w;
            iov->iov_len -= (size_t)w;
        }
    }
    return true;
}

// Frames into a pipe go by reference (vmsplice) from one of two copies of
// the frame, header first: copying a frame into a pipe and out of it again
// caps 1920x1080 at about 250 frames a second here, well under the
// encoder's speed. The pipe holds the copy's pages until its reader has read
// them, so a copy is written into again only once a whole pipe's worth more
// has gone in after its last byte. Frames smaller than the pipe (which two
// copies cannot cover) and descriptors that are not pipes are written.
namespace {

struct copy_t {
    std::vector<char> bytes;   // header, then the rows packed
    uint64_t end = 0;          // pushed after its last byte; 0: not in the pipe
};
copy_t copies[2];
int next_copy;
uint64_t pushed;               // bytes put into the pipe by reference
bool splice_off;               // the descriptor took no vmsplice

// Waits (at most a second) until the pipe's reader has read everything in
// it: before a copy that may still be in it is freed.
void wait_drained(int fd)
{
    for (int i = 0; i < 1000; i++) {
        int unread = 0;
        if (ioctl(fd, FIONREAD, &unread) != 0 || unread == 0)
            return;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

struct rows_t {
    const SDL_Surface* surface;
    char* out;
    size_t row;
};

// Thread k's share of the rows of the copy.
void copy_rows(void* ctx, int k, int n)
{
    const rows_t& r = *(const rows_t*)ctx;
    const int h = r.surface->h;
    const int y0 = (int)((int64_t)h * k / n), y1 = (int)((int64_t)h * (k + 1) / n);
    for (int y = y0; y < y1; y++)
        memcpy(r.out + (size_t)y * r.row, (const char*)r.surface->pixels + (size_t)y * r.surface->pitch, r.row);
}

// Puts the frame into the pipe by reference; false when it cannot go that
// way (it is then written as before), with broken set on a failure.
bool splice_frame(int fd, const rawframe_header_t& h, SDL_Surface* surface)
{
    if (splice_off)
        return false;
    const int room = fcntl(fd, F_GETPIPE_SZ);
    const size_t bytes = sizeof h + (size_t)h.bytes;
    if (room <= 0 || bytes < (size_t)room)
        return false;
    copy_t& c = copies[next_copy];
    if (c.end && pushed < c.end + (uint64_t)room)
        return false;
    if (c.bytes.size() != bytes) {
        wait_drained(fd);
        std::vector<char>(bytes).swap(c.bytes);
        c.end = 0;
    }
    memcpy(c.bytes.data(), &h, sizeof h);
    rows_t r = {surface, c.bytes.data() + sizeof h, (size_t)surface->w * 4};
    // On the frame's team, at most 8 threads: more gain nothing on a copy.
    const int team = omp_get_max_threads() < 8 ? omp_get_max_threads() : 8;
    teampool_run(copy_rows, &r, team);
    struct iovec v = {c.bytes.data(), bytes};
    while (v.iov_len > 0) {
        ssize_t n = vmsplice(fd, &v, 1, 0);
        if (n < 0) {
            if (retry(fd))
                continue;
            if (v.iov_len == bytes && (errno == EINVAL || errno == ENOSYS || errno == EBADF)) {
                splice_off = true;   // not a pipe after all: write
                return false;
            }
            give_up(fd, h.number);
            return true;
        }
        pushed += (uint64_t)n;
        v.iov_base = (char*)v.iov_base + n;
        v.iov_len -= (size_t)n;
    }
    c.end = pushed;
    next_copy ^= 1;
    return true;
}

}   // namespace

void write_rawframe(int fd, SDL_Surface* surface, uint32_t number)
{
    if (broken || !surface)
        return;
    if (surface->format->BytesPerPixel != 4) {
        fprintf(stderr, "raw frames: the window surface has %d bytes a pixel, not 4; writing none\n",
                surface->format->BytesPerPixel);
        fflush(stderr);
        broken = true;
        return;
    }
    rawframe_header_t h;
    memcpy(h.magic, "DHFR", 4);
    h.number = number;
    h.width = (uint32_t)surface->w;
    h.height = (uint32_t)surface->h;
    h.format = surface->format->format;
    h.bytes = h.width * h.height * 4;
    h.reserved[0] = h.reserved[1] = 0;
    if (splice_frame(fd, h, surface))
        return;
    size_t row = (size_t)surface->w * 4;
    // One piece for the header and one for the pixels when rows are packed;
    // otherwise one a row (the iovec list is reused from frame to frame).
    static struct iovec* iov = nullptr;
    static int capacity = 0;
    int count = surface->pitch == (int)row ? 2 : 1 + surface->h;
    if (count > capacity) {
        delete[] iov;
        iov = new struct iovec[count];
        capacity = count;
    }
    iov[0] = {&h, sizeof h};
    if (count == 2) {
        iov[1] = {surface->pixels, row * (size_t)surface->h};
    } else {
        for (int y = 0; y < surface->h; y++)
            iov[1 + y] = {(char*)surface->pixels + (size_t)y * surface->pitch, row};
    }
    if (!write_all(fd, iov, count))
        give_up(fd, number);
}
