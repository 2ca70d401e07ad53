// team.h -- a plug-in's pass over the parallel runtime's default team
#pragma once

#include <omp.h>

// Runs body(k, team) once on each thread k of the runtime's default team.
// With one thread the body runs here directly: the runtime allocates a
// one-thread team on every parallel region, and a steady frame allocates
// nothing. An omp barrier in the body then waits for nobody.
template <typename Body> void on_threads(const Body& body)
{
    if (omp_get_max_threads() == 1) {
        body(0, 1);
        return;
    }
#pragma omp parallel
    body(omp_get_thread_num(), omp_get_num_threads());
}
