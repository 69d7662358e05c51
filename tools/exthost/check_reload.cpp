// What a load of the plug-in costs that unloading does not give back. brindlecast.dll loads every
// plug-in at each of its own loads: a host that loads and unloads the module once per model run
// pays it every time, and a process has about 1,088 thread-local-storage indexes and 2 GB.

#include "check_parts.h"

#include <psapi.h>

#include <algorithm>
#include <climits>

namespace exthost {

namespace {

// Loads measured after the check's own: the least of their costs is what every load costs.
constexpr int MEASURED_LOADS = 2;
// Allocations a runtime makes once and keeps, and the heap's own growth, stay below this.
constexpr long long KEPT_BYTES_LIMIT = 64LL * 1024;
constexpr long long ADDRESS_SPACE_BYTES = 2LL * 1024 * 1024 * 1024;
constexpr long long KIB = 1024;

int FreeTlsIndexes() {
    std::vector<DWORD> taken;
    for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;)
        taken.push_back(index);
    for (DWORD index : taken)
        TlsFree(index);
    return static_cast<int>(taken.size());
}

long long CommittedBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<long long>(counters.PagefileUsage);
}

// One load as brindlecast.dll makes it: the versions and the definitions, then the release.
bool LoadAndRelease(const std::wstring& path) {
    DWORD code = 0;
    const PluginHandle module = LoadAsPlugin(path, &code);
    if (!module)
        return false;
    const EntryPoints entry = BindEntryPoints(module.Get());
    if (entry.versionInfo)
        CallVersionEntry(EXTFUNC_NAME_VERSION_INFO,
                         reinterpret_cast<const void*>(entry.versionInfo));
    if (entry.funcVersionInfo)
        CallVersionEntry(EXTFUNC_NAME_FUNCVERSION_INFO,
                         reinterpret_cast<const void*>(entry.funcVersionInfo));
    if (entry.userDefinition)
        ReadDefinitions(entry.userDefinition);
    return true;
}

std::string Times(long long n, const char* one, const char* many) {
    return Number(n) + " " + (n == 1 ? one : many);
}

} // namespace

void CheckReloads(const std::wstring& path, bool loadedOnce, Findings& out) {
    // A host that never unloads the module never pays a load twice.
    if (loadedOnce) {
        out.Note("not loaded again (--loaded-once): fit only for a host that never unloads the "
                 "module");
        return;
    }
    int tls = INT_MAX;
    long long bytes = LLONG_MAX;
    for (int load = 0; load < MEASURED_LOADS; ++load) {
        const int freeBefore = FreeTlsIndexes();
        const long long committedBefore = CommittedBytes();
        if (!LoadAndRelease(path))
            return; // it loaded once: the check said what differs the second time
        tls = std::min(tls, freeBefore - FreeTlsIndexes());
        bytes = std::min(bytes, CommittedBytes() - committedBefore);
    }
    if (tls > 0)
        out.Fail("each load takes " +
                 Times(tls, "thread-local-storage index", "thread-local-storage indexes") +
                 " that unloading does not give back: a host that reloads the module dies after "
                 "about " +
                 Number(FreeTlsIndexes() / tls) +
                 " loads (brindlecast.dll loads its plug-ins at each of its own). A MinGW C++ "
                 "plug-in with the posix thread model's runtime does this: link the win32 model's "
                 "(brindlecast_add_plugin does unless POSIX_THREADS), and give back in "
                 "DLL_PROCESS_DETACH what DLL_PROCESS_ATTACH took");
    if (bytes > KEPT_BYTES_LIMIT)
        out.Fail("each load keeps " + Number(bytes / KIB) +
                 " kB that unloading does not give back: a host that reloads the module runs out "
                 "of memory after about " +
                 Number((ADDRESS_SPACE_BYTES - CommittedBytes()) / bytes) +
                 " loads; free in DLL_PROCESS_DETACH what the plug-in allocated. A MinGW C++ "
                 "plug-in with a static libstdc++ keeps its emergency exception pool unless "
                 "__gnu_cxx::__freeres() runs at unloading (brindlecast_add_plugin adds that)");
    if (tls <= 0 && bytes <= KEPT_BYTES_LIMIT)
        out.Ok("a load and its release give back what the load took (thread-local-storage "
               "indexes, memory), so a host may reload the module");
}

} // namespace exthost
