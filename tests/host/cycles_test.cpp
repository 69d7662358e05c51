// A host that loads brindlecast.dll once per model or batch run, ten thousand times in one
// process. Each load must give back what it took: thread-local-storage indexes above all (a
// process has 1,088), and memory. Its own executable: it takes minutes on a busy machine. Beside
// it, a few hundred loads counted exactly: what ten thousand show only when a resource runs out,
// these show at the first lost index or handle.

#include "child_host.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace bctest {
namespace {

constexpr int LOAD_CYCLES = 10000;
constexpr SIZE_T CYCLES_GROWTH_LIMIT = 1024 * 1024;
constexpr DWORD CYCLES_TIME_LIMIT_MS = 840000;
constexpr int OPENMP_CYCLES = 100;
constexpr DWORD OPENMP_CYCLES_TIME_LIMIT_MS = 300000;

using Cycles = LifetimeCase;

TEST_F(Cycles, LoadsAndUnloadsTenThousandTimesWithoutLeaking) {
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", nullptr);
    // Plug-ins that give back all they take themselves (a C++ plug-in whose own runtime has the
    // threads library of the posix model would not), one raising a structured exception.
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    AddPlugin(L"fx_raise_delphi", L"Braises.dll");
    InstallModule();
    const HostRun host =
        RunHost(dir_, L"cycles", ModulePath(), CYCLES_TIME_LIMIT_MS, std::to_wstring(LOAD_CYCLES));
    ASSERT_TRUE(host.finished) << host.output;
    ASSERT_EQ(host.exitCode, 0u) << host.output;
    unsigned long nAtTen = 0, nAtEnd = 0;
    ASSERT_EQ(std::sscanf(host.output.c_str(), "pagefile %lu %lu", &nAtTen, &nAtEnd), 2)
        << host.output;
    EXPECT_LT(nAtEnd, nAtTen + CYCLES_GROWTH_LIMIT)
        << "grew by " << (nAtEnd - nAtTen) << " bytes from cycle " << MEASURED_FROM << " to "
        << LOAD_CYCLES;
    EXPECT_NE(LogText().find("Failed to load " + PluginPathText(L"Braises.dll")),
              std::string::npos);
}

// ---- Exact counts ----------------------------------------------------------------------------

// A few hundred loads, each counted: one index or one handle lost per load shows at once.
constexpr int COUNTED_CYCLES = 300;
constexpr DWORD COUNTS_TIME_LIMIT_MS = 240000;
// The heaps' busy bytes may move by what the system's own caches keep, never by a loss per load.
constexpr long HEAP_DRIFT_LIMIT = 4096;
// GCC 12's win32-model unwinder makes its lock for registering frames of a semaphore at a DLL's
// first registration and closes it at no unloading: each DLL that links the unwinder statically
// leaves one semaphore per load, the module and a C++ plug-in built with the kit (the sample)
// alike. Counted exactly, so that any other semaphore lost per load fails.
constexpr long MODULE_UNWINDER_SEMAPHORES_PER_LOAD = 1;
constexpr long CPP_PLUGIN_UNWINDER_SEMAPHORES_PER_LOAD = 1;

std::wstring SampleGeometryBuild() {
    return FromBuildPath(BC_SAMPLE_GEOMETRY_PATH);
}

struct Count {
    long then = 0;
    long now = 0;
};

class Counts : public LifetimeCase {
protected:
    // Runs the counting host and reads its "<what> <then> <now>" lines.
    std::map<std::string, Count> CountLoads(int cycles) {
        SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", nullptr);
        InstallModule();
        const HostRun host =
            RunHost(dir_, L"counts", ModulePath(), COUNTS_TIME_LIMIT_MS, std::to_wstring(cycles));
        EXPECT_TRUE(host.finished) << host.output;
        EXPECT_EQ(host.exitCode, 0u) << host.output;
        std::map<std::string, Count> counts;
        std::istringstream lines(host.output);
        std::string what;
        for (Count c; lines >> what >> c.then >> c.now;)
            counts[what] = c;
        EXPECT_EQ(counts.size(), 7u) << host.output;
        return counts;
    }
};

// The module with plug-ins beside it, one of them the C++ sample and one that raises while its
// functions are read: after the first loads, nothing grows.
TEST_F(Counts, LoadsGiveBackEveryIndexHandleThreadAndHeapByte) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    AddPlugin(L"fx_raise_delphi", L"Braises.dll");
    ASSERT_TRUE(
        CopyFileW(SampleGeometryBuild().c_str(), dir_.File(L"Geometry.dll").c_str(), FALSE));
    std::map<std::string, Count> counts = CountLoads(COUNTED_CYCLES);
    for (const char* exact : {"tls", "handles", "threads", "gdi", "user"})
        EXPECT_EQ(counts[exact].now, counts[exact].then)
            << exact << " from cycle " << COUNTED_FROM << " to " << COUNTED_CYCLES;
    EXPECT_LE(counts["heap"].now - counts["heap"].then, HEAP_DRIFT_LIMIT)
        << "heap busy bytes from cycle " << COUNTED_FROM << " to " << COUNTED_CYCLES;
    EXPECT_EQ(counts["semaphores"].now - counts["semaphores"].then,
              (MODULE_UNWINDER_SEMAPHORES_PER_LOAD + CPP_PLUGIN_UNWINDER_SEMAPHORES_PER_LOAD) *
                  (COUNTED_CYCLES - COUNTED_FROM))
        << "semaphores from cycle " << COUNTED_FROM << " to " << COUNTED_CYCLES;
    EXPECT_NE(LogText().find("Failed to load " + PluginPathText(L"Braises.dll")),
              std::string::npos);
    EXPECT_NE(LogText().find("Geometry"), std::string::npos) << LogText();
}

// The counts are exact: a plug-in that loses one index or one handle per load is seen losing
// exactly one per load.
TEST_F(Counts, SeeOneIndexOrHandleLostPerLoad) {
    constexpr int CYCLES = COUNTED_FROM + 40;
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    AddPlugin(L"fx_leaks_tls", L"Leaks_tls.dll");
    AddPlugin(L"fx_leaks_handle", L"Leaks_handle.dll");
    std::map<std::string, Count> counts = CountLoads(CYCLES);
    EXPECT_EQ(counts["tls"].then - counts["tls"].now, CYCLES - COUNTED_FROM);
    EXPECT_EQ(counts["handles"].now - counts["handles"].then, CYCLES - COUNTED_FROM);
}

// An OpenMP plug-in (its runtime linked in) leaves its pool of threads running. Released, it
// would leave them running unmapped code, and every load would start a new pool: a host that
// reloads the module dies within a few dozen cycles. Kept mapped, the pool is found again at the
// next load, also when the first call comes from a thread of its own.
TEST_F(Cycles, LoadsAndUnloadsAHundredTimesBesideAnOpenMpPluginWithThreadsAndMemoryFlat) {
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", nullptr);
    AddPlugin(L"fx_openmp", L"Openmp.dll");
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    InstallModule();
    const HostRun host = RunHost(dir_, L"cycles", ModulePath(), OPENMP_CYCLES_TIME_LIMIT_MS,
                                 std::to_wstring(OPENMP_CYCLES) + L" worker");
    ASSERT_TRUE(host.finished) << host.output;
    ASSERT_EQ(host.exitCode, 0u) << host.output;
    unsigned long nAtTen = 0, nAtEnd = 0, nThreadsAtTen = 0, nThreadsAtEnd = 0;
    ASSERT_EQ(std::sscanf(host.output.c_str(), "pagefile %lu %lu\r\nthreads %lu %lu", &nAtTen,
                          &nAtEnd, &nThreadsAtTen, &nThreadsAtEnd),
              4)
        << host.output;
    EXPECT_EQ(nThreadsAtEnd, nThreadsAtTen) << host.output;
    EXPECT_LT(nAtEnd, nAtTen + CYCLES_GROWTH_LIMIT)
        << "grew by " << (nAtEnd - nAtTen) << " bytes from cycle " << MEASURED_FROM << " to "
        << OPENMP_CYCLES;
}

} // namespace
} // namespace bctest
