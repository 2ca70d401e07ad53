// teampool.h -- the threads that run plug-ins' team passes, and how they wait between passes
#pragma once

// A team pass of n threads runs share k = 0 on the calling (main) thread
// and shares 1 .. n-1 on the pool's workers, worker k always on the same
// thread (its caches warm with the rows it had last time). Only the workers
// a pass needs are woken, so a pass of a small team costs the others
// nothing, and a team of any size may follow any other without threads
// being ended or started (the OpenMP runtime ends the threads a smaller
// team leaves out and starts them again for a larger one).
//
// Between passes an idle worker spins for a while, then sleeps on a futex:
// spinning answers the next pass at once when it comes soon (the passes of
// one frame, or unpaced frames back to back), sleeping costs nothing. A
// worker that finds itself descheduled while it spins (its core taken by
// another process), the third time within 0.1 s, cuts the spinning of every
// thread to 100 microseconds for a while (a second, doubled while it keeps
// happening, up to a minute); a lone loss (the X server, a kernel thread)
// only sends that worker to sleep. A spinning thread beside a busy
// neighbour is one the scheduler treats as busy too, and a team member
// waiting for its core holds up the pass.
// OMP_WAIT_POLICY is kept: passive never spins, active always does.
// teampool_rest() sends spinning workers to sleep at once (the frame is
// over and the next is not due for a while).

// Runs share(ctx, k, n) for every k in [0, n) (n at most teampool_most) and
// returns when every share has returned. Main thread only; passes do not nest.
void teampool_run(void (*share)(void* ctx, int k, int n), void* ctx, int n);

// Idle workers stop spinning now and sleep until the next pass.
void teampool_rest();

// How long an idle worker (or the main thread, waiting for the workers)
// spins before it sleeps, in nanoseconds; 0 sleeps at once.
void teampool_spin(long long ns);

// The spin to use now: the set one, or a short one for a while after a
// worker lost its core.
long long teampool_spin_now();

// Largest team a pass may have.
static const int teampool_most = 1024;

// A plug-in's team pass (src/plugin/team.h), exported: runs body(ctx, k, n)
// on a team of n under the host's fault guard (each share recoverable, see
// faultguard.h), then hands a fault of any share to the guard.
void team_pass(void (*body)(void* ctx, int k, int n), void* ctx, int n);

// The number of the calling thread in its team pass (0 outside one).
int team_thread();
