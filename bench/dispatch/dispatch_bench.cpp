// Figures for brindlecast.dll, side by side with their peers:
//  - ns per korbat_external through the module against a direct call of the same plug-in
//    function, for registries of 16, 1,024 and 16,384 functions, first and last number;
//  - the time to load the module over 16, 32 and 64 generated plug-ins of 256 functions with a
//    few dozen clashing names, split into discovery and loading, CheckFunctionNames and the rest
//    (the split is measured by the same manager code linked in here), with the four-loop walk
//    that CheckFunctionNames replaces as its peer where it finishes in reasonable time.

#include "externalfunctionlibrarymanager.h"
#include "extfunc.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int FUNCTIONS_PER_PLUGIN = 256;
constexpr int CALLS_PER_RUN = 10000000;
constexpr int RUNS = 5;

std::wstring FromBuildPath(const char* linuxPath) {
    std::wstring path = L"Z:";
    for (const char* p = linuxPath; *p; ++p)
        path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return path;
}

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / frequency.QuadPart;
}

template <typename Fn> Fn Bind(HMODULE module, const char* name) {
    FARPROC pfn = GetProcAddress(module, name);
    Fn fn;
    std::memcpy(&fn, &pfn, sizeof fn);
    return fn;
}

class ScratchDir {
public:
    ScratchDir() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        static unsigned counter = 0;
        do {
            path_ = std::wstring(base) + L"bcbench-" + std::to_wstring(GetCurrentProcessId()) +
                    L"-" + std::to_wstring(++counter) + L"\\";
        } while (!CreateDirectoryW(path_.c_str(), nullptr));
    }
    ~ScratchDir() {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((path_ + L"*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do
                DeleteFileW((path_ + entry.cFileName).c_str());
            while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(path_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

void WriteText(const std::wstring& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring PluginName(int plugin) {
    wchar_t name[32];
    swprintf(name, 32, L"P%03d.dll", plugin);
    return name;
}

// Plug-in p defines P<p>_f<k>; with clashes, also Clash<p>, which plug-in p + 1 defines as
// CLASH<p>: one clashing name per neighbouring pair, so the clashes grow with the plug-ins.
void AddPlugins(const ScratchDir& dir, int plugins, int functions, bool clashes) {
    const std::wstring source = FromBuildPath(BC_BENCH_PLUGIN_PATH);
    for (int p = 0; p < plugins; ++p) {
        const std::wstring path = dir.Path() + PluginName(p);
        CopyFileW(source.c_str(), path.c_str(), FALSE);
        std::string names;
        const int own = clashes ? functions - 2 : functions;
        for (int k = 0; k < own; ++k)
            names += "P" + std::to_string(p) + "_f" + std::to_string(k) + "\n";
        if (clashes) {
            names += "Clash" + std::to_string(p) + "\n";
            names += p > 0 ? "CLASH" + std::to_string(p - 1) + "\n" : "unique\n";
        }
        WriteText(path + L".names", names);
    }
}

// The log's cost per message against a bare open, append and close of the same file.
void LogCycle() {
    constexpr int MESSAGES = 2000;
    ScratchDir dir;
    const std::wstring modulePath = dir.Path() + L"nothing-here.dll";
    CExternalFunctionLibraryManager manager(EXTFUNC_VERSION, modulePath);
    const std::wstring message = L"\tLoaded function : P12_f345";
    double start = Now();
    for (int m = 0; m < MESSAGES; ++m)
        manager.Log(message);
    const double logSeconds = Now() - start;

    const std::string line = "\tLoaded function : P12_f345\r\n";
    const std::wstring rawPath = dir.Path() + L"raw.log";
    start = Now();
    for (int m = 0; m < MESSAGES; ++m) {
        HANDLE file = CreateFileW(rawPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }
    const double rawSeconds = Now() - start;
    std::printf("\nOne log message, microseconds (%d messages)\n", MESSAGES);
    std::printf("%12s %22s %8s\n", "Log", "CreateFile+Write+Close", "ratio");
    std::printf("%12.1f %22.1f %7.2fx\n", logSeconds * 1e6 / MESSAGES, rawSeconds * 1e6 / MESSAGES,
                logSeconds / rawSeconds);
}

std::wstring InstallModule(const ScratchDir& dir) {
    const std::wstring path = dir.Path() + L"brindlecast.dll";
    CopyFileW(FromBuildPath(BC_MODULE_PATH).c_str(), path.c_str(), FALSE);
    return path;
}

// Best of RUNS, in ns per call.
double NsPerCall(PFN_KORBAT_EXTERNAL fn, int32_t id) {
    double best = 1e30;
    volatile int32_t sink = 0;
    for (int run = 0; run < RUNS; ++run) {
        int32_t sum = 0;
        const double start = Now();
        for (int call = 0; call < CALLS_PER_RUN; ++call)
            sum += fn(call, 1, id);
        const double seconds = Now() - start;
        sink = sink + sum;
        best = std::min(best, seconds * 1e9 / CALLS_PER_RUN);
    }
    return best;
}

void Dispatch() {
    std::printf("korbat_external, ns per call (best of %d runs of %d calls)\n", RUNS,
                CALLS_PER_RUN);
    std::printf("%10s %8s %12s %12s %8s\n", "functions", "number", "brindlecast", "direct",
                "ratio");
    struct Size {
        int plugins;
        int functions;
    };
    for (const Size size : {Size{1, 16}, Size{4, 256}, Size{64, 256}}) {
        ScratchDir dir;
        AddPlugins(dir, size.plugins, size.functions, false);
        const std::wstring modulePath = InstallModule(dir);
        HMODULE module = LoadLibraryW(modulePath.c_str());
        if (module == nullptr) {
            std::printf("cannot load %ls\n", modulePath.c_str());
            return;
        }
        const auto viaModule = Bind<PFN_KORBAT_EXTERNAL>(module, EXTFUNC_NAME_KORBAT_EXTERNAL);
        const int total = size.plugins * size.functions;
        struct Target {
            const char* label;
            int32_t number;
            int plugin;
            int32_t ownId;
        };
        for (const Target target :
             {Target{"first", 0, 0, 0},
              Target{"last", total - 1, size.plugins - 1, size.functions - 1}}) {
            HMODULE plugin = GetModuleHandleW((dir.Path() + PluginName(target.plugin)).c_str());
            const auto direct = Bind<PFN_KORBAT_EXTERNAL>(plugin, EXTFUNC_NAME_KORBAT_EXTERNAL);
            if (viaModule(7, 1, target.number) != direct(7, 1, target.ownId)) {
                std::printf("dispatch mismatch for number %d\n", target.number);
                return;
            }
            const double through = NsPerCall(viaModule, target.number);
            const double peer = NsPerCall(direct, target.ownId);
            std::printf("%10d %8s %12.2f %12.2f %7.2fx\n", total, target.label, through, peer,
                        through / peer);
        }
        FreeLibrary(module);
    }
}

// The walk that CheckFunctionNames replaces: four nested loops, two conversions per pair.
double FourLoopWalkSeconds(const CExternalFunctionLibraryManager& manager) {
    const double start = Now();
    const auto& libraries = manager.GetLibraries();
    size_t clashes = 0;
    for (size_t i = 0; i < libraries.size(); ++i)
        for (size_t j = 0; j < libraries.size(); ++j) {
            if (i == j)
                continue;
            for (const auto& k : libraries[i]->GetFunctions())
                for (const auto& l : libraries[j]->GetFunctions()) {
                    const std::wstring a = WidenName(k->GetOwnName());
                    const std::wstring b = WidenName(l->GetOwnName());
                    if (CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL)
                        ++clashes;
                }
        }
    const double seconds = Now() - start;
    return clashes > 0 ? seconds : -seconds;
}

void Loading() {
    std::printf("\nLoading over generated plug-ins of %d functions, one clashing name per "
                "neighbouring pair (seconds)\n",
                FUNCTIONS_PER_PLUGIN);
    std::printf("%8s %10s %11s %12s %18s %8s %8s %10s %16s\n", "plug-ins", "functions",
                "LoadLibrary", "constructor", "discovery+loading", "names", "rest", "names %",
                "four-loop walk");
    for (const int plugins : {16, 32, 64}) {
        ScratchDir dir;
        AddPlugins(dir, plugins, FUNCTIONS_PER_PLUGIN, true);
        const std::wstring modulePath = InstallModule(dir);

        double start = Now();
        HMODULE module = LoadLibraryW(modulePath.c_str());
        const double loadSeconds = Now() - start;
        if (module == nullptr) {
            std::printf("cannot load %ls\n", modulePath.c_str());
            return;
        }
        FreeLibrary(module);

        // The same construction, in process, to see where the time goes.
        start = Now();
        CExternalFunctionLibraryManager manager(EXTFUNC_VERSION, modulePath);
        const double constructSeconds = Now() - start;
        const auto& times = manager.GetConstructionTimes();
        const double walk = plugins <= 16 ? FourLoopWalkSeconds(manager) : 0;
        char walkText[32] = "(not run)";
        if (walk != 0)
            std::snprintf(walkText, sizeof walkText, "%.3f", walk);
        std::printf("%8d %10d %11.3f %12.3f %18.3f %8.4f %8.4f %9.2f%% %16s\n", plugins,
                    plugins * FUNCTIONS_PER_PLUGIN, loadSeconds, constructSeconds,
                    times.dDiscoveryAndLoading, times.dCheckFunctionNames, times.dRest,
                    100.0 * times.dCheckFunctionNames / constructSeconds, walkText);
    }
}

} // namespace

int main() {
    Dispatch();
    LogCycle();
    Loading();
    return 0;
}
