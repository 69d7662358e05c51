#include "child_host.h"

namespace bctest {

HostRun RunHost(const TempDir& dir, const std::wstring& mode, const std::wstring& module,
                DWORD timeLimitMs, const std::wstring& extra) {
    HostRun run;
    const std::wstring outputPath = dir.File(L"host-output.txt");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE hOutput = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hOutput == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot create " << Narrow(outputPath);
        return run;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = hOutput;
    startup.hStdError = hOutput;
    std::wstring commandLine =
        L"\"" + FromBuildPath(BC_LIFETIME_HOST) + L"\" " + mode + L" \"" + module + L"\" " + extra;
    PROCESS_INFORMATION process{};
    const BOOL bStarted = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                         nullptr, nullptr, &startup, &process);
    CloseHandle(hOutput);
    if (!bStarted) {
        ADD_FAILURE() << "cannot start lifetime_host.exe, error " << GetLastError();
        return run;
    }
    run.finished = WaitForSingleObject(process.hProcess, timeLimitMs) == WAIT_OBJECT_0;
    if (!run.finished) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const Bytes bytes = ReadFileBytes(outputPath);
    run.output.assign(bytes.begin(), bytes.end());
    return run;
}

} // namespace bctest
