// teampool.cpp -- the threads that run plug-ins' team passes, and how they wait between passes
#include "teampool.h"
#include "faultguard.h"

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A clock read while spinning finds more time gone since the last than
// this: the thread was not running (its core went to another thread).
const long long lost_core_ns = 500000;
// How long no worker spins after one lost its core: a second, or twice the
// last calm when the spinning after it lost a core again within ten
// seconds, at most a minute.
const long long calm_first_ns = 1000000000, calm_most_ns = 64000000000LL, calm_reset_ns = 10000000000LL;
// The spin while calm: about what the runtime spun (1000 steps), which kept
// the frame rate beside busy neighbours.
const long long calm_spin_ns = 100000;
// Lost cores that make a run: this many within this time.
const int burst_losses = 3;
const long long burst_ns = 100000000;
// Lost cores closer than this are one disturbance.
const long long apart_ns = 2000000;
// An active wait policy: spins of up to a second.
const long long active_spin_ns = 1000000000;
// Spins between clock reads (about 3 microseconds).
const int spins_per_look = 64;

long long now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

void futex_wait(std::atomic<unsigned>* a, unsigned v)
{
    syscall(SYS_futex, a, FUTEX_WAIT_PRIVATE, v, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<unsigned>* a)
{
    syscall(SYS_futex, a, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

struct alignas(64) worker_t {
    std::atomic<unsigned> go{0};         // number of the last pass it was given
    std::atomic<unsigned> sleeping{0};   // waiting on go's futex
};

worker_t workers[teampool_most];
int threads = 1;   // the main thread and the workers started so far

// The pass in progress, written before the workers are given it.
void (*pass_share)(void*, int, int);
void* pass_ctx;
int pass_team;
unsigned pass_number;
alignas(64) std::atomic<unsigned> left{0};   // workers' shares not yet returned
std::atomic<unsigned> main_sleeping{0};

// How the threads wait: the spin the host set, and the user's policy.
std::atomic<long long> spin_set{3000000};
std::atomic<bool> resting{false};            // spinning workers go to sleep
std::atomic<long long> calm_until{0};        // no spinning before this time
std::atomic<long long> calm_last{0};         // how long the last calm lasted
std::atomic<long long> burst_begun{0};       // when the current run of lost cores began
std::atomic<int> burst_count{0};             // lost cores seen since then
std::atomic<long long> burst_last{0};        // when the last of them was seen
enum policy_t { adaptive, passive, active };
policy_t policy = adaptive;
bool policy_read;

thread_local int my_k;

// Whether a lost core at time t is one of a run of them: burst_losses
// within burst_ns, at least apart_ns apart, which a busy neighbour on the
// cores gives many times a second. A lone one (the X server, a kernel
// thread) is no reason to stop spinning.
bool contended(long long t)
{
    const long long begun = burst_begun.load(std::memory_order_relaxed);
    if (t - begun > burst_ns) {
        burst_begun.store(t, std::memory_order_relaxed);
        burst_count.store(1, std::memory_order_relaxed);
        burst_last.store(t, std::memory_order_relaxed);
        return false;
    }
    // Threads that lost their cores at about the same time count once.
    if (t - burst_last.exchange(t, std::memory_order_relaxed) < apart_ns)
        return false;
    return burst_count.fetch_add(1, std::memory_order_relaxed) + 1 >= burst_losses;
}

// Spins while *a holds v, for at most the spin time; true when it changed.
// With stop set, gives up as soon as it reads true.
bool spin_while(const std::atomic<unsigned>& a, unsigned v, const std::atomic<bool>* stop)
{
    const long long limit = teampool_spin_now();
    if (limit <= 0)
        return a.load(std::memory_order_acquire) != v;
    const long long start = now_ns();
    long long last = start;
    for (;;) {
        for (int i = 0; i < spins_per_look; i++) {
            if (a.load(std::memory_order_acquire) != v)
                return true;
            __builtin_ia32_pause();
        }
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        const long long t = now_ns();
        if (t - last > lost_core_ns && policy == adaptive) {
            if (!contended(t))
                return false;
            const long long was = calm_last.load(std::memory_order_relaxed);
            long long calm = calm_first_ns;
            if (t - calm_until.load(std::memory_order_relaxed) < calm_reset_ns && was)
                calm = was * 2 < calm_most_ns ? was * 2 : calm_most_ns;
            calm_last.store(calm, std::memory_order_relaxed);
            calm_until.store(t + calm, std::memory_order_relaxed);
            return false;
        }
        if (t - start > limit)
            return false;
        last = t;
    }
}

void* worker_main(void* arg)
{
    const int k = (int)(intptr_t)arg;
    worker_t& w = workers[k];
    unsigned seen = 0;
    for (;;) {
        if (!spin_while(w.go, seen, &resting)) {
            w.sleeping.store(1, std::memory_order_seq_cst);
            while (w.go.load(std::memory_order_seq_cst) == seen)
                futex_wait(&w.go, seen);
            w.sleeping.store(0, std::memory_order_relaxed);
        }
        seen = w.go.load(std::memory_order_acquire);
        pass_share(pass_ctx, k, pass_team);
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1 && main_sleeping.load(std::memory_order_seq_cst))
            futex_wake(&left);
    }
    return nullptr;
}

void read_policy()
{
    policy_read = true;
    const char* p = getenv("OMP_WAIT_POLICY");
    if (!p)
        return;
    if (!strcasecmp(p, "passive"))
        policy = passive;
    else if (!strcasecmp(p, "active"))
        policy = active;
}

// Workers 1 .. n-1 exist; false (after a report) when one cannot be started.
bool start_workers(int n)
{
    if (!policy_read)
        read_policy();
    while (threads < n) {
        pthread_t t;
        int e = pthread_create(&t, nullptr, worker_main, (void*)(intptr_t)threads);
        if (e != 0) {
            fprintf(stderr, "demohost: cannot start team thread %d: %s\n", threads, strerror(e));
            fflush(stderr);
            return false;
        }
        pthread_setname_np(t, "demohost-team");
        pthread_detach(t);
        threads++;
    }
    return true;
}

// The share on its thread: recoverable from a fault in it (faultguard.h);
// between the jump buffer and the body there is nothing to destroy.
struct guarded_t {
    void (*body)(void*, int, int);
    void* ctx;
};

void guarded_share(void* p, int k, int n)
{
    const guarded_t* g = (const guarded_t*)p;
    sigjmp_buf here;
    my_k = k;
    if (sigsetjmp(here, 0) == 0 && teamshare_begin(&here, k, n))
        g->body(g->ctx, k, n);
    teamshare_end();
    my_k = 0;
}

}   // namespace

void teampool_run(void (*share)(void* ctx, int k, int n), void* ctx, int n)
{
    if (n > teampool_most)
        n = teampool_most;
    if (n <= 1) {
        share(ctx, 0, 1);
        return;
    }
    if (!start_workers(n))
        abort();   // in a plug-in's call the guard takes it, as the runtime's own failure would end the process
    pass_share = share;
    pass_ctx = ctx;
    pass_team = n;
    pass_number++;
    resting.store(false, std::memory_order_relaxed);
    left.store((unsigned)(n - 1), std::memory_order_relaxed);
    for (int k = 1; k < n; k++) {
        workers[k].go.store(pass_number, std::memory_order_seq_cst);
        if (workers[k].sleeping.load(std::memory_order_seq_cst))
            futex_wake(&workers[k].go);
    }
    share(ctx, 0, n);
    unsigned v;
    while ((v = left.load(std::memory_order_acquire)) != 0) {
        if (spin_while(left, v, nullptr))
            continue;
        main_sleeping.store(1, std::memory_order_seq_cst);
        while ((v = left.load(std::memory_order_seq_cst)) != 0)
            futex_wait(&left, v);
        main_sleeping.store(0, std::memory_order_relaxed);
    }
}

void teampool_rest()
{
    resting.store(true, std::memory_order_relaxed);
}

void teampool_spin(long long ns)
{
    spin_set.store(ns > 0 ? ns : 0, std::memory_order_relaxed);
}

long long teampool_spin_now()
{
    if (!policy_read)
        read_policy();
    if (policy == passive)
        return 0;
    if (policy == active)
        return active_spin_ns;
    const long long set = spin_set.load(std::memory_order_relaxed);
    const long long calm = calm_until.load(std::memory_order_relaxed);
    if (calm && now_ns() < calm)
        return set < calm_spin_ns ? set : calm_spin_ns;
    return set;
}

void team_pass(void (*body)(void* ctx, int k, int n), void* ctx, int n)
{
    guarded_t g = {body, ctx};
    teampool_run(guarded_share, &g, n);
    teampass_end();
}

int team_thread()
{
    return my_k;
}
