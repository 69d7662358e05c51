#pragma once
// What lifetime_host.exe and the tests that run it agree on (see lifetime_host.cpp's usage).

#include <windows.h>

namespace bctest {

// The exit code of the modes that end the process with ExitProcess.
constexpr DWORD HOST_EXIT_CODE = 42;
// The cycle after which "cycles" takes its first figures.
constexpr int MEASURED_FROM = 10;
// The cycle after which "counts" takes its first counts: what the first loads leave for good (the
// system's loader caches, the C runtime's first allocations) is settled by then.
constexpr int COUNTED_FROM = 20;

} // namespace bctest
