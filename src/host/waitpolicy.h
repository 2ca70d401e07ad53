// waitpolicy.h -- how the OpenMP runtime's idle threads wait: set in the environment before it starts
#pragma once

// The runtime reads its environment once, in its initialiser, before main
// (and before any function of the executable could change the environment:
// the C library sets it up after the executable's earliest hooks run). So
// unless the user set OMP_WAIT_POLICY or GOMP_SPINCOUNT, this sets
// GOMP_SPINCOUNT and runs the program again, same process, same arguments;
// the new image's runtime starts with it. The runtime's default, 300,000
// spins (about 20 ms here), keeps idle threads spinning through the whole
// gap between paced frames, and a spinning team member that shares its core
// with another process holds up every barrier. Returns only when nothing
// needs to change, or the program cannot be run again (the defaults stay).
// Call first thing in main, before any thread or parallel region exists.
void wait_policy(char** argv);
