// waitpolicy.cpp -- how the OpenMP runtime's idle threads wait: set in the environment before it starts
#include "waitpolicy.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// Spins (pause steps, about 70 ns each here) before an idle thread sleeps:
// enough for the short gaps between the loops of one frame; chosen by
// measurement (README, "How the threads wait").
static const char spin_count[] = "1000";

void wait_policy(char** argv)
{
    if (getenv("OMP_WAIT_POLICY") || getenv("GOMP_SPINCOUNT"))
        return;
    if (setenv("GOMP_SPINCOUNT", spin_count, 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Not run again (no /proc): go on with the runtime's defaults.
    unsetenv("GOMP_SPINCOUNT");
}
