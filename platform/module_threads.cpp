#include "platform/module_threads.h"

#include "platform/proc_address.h"
#include "platform/unique_handle.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdint>

namespace bc::platform {

namespace {

// NtQueryInformationThread's classes: the thread's information block, and the address the
// thread was started at.
constexpr ULONG THREAD_BASIC_INFORMATION_CLASS = 0;
constexpr ULONG THREAD_QUERY_SET_WIN32_START_ADDRESS = 9;
using QueryThreadFn = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

// What the basic class gives.
struct ThreadBasics {
    LONG exitStatus;
    NT_TIB* teb; // begins with the thread's NT_TIB
    HANDLE uniqueProcess;
    HANDLE uniqueThread;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

// More stack than any thread here has: a larger span is no stack to read.
constexpr std::uintptr_t MAX_STACK_BYTES = std::uintptr_t{64} << 20;

struct ImageRange {
    std::uintptr_t start;
    std::uintptr_t end;
};

ImageRange RangeOf(HMODULE module) {
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return {base, base + nt->OptionalHeader.SizeOfImage};
}

QueryThreadFn ThreadQuery() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const FARPROC address =
        ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationThread") : nullptr;
    QueryThreadFn fn = nullptr;
    BindProcAddress(fn, address);
    return fn;
}

// The other threads of this process, listed before any of them is suspended.
std::vector<DWORD> OtherThreads() {
    std::vector<DWORD> threads;
    const FileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return threads;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self)
            threads.push_back(entry.th32ThreadID);
    return threads;
}

void MarkIfInside(std::uintptr_t value, const std::vector<ImageRange>& ranges,
                  std::vector<bool>& inUse) {
    for (size_t i = 0; i < ranges.size(); ++i)
        if (value >= ranges[i].start && value < ranges[i].end)
            inUse[i] = true;
}

// The thread's instruction pointer and the words of its stack from its stack pointer up to its
// stack's base: the stack's live part, all of it committed.
void MarkWhatTheThreadRuns(HANDLE thread, std::uintptr_t stackBase,
                           const std::vector<ImageRange>& ranges, std::vector<bool>& inUse) {
    if (SuspendThread(thread) == static_cast<DWORD>(-1))
        return;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(thread, &context)) {
        MarkIfInside(context.Eip, ranges, inUse);
        const std::uintptr_t top = context.Esp & ~std::uintptr_t{sizeof(std::uintptr_t) - 1};
        if (top < stackBase && stackBase - top <= MAX_STACK_BYTES)
            for (auto* word = reinterpret_cast<const std::uintptr_t*>(top);
                 word < reinterpret_cast<const std::uintptr_t*>(stackBase); ++word)
                MarkIfInside(*word, ranges, inUse);
    }
    ResumeThread(thread);
}

} // namespace

std::vector<bool> ModulesInUseByOtherThreads(const std::vector<HMODULE>& modules) {
    std::vector<bool> inUse(modules.size(), false);
    bool anyModule = false;
    for (HMODULE module : modules)
        anyModule = anyModule || module != nullptr;
    if (!anyModule)
        return inUse;
    // Without the query no thread can be read: none is listed.
    const QueryThreadFn queryThread = ThreadQuery();
    if (queryThread == nullptr)
        return inUse;
    std::vector<ImageRange> ranges;
    ranges.reserve(modules.size());
    for (HMODULE module : modules)
        ranges.push_back(module != nullptr ? RangeOf(module) : ImageRange{0, 0});
    for (DWORD id : OtherThreads()) {
        const ObjectHandle thread(OpenThread(
            THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id));
        if (!thread)
            continue;
        void* start = nullptr;
        if (queryThread(thread.Get(), THREAD_QUERY_SET_WIN32_START_ADDRESS, &start, sizeof start,
                        nullptr) >= 0)
            MarkIfInside(reinterpret_cast<std::uintptr_t>(start), ranges, inUse);
        // Found before the thread is suspended: nothing is called while it is but the reading of
        // its registers.
        ThreadBasics basics = {};
        if (queryThread(thread.Get(), THREAD_BASIC_INFORMATION_CLASS, &basics, sizeof basics,
                        nullptr) < 0 ||
            basics.teb == nullptr)
            continue;
        const auto stackBase = reinterpret_cast<std::uintptr_t>(basics.teb->StackBase);
        MarkWhatTheThreadRuns(thread.Get(), stackBase, ranges, inUse);
    }
    return inUse;
}

namespace {

// The census: a mark per thread counted (its slot set), and how many marked threads are alive.
DWORD s_censusSlot = TLS_OUT_OF_INDEXES;
std::atomic<long> s_laterThreads{0};
void* const COUNTED = reinterpret_cast<void*>(1);

bool IsCounted() {
    // TlsGetValue sets the last error to success: the caller's own must survive.
    const DWORD error = GetLastError();
    const bool counted = TlsGetValue(s_censusSlot) == COUNTED;
    SetLastError(error);
    return counted;
}

} // namespace

void StartThreadCensus() {
    s_censusSlot = TlsAlloc();
    s_laterThreads.store(0);
}

void CountThreadStart() {
    if (s_censusSlot == TLS_OUT_OF_INDEXES)
        return;
    TlsSetValue(s_censusSlot, COUNTED);
    ++s_laterThreads;
}

void CountThreadEnd() {
    if (s_censusSlot == TLS_OUT_OF_INDEXES || !IsCounted())
        return;
    TlsSetValue(s_censusSlot, nullptr);
    --s_laterThreads;
}

void StopThreadCensus() {
    if (s_censusSlot != TLS_OUT_OF_INDEXES)
        TlsFree(s_censusSlot);
    s_censusSlot = TLS_OUT_OF_INDEXES;
}

bool MayLaterThreadsBeAlive() {
    if (s_censusSlot == TLS_OUT_OF_INDEXES)
        return true;
    // Threads ended by TerminateThread are never told off: they keep the count up, which only
    // costs a listing.
    return s_laterThreads.load() > (IsCounted() ? 1 : 0);
}

} // namespace bc::platform
