// Figures for brindlecast.dll, side by side with their peers:
//  - ns per korbat_external through the module against a direct call of the same plug-in
//    function, for registries of 16, 1,024 and 16,384 functions, first and last number;
//  - one log message against a bare open, append and close;
//  - the time to load the module (LoadLibrary and its first user_definition) over 16, 32 and 64
//    generated plug-ins of 256 functions, a quarter of them with 8 clashing names, against
//    loading the same plug-ins by hand, and the growth of both from 32 to 64;
//  - the same construction in process, split into its steps (the manager code linked in here),
//    with the four-loop walk that the name index replaces as its peer at 16 plug-ins.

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

// Plug-in p defines P<p>_f<k>; every fourth one ends instead with clashingNames names
// Shared<n>, which the other fourth ones define too, in another case.
void AddPlugins(const ScratchDir& dir, int plugins, int functions, int clashingNames) {
    const std::wstring source = FromBuildPath(BC_BENCH_PLUGIN_PATH);
    for (int p = 0; p < plugins; ++p) {
        const std::wstring path = dir.Path() + PluginName(p);
        CopyFileW(source.c_str(), path.c_str(), FALSE);
        const int shared = p % 4 == 0 ? clashingNames : 0;
        std::string names;
        for (int k = 0; k < functions - shared; ++k)
            names += "P" + std::to_string(p) + "_f" + std::to_string(k) + "\n";
        for (int n = 0; n < shared; ++n)
            names += (p % 8 == 0 ? "SHARED" : "Shared") + std::to_string(n) + "\n";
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
        AddPlugins(dir, size.plugins, size.functions, 0);
        const std::wstring modulePath = InstallModule(dir);
        HMODULE module = LoadLibraryW(modulePath.c_str());
        if (module == nullptr) {
            std::printf("cannot load %ls\n", modulePath.c_str());
            return;
        }
        // The plug-ins load at the first call; hosts make it with version_info.
        Bind<PFN_VERSION_INFO>(module, EXTFUNC_NAME_VERSION_INFO)();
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

constexpr int CLASHING_NAMES = 8;
// Each load of the generated plug-in takes a thread-local storage index that its static runtime
// never gives back, and a process has about 1,080: the runs are counted to stay well below.
constexpr int LOAD_RUNS = 3;
const wchar_t MODULE_FILE[] = L"brindlecast.dll";

// The peer: what any host does to use the same plug-ins itself. It lists the directory, loads
// each plug-in, binds the four entry points that every plug-in has, asks both versions and reads
// every definition into a vector of its own. Seconds; the plug-ins are released afterwards.
double LoadByHandSeconds(const ScratchDir& dir) {
    std::vector<HMODULE> modules;
    std::vector<std::vector<FunctionDefinition>> definitions;
    const double start = Now();
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((dir.Path() + L"*.dll").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (CompareStringOrdinal(entry.cFileName, -1, MODULE_FILE, -1, TRUE) == CSTR_EQUAL)
                continue;
            HMODULE module = LoadLibraryW((dir.Path() + entry.cFileName).c_str());
            if (module == nullptr)
                continue;
            modules.push_back(module);
            const auto version = Bind<PFN_VERSION_INFO>(module, EXTFUNC_NAME_VERSION_INFO);
            const auto funcVersion =
                Bind<PFN_FUNCVERSION_INFO>(module, EXTFUNC_NAME_FUNCVERSION_INFO);
            const auto define = Bind<PFN_USER_DEFINITION>(module, EXTFUNC_NAME_USER_DEFINITION);
            const auto call = Bind<PFN_KORBAT_EXTERNAL>(module, EXTFUNC_NAME_KORBAT_EXTERNAL);
            if (version == nullptr || funcVersion == nullptr || define == nullptr ||
                call == nullptr || version() != EXTFUNC_VERSION)
                continue;
            funcVersion();
            definitions.emplace_back();
            for (int32_t index = 0;; ++index) {
                FunctionDefinition d = {};
                if (define(index, &d.name, &d.value2, &d.value3, &d.value4, &d.id, &d.value6,
                           &d.value7, &d.value8, &d.value9, &d.value10) == 0)
                    break;
                definitions.back().push_back(d);
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    const double seconds = Now() - start;
    for (HMODULE module : modules)
        FreeLibrary(module);
    return seconds;
}

// The module as a host meets it: LoadLibrary, then the first entry point that needs the
// plug-ins. Seconds; -1 when the module did not load. Unloading is not timed.
double LoadModuleSeconds(const std::wstring& modulePath) {
    const double start = Now();
    HMODULE module = LoadLibraryW(modulePath.c_str());
    if (module == nullptr)
        return -1;
    const auto define = Bind<PFN_USER_DEFINITION>(module, EXTFUNC_NAME_USER_DEFINITION);
    FunctionDefinition d = {};
    define(0, &d.name, &d.value2, &d.value3, &d.value4, &d.id, &d.value6, &d.value7, &d.value8,
           &d.value9, &d.value10);
    const double seconds = Now() - start;
    FreeLibrary(module);
    return seconds;
}

struct LoadFigures {
    int plugins = 0;
    double byHand = 1e30;
    double module = 1e30;
    double constructor = 0;
    LoadSteps steps;
    double walk = 0;
};

LoadFigures MeasureLoading(int plugins) {
    LoadFigures figures;
    figures.plugins = plugins;
    ScratchDir dir;
    AddPlugins(dir, plugins, FUNCTIONS_PER_PLUGIN, CLASHING_NAMES);
    const std::wstring modulePath = InstallModule(dir);
    // Interleaved, so that a busy moment of the machine falls on both alike.
    for (int run = 0; run < LOAD_RUNS; ++run) {
        figures.byHand = std::min(figures.byHand, LoadByHandSeconds(dir));
        figures.module = std::min(figures.module, LoadModuleSeconds(modulePath));
    }
    // The same construction in process, once, to see where the time goes.
    const double start = Now();
    CExternalFunctionLibraryManager manager(EXTFUNC_VERSION, modulePath);
    figures.constructor = Now() - start;
    figures.steps = manager.GetLoadSteps();
    if (plugins <= 16)
        figures.walk = FourLoopWalkSeconds(manager);
    return figures;
}

void Loading() {
    std::printf("\nLoading over generated plug-ins of %d functions, a quarter of them with %d "
                "clashing names (seconds, best of %d; constructor: one run in process)\n",
                FUNCTIONS_PER_PLUGIN, CLASHING_NAMES, LOAD_RUNS);
    std::printf("%8s %10s %9s %9s %8s %12s\n", "plug-ins", "functions", "by hand", "module",
                "ratio", "constructor");
    std::vector<LoadFigures> rows;
    for (const int plugins : {16, 32, 64}) {
        rows.push_back(MeasureLoading(plugins));
        const LoadFigures& f = rows.back();
        if (f.module < 0) {
            std::printf("cannot load the module\n");
            return;
        }
        std::printf("%8d %10d %9.3f %9.3f %7.2fx %12.3f\n", f.plugins,
                    f.plugins * FUNCTIONS_PER_PLUGIN, f.byHand, f.module, f.module / f.byHand,
                    f.constructor);
    }
    const LoadFigures& at32 = rows[1];
    const LoadFigures& at64 = rows[2];
    const double growthByHand = at64.byHand / at32.byHand;
    const double growthModule = at64.module / at32.module;
    std::printf("32 -> 64: by hand %.2fx, module %.2fx; the module's growth is %.2f of by "
                "hand's (goal <= 1.1); at 64 the module takes %.2fx by hand's time (goal <= 2)\n",
                growthByHand, growthModule, growthModule / growthByHand, at64.module / at64.byHand);

    std::printf("\nThe constructor's steps, milliseconds (one run)\n");
    std::printf("%8s %8s %8s %12s %8s %12s %8s %8s %10s %8s %8s\n", "plug-ins", "listing", "marker",
                "LoadLibrary", "entries", "definitions", "log", "names", "numbering", "other",
                "total");
    for (const LoadFigures& f : rows) {
        const LoadSteps& s = f.steps;
        std::printf("%8d %8.1f %8.1f %12.1f %8.1f %12.1f %8.1f %8.1f %10.1f %8.1f %8.1f\n",
                    f.plugins, s.dListing * 1e3, s.dMarker * 1e3, s.dLoadLibrary * 1e3,
                    s.dEntryPoints * 1e3, s.dDefinitions * 1e3, s.dLog * 1e3, s.dNames * 1e3,
                    s.dNumbering * 1e3, s.dOther * 1e3, s.Total() * 1e3);
    }
    std::printf("names: the index and the clash walk; at 16 plug-ins the four-loop walk that it "
                "replaces takes %.1f ms\n",
                rows[0].walk * 1e3);
}

} // namespace

int main() {
    Dispatch();
    LogCycle();
    Loading();
    return 0;
}
