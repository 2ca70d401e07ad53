// faultguard.h -- recovers the host from a fault or a hang in plug-in code
//
// A guarded call runs a plug-in entry point on the main thread. A SIGSEGV,
// SIGBUS, SIGFPE, SIGILL or SIGABRT raised inside it (or on any thread of a
// team pass the entry point runs through src/plugin/team.h), or the watchdog
// finding it has not returned in time, ends the call: the signal handler
// jumps back to the guard, which returns false with what happened. Between
// the guard and the entry point there is nothing to destroy; what the jump
// leaves behind is the plug-in's (its locals' heap blocks, a lock it held),
// which is why the caller unloads the object at once.
//
// A fault on a thread that no guard covers (a plug-in's own OpenMP code
// beside the team helper) cannot be recovered: the handler prints the report
// and ends the process with exit code fault_exit_code. A fault in the host's
// own code, outside any guard, takes the default action.
#pragma once

#include <csetjmp>

// Exit code of a plug-in fault that cannot be recovered.
static const int fault_exit_code = 70;

// Longest call stack kept from a fault, innermost frame first.
static const int fault_frames = 24;

// What ended a guarded call, as the signal handler saw it.
struct fault_t {
    int sig = 0;                   // SIGSEGV ... SIGABRT, or 0 for a hang
    void* addr = nullptr;          // the faulting data address (SIGSEGV, SIGBUS)
    void* frames[fault_frames];    // the faulting thread's stack, innermost first
    int nframes = 0;
    bool worker = false;           // on a worker thread of a team pass
    double waited = 0;             // a hang: seconds without a return
    // A hang in a team pass: the stack of a thread that was busy in its
    // share (not waiting in team_sync) when the pass was ended.
    void* busy[fault_frames];
    int nbusy = 0;
};

// Entry point as the loader calls it.
typedef void (*entrypoint_t)(void*);

// Installs the handlers (once; later calls do nothing). The first guarded
// call installs them too.
void faultguard_install();

// Calls fn(arg) on the main thread under a guard. Returns true when fn
// returned, false when a fault or the watchdog ended it (*f then says how).
// Guards nest: a fault goes to the innermost one. handle, name and entry
// (the plug-in's object, name and entry point) are for a report that the
// handler has to print itself, when the process cannot go on.
bool faultguard_call(entrypoint_t fn, void* arg, void* handle, const char* name, const char* entry,
                     fault_t* f);

// Seconds an entry point may run before the host's watchdog ends it.
static const double watchdog_default = 3.0;

// The watchdog: a guarded call that runs for `seconds` of real time with no
// guarded call starting or ending and no loader work in between is ended as
// a hang. 0 or less turns it off (the default).
void watchdog_set(double seconds);
// Stops the watchdog's clock for loader work (settle waits, opening files)
// during a guarded call; watchdog_resume starts it afresh.
void watchdog_hold();
void watchdog_resume();

// Team passes of src/plugin/team.h, exported to plug-ins. The share's own
// frame holds the jump buffer, set with sigsetjmp just before the call.
// Registers thread k of a team of n as running its share; false when the
// pass is already over (another thread faulted): the share is skipped.
bool teamshare_begin(sigjmp_buf* here, int k, int n);
// Ends this thread's share, after the body or after the jump back.
void teamshare_end();
// On the main thread after the pass's parallel region: when a thread of it
// faulted, hands the fault on to the innermost guard (does not return).
void teampass_end();
// Barrier of the team's threads inside a pass, in place of omp barrier
// (which would wait for ever for a thread that left its share).
void team_sync();
