// A host for the module's lifetime tests, run as a child process so that a hang or a crash is
// the child's alone. Usage: lifetime_host <mode> <module path> [count]
//   use       load, call every export, list and evaluate every function, unload; prints each
//             answer (exit 0); with a count, stays alive that many milliseconds after unloading,
//             then prints "alive"
//   logging   load, then HOST_THREADS threads log without pause while the host calls ExitProcess
//             (exit HOST_EXIT_CODE)
//   loaded    load, read the functions, evaluate the first, then ExitProcess with the module and
//             its plug-ins loaded (exit HOST_EXIT_CODE)
//   cycles    count cycles of load, first call, unload; prints the process's PagefileUsage after
//             cycle MEASURED_FROM and after the last one, then its number of threads at the same
//             two points (exit 0, or 2 at a failed cycle); "cycles <module> <count> worker" makes
//             every other first call on a thread of its own
//   counts    count cycles of load, first call, an evaluation, unload; prints what the process
//             holds after cycle COUNTED_FROM and after the last one, one "<what> <then> <now>"
//             line each: free thread-local-storage indexes, busy bytes of all its heaps, handles
//             other than semaphores, semaphores, threads, GDI and USER objects (exit 0, or 2 at a
//             failed cycle)

#include "extfunc.h"
#include "lifetime_host.h"
#include "pluginrules/entry_points.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

using bctest::COUNTED_FROM;
using bctest::HOST_EXIT_CODE;
using bctest::MEASURED_FROM;

constexpr int HOST_THREADS = 4;
// A process's thread-local-storage indexes: the 64 of its threads' own blocks and 1,024 more.
constexpr std::size_t TLS_INDEX_LIMIT = 64 + 1024;
// Handle values are multiples of 4; the first 16,384 hold far more than this host opens.
constexpr ULONG_PTR HANDLE_VALUE_STEP = 4;
constexpr ULONG_PTR HANDLE_VALUE_LIMIT = 0x10000;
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

int Use(const wchar_t* szPath, DWORD dwStayMs) {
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
    if (dwStayMs > 0) {
        // Whatever the unloading left running (a plug-in's threads) runs on meanwhile.
        Sleep(dwStayMs);
        std::printf("alive\n");
    }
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

// The process's threads; defined with the counting cycles below.
long ThreadCount();

DWORD WINAPI FirstCallOnWorker(void* pModule) {
    return static_cast<DWORD>(static_cast<Module*>(pModule)->entry.versionInfo());
}

// The host's first call, on this thread or on a thread of its own that ends after it.
int32_t FirstCall(Module& m, bool bOnWorker) {
    if (!bOnWorker)
        return m.entry.versionInfo();
    const HANDLE hWorker = CreateThread(nullptr, 0, &FirstCallOnWorker, &m, 0, nullptr);
    if (hWorker == nullptr)
        return 0;
    WaitForSingleObject(hWorker, INFINITE);
    DWORD dwAnswer = 0;
    GetExitCodeThread(hWorker, &dwAnswer);
    CloseHandle(hWorker);
    return static_cast<int32_t>(dwAnswer);
}

int Cycles(const wchar_t* szPath, int nCycles, bool bAlternateThreads) {
    SIZE_T nMeasured = 0;
    long nThreadsMeasured = 0;
    for (int cycle = 1; cycle <= nCycles; ++cycle) {
        Module m;
        if (!m.Load(szPath)) {
            std::printf("cycle %d: ", cycle);
            return Fail("LoadLibrary");
        }
        if (FirstCall(m, bAlternateThreads && cycle % 2 == 0) != EXTFUNC_VERSION ||
            m.Name(0) == nullptr) {
            std::printf("cycle %d: no plug-in function\n", cycle);
            return 2;
        }
        if (!FreeLibrary(m.hModule)) {
            std::printf("cycle %d: ", cycle);
            return Fail("FreeLibrary");
        }
        if (cycle == MEASURED_FROM) {
            nMeasured = PagefileUsage();
            nThreadsMeasured = ThreadCount();
        }
    }
    std::printf("pagefile %lu %lu\n", static_cast<unsigned long>(nMeasured),
                static_cast<unsigned long>(PagefileUsage()));
    std::printf("threads %ld %ld\n", nThreadsMeasured, ThreadCount());
    return 0;
}

// ---- counts -----------------------------------------------------------------------------------

// Free indexes: taken until none is left, then all given back.
long FreeTlsIndexes() {
    static DWORD s_taken[TLS_INDEX_LIMIT];
    long nFree = 0;
    for (DWORD index; nFree < static_cast<long>(std::size(s_taken)) &&
                      (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        s_taken[nFree++] = index;
    for (long i = 0; i < nFree; ++i)
        TlsFree(s_taken[i]);
    return nFree;
}

// The busy bytes of every heap of the process (the C runtime's among them).
long HeapBusyBytes() {
    static HANDLE s_heaps[256];
    const DWORD nHeaps = GetProcessHeaps(static_cast<DWORD>(std::size(s_heaps)), s_heaps);
    long nBusy = 0;
    for (DWORD h = 0; h < nHeaps && h < std::size(s_heaps); ++h) {
        if (!HeapLock(s_heaps[h]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(s_heaps[h], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                nBusy += static_cast<long>(entry.cbData);
        HeapUnlock(s_heaps[h]);
    }
    return nBusy;
}

long ThreadCount() {
    const HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return -1;
    long nThreads = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(hSnapshot, &entry); more; more = Thread32Next(hSnapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++nThreads;
    CloseHandle(hSnapshot);
    return nThreads;
}

// The handles of the process, told apart by kind: every handle value the system knows, one by
// one (Wine answers GetProcessHandleCount with 0), and what NtQueryObject calls its type.
using NtQueryObjectFunction = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int OBJECT_TYPE_INFORMATION_CLASS = 2;

bool IsSemaphore(HANDLE handle) {
    static const auto pfnQuery = reinterpret_cast<NtQueryObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    // The type's name, a UNICODE_STRING, opens the answer.
    static ULONG_PTR s_answer[256];
    struct Name {
        USHORT length;
        USHORT capacity;
        const wchar_t* text;
    };
    if (pfnQuery == nullptr ||
        pfnQuery(handle, OBJECT_TYPE_INFORMATION_CLASS, s_answer, sizeof s_answer, nullptr) != 0)
        return false;
    const auto* pName = reinterpret_cast<const Name*>(s_answer);
    return pName->text != nullptr &&
           std::wcsncmp(pName->text, L"Semaphore", pName->length / sizeof(wchar_t)) == 0;
}

struct HandleCounts {
    long semaphores = 0;
    long others = 0;
};

HandleCounts CountHandles() {
    HandleCounts counts;
    for (ULONG_PTR value = HANDLE_VALUE_STEP; value < HANDLE_VALUE_LIMIT;
         value += HANDLE_VALUE_STEP) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        DWORD dwFlags = 0;
        if (!GetHandleInformation(handle, &dwFlags))
            continue;
        ++(IsSemaphore(handle) ? counts.semaphores : counts.others);
    }
    return counts;
}

enum Counted { TLS, HEAP, HANDLES, SEMAPHORES, THREADS, GDI, USER, COUNTED };
const char* const COUNTED_NAMES[COUNTED] = {"tls",     "heap", "handles", "semaphores",
                                            "threads", "gdi",  "user"};

struct Counts {
    long values[COUNTED];
};

// In an order in which no count disturbs the next: the heaps first, the handles after the
// snapshot's is closed.
Counts Count() {
    Counts c;
    c.values[HEAP] = HeapBusyBytes();
    c.values[TLS] = FreeTlsIndexes();
    c.values[THREADS] = ThreadCount();
    const HandleCounts handles = CountHandles();
    c.values[HANDLES] = handles.others;
    c.values[SEMAPHORES] = handles.semaphores;
    c.values[GDI] = static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
    c.values[USER] = static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS));
    return c;
}

int CountCycles(const wchar_t* szPath, int nCycles) {
    (void)Count(); // what counting costs the first time is not the module's
    Counts then = {};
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
        m.entry.korbatExternal(0, 0, 0);
        if (!FreeLibrary(m.hModule)) {
            std::printf("cycle %d: ", cycle);
            return Fail("FreeLibrary");
        }
        if (cycle == COUNTED_FROM)
            then = Count();
    }
    const Counts now = Count();
    for (int i = 0; i < COUNTED; ++i)
        std::printf("%s %ld %ld\n", COUNTED_NAMES[i], then.values[i], now.values[i]);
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
        return Use(szPath, argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 0);
    if (std::wcscmp(szMode, L"logging") == 0)
        return ExitWhileLogging(szPath);
    if (std::wcscmp(szMode, L"loaded") == 0)
        return ExitLoaded(szPath);
    if (std::wcscmp(szMode, L"cycles") == 0 && argc > 3)
        return Cycles(szPath, std::wcstol(argv[3], nullptr, 10),
                      argc > 4 && std::wcscmp(argv[4], L"worker") == 0);
    if (std::wcscmp(szMode, L"counts") == 0 && argc > 3)
        return CountCycles(szPath, std::wcstol(argv[3], nullptr, 10));
    return 64;
}
