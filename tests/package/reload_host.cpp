// A host that loads a library, makes its first call (brindlecast.dll loads its plug-ins then),
// reads its first function and unloads it, over and over, as a host that loads the module once
// per model run does. It prints the free thread-local-storage indexes after the first cycle and
// after the last, and the process's committed memory after cycle MEASURED_FROM and after the last
// (what a first load takes once, Wine's own included, is not a loss per load):
//   reload_host LIB CYCLES   ->   "tls 1086 1086" and "committed 1234 1240" (kB); exit 0, or 2
// with the cycle that failed.
#include "extfunc.h"

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

constexpr int FAILED_CYCLE = 2;
constexpr int USAGE = 64;
constexpr SIZE_T KIB = 1024;
constexpr long MEASURED_FROM = 10;

int FreeTlsIndexes() {
    std::vector<DWORD> taken;
    for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(index);
    for (DWORD index : taken)
        TlsFree(index);
    return static_cast<int>(taken.size());
}

SIZE_T CommittedKib() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage / KIB;
}

bool Cycle(const wchar_t* path) {
    const HMODULE module = LoadLibraryW(path);
    if (!module)
        return false;
    const auto version = reinterpret_cast<PFN_VERSION_INFO>(
        reinterpret_cast<void*>(GetProcAddress(module, EXTFUNC_NAME_VERSION_INFO)));
    const auto define = reinterpret_cast<PFN_USER_DEFINITION>(
        reinterpret_cast<void*>(GetProcAddress(module, EXTFUNC_NAME_USER_DEFINITION)));
    int32_t v[FUNCTIONDEFINITION_VALUE_COUNT] = {};
    const bool answered =
        version && version() == EXTFUNC_VERSION && define &&
        define(0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]) != 0;
    return FreeLibrary(module) && answered;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return USAGE;
    const long cycles = std::wcstol(argv[2], nullptr, 10);
    int tlsBefore = 0;
    SIZE_T committedBefore = 0;
    for (long cycle = 1; cycle <= cycles; ++cycle) {
        if (!Cycle(argv[1])) {
            std::printf("cycle %ld failed (error %lu), %d indexes free\n", cycle,
                        static_cast<unsigned long>(GetLastError()), FreeTlsIndexes());
            return FAILED_CYCLE;
        }
        if (cycle == 1)
            tlsBefore = FreeTlsIndexes();
        if (cycle == MEASURED_FROM)
            committedBefore = CommittedKib();
    }
    std::printf("tls %d %d\ncommitted %lu %lu\n", tlsBefore, FreeTlsIndexes(),
                static_cast<unsigned long>(committedBefore),
                static_cast<unsigned long>(CommittedKib()));
    return 0;
}
