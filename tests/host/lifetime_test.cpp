// brindlecast.dll's lifetime in a host process, through the deployed module: plug-ins that start
// threads while they load, the end of the process with threads inside the module, and the log's
// warning box. Hangs and crashes are the faults looked for here, so most cases run
// lifetime_host.exe as a child process with a time limit.

#include "child_host.h"
#include "module_case.h"

#include "platform/seh_guard.h"

#include <cstring>

namespace bctest {
namespace {

constexpr int PROCESS_END_RUNS = 50;
constexpr DWORD USE_TIME_LIMIT_MS = 30000;
constexpr DWORD EXIT_TIME_LIMIT_MS = 20000;
constexpr DWORD CALL_TIME_LIMIT_MS = 20000;

using Lifetime = LifetimeCase;

// ---- Plug-ins that start threads while they load -------------------------------------------

struct ThreadingPlugin {
    const wchar_t* fixture;
    const char* function;
    bool keptMapped; // its threads outlive the reading of its functions
};

constexpr int THREADS_RUNS = 10;
constexpr DWORD ALIVE_AFTER_UNLOADING_MS = 3000;

class ThreadsWhileLoading : public Lifetime,
                            public ::testing::WithParamInterface<ThreadingPlugin> {};

// Loaded under the host's loader lock, such a plug-in waits for a thread that cannot start until
// the lock is free: the host's LoadLibrary never returns. And a pool of threads that outlives the
// plug-in's reading (OpenMP's) would run unmapped code once the plug-in is released: each host
// stays alive a while after unloading the module, several at once, each in its own directory.
TEST_P(ThreadsWhileLoading, LoadListEvaluateUnloadAndLiveOn) {
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<HostLaunch> launches;
    for (int run = 0; run < THREADS_RUNS; ++run) {
        dirs.push_back(std::make_unique<TempDir>());
        const TempDir& dir = *dirs.back();
        ASSERT_TRUE(CopyFileW(FixturePlugin(GetParam().fixture).c_str(),
                              dir.File(L"Threads.dll").c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileW(FixturePlugin(L"fx_alpha").c_str(), dir.File(L"Zalpha.dll").c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileW(StaticModuleBuild().c_str(), dir.File(L"brindlecast.dll").c_str(), FALSE));
        launches.push_back(HostLaunch{&dir, L"use", dir.File(L"brindlecast.dll"),
                                      std::to_wstring(ALIVE_AFTER_UNLOADING_MS)});
    }
    const std::vector<HostRun> runs =
        RunHostsAtOnce(launches, USE_TIME_LIMIT_MS + ALIVE_AFTER_UNLOADING_MS);
    const std::string function = GetParam().function;
    for (int run = 0; run < THREADS_RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string logText = ReadFileText(dirs[run]->File(L"brindlecast.dll.log"));
        ASSERT_TRUE(runs[run].finished) << "the host hangs; its output:\n" << runs[run].output;
        EXPECT_EQ(runs[run].exitCode, 0u) << runs[run].output;
        EXPECT_EQ(runs[run].output, "version_info 51051\r\nfuncversion_info 1\r\n0 " + function +
                                        " 3001\r\n1 MEAN 3010\r\n2 SUM 3011\r\nsimulation_setup "
                                        "1\r\nsimulation_shutdown 1\r\nunloaded\r\nalive\r\n");
        EXPECT_NE(
            logText.find(Lines({"Exiting - unloading Threads", "Exiting - unloading Zalpha"})),
            std::string::npos)
            << logText;
    }
    // Every host built its table on other threads (the trace file is shared by all).
    const std::string trace = TraceText();
    size_t nTables = 0;
    for (size_t at = trace.find("Threads.dll: table 2016\n"); at != std::string::npos;
         at = trace.find("Threads.dll: table 2016\n", at + 1))
        ++nTables;
    EXPECT_EQ(nTables, static_cast<size_t>(THREADS_RUNS)) << trace;
}

// The plug-in whose pool still runs stays mapped when the module unloads (its line is written
// as for any plug-in); one whose worker ended is released.
TEST_P(ThreadsWhileLoading, StaysMappedOnlyWhileItsThreadsLive) {
    AddPlugin(GetParam().fixture, L"Threads.dll");
    Load();
    EXPECT_EQ(Define(0).Name(), GetParam().function);
    Unload();
    EXPECT_NE(LogText().find(Lines({"", "Exiting - unloading Threads"})), std::string::npos)
        << LogText();
    EXPECT_EQ(IsLoadedNow(L"Threads.dll"), GetParam().keptMapped);
}

std::string ThreadingName(const ::testing::TestParamInfo<ThreadingPlugin>& info) {
    return info.param.function;
}

INSTANTIATE_TEST_SUITE_P(Plugins, ThreadsWhileLoading,
                         ::testing::Values(ThreadingPlugin{L"fx_worker", "worker", false},
                                           ThreadingPlugin{L"fx_openmp", "openmp", true}),
                         ThreadingName);

// ---- DLLs in the directory that are no plug-ins ----------------------------------------------

// The shared unwinder, once loaded, stays in the process, and every -static C++ DLL loaded after
// it registers its frames there instead of with its own unwinder: its own catch no longer works.
// So the runtime DLLs that a plug-in built with -shared-libgcc needs beside it must never be
// loaded by the module as candidates. The host runs as a child: it has no unwinder DLL of its own.
TEST_F(Lifetime, RuntimeDllsBesideThePluginsNeverRunAndAStaticCppPluginStillCatches) {
    ASSERT_TRUE(CopyFileW(SharedRuntimeDll("libgcc").c_str(),
                          dir_.File(L"libgcc_s_dw2-1.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(SharedRuntimeDll("winpthread").c_str(),
                          dir_.File(L"libwinpthread-1.dll").c_str(), FALSE));
    AddPlugin(L"fx_catcher", L"Zcatcher.dll");
    InstallModule();
    const HostRun run = RunHost(dir_, L"use", ModulePath(), USE_TIME_LIMIT_MS);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output << LogText();
    EXPECT_EQ(run.output, "version_info 51051\r\nfuncversion_info 1\r\n0 caught 3001\r\n"
                          "simulation_setup 1\r\nsimulation_shutdown 1\r\nunloaded\r\n");
    EXPECT_NE(TraceText().find("Zcatcher.dll: user_definition 0\nZcatcher.dll: caught\n"),
              std::string::npos)
        << TraceText();
    EXPECT_EQ(LogText().find("libgcc"), std::string::npos) << LogText();
}

// ---- A first call that does not return ------------------------------------------------------

// The answers of every export but version_info, from a thread of its own: a call that waits for
// ever fails the test instead of hanging it.
struct OtherThreadCall {
    LoadedModule* pModule;
    std::vector<int32_t> answers;

    static DWORD WINAPI Run(void* pContext) {
        auto& call = *static_cast<OtherThreadCall*>(pContext);
        int32_t v[FUNCTIONDEFINITION_VALUE_COUNT] = {};
        call.answers = {call.pModule->version_info(), call.pModule->funcversion_info(),
                        call.pModule->user_definition(0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                                      &v[6], &v[7], &v[8], &v[9]),
                        call.pModule->korbat_external(1, 2, 0), call.pModule->simulation_setup(1)};
        return 0;
    }
    // Whether the calls came back within the limit.
    bool RunWithinLimit() {
        const HANDLE hThread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
        if (hThread == nullptr)
            return false;
        const bool bReturned = WaitForSingleObject(hThread, CALL_TIME_LIMIT_MS) == WAIT_OBJECT_0;
        if (!bReturned)
            TerminateThread(hThread, 1);
        CloseHandle(hThread);
        return bReturned;
    }
};

// The answers of a module without plug-ins, for the calls of OtherThreadCall.
const std::vector<int32_t> kAnswersWithoutPlugins = {EXTFUNC_VERSION, 1, 0, 0, 1};

// Whether another program can open the file for writing: nobody holds it open.
bool IsClosed(const std::wstring& path) {
    const HANDLE hFile = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(hFile);
    return true;
}

using FirstCall = Lifetime;

DWORD WINAPI CallVersionInfo(void* pModule) {
    return static_cast<DWORD>(static_cast<LoadedModule*>(pModule)->version_info());
}

// The module faults outside the loading guard, checking names whose memory the plug-in gave
// back; the host catches the fault with a handler of its own, as hosts that guard every call
// into a library do. The first call is over for good: other calls answer at once.
TEST_F(FirstCall, AHostThatCatchesAFaultThroughTheFirstCallIsNeverLeftWaiting) {
    AddPlugin(L"fx_names_freed", L"Gone.dll");
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    InstallModule();
    LoadedModule m(ModulePath());
    ASSERT_TRUE(m.IsLoaded());
    struct Call {
        LoadedModule* pModule;
        int32_t nAnswer = -1;
    } call{&m};
    const bc::platform::GuardOutcome outcome = bc::platform::CallUnderSehGuard(
        [](void* pCall) {
            auto& c = *static_cast<Call*>(pCall);
            c.nAnswer = c.pModule->version_info();
        },
        &call, bc::platform::GuardScope::EVERYTHING);
    ASSERT_TRUE(outcome.raised);
    EXPECT_EQ(outcome.code, static_cast<uint32_t>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(call.nAnswer, -1);

    OtherThreadCall other{&m, {}};
    ASSERT_TRUE(other.RunWithinLimit()) << "another thread's call waits for ever";
    EXPECT_EQ(other.answers, kAnswersWithoutPlugins);
    EXPECT_TRUE(IsClosed(ModulePath() + L".log"));
    EXPECT_EQ(LogText(), Prologue() + Lines({"\tLoaded function : gone", "",
                                             "Loaded " + PluginPathText(L"Gone.dll"),
                                             "\tLoaded function : MEAN", "\tLoaded function : SUM",
                                             "", "Loaded " + PluginPathText(L"Zalpha.dll"), "",
                                             "Checking function names "}));
    m.Unload();
}

// A plug-in ends the thread that makes the first call, from inside its user_definition.
TEST_F(FirstCall, APluginEndingTheLoadingThreadLeavesNoCallerWaiting) {
    AddPlugin(L"fx_exit_thread", L"Exit.dll");
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    InstallModule();
    LoadedModule m(ModulePath());
    ASSERT_TRUE(m.IsLoaded());
    const HANDLE hFirst = CreateThread(nullptr, 0, &CallVersionInfo, &m, 0, nullptr);
    ASSERT_NE(hFirst, nullptr);
    ASSERT_EQ(WaitForSingleObject(hFirst, CALL_TIME_LIMIT_MS), WAIT_OBJECT_0);
    DWORD dwExitCode = 0;
    GetExitCodeThread(hFirst, &dwExitCode);
    CloseHandle(hFirst);
    EXPECT_EQ(dwExitCode, 7u) << "the plug-in did not end the thread";

    OtherThreadCall other{&m, {}};
    ASSERT_TRUE(other.RunWithinLimit()) << "another thread's call waits for ever";
    EXPECT_EQ(other.answers, kAnswersWithoutPlugins);
    EXPECT_TRUE(IsClosed(ModulePath() + L".log"));
    EXPECT_EQ(LogText(), Prologue());
    m.Unload();
}

// ---- The end of the process ----------------------------------------------------------------

// The other threads are stopped wherever they are, also inside the log's writing: the module's
// detach must neither use what they left half done nor wait for the locks they held.
TEST_F(Lifetime, EndsWithTheHostsExitCodeWhileThreadsLog) {
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", nullptr);
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    InstallModule();
    for (int run = 0; run < PROCESS_END_RUNS; ++run) {
        const HostRun host = RunHost(dir_, L"logging", ModulePath(), EXIT_TIME_LIMIT_MS);
        ASSERT_TRUE(host.finished) << "run " << run << " hangs: " << host.output;
        ASSERT_EQ(host.exitCode, HOST_EXIT_CODE) << "run " << run << ": " << host.output;
    }
}

TEST_F(Lifetime, EndsAtOnceWithAnOpenMpPluginLoaded) {
    AddPlugin(L"fx_openmp", L"Openmp.dll");
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    InstallModule();
    const HostRun host = RunHost(dir_, L"loaded", ModulePath(), EXIT_TIME_LIMIT_MS);
    ASSERT_TRUE(host.finished) << "the host hangs at its end: " << host.output;
    EXPECT_EQ(host.exitCode, HOST_EXIT_CODE) << host.output;
    EXPECT_EQ(host.output, "openmp 3001\r\n");
    // The log's lock was free: the unloading lines are written, though nothing is released.
    EXPECT_NE(
        LogText().find(Lines({"", "Exiting - unloading Openmp", "Exiting - unloading Zalpha"})),
        std::string::npos)
        << LogText();
}

// ---- The warning box -----------------------------------------------------------------------

// The module's import of MessageBoxW, replaced for as long as the hook lives by a counter.
class MessageBoxCounter {
public:
    explicit MessageBoxCounter(HMODULE hModule) {
        s_nCalls = 0;
        const FARPROC pfnReal = GetProcAddress(GetModuleHandleW(L"user32.dll"), "MessageBoxW");
        auto* pBase = reinterpret_cast<unsigned char*>(hModule);
        const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
        const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(pBase + pDos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* pImport =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pBase + imports.VirtualAddress);
             pImport->Name != 0; ++pImport)
            for (auto* pThunk = reinterpret_cast<IMAGE_THUNK_DATA32*>(pBase + pImport->FirstThunk);
                 pThunk->u1.Function != 0; ++pThunk)
                if (pThunk->u1.Function == reinterpret_cast<DWORD>(pfnReal))
                    Patch(pThunk, reinterpret_cast<DWORD>(&Count));
    }
    MessageBoxCounter(const MessageBoxCounter&) = delete;
    MessageBoxCounter& operator=(const MessageBoxCounter&) = delete;

    bool IsInstalled() const { return m_nPatched > 0; }
    static int Calls() { return s_nCalls; }
    // Runs while a box is up, as the host's window procedure would from the box's modal loop.
    static void WhileUp(void (*pfnWhileUp)()) { s_pfnWhileUp = pfnWhileUp; }

private:
    static int WINAPI Count(HWND, LPCWSTR szText, LPCWSTR, UINT) {
        EXPECT_STREQ(szText, L"Failed to open log file. Nothing will be written!");
        ++s_nCalls;
        if (s_pfnWhileUp != nullptr)
            s_pfnWhileUp();
        return IDOK;
    }
    void Patch(IMAGE_THUNK_DATA32* pThunk, DWORD dwTarget) {
        DWORD dwOld = 0;
        VirtualProtect(pThunk, sizeof *pThunk, PAGE_READWRITE, &dwOld);
        pThunk->u1.Function = dwTarget;
        VirtualProtect(pThunk, sizeof *pThunk, dwOld, &dwOld);
        ++m_nPatched;
    }

    int m_nPatched = 0;
    static inline int s_nCalls = 0;
    static inline void (*s_pfnWhileUp)() = nullptr;
};

// The process's window station for as long as it lives: one of its own, which no user sees, as
// a service or a scheduled task has.
class HiddenWindowStation {
public:
    HiddenWindowStation()
        : m_hOld(GetProcessWindowStation()),
          m_hStation(CreateWindowStationW(nullptr, 0, WINSTA_ALL_ACCESS, nullptr)) {
        m_bSet = m_hStation != nullptr && SetProcessWindowStation(m_hStation);
    }
    ~HiddenWindowStation() {
        if (m_bSet)
            SetProcessWindowStation(m_hOld);
        if (m_hStation != nullptr)
            CloseWindowStation(m_hStation);
    }
    HiddenWindowStation(const HiddenWindowStation&) = delete;
    HiddenWindowStation& operator=(const HiddenWindowStation&) = delete;
    bool IsSet() const { return m_bSet; }

private:
    HWINSTA m_hOld;
    HWINSTA m_hStation;
    bool m_bSet = false;
};

struct BoxCase {
    const char* name;
    bool interactive;
    int boxes;
};

class WarningBox : public Lifetime, public ::testing::WithParamInterface<BoxCase> {};

// The log's name is taken by a directory: every message fails to open it, from the first one on.
TEST_P(WarningBox, ShowsAtMostOneBoxPerLoadAndOnlyWhereSomeoneCanAnswer) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    AddPlugin(L"fx_beta", L"Beta.dll");
    InstallModule();
    ASSERT_TRUE(CreateDirectoryW((ModulePath() + L".log").c_str(), nullptr));
    std::unique_ptr<HiddenWindowStation> pHidden;
    if (!GetParam().interactive) {
        pHidden = std::make_unique<HiddenWindowStation>();
        ASSERT_TRUE(pHidden->IsSet());
    }
    {
        LoadedModule m(ModulePath());
        const MessageBoxCounter boxes(GetModuleHandleW(ModulePath().c_str()));
        ASSERT_TRUE(boxes.IsInstalled());
        EXPECT_EQ(m.version_info(), EXTFUNC_VERSION);
        EXPECT_EQ(m.funcversion_info(), 1);
        EXPECT_EQ(m.korbat_external(1, 2, -1), 0);
        EXPECT_EQ(m.korbat_external(1, 2, 0), 3010);
        EXPECT_EQ(MessageBoxCounter::Calls(), GetParam().boxes);

        // Every message tries again: once the cause is gone, the log goes on.
        ASSERT_TRUE(RemoveDirectoryW((ModulePath() + L".log").c_str()));
        EXPECT_EQ(m.funcversion_info(), 1);
        EXPECT_EQ(LogText(),
                  Lines({"", "Library: Alpha at version: 3 ", "Library: Beta at version: 4 "}));

        // Unloading runs under the loader lock: no box there, whatever happens to the log.
        ASSERT_TRUE(DeleteFileW((ModulePath() + L".log").c_str()));
        ASSERT_TRUE(CreateDirectoryW((ModulePath() + L".log").c_str(), nullptr));
        const int nBeforeUnloading = MessageBoxCounter::Calls();
        m.Unload();
        EXPECT_EQ(MessageBoxCounter::Calls(), nBeforeUnloading);
    }
    ExpectNoPluginLoaded({L"Alpha.dll", L"Beta.dll"});
}

// The first failed open is at the unloading: no box at all.
TEST_F(Lifetime, ShowsNoBoxWhenOnlyTheUnloadingCannotWriteTheLog) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    InstallModule();
    LoadedModule m(ModulePath());
    const MessageBoxCounter boxes(GetModuleHandleW(ModulePath().c_str()));
    ASSERT_TRUE(boxes.IsInstalled());
    EXPECT_EQ(m.version_info(), EXTFUNC_VERSION);
    HANDLE hHeld = CreateFileW((ModulePath() + L".log").c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hHeld, INVALID_HANDLE_VALUE);
    m.Unload();
    CloseHandle(hHeld);
    EXPECT_EQ(MessageBoxCounter::Calls(), 0);
    EXPECT_EQ(LogText().find("Exiting"), std::string::npos);
}

// What the calls made while the box was up answered.
struct WhileTheBoxIsUp {
    LoadedModule* pModule = nullptr;
    int32_t nSameThread = -1;    // a message logged from the box's own thread
    bool bOtherReturned = false; // another thread's calls came back while the box waited
    int32_t nOtherDefinition = -1;
    int32_t nOtherMessage = -1;
};
WhileTheBoxIsUp g_whileUp;

DWORD WINAPI CallWhileTheBoxIsUp(void*) {
    int32_t v[FUNCTIONDEFINITION_VALUE_COUNT] = {};
    g_whileUp.nOtherDefinition = g_whileUp.pModule->user_definition(
        1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
    g_whileUp.nOtherMessage = g_whileUp.pModule->korbat_external(0, 0, -2);
    return 0;
}

void UseTheModuleWhileTheBoxIsUp() {
    // The host's window procedure, run by the box's modal loop, evaluates: the number names no
    // function, so the module logs, on the box's own thread.
    g_whileUp.nSameThread = g_whileUp.pModule->korbat_external(0, 0, -1);
    const HANDLE hOther = CreateThread(nullptr, 0, &CallWhileTheBoxIsUp, nullptr, 0, nullptr);
    if (hOther == nullptr)
        return;
    g_whileUp.bOtherReturned = WaitForSingleObject(hOther, CALL_TIME_LIMIT_MS) == WAIT_OBJECT_0;
    if (!g_whileUp.bOtherReturned)
        TerminateThread(hOther, 1);
    CloseHandle(hOther);
}

// The box comes after the first call's loading and outside the log's lock: the host's own
// messages, and other threads, go on while it waits for a click.
TEST_F(Lifetime, ABoxWaitingForAClickStopsNeitherTheHostNorOtherThreads) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    InstallModule();
    ASSERT_TRUE(CreateDirectoryW((ModulePath() + L".log").c_str(), nullptr));
    LoadedModule m(ModulePath());
    const MessageBoxCounter boxes(GetModuleHandleW(ModulePath().c_str()));
    ASSERT_TRUE(boxes.IsInstalled());
    g_whileUp = WhileTheBoxIsUp{};
    g_whileUp.pModule = &m;
    MessageBoxCounter::WhileUp(&UseTheModuleWhileTheBoxIsUp);
    EXPECT_EQ(m.version_info(), EXTFUNC_VERSION);
    MessageBoxCounter::WhileUp(nullptr);
    EXPECT_EQ(MessageBoxCounter::Calls(), 1);
    EXPECT_EQ(g_whileUp.nSameThread, 0);
    EXPECT_TRUE(g_whileUp.bOtherReturned) << "another thread waited for the click";
    EXPECT_EQ(g_whileUp.nOtherDefinition, 1);
    EXPECT_EQ(g_whileUp.nOtherMessage, 0);
    EXPECT_EQ(m.korbat_external(1, 2, 0), 3010);
    // The cause gone, the next message is written.
    ASSERT_TRUE(RemoveDirectoryW((ModulePath() + L".log").c_str()));
    EXPECT_EQ(m.funcversion_info(), 1);
    EXPECT_EQ(LogText(), Lines({"", "Library: Alpha at version: 3 "}));
    EXPECT_EQ(MessageBoxCounter::Calls(), 1);
}

// The box's thread is ended while its box waits (a host's watchdog, say): nothing of the
// module's was held by it, so every other call goes on.
HANDLE g_hBoxUp = nullptr;
void WaitForEverInTheBox() {
    SetEvent(g_hBoxUp);
    Sleep(INFINITE);
}

DWORD WINAPI FirstCallThatShowsTheBox(void* pModule) {
    return static_cast<DWORD>(static_cast<LoadedModule*>(pModule)->version_info());
}

TEST_F(Lifetime, AThreadEndedWhileItsBoxIsUpBlocksNothing) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    InstallModule();
    ASSERT_TRUE(CreateDirectoryW((ModulePath() + L".log").c_str(), nullptr));
    LoadedModule m(ModulePath());
    const MessageBoxCounter boxes(GetModuleHandleW(ModulePath().c_str()));
    ASSERT_TRUE(boxes.IsInstalled());
    g_hBoxUp = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MessageBoxCounter::WhileUp(&WaitForEverInTheBox);
    const HANDLE hFirst = CreateThread(nullptr, 0, &FirstCallThatShowsTheBox, &m, 0, nullptr);
    ASSERT_NE(hFirst, nullptr);
    ASSERT_EQ(WaitForSingleObject(g_hBoxUp, CALL_TIME_LIMIT_MS), WAIT_OBJECT_0);
    TerminateThread(hFirst, 1);
    WaitForSingleObject(hFirst, INFINITE);
    CloseHandle(hFirst);
    MessageBoxCounter::WhileUp(nullptr);
    CloseHandle(g_hBoxUp);

    OtherThreadCall other{&m, {}};
    ASSERT_TRUE(other.RunWithinLimit()) << "a call waits for the ended thread";
    EXPECT_EQ(other.answers, (std::vector<int32_t>{EXTFUNC_VERSION, 1, 1, 3010, 1}));
    EXPECT_EQ(MessageBoxCounter::Calls(), 1);
}

std::string BoxCaseName(const ::testing::TestParamInfo<BoxCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(WindowStations, WarningBox,
                         ::testing::Values(BoxCase{"Interactive", true, 1},
                                           BoxCase{"NonInteractive", false, 0}),
                         BoxCaseName);

} // namespace
} // namespace bctest
