// test_faultguard.cpp -- faults and hangs in plug-in entry points: reported, survived, replaced
#include "dyneff.h"
#include "faultguard.h"
#include "store.h"
#include "testroot.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <chrono>
#include <memory>
#include <vector>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

static std::string entrylog;
static std::vector<std::unique_ptr<dyneff_t>> records;

static void logentry(const char* line)
{
    entrylog += line;
    entrylog += ' ';
}

// The sanitizers stop the process at a null write and at a division by zero
// themselves (UndefinedBehaviorSanitizer checks both before the instruction
// runs), so those faults never reach the guard there.
#if defined(__SANITIZE_ADDRESS__)
static const bool sanitized = true;
#else
static const bool sanitized = false;
#endif

struct faultcase_t {
    const char* fault;      // t_fault of the fixture
    const char* signal;     // as the report names it
    const char* function;   // the fixture's function that faults
};

static const faultcase_t faults[] = {
    {"null", "SIGSEGV", "null_write"},  {"bus", "SIGBUS", "bus_error"},
    {"div", "SIGFPE", "divide_by_zero"}, {"ill", "SIGILL", "illegal_instruction"},
    {"abort", "SIGABRT", "call_abort"},  {"assert", "SIGABRT", "failed_assert"},
    {"hang", "hang", "spin_forever"},
};

// In first, run and last, on the main thread and on a worker of a team pass:
// one report naming the plug-in, the entry point, the signal and the
// function; the record inert until its file changes; then a good build in its
// place loads and runs.
TEST(FaultGuard, EveryFaultInEveryEntryPointIsReportedAndSurvived)
{
    testroot_t root;
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(root.dir.c_str()), 0);
    omp_set_num_threads(3);
    globals.addptr("t_log", (void*)logentry);
    int n = 0;
    for (const faultcase_t& c : faults) {
        const bool hang = !strcmp(c.fault, "hang");
        // A short watchdog for the hangs; a long one for the rest, whose
        // file work can take a while on a loaded machine.
        watchdog_set(hang ? 0.3 : 10);
        if (sanitized && (!strcmp(c.fault, "null") || !strcmp(c.fault, "div")))
            continue;
        for (const char* where : {"first", "run", "last"}) {
            for (const char* thread : {"main", "worker"}) {
                std::string name = "t_fault" + std::to_string(n++);
                SCOPED_TRACE(std::string(c.fault) + " in " + where + " on the " + thread + " thread");
                globals.addstr("t_fault", c.fault);
                globals.addstr("t_where", where);
                globals.addstr("t_thread", thread);
                entrylog.clear();
                root.install(fixture("t_faulty"), name.c_str(), -20);
                records.emplace_back(new dyneff_t);   // records outlive their plug-ins, as the effects' do
                dyneff_t* d = records.back().get();
                CaptureStderr();
                d->set(name.c_str());
                d->run();
                if (!strcmp(where, "last"))   // a rebuild: the old object's last runs
                    root.install(fixture("t_faulty"), name.c_str(), -10);
                d->run();
                std::string err = GetCapturedStderr();
                std::string report = "dyneff '" + name + "' " + (hang ? "hung in " : "crashed in ") + where + ": ";
                if (!hang)
                    report += std::string(c.signal) + (strcmp(thread, "worker") ? " at " : " on a worker thread at ");
                EXPECT_EQ(count(err, report), 1) << err;
                EXPECT_NE(err.find(std::string(c.function) + "() at faulty.cpp:"), std::string::npos) << err;
                EXPECT_NE(err.find(" at " + name + ".so+0x"), std::string::npos) << err;
                if (strcmp(where, "last")) {
                    EXPECT_EQ(d->crashed, std::string(c.signal) + " in " + where);
                    // Nothing more of it runs, and nothing is retried, until the file changes.
                    EXPECT_EQ(d->runfn, nullptr);
                    EXPECT_EQ(d->handle, nullptr);
                    EXPECT_EQ(entrylog.find(where), std::string::npos) << entrylog;
                    CaptureStderr();
                    d->run();
                    EXPECT_EQ(GetCapturedStderr(), "");
                } else {
                    // The rebuilt object's first and run ran after the report.
                    EXPECT_EQ(d->crashed, std::string());
                    EXPECT_NE(entrylog.find("first run first run"), std::string::npos) << entrylog;
                }
                entrylog.clear();
                root.install(fixture("t_variant_a"), name.c_str(), 0);
                CaptureStderr();
                d->run();
                d->run();
                err = GetCapturedStderr();
                EXPECT_EQ(entrylog, "first1:0:0 run1:1:1 run1:2:2 ") << err;
                EXPECT_EQ(d->crashed, std::string());
            }
        }
    }
    watchdog_set(0);
    EXPECT_EQ(chdir(cwd), 0);
}

// The guard's cost on the main thread: one guarded call of an empty entry
// point against a plain call (printed, not asserted: speed is measured, not
// timed in a test).
static void empty_entry(void*) {}

TEST(FaultGuard, CostOfAGuardedCall)
{
    const int calls = 1000000;
    entrypoint_t volatile fn = empty_entry;
    fault_t f;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++)
        fn(nullptr);
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++)
        ASSERT_TRUE(faultguard_call(fn, nullptr, nullptr, "empty", "run", &f));
    auto t2 = std::chrono::steady_clock::now();
    watchdog_set(10);
    for (int i = 0; i < calls; i++)
        faultguard_call(fn, nullptr, nullptr, "empty", "run", &f);
    auto t3 = std::chrono::steady_clock::now();
    watchdog_set(0);
    auto ns = [&](auto a, auto b) { return std::chrono::duration<double, std::nano>(b - a).count() / calls; };
    printf("plain call %.1f ns, guarded %.1f ns, guarded with the watchdog on %.1f ns\n", ns(t0, t1), ns(t1, t2),
           ns(t2, t3));
}
