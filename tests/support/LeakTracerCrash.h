#pragma once

#include <string>

// Under AddressSanitizer a process the test starts (the stand-in host, which
// loads the plug-in, its Qt and the GL driver with dlopen) checks for leaks
// as it ends. LeakSanitizer's own thread tracer can crash there: GCC's
// runtime guesses the size of a thread's dynamic TLS block from the bytes
// before the block, and when the block starts 16 bytes into a page those
// bytes are an allocator header, not a size. The process then ends with 1
// and "Tracer caught signal" although it did all it was asked.
//
// True when that crash is the one fault in errors (what the process wrote to
// its standard error) of a process that ended with exitCode: no sanitizer
// report and no leak beside it. The errors are then printed, and this
// process ends with 1 however its own checks went, so that the run is
// repeated instead of passing without the helper's leak check (a test whose
// checks passed and whose one fault is the tracer's crash runs again).
bool setAsideLeakTracerCrash(int exitCode, const std::string& errors);
