/*
 * Runs host processes side by side and collects each one's exit code and output. StartHost
 * launches a child whose output goes to a file; FinishHost waits for it, closes its handles and
 * reads that file back. RunHostsAtOnce starts every child before it waits for the first, and
 * RunHost is the same with one launch.
 */
#include "child_host.h"

namespace bctest {

namespace {

// A child started, its output going to a file of its directory.
struct StartedHost {
    PROCESS_INFORMATION process{};
    std::wstring outputPath;
    bool started = false;
};

StartedHost StartHost(const HostLaunch& launch) {
    StartedHost host;
    host.outputPath = launch.dir->File(L"host-output.txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Writing is not shared, so two children running at once need different directories.
    HANDLE hOutput = CreateFileW(host.outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hOutput == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << Narrow(host.outputPath);
        return host;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hOutput;
    startup.hStdError = hOutput;
    // extra stays unquoted, so "100 worker" reaches the child as two arguments.
    std::wstring commandLine = L"\"" + FromBuildPath(BC_LIFETIME_HOST) + L"\" " + launch.mode +
                               L" \"" + launch.module + L"\" " + launch.extra;
    host.started = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &host.process) != FALSE;
    if (!host.started)
        ADD_FAILURE() << "cannot start lifetime_host.exe, error " << GetLastError();
    // The child holds its own inherited handle; closing ours here keeps children started later
    // from inheriting it.
    CloseHandle(hOutput);
    return host;
}

// Waits until the deadline (a GetTickCount64 value), stopping the child there.
HostRun FinishHost(StartedHost& host, ULONGLONG deadline) {
    HostRun run;
    if (!host.started)
        return run;
    const ULONGLONG now = GetTickCount64();
    // With a 1000 ms limit, a first child taking 700 leaves the second 300; past the deadline, 0
    // merely polls, and the unsigned difference cannot wrap.
    const DWORD dwWait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    run.finished = WaitForSingleObject(host.process.hProcess, dwWait) == WAIT_OBJECT_0;
    if (!run.finished) {
        TerminateProcess(host.process.hProcess, 1);
        // TerminateProcess returns before the process has ended, and the exit code is final only
        // afterwards.
        WaitForSingleObject(host.process.hProcess, INFINITE);
    }
    GetExitCodeProcess(host.process.hProcess, &run.exitCode);
    CloseHandle(host.process.hThread);
    CloseHandle(host.process.hProcess);
    run.output = ReadFileText(host.outputPath);
    return run;
}

} // namespace

std::vector<HostRun> RunHostsAtOnce(const std::vector<HostLaunch>& launches, DWORD timeLimitMs) {
    std::vector<StartedHost> hosts;
    for (const HostLaunch& launch : launches)
        hosts.push_back(StartHost(launch));
    const ULONGLONG deadline = GetTickCount64() + timeLimitMs;
    std::vector<HostRun> runs;
    for (StartedHost& host : hosts)
        runs.push_back(FinishHost(host, deadline));
    return runs;
}

HostRun RunHost(const TempDir& dir, const std::wstring& mode, const std::wstring& module,
                DWORD timeLimitMs, const std::wstring& extra) {
    return RunHostsAtOnce({HostLaunch{&dir, mode, module, extra}}, timeLimitMs).front();
}

} // namespace bctest
