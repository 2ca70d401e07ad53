// xvfb.cpp -- a private virtual X server for recording, reachable only with its cookie
#include "xvfb.h"
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

static const int start_timeout_ms = 15000;

// Appends a 16-bit big-endian length and the bytes, as the authority file has them.
static void counted(std::string* out, const std::string& bytes)
{
    out->push_back((char)(bytes.size() >> 8));
    out->push_back((char)(bytes.size() & 0xff));
    *out += bytes;
}

// One entry for any address and display number (family "wild"), with a
// fresh random MIT-MAGIC-COOKIE-1; the file is readable only by us.
static bool write_cookie(const std::string& path, std::string* why)
{
    char cookie[16];
    if (getrandom(cookie, sizeof cookie, 0) != (ssize_t)sizeof cookie) {
        *why = std::string("no random cookie: ") + strerror(errno);
        return false;
    }
    std::string entry = {'\xff', '\xff'};
    counted(&entry, "");
    counted(&entry, "");
    counted(&entry, "MIT-MAGIC-COOKIE-1");
    counted(&entry, std::string(cookie, sizeof cookie));
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write(fd, entry.data(), entry.size()) == (ssize_t)entry.size();
    if (!ok)
        *why = "cannot write " + path + ": " + strerror(errno);
    if (fd >= 0)
        close(fd);
    return ok;
}

bool xvfb_t::start(const std::string& dir, int w, int h, std::string* why)
{
    authfile = dir + "/xauth";
    if (!write_cookie(authfile, why))
        return false;
    std::string log = dir + "/xvfb.log";
    int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int ready[2];
    if (logfd < 0 || pipe2(ready, O_CLOEXEC) != 0) {
        *why = std::string("cannot set up Xvfb: ") + strerror(errno);
        if (logfd >= 0)
            close(logfd);
        return false;
    }
    // Xvfb picks a free display number and writes it to -displayfd once it
    // accepts connections.
    spawn_t s;
    s.argv = {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
              std::to_string(w) + "x" + std::to_string(h) + "x24", "-nolisten", "tcp",
              "-auth", authfile, "-noreset"};
    s.out = logfd;
    s.err = logfd;
    s.keepfd = ready[1];
    s.deathsig = SIGTERM;   // lets it remove its lock file
    pid = spawn(s, why);
    close(logfd);
    close(ready[1]);
    std::string number;
    if (pid > 0) {
        struct pollfd p = {ready[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, start_timeout_ms) > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
    }
    close(ready[0]);
    if (pid <= 0)
        return false;
    if (number.empty()) {
        *why = "Xvfb did not start: " + tail_lines(log, 3);
        stop();
        return false;
    }
    display = ":" + number;
    return true;
}

void xvfb_t::stop()
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}
