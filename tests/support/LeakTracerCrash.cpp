#include "LeakTracerCrash.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Runs at exit, ahead of the test process's own leak check, which it skips:
// the run is repeated, and the repeat checks.
void endWithFailure()
{
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

bool setAsideLeakTracerCrash(int exitCode, const std::string& errors)
{
    static const char* const kFaults[] = {"ERROR: AddressSanitizer",
                                          "ERROR: LeakSanitizer: detected memory leaks", "runtime error:"};
    if (exitCode == 0 || errors.find("Tracer caught signal") == std::string::npos)
        return false;
    for (const char* fault : kFaults) {
        if (errors.find(fault) != std::string::npos)
            return false;
    }
    std::printf("A helper process's leak check did not run (LeakSanitizer's tracer crashed); "
                "this test ends with 1 so that it runs again. The helper's errors:\n%s\n",
                errors.c_str());
    std::fflush(stdout);
    static std::atomic<bool> registered{false};
    if (!registered.exchange(true))
        std::atexit(endWithFailure);
    return true;
}
