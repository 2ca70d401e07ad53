// rawframes.cpp -- the fixed-frame-rate dump as raw pixels on a descriptor, for the recorder
#include "rawframes.h"

#include <SDL.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

static bool broken = false;

// Writes all of iov (changing it as it goes); false with errno on failure.
static bool write_all(int fd, struct iovec* iov, int count)
{
    while (count > 0) {
        ssize_t w = writev(fd, iov, std::min(count, IOV_MAX));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                struct pollfd p = {fd, POLLOUT, 0};
                poll(&p, 1, -1);
                continue;
            }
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
    if (!write_all(fd, iov, count)) {
        fprintf(stderr, "raw frames: cannot write frame %u to descriptor %d: %s; writing no more\n",
                number, fd, strerror(errno));
        fflush(stderr);
        broken = true;
    }
}
