// A host for the module's lifetime tests, run as a child process so that a hang or a crash is
// the child's alone. Usage: lifetime_host <mode> <module path> [count]
//   use       load, call every export, list and evaluate every function, unload; prints each
//             answer (exit 0)
//   logging   load, then HOST_THREADS threads log without pause while the host calls ExitProcess
//             (exit HOST_EXIT_CODE)
//   loaded    load, read the functions, evaluate the first, then ExitProcess with the module and
//             its plug-ins loaded (exit HOST_EXIT_CODE)
//   cycles    count cycles of load, first call, unload; prints the process's PagefileUsage after
//             cycle MEASURED_FROM and after the last one (exit 0, or 2 at a failed cycle)

#include "extfunc.h"
#include "pluginrules/entry_points.h"

#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr int HOST_THREADS = 4;
constexpr UINT HOST_EXIT_CODE = 42;
constexpr int MEASURED_FROM = 10;
constexpr DWORD LOGGING_HEAD_START_MS = 20;

struct Module {
    HMODULE hModule = nullptr;
    bc::rules::EntryPoints entry;

    bool Load(const wchar_t* szPath) {
        hModule = LoadLibraryW(szPath);
        if (hModule == nullptr)
            return false;
        entry = bc::rules::BindEntryPoints(hModule);
        return true;
    }
    // The name of function n, or none.
    const char* Name(int32_t nNumber) const {
        int32_t v[FUNCTIONDEFINITION_VALUE_COUNT] = {};
        if (entry.userDefinition(nNumber, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                 &v[8], &v[9]) == 0)
            return nullptr;
        return reinterpret_cast<const char*>(static_cast<intptr_t>(v[0]));
    }
};

int Fail(const char* szWhat) {
    std::printf("%s failed with error %lu\n", szWhat, GetLastError());
    std::fflush(stdout);
    return 2;
}

int Use(const wchar_t* szPath) {
    Module m;
    if (!m.Load(szPath))
        return Fail("LoadLibrary");
    std::printf("version_info %d\n", static_cast<int>(m.entry.versionInfo()));
    std::printf("funcversion_info %d\n", static_cast<int>(m.entry.funcVersionInfo()));
    for (int32_t n = 0; const char* szName = m.Name(n); ++n)
        std::printf("%d %s %d\n", static_cast<int>(n), szName,
                    static_cast<int>(m.entry.korbatExternal(1, 2, n)));
    std::printf("simulation_setup %d\n", static_cast<int>(m.entry.simulationSetup(1)));
    std::printf("simulation_shutdown %d\n", static_cast<int>(m.entry.simulationShutdown(1)));
    if (!FreeLibrary(m.hModule))
        return Fail("FreeLibrary");
    std::printf("unloaded\n");
    return 0;
}

Module g_logging;

DWORD WINAPI LogWithoutPause(void*) {
    // A number that names no function: every call writes a line to the log.
    for (;;)
        g_logging.entry.korbatExternal(0, 0, -1);
}

int ExitWhileLogging(const wchar_t* szPath) {
    if (!g_logging.Load(szPath))
        return Fail("LoadLibrary");
    g_logging.entry.versionInfo();
    for (int t = 0; t < HOST_THREADS; ++t)
        if (CreateThread(nullptr, 0, &LogWithoutPause, nullptr, 0, nullptr) == nullptr)
            return Fail("CreateThread");
    Sleep(LOGGING_HEAD_START_MS);
    ExitProcess(HOST_EXIT_CODE);
}

int ExitLoaded(const wchar_t* szPath) {
    Module m;
    if (!m.Load(szPath))
        return Fail("LoadLibrary");
    const char* szName = m.Name(0);
    std::printf("%s %d\n", szName != nullptr ? szName : "(none)",
                static_cast<int>(m.entry.korbatExternal(1, 2, 0)));
    std::fflush(stdout);
    ExitProcess(HOST_EXIT_CODE);
}

SIZE_T PagefileUsage() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

int Cycles(const wchar_t* szPath, int nCycles) {
    SIZE_T nMeasured = 0;
    for (int cycle = 1; cycle <= nCycles; ++cycle) {
        Module m;
        if (!m.Load(szPath)) {
            std::printf("cycle %d: ", cycle);
            return Fail("LoadLibrary");
        }
        if (m.entry.versionInfo() != EXTFUNC_VERSION || m.Name(0) == nullptr) {
            std::printf("cycle %d: no plug-in function\n", cycle);
            return 2;
        }
        if (!FreeLibrary(m.hModule)) {
            std::printf("cycle %d: ", cycle);
            return Fail("FreeLibrary");
        }
        if (cycle == MEASURED_FROM)
            nMeasured = PagefileUsage();
    }
    std::printf("pagefile %lu %lu\n", static_cast<unsigned long>(nMeasured),
                static_cast<unsigned long>(PagefileUsage()));
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Output reaches the test through a pipe; unbuffered, nothing is lost at ExitProcess.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 3)
        return 64;
    const wchar_t* szMode = argv[1];
    const wchar_t* szPath = argv[2];
    if (std::wcscmp(szMode, L"use") == 0)
        return Use(szPath);
    if (std::wcscmp(szMode, L"logging") == 0)
        return ExitWhileLogging(szPath);
    if (std::wcscmp(szMode, L"loaded") == 0)
        return ExitLoaded(szPath);
    if (std::wcscmp(szMode, L"cycles") == 0 && argc > 3)
        return Cycles(szPath, std::wcstol(argv[3], nullptr, 10));
    return 64;
}
