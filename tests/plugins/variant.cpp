// variant.cpp -- loader fixture: logs its entry points with its variant and counters
//
// Built as several objects that differ in VARIANT, to check what a reload
// runs. The counters sit in an inline function's static and a template's
// static, the kinds of object that can pin a shared object in memory.
#include "store.h"

#include <cstdio>

typedef void (*logfn_t)(const char*);

inline int& inline_counter()
{
    static int count = 0;
    return count;
}

template <int N>
struct counter_t {
    static int value;
};
template <int N>
int counter_t<N>::value = 0;

static void say(const char* what)
{
    logfn_t log = (logfn_t)globals.getptr("t_log");
    char line[64];
    snprintf(line, sizeof line, "%s%d:%d:%d", what, VARIANT, inline_counter(), counter_t<1>::value);
    if (log)
        log(line);
}

extern "C" {
void first(void*) { say("first"); }
void run(void*)
{
    inline_counter()++;
    counter_t<1>::value++;
    say("run");
}
#ifndef NO_LAST
void last(void*) { say("last"); }
#endif
}
