// faultguard.cpp -- recovers the host from a fault or a hang in plug-in code
//
// Everything a signal handler here touches is plain memory, atomics and
// thread-locals of the executable; it formats nothing and allocates nothing,
// except on the way to an exit that cannot be avoided (fatal() below).
#include "faultguard.h"
#include "faultreport.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <linux/futex.h>
#include <omp.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// The faults a guard recovers from.
const int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Ends the shares of a faulted pass; on the main thread after the pass, hands
// its fault to the guard.
int sig_team() { return SIGRTMIN + 6; }
// The watchdog's call to the main thread.
int sig_watch() { return SIGRTMIN + 7; }

// One guarded call, on the main thread's stack in faultguard_call.
struct guard_t {
    sigjmp_buf jb;
    fault_t* fault;
    void* handle;
    const char* name;
    const char* entry;
    guard_t* outer;
    int holds;   // the loader's holds of the watchdog around this call
};

// The innermost guard of the main thread (only the main thread makes them;
// other threads read it for a report before the process ends).
guard_t* volatile innermost;
pthread_t main_thread;
std::atomic<bool> installed;

// Main-thread stack for the handlers, so that a plug-in that overflows its
// stack is recovered too.
char altstack[64 * 1024];

// The team pass in progress. A share's jump buffer is in its own frame.
const int max_team = 1024;
thread_local sigjmp_buf* share_jump;   // null outside a share
thread_local int share_k;
thread_local bool share_jumped;        // the handler jumped back to the share
thread_local bool share_waiting;       // inside team_sync
std::atomic<bool> busy_taken;          // pass_fault.busy is written
std::atomic<unsigned long> share_thread[max_team];   // pthread_t of thread k in its share, 0 when not
std::atomic<int> pass_n;               // threads of the pass, 0 between passes
std::atomic<int> pass_over;            // set by the first fault of the pass
fault_t pass_fault;                    // written by the thread that set pass_over

// team_sync: a central barrier that spins, then sleeps on a futex.
std::atomic<unsigned> sync_count, sync_gen, sync_waiters;
const int sync_spins = 4000;           // pauses before sleeping (about 0.1 to 0.5 ms)

// The watchdog: nanoseconds of the monotonic clock at the last guard entry or
// exit, 0 while nothing is watched.
std::atomic<long long> watch_since;
std::atomic<long long> watch_limit;    // nanoseconds; 0 off
std::atomic<double> watch_waited;      // for the hang's report
int watch_holds;                       // main thread only
bool watch_thread_started;

long long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Starts the watchdog's clock when a guarded call is running.
void watch_restart()
{
    if (watch_limit.load(std::memory_order_relaxed) > 0)
        watch_since.store(innermost && !watch_holds ? now_ns() : 0, std::memory_order_relaxed);
}

// The faulting thread's stack from the handler, innermost frame first: the
// interrupted instruction, then the return addresses below it.
void take_frames(fault_t* f, void* ctx)
{
    void* pc = ctx ? (void*)((ucontext_t*)ctx)->uc_mcontext.gregs[REG_RIP] : nullptr;
    void* raw[fault_frames + 8];
    int n = backtrace(raw, fault_frames + 8);
    int from = 0;
    while (from < n && raw[from] != pc)
        from++;
    if (from == n)   // no frame at the interrupted instruction: keep all but the handler's
        from = n > 1 ? 1 : 0;
    f->nframes = 0;
    for (int i = from; i < n && f->nframes < fault_frames; i++)
        f->frames[f->nframes++] = raw[i];
}

void unblock_signals()
{
    sigset_t s;
    sigemptyset(&s);
    for (int sig : fault_signals)
        sigaddset(&s, sig);
    sigaddset(&s, sig_team());
    sigaddset(&s, sig_watch());
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

// The end of a fault that nothing can recover: the report (its place without
// the source line, which would take the debug information's reader into the
// handler), then exit. An alarm ends the process should the report itself
// get stuck (the faulting thread may have held a lock the report needs).
[[noreturn]] void fatal(const fault_t& f)
{
    signal(SIGALRM, [](int) { _exit(fault_exit_code); });
    alarm(2);
    guard_t* g = innermost;
    char line[1024];
    fault_report(line, sizeof line, f, g ? g->handle : nullptr, g ? g->name : "?", g ? g->entry : "?", false);
    dprintf(2, "%s\ndemohost: the fault was in the plug-in's own parallel code, outside the team helper; "
               "it cannot be recovered: exit code %i\n", line, fault_exit_code);
    _exit(fault_exit_code);
}

// Stops every other share of the pass (they jump back to their shares).
void end_pass(const fault_t& f)
{
    int expected = 0;
    if (pass_over.compare_exchange_strong(expected, 1))
        pass_fault = f;
    int n = pass_n.load();
    for (int k = 0; k < n && k < max_team; k++) {
        unsigned long t = share_thread[k].load();
        if (t && t != (unsigned long)pthread_self())
            pthread_kill((pthread_t)t, sig_team());
    }
}

// Jumps to this thread's share; the share's frame is in on_threads.
[[noreturn]] void to_share()
{
    share_jumped = true;
    siglongjmp(*share_jump, 1);
}

// Jumps to the main thread's innermost guard with the fault.
[[noreturn]] void to_guard(guard_t* g, const fault_t& f)
{
    *g->fault = f;
    siglongjmp(g->jb, 1);
}

bool on_main() { return pthread_equal(pthread_self(), main_thread); }

void on_fault(int sig, siginfo_t* info, void* ctx)
{
    fault_t f;
    f.sig = sig;
    f.addr = (sig == SIGSEGV || sig == SIGBUS) ? info->si_addr : nullptr;
    f.worker = !on_main();
    take_frames(&f, ctx);
    if (share_jump) {
        end_pass(f);
        to_share();
    }
    guard_t* g = innermost;
    if (on_main() && g && omp_get_level() == 0)
        to_guard(g, f);
    if (g)
        fatal(f);
    // The host's own fault: the default action, as if no handler were here.
    signal(sig, SIG_DFL);
    if (info->si_code <= 0)   // sent, not raised by an instruction: send it again
        raise(sig);
}

void on_team(int, siginfo_t*, void* ctx)
{
    if (share_jump) {
        if (!pass_over.load())
            return;
        // A hang: the first thread found busy in its share is the one that hung.
        if (!pass_fault.sig && !share_waiting && !busy_taken.exchange(true)) {
            fault_t f;
            take_frames(&f, ctx);
            memcpy(pass_fault.busy, f.frames, sizeof f.frames);
            pass_fault.nbusy = f.nframes;
        }
        to_share();
    }
    // Raised by teampass_end on the main thread: the pass's fault goes to the guard.
    guard_t* g = innermost;
    if (on_main() && pass_over.load() && !pass_n.load()) {
        fault_t f = pass_fault;
        pass_over.store(0);
        if (!g)
            fatal(f);
        to_guard(g, f);
    }
}

void on_watch(int, siginfo_t*, void* ctx)
{
    fault_t f;
    f.waited = watch_waited.load();
    take_frames(&f, ctx);
    guard_t* g = innermost;
    if (share_jump) {
        end_pass(f);
        to_share();
    }
    if (pass_n.load()) {   // waiting for a pass whose workers do not return
        end_pass(f);
        return;
    }
    if (g && omp_get_level() == 0)
        to_guard(g, f);
    if (g)
        fatal(f);
}

void handle(int sig, void (*fn)(int, siginfo_t*, void*))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = fn;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int s : fault_signals)
        sigaddset(&sa.sa_mask, s);
    sigaddset(&sa.sa_mask, sig_team());
    sigaddset(&sa.sa_mask, sig_watch());
    sigaction(sig, &sa, nullptr);
}

void* watchdog_main(void*)
{
    for (;;) {
        long long limit = watch_limit.load();
        long long tick = limit > 0 && limit / 10 < 50000000LL ? limit / 10 : 50000000LL;
        timespec t = {(time_t)(tick / 1000000000LL), (long)(tick % 1000000000LL)};
        nanosleep(&t, nullptr);
        long long since = watch_since.load();
        if (limit <= 0 || !since)
            continue;
        long long late = now_ns() - since;
        if (late < limit || !watch_since.compare_exchange_strong(since, 0))
            continue;
        watch_waited.store((double)late / 1e9);
        pthread_kill(main_thread, sig_watch());
    }
    return nullptr;
}

}   // namespace

void faultguard_install()
{
    if (installed.exchange(true))
        return;
    main_thread = pthread_self();
    void* warm[2];
    backtrace(warm, 2);   // loads the unwinder now, not in a handler
    stack_t ss;
    ss.ss_sp = altstack;
    ss.ss_size = sizeof altstack;
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);
    for (int sig : fault_signals)
        handle(sig, on_fault);
    handle(sig_team(), on_team);
    handle(sig_watch(), on_watch);
}

bool faultguard_call(entrypoint_t fn, void* arg, void* handle, const char* name, const char* entry, fault_t* f)
{
    faultguard_install();
    guard_t g;
    g.fault = f;
    g.handle = handle;
    g.name = name;
    g.entry = entry;
    g.outer = innermost;
    g.holds = watch_holds;   // the entry point is watched even inside loader work
    // A jump back lands here with the signals of the handler still blocked.
    if (sigsetjmp(g.jb, 0)) {
        unblock_signals();
        innermost = g.outer;
        watch_holds = g.holds;
        watch_restart();
        return false;
    }
    innermost = &g;
    watch_holds = 0;
    watch_restart();
    fn(arg);
    innermost = g.outer;
    watch_holds = g.holds;
    watch_restart();
    return true;
}

void watchdog_set(double seconds)
{
    faultguard_install();
    watch_limit.store(seconds > 0 ? (long long)(seconds * 1e9) : 0);
    watch_since.store(0);
    if (seconds > 0 && !watch_thread_started) {
        pthread_t t;
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);   // the watchdog takes no signals
        watch_thread_started = pthread_create(&t, nullptr, watchdog_main, nullptr) == 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (watch_thread_started)
            pthread_detach(t);
    }
}

void watchdog_hold()
{
    watch_holds++;
    watch_since.store(0, std::memory_order_relaxed);
}

void watchdog_resume()
{
    if (watch_holds > 0)
        watch_holds--;
    watch_restart();
}

bool teamshare_begin(sigjmp_buf* here, int k, int n)
{
    share_jump = here;
    share_k = k;
    pass_n.store(n, std::memory_order_relaxed);
    if (k < max_team)
        share_thread[k].store((unsigned long)pthread_self());
    return !pass_over.load();
}

void teamshare_end()
{
    share_jump = nullptr;
    if (share_k < max_team)
        share_thread[share_k].store(0);
    if (share_jumped) {
        share_jumped = false;
        share_waiting = false;
        unblock_signals();
    }
}

void teampass_end()
{
    pass_n.store(0, std::memory_order_relaxed);
    if (!pass_over.load(std::memory_order_relaxed))
        return;
    // Every share is over: the barrier starts afresh for the next pass.
    sync_count.store(0);
    sync_waiters.store(0);
    busy_taken.store(false);
    pthread_kill(pthread_self(), sig_team());
    abort();   // not reached: the handler jumps to the guard or ends the process
}

void team_sync()
{
    int n = pass_n.load(std::memory_order_relaxed);
    if (!share_jump || n <= 1)
        return;
    share_waiting = true;
    unsigned gen = sync_gen.load(std::memory_order_acquire);
    if (sync_count.fetch_add(1, std::memory_order_acq_rel) + 1 == (unsigned)n) {
        sync_count.store(0, std::memory_order_relaxed);
        sync_gen.store(gen + 1, std::memory_order_seq_cst);
        if (sync_waiters.load(std::memory_order_seq_cst))
            syscall(SYS_futex, &sync_gen, FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
        share_waiting = false;
        return;
    }
    for (int i = 0; i < sync_spins; i++) {
        if (sync_gen.load(std::memory_order_acquire) != gen) {
            share_waiting = false;
            return;
        }
        __builtin_ia32_pause();
    }
    sync_waiters.fetch_add(1, std::memory_order_seq_cst);
    while (sync_gen.load(std::memory_order_seq_cst) == gen)
        syscall(SYS_futex, &sync_gen, FUTEX_WAIT_PRIVATE, gen, nullptr, nullptr, 0);
    sync_waiters.fetch_sub(1, std::memory_order_seq_cst);
    share_waiting = false;
}

// The C library's abort works once per process when a handler does not
// return from it: the next call takes the default action, and one that a
// worker thread left can block the next caller for ever. This one raises
// SIGABRT every time and ends the process by it when nothing recovers.
extern "C" void abort() noexcept
{
    raise(SIGABRT);
    signal(SIGABRT, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    raise(SIGABRT);
    _exit(127);
}

// The C library's failed assertion calls its own abort; the same message,
// then the abort above.
extern "C" void __assert_fail(const char* expr, const char* file, unsigned line, const char* fn) noexcept
{
    fprintf(stderr, "%s%s%s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name,
            *program_invocation_short_name ? ": " : "", file, line, fn ? fn : "", fn ? ": " : "", expr);
    fflush(stderr);
    abort();
}
