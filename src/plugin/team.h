// team.h -- a plug-in's pass over a team of threads: the host's pool, the runtime's default team size
#pragma once

#include "faultguard.h"
#include "teampool.h"

#include <atomic>
#include <omp.h>

// Runs body(k, team) once on each thread k of a team of the runtime's
// default size (omp_get_max_threads(), which the host sets for each frame),
// on the host's pool of threads (teampool.h). With one thread the body runs
// here directly.
//
// Each thread's share is recoverable: a fault on any thread (or the host's
// watchdog) ends the share of every thread at once, each jumping back to its
// own frame in the host, and after the pass the host's guard takes the fault
// over, so the plug-in's entry point returns to the host. Threads wait for
// each other inside the body with team_sync(), never with omp barrier (the
// shares run on no OpenMP team). team_thread() is the share's k, also for
// code the body calls.
template <typename Body> void on_threads(const Body& body)
{
    const int team = omp_get_max_threads();
    if (team == 1) {
        body(0, 1);
        return;
    }
    team_pass([](void* b, int k, int t) { (*(const Body*)b)(k, t); }, (void*)&body, team);
}

// Runs item(i) for every i in [0, n), each taken by the next free thread of
// the team, one at a time (as schedule(dynamic, 1) would).
template <typename Item> void on_items(int n, const Item& item)
{
    if (omp_get_max_threads() == 1 || n <= 1) {
        for (int i = 0; i < n; i++)
            item(i);
        return;
    }
    std::atomic<int> next{0};
    on_threads([&](int, int) {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
            item(i);
    });
}
