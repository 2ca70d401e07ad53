// faulty.cpp -- guard fixture: faults in a chosen way, in a chosen entry point, on a chosen thread
//
// Store keys, read at every entry point:
//   t_fault   "null" (write through a null pointer), "bus" (touch a mapped
//             file past its end), "div" (integer division by zero), "ill"
//             (an illegal instruction), "abort", "assert" (a failed
//             assertion), "hang" (an endless loop)
//   t_where   "first", "run" or "last": the entry point that faults
//   t_thread  "main"; "worker": the last thread of a team pass faults while
//             the others wait in team_sync; "own": a worker of the
//             plug-in's own parallel region (not the team helper) faults
// Every entry point it returns from says so through the store's "t_log".
#include "plugin.h"
#include "store.h"
#include "team.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

typedef void (*logfn_t)(const char*);

static volatile int sink, zero, seven = 7;
static int* volatile nowhere;

__attribute__((noinline)) static void null_write()
{
    *(volatile int*)nowhere = 1;
}

__attribute__((noinline)) static void bus_error()
{
    char path[] = "/tmp/faulty-XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    if (fd < 0 || ftruncate(fd, 4096) != 0)
        return;
    volatile char* m = (volatile char*)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (ftruncate(fd, 0) != 0 || m == MAP_FAILED)
        return;
    close(fd);
    m[0] = 1;   // past the file's end now
}

__attribute__((noinline)) static void divide_by_zero()
{
    sink = seven / zero;
}

__attribute__((noinline)) static void illegal_instruction()
{
    __builtin_trap();
}

__attribute__((noinline)) static void call_abort()
{
    abort();
}

__attribute__((noinline)) static void failed_assert()
{
    assert(zero == 1);
}

// Counts in unsigned arithmetic, which wraps: a signed count would overflow,
// and under the sanitizers their report of it (taking their own locks) can
// be what the hang is ended in, leaving those locks held.
static volatile unsigned spins;

__attribute__((noinline)) static void spin_forever()
{
    for (;;)
        spins++;
}

static void fault()
{
    const char* how = globals.getstr("t_fault");
    if (!how)
        return;
    if (!strcmp(how, "null"))
        null_write();
    else if (!strcmp(how, "bus"))
        bus_error();
    else if (!strcmp(how, "div"))
        divide_by_zero();
    else if (!strcmp(how, "ill"))
        illegal_instruction();
    else if (!strcmp(how, "abort"))
        call_abort();
    else if (!strcmp(how, "assert"))
        failed_assert();
    else if (!strcmp(how, "hang"))
        spin_forever();
}

// Faults when this is the entry point asked for, on the thread asked for.
static void entry(const char* name)
{
    const char* where = globals.getstr("t_where");
    if (where && !strcmp(where, name)) {
        const char* thread = globals.getstr("t_thread");
        if (thread && !strcmp(thread, "worker")) {
            on_threads([](int k, int team) {
                if (k == team - 1 && k > 0)
                    fault();
                team_sync();
            });
        } else if (thread && !strcmp(thread, "own")) {
#pragma omp parallel num_threads(2)
            if (omp_get_thread_num() == 1)
                fault();
        } else {
            fault();
        }
    }
    if (logfn_t log = (logfn_t)globals.getptr("t_log"))
        log(name);
}

void mod_first() { entry("first"); }
void mod_run() { entry("run"); }
void mod_last() { entry("last"); }
