// team.h -- a plug-in's pass over the parallel runtime's default team
#pragma once

#include "faultguard.h"

#include <atomic>
#include <csetjmp>
#include <omp.h>

// Runs body(k, team) once on each thread k of the runtime's default team.
// With one thread the body runs here directly: the runtime allocates a
// one-thread team on every parallel region, and a steady frame allocates
// nothing.
//
// Each thread's share is recoverable: a fault on any thread (or the host's
// watchdog) ends the share of every thread at once, each jumping back to its
// own frame below, and after the region the host's guard takes the fault
// over, so the plug-in's entry point returns to the host. Threads wait for
// each other inside the body with team_sync(), never with omp barrier (a
// thread whose share ended would leave the others waiting there).
template <typename Body> void on_threads(const Body& body)
{
    if (omp_get_max_threads() == 1) {
        body(0, 1);
        return;
    }
#pragma omp parallel
    {
        const int k = omp_get_thread_num(), team = omp_get_num_threads();
        sigjmp_buf here;
        // Between here and the body there is nothing to destroy; what the
        // body's own frames held when a fault ended them (a heap block, a
        // lock) is left behind, and the host unloads the plug-in.
        if (sigsetjmp(here, 0) == 0 && teamshare_begin(&here, k, team))
            body(k, team);
        teamshare_end();
    }
    teampass_end();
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
