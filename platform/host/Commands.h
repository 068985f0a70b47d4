#pragma once

#include "HostPlugin.h"

#include <memory>
#include <string>

// The host's commands and what they share.

enum ExitCode
{
    kExitOk = 0,
    kExitUsage = 1,   // a wrong command line
    kExitPlugin = 2,  // the module or the plug-in failed (a result code)
    kExitFile = 3,    // a file could not be read or written
    kExitDisplay = 4, // no X display, or a window problem
};

// Prints "zelm-host: message" on stderr and returns code.
int fail(int code, const std::string& message);

struct LoadedModule
{
    std::unique_ptr<HostModule> module;
    const AAXH_Description* description = nullptr;
};

// Loads the module and runs its description; an exit code.
int loadModule(const std::string& path, LoadedModule* loaded);

// The first configuration of the effect with this many input and output
// channels; -1 when there is none.
int32_t findConfiguration(const AAXH_Effect& effect, int32_t channels);

// Creates and initializes an instance, then lets the plug-in's queued work
// run; an exit code.
int startInstance(HostInstance& instance, double sampleRate);

int runDescribe(const std::string& modulePath, int argc, char** argv);
int runRender(const std::string& modulePath, int argc, char** argv);
int runEditor(const std::string& modulePath, int argc, char** argv);
