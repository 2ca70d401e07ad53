// sanitize.cpp -- run-time defaults of the sanitizer build, linked into every executable of it
//
// Environment variables (ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS) still
// override these. Plug-ins are checked by the runtime of the executable that
// loads them.

// Leaks are reported with the committed suppressions for system libraries.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0";
}

// Undefined behaviour: a stack trace, then the process stops.
extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
