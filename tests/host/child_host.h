#pragma once
// lifetime_host.exe, run as a child process for the module's lifetime cases: a hang or a crash
// is the child's alone.

#include "lifetime_host.h"
#include "module_case.h"

#include <string>
#include <vector>

namespace bctest {

struct HostRun {
    bool finished = false; // false: stopped at the time limit
    DWORD exitCode = 0;
    std::string output;
};

// Runs lifetime_host.exe <mode> <module> [extra] with its output in a file of dir, so that a
// child that hangs holds no pipe that the test would wait on.
HostRun RunHost(const TempDir& dir, const std::wstring& mode, const std::wstring& module,
                DWORD timeLimitMs, const std::wstring& extra = L"");

// One run of RunHostsAtOnce: its own directory (for its output), mode, module and extra.
struct HostLaunch {
    const TempDir* dir;
    std::wstring mode;
    std::wstring module;
    std::wstring extra;
};

// The same for several hosts at once, each within the time limit; in the order given.
std::vector<HostRun> RunHostsAtOnce(const std::vector<HostLaunch>& launches, DWORD timeLimitMs);

class LifetimeCase : public ModuleCase {
protected:
    void InstallModule() {
        ASSERT_TRUE(CopyFileW(StaticModuleBuild().c_str(), ModulePath().c_str(), FALSE));
    }
};

} // namespace bctest
