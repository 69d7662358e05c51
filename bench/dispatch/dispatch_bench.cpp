// Figures for brindlecast.dll, side by side with their peers, and each goal with "met" or "not
// met":
//  - ns per korbat_external through the module against a direct call of the same plug-in
//    function, for registries of 16, 1,024 and 16,384 functions, first and last number;
//  - one log message against a bare open, append and close;
//  - the time to load the module (LoadLibrary and its first user_definition) against loading the
//    same plug-ins by hand: 16, 32 and 64 plug-ins of 256 functions, a quarter of them with 8
//    clashing names, and the growth of both from 32 to 64; 64 plug-ins of 10,000 functions of
//    their own; 16 and 32 plug-ins that all define the same 10,000 names;
//  - the same constructions in process, split into their steps (the manager code linked in
//    here), with the four-loop walk that the name index replaces as its peer at 16 plug-ins.
// Every plug-in is a DLL of its own time stamp, as in a user's directory: Wine compares each new
// module with every loaded one of the same stamp, so that copies of one DLL load ever slower.
//
// An argument keeps the parts whose names contain it: dispatch, log, load, unique, shared.

#include "externalfunctionlibrarymanager.h"
#include "extfunc.h"
#include "manager_log.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int CALLS_PER_RUN = 4000000;
constexpr int RUNS = 15;
constexpr double DISPATCH_GOAL = 1.5;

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

std::string ReadBytes(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    return bytes;
}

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

// How the generated plug-ins name their functions.
enum class Names {
    CLASHING_QUARTER, // P<p>_f<k>; every fourth plug-in ends instead with CLASHING_NAMES names
                      // Shared<n>, which the other fourth ones define too, in another case
    UNIQUE,           // P<p>_f<k>
    ALL_SHARED,       // f<k> in every plug-in
};
constexpr int CLASHING_NAMES = 8;

std::string NamesOf(int plugin, int functions, Names names) {
    std::string list;
    if (names == Names::ALL_SHARED) {
        for (int k = 0; k < functions; ++k)
            list += "f" + std::to_string(k) + "\n";
        return list;
    }
    const int shared = names == Names::CLASHING_QUARTER && plugin % 4 == 0 ? CLASHING_NAMES : 0;
    for (int k = 0; k < functions - shared; ++k)
        list += "P" + std::to_string(plugin) + "_f" + std::to_string(k) + "\n";
    for (int n = 0; n < shared; ++n)
        list += (plugin % 8 == 0 ? "SHARED" : "Shared") + std::to_string(n) + "\n";
    return list;
}

// The generated plug-in, each copy with a time stamp of its own in its file header.
void AddPlugins(const ScratchDir& dir, int plugins, int functions, Names names) {
    std::string image = ReadBytes(FromBuildPath(BC_BENCH_PLUGIN_PATH));
    uint32_t headerOffset = 0;
    std::memcpy(&headerOffset, image.data() + 0x3c, sizeof headerOffset);
    const size_t stampOffset = headerOffset + 8; // "PE\0\0", machine, section count, stamp
    uint32_t stamp = 0;
    std::memcpy(&stamp, image.data() + stampOffset, sizeof stamp);
    for (int p = 0; p < plugins; ++p) {
        const std::wstring path = dir.Path() + PluginName(p);
        ++stamp;
        std::memcpy(&image[stampOffset], &stamp, sizeof stamp);
        WriteText(path, image);
        WriteText(path + L".names", NamesOf(p, functions, names));
    }
}

void PrintGoal(const char* what, double ratio, double goal) {
    std::printf("  %s: %.2fx (goal <= %.1f): %s\n", what, ratio, goal,
                ratio <= goal ? "met" : "not met");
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

    // While the plug-ins load the log stays open, and each line is written out before the
    // plug-in is called again: its floor is one WriteFile a line.
    constexpr int HELD_MESSAGES = 100000;
    CManagerLog held;
    held.SetPath(dir.Path() + L"held.log");
    held.Open(0);
    start = Now();
    {
        const CManagerLog::Hold hold(held);
        for (int m = 0; m < HELD_MESSAGES; ++m)
            held.Write(message);
    }
    const double heldSeconds = Now() - start;
    HANDLE file =
        CreateFileW((dir.Path() + L"held-raw.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    start = Now();
    for (int m = 0; m < HELD_MESSAGES; ++m) {
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    const double heldRawSeconds = Now() - start;
    CloseHandle(file);
    std::printf("\nOne line on the log held open, microseconds (%d lines)\n", HELD_MESSAGES);
    std::printf("%12s %22s %8s\n", "Log", "WriteFile", "ratio");
    std::printf("%12.2f %22.2f %7.2fx\n", heldSeconds * 1e6 / HELD_MESSAGES,
                heldRawSeconds * 1e6 / HELD_MESSAGES, heldSeconds / heldRawSeconds);
}

std::wstring InstallModule(const ScratchDir& dir) {
    const std::wstring path = dir.Path() + L"brindlecast.dll";
    CopyFileW(FromBuildPath(BC_MODULE_PATH).c_str(), path.c_str(), FALSE);
    return path;
}

// ns per call of one run.
double NsPerCallOnce(PFN_KORBAT_EXTERNAL fn, int32_t id) {
    static volatile int32_t sink = 0;
    int32_t sum = 0;
    const double start = Now();
    for (int call = 0; call < CALLS_PER_RUN; ++call)
        sum += fn(call, 1, id);
    const double seconds = Now() - start;
    sink = sink + sum;
    return seconds * 1e9 / CALLS_PER_RUN;
}

// Best of RUNS on each side, in ns per call; the runs alternate, so that a busy moment of the
// machine falls on both alike.
std::pair<double, double> NsPerCall(PFN_KORBAT_EXTERNAL through, int32_t number,
                                    PFN_KORBAT_EXTERNAL direct, int32_t ownId) {
    std::pair<double, double> best(1e30, 1e30);
    for (int run = 0; run < RUNS; ++run) {
        best.first = std::min(best.first, NsPerCallOnce(through, number));
        best.second = std::min(best.second, NsPerCallOnce(direct, ownId));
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
    std::vector<std::pair<int, double>> worst;
    for (const Size size : {Size{1, 16}, Size{4, 256}, Size{64, 256}}) {
        ScratchDir dir;
        AddPlugins(dir, size.plugins, size.functions, Names::UNIQUE);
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
        worst.emplace_back(total, 0.0);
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
            const auto [through, peer] = NsPerCall(viaModule, target.number, direct, target.ownId);
            std::printf("%10d %8s %12.2f %12.2f %7.2fx\n", total, target.label, through, peer,
                        through / peer);
            worst.back().second = std::max(worst.back().second, through / peer);
        }
        FreeLibrary(module);
    }
    for (const auto& [functions, ratio] : worst) {
        const std::string what = "through the module at " + std::to_string(functions) +
                                 " functions, the slower number, against direct";
        PrintGoal(what.c_str(), ratio, DISPATCH_GOAL);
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

// Best of this many loads on each side: more for the rows that take a fraction of a second, whose
// figures a busy moment of the machine moves most.
constexpr int LOAD_RUNS = 3;
constexpr int SHORT_LOAD_RUNS = 9;
constexpr int SHORT_LOAD_FUNCTIONS = 20000; // rows of at most this many functions are short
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

struct Layout {
    int plugins;
    int functions;
    Names names;
};

struct LoadFigures {
    Layout layout{};
    double byHand = 1e30;
    double module = 1e30;
    double constructor = 0;
    CLoadSteps steps;
    double walk = 0;
    double Ratio() const { return module / byHand; }
};

LoadFigures MeasureLoading(const Layout& layout) {
    LoadFigures figures;
    figures.layout = layout;
    ScratchDir dir;
    AddPlugins(dir, layout.plugins, layout.functions, layout.names);
    const std::wstring modulePath = InstallModule(dir);
    // Interleaved, so that a busy moment of the machine falls on both alike.
    const int runs =
        layout.plugins * layout.functions <= SHORT_LOAD_FUNCTIONS ? SHORT_LOAD_RUNS : LOAD_RUNS;
    for (int run = 0; run < runs; ++run) {
        figures.byHand = std::min(figures.byHand, LoadByHandSeconds(dir));
        figures.module = std::min(figures.module, LoadModuleSeconds(modulePath));
    }
    // The same construction in process, once, to see where the time goes.
    const double start = Now();
    CExternalFunctionLibraryManager manager(EXTFUNC_VERSION, modulePath);
    figures.constructor = Now() - start;
    figures.steps = manager.GetLoadSteps();
    if (layout.plugins <= 16 && layout.names == Names::CLASHING_QUARTER)
        figures.walk = FourLoopWalkSeconds(manager);
    return figures;
}

const char* NamesLabel(Names names) {
    switch (names) {
    case Names::CLASHING_QUARTER:
        return "quarter";
    case Names::UNIQUE:
        return "own";
    case Names::ALL_SHARED:
        return "shared";
    }
    return "";
}

// The rows, each measured, printed and kept; none when the module did not load.
std::vector<LoadFigures> LoadRows(const std::vector<Layout>& layouts) {
    std::printf("%8s %10s %8s %9s %9s %8s %12s\n", "plug-ins", "functions", "names", "by hand",
                "module", "ratio", "constructor");
    std::vector<LoadFigures> rows;
    for (const Layout& layout : layouts) {
        rows.push_back(MeasureLoading(layout));
        const LoadFigures& f = rows.back();
        if (f.module < 0) {
            std::printf("cannot load the module\n");
            return {};
        }
        std::printf("%8d %10d %8s %9.3f %9.3f %7.2fx %12.3f\n", layout.plugins,
                    layout.plugins * layout.functions, NamesLabel(layout.names), f.byHand, f.module,
                    f.Ratio(), f.constructor);
    }
    return rows;
}

void PrintSteps(const std::vector<LoadFigures>& rows) {
    std::printf("\nThe constructor's steps, milliseconds (one run)\n");
    std::printf("%8s %10s %8s %8s %8s %12s %8s %12s %8s %10s %8s %8s\n", "plug-ins", "functions",
                "names", "listing", "candidate", "LoadLibrary", "entries", "definitions", "names",
                "numbering", "other", "total");
    for (const LoadFigures& f : rows) {
        const CLoadSteps& s = f.steps;
        std::printf("%8d %10d %8s %8.1f %8.1f %12.1f %8.1f %12.1f %8.1f %10.1f %8.1f %8.1f\n",
                    f.layout.plugins, f.layout.plugins * f.layout.functions,
                    NamesLabel(f.layout.names), s.dListing * 1e3, s.dMarker * 1e3,
                    s.dLoadLibrary * 1e3, s.dEntryPoints * 1e3, s.dDefinitions * 1e3,
                    s.dNames * 1e3, s.dNumbering * 1e3, s.dOther * 1e3, s.Total() * 1e3);
    }
}

void Loading(bool quarter, bool unique, bool shared) {
    std::printf("\nLoading the module against loading the same plug-ins by hand (seconds, best of "
                "%d, of %d up to %d functions; constructor: one run in process). Names: "
                "\"quarter\", a quarter of the plug-ins with %d clashing names; \"own\", none "
                "shared; \"shared\", every plug-in the same names\n",
                LOAD_RUNS, SHORT_LOAD_RUNS, SHORT_LOAD_FUNCTIONS, CLASHING_NAMES);
    std::vector<Layout> layouts;
    if (quarter)
        for (const int plugins : {16, 32, 64})
            layouts.push_back(Layout{plugins, 256, Names::CLASHING_QUARTER});
    if (unique)
        layouts.push_back(Layout{64, 10000, Names::UNIQUE});
    if (shared)
        for (const int plugins : {16, 32})
            layouts.push_back(Layout{plugins, 10000, Names::ALL_SHARED});
    const std::vector<LoadFigures> rows = LoadRows(layouts);
    if (rows.empty())
        return;
    const auto find = [&](int plugins, int functions, Names names) -> const LoadFigures* {
        for (const LoadFigures& f : rows)
            if (f.layout.plugins == plugins && f.layout.functions == functions &&
                f.layout.names == names)
                return &f;
        return nullptr;
    };
    const LoadFigures* at32 = find(32, 256, Names::CLASHING_QUARTER);
    const LoadFigures* at64 = find(64, 256, Names::CLASHING_QUARTER);
    if (at32 != nullptr && at64 != nullptr) {
        const double growthByHand = at64->byHand / at32->byHand;
        const double growthModule = at64->module / at32->module;
        std::printf("  32 -> 64 plug-ins of 256 functions: by hand %.2fx, module %.2fx\n",
                    growthByHand, growthModule);
        PrintGoal("the module's growth against by hand's", growthModule / growthByHand, 1.1);
        PrintGoal("64 plug-ins of 256 functions, module against by hand", at64->Ratio(), 1.2);
    }
    if (const LoadFigures* f = find(64, 10000, Names::UNIQUE))
        PrintGoal("64 plug-ins of 10,000 functions of their own, module against by hand",
                  f->Ratio(), 2.0);
    if (const LoadFigures* f = find(32, 10000, Names::ALL_SHARED))
        PrintGoal("32 plug-ins of the same 10,000 names (9.9 million log lines), module against "
                  "by hand",
                  f->Ratio(), 10.0);
    PrintSteps(rows);
    if (const LoadFigures* f = find(16, 256, Names::CLASHING_QUARTER))
        std::printf("names: the index and the clash walk; at 16 plug-ins of 256 functions the "
                    "four-loop walk that it replaces takes %.1f ms\n",
                    f->walk * 1e3);
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const auto wanted = [&](const char* part) {
        return only.empty() || std::string(part).find(only) != std::string::npos;
    };
    if (wanted("dispatch"))
        Dispatch();
    if (wanted("log"))
        LogCycle();
    if (wanted("load quarter") || wanted("load unique") || wanted("load shared"))
        Loading(wanted("load quarter"), wanted("load unique"), wanted("load shared"));
    return 0;
}
