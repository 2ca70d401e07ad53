// process.cpp -- child processes for the recorder: started in their own group, tied to our life
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// In the child after fork: only async-signal-safe calls until exec. A
// failure is written as an errno to report and ends the child.
[[noreturn]] static void child(const spawn_t& s, char* const* argv, pid_t parent, int report)
{
    int e = 0;
    // In a group of its own, the child gets no signals aimed at the recorder's group, such as
    // Ctrl-C in the terminal.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, s.deathsig);
    if (getppid() != parent)   // the recorder died before the line above
        _exit(127);
    // Blocked and ignored signals are inherited through exec, so the mask and these two
    // dispositions are reset for the new program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    int fds[3] = {s.in, s.out, s.err};
    for (int i = 0; i < 3; i++)
        if (dup2(fds[i] >= 0 ? fds[i] : null, i) < 0)
            e = errno;
    // Clears close-on-exec, so this one descriptor stays open in the new program under the same
    // number.
    if (s.keepfd >= 0)
        fcntl(s.keepfd, F_SETFD, 0);
    if (!e && !s.cwd.empty() && chdir(s.cwd.c_str()) != 0)
        e = errno;
    if (!e) {
        execvp(argv[0], argv);
        e = errno;
    }
    ssize_t w = write(report, &e, sizeof e);
    (void)w;
    // Unlike exit, this runs no exit handlers and flushes no stdio buffers copied from the parent.
    _exit(127);
}

pid_t spawn(const spawn_t& s, std::string* why)
{
    std::vector<char*> argv;
    for (const std::string& a : s.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment is changed here, before fork, and put back after it:
    // the child must not allocate.
    std::vector<std::pair<std::string, std::string>> saved;
    // "NAME=value" sets a variable and a bare "NAME" removes it. The old value is saved with a
    // leading '=', so an empty one ("=") differs from an unset one ("").
    for (const std::string& v : s.env) {
        size_t eq = v.find('=');
        std::string name = v.substr(0, eq);
        const char* old = getenv(name.c_str());
        saved.push_back({name, old ? std::string("=") + old : std::string()});
        if (eq == std::string::npos)
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), v.c_str() + eq + 1, 1);
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + strerror(errno);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        child(s, argv.data(), parent, report[1]);
    // Kept now, because the calls that follow may overwrite errno before the message is built.
    int forkerr = errno;
    // Backwards, so that a name listed twice ends with its first saved value, the original one.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        if (it->second.empty())
            unsetenv(it->first.c_str());
        else
            setenv(it->first.c_str(), it->second.c_str() + 1, 1);
    }
    // While the parent held this end open, the read below would never see end of file.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        *why = std::string("fork: ") + strerror(forkerr);
        return -1;
    }
    int e = 0;
    ssize_t n;
    do
        n = read(report[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    // A successful exec closes the child's end and the read returns 0; a full int means the child
    // reported an errno and is exiting, so it is reaped here.
    if (n == (ssize_t)sizeof e) {
        waitpid(pid, nullptr, 0);
        *why = "cannot run " + s.argv[0] + ": " + strerror(e);
        return -1;
    }
    return pid;
}

std::string describe_status(int status)
{
    char buf[96];
    if (WIFEXITED(status))
        snprintf(buf, sizeof buf, "exit code %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(buf, sizeof buf, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else
        snprintf(buf, sizeof buf, "wait status %#x", status);
    return buf;
}

std::string tail_lines(const std::string& path, int n)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "";
    std::string s;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
        s.append(buf, got);
        // Bounds the memory: past 65536 bytes only the last 16384 are kept, so a very long tail
        // may come back cut.
        if (s.size() > 65536)   // only the end matters
            s.erase(0, s.size() - 16384);
    }
    fclose(f);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    if (s.empty())
        return s;
    // Each step moves p back to the previous newline. For "a\nb\nc" and n = 2, p goes 5, 3, 1 and
    // the result is "b\nc"; with too few newlines p becomes npos and the whole text is returned.
    size_t p = s.size();
    for (int i = 0; i < n && p != std::string::npos && p > 0; i++)
        p = s.rfind('\n', p - 1);
    return p == std::string::npos ? s : s.substr(p + 1);
}
