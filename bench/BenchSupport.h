#pragma once

// What the benchmarks of a plug-in instance share: a private home, and the
// process's resident size as they measure what a step adds (reset the peak,
// note the resident size, run the step, read the peak).

#include <QTemporaryDir>
#include <QtGlobal>

#include <malloc.h>

#include <fstream>
#include <string>

namespace bench {

// Points the settings and the data folder at home, so a benchmark starts
// with fresh ones, and makes the Qt application that follows one without a
// display.
inline void usePrivateHome(const QTemporaryDir& home)
{
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A line of /proc/self/status in kilobytes ("VmHWM", "VmRSS").
inline long long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stoll(line.substr(prefix.size()));
    }
    return -1;
}

// Resets the peak resident size to the current one, after the heap gave
// back what is free (else memory freed by an earlier run, still resident,
// would serve the next one and hide its cost).
inline bool resetPeak()
{
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

} // namespace bench
