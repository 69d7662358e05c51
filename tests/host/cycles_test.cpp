// A host that loads brindlecast.dll once per model or batch run, ten thousand times in one
// process. Each load must give back what it took: thread-local-storage indexes above all (a
// process has 1,088), and memory. Its own executable: it takes minutes on a busy machine.

#include "child_host.h"

#include <cstdio>

namespace bctest {
namespace {

constexpr int LOAD_CYCLES = 10000;
constexpr SIZE_T CYCLES_GROWTH_LIMIT = 1024 * 1024;
constexpr DWORD CYCLES_TIME_LIMIT_MS = 840000;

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
        << "grew by " << (nAtEnd - nAtTen) << " bytes from cycle 10 to " << LOAD_CYCLES;
    EXPECT_NE(LogText().find("Failed to load " + PluginPathText(L"Braises.dll")),
              std::string::npos);
}

} // namespace
} // namespace bctest
