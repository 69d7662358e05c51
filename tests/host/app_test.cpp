// The application object on its own: the manager's lifetime, and the answers of the entry points
// when no manager could be created.

#include "brindlecastapp.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bctest {
namespace {

// The two ways a factory can fail in these tests: no memory, and an error thrown during
// construction.
std::unique_ptr<CExternalFunctionLibraryManager> FailToAllocate(const std::wstring&) {
    throw std::bad_alloc();
}
std::unique_ptr<CExternalFunctionLibraryManager> FailToConstruct(const std::wstring&) {
    throw std::runtime_error("construction failed");
}

// Carries both sentinels, so a 0 from SetGV in these tests cannot be blamed on a malformed record.
HostGlobals ValidRecord() {
    HostGlobals globals;
    std::memset(&globals, 0, sizeof globals);
    globals.startSentinel = HOSTGLOBALS_START_SENTINEL;
    globals.endSentinel = HOSTGLOBALS_END_SENTINEL;
    return globals;
}

TEST(BrindlecastApp, AnswersAsAnEmptyRegistryWhenTheManagerCannotBeCreated) {
    // Each round has its own application object, destroyed before the next one is made, so GetApp
    // must follow the change.
    for (auto factory : {&FailToAllocate, &FailToConstruct}) {
        CBrindlecastApp app(factory);
        EXPECT_EQ(CWinApp::GetApp(), &app);
        // Succeeds although the factory would throw, because no manager is created before an entry
        // point is called.
        EXPECT_TRUE(app.InitInstance());
        EXPECT_EQ(app.GetManager(), nullptr);

        EXPECT_EQ(app.FuncVersionInfo(), 1);
        FunctionDefinition definition = {};
        // A recognisable value that is not zero: it shows that a refused call neither fills nor
        // clears the caller's record.
        definition.id = 0x5A5A5A5A;
        EXPECT_EQ(app.UserDefinition(0, definition), 0);
        EXPECT_EQ(definition.id, 0x5A5A5A5A);
        HostGlobals globals = ValidRecord();
        EXPECT_EQ(app.SetGV(&globals), 0);
        // Setup and shutdown answer 1 without plug-ins, whereas the calls that need a function or
        // a plug-in answer 0.
        EXPECT_EQ(app.SimulationSetup(1), 1);
        EXPECT_EQ(app.SimulationShutdown(1), 1);
        EXPECT_EQ(app.External(1, 2, 0), 0);
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    EXPECT_EQ(CWinApp::GetApp(), nullptr);
}

// The factories are plain functions without captures, so they share state with their tests through
// globals.
int g_nFactoryCalls = 0;
std::unique_ptr<CExternalFunctionLibraryManager> CountCalls(const std::wstring&) {
    ++g_nFactoryCalls;
    return nullptr;
}
std::wstring UnknownPath() {
    return std::wstring();
}

// Neither the host's directory nor the current one stands in for the module's own: nothing is
// loaded and no log is written anywhere.
TEST(BrindlecastApp, CreatesNoManagerWhenTheModulesPathIsUnknown) {
    // Reset here so that repeating the test in one process starts from zero again.
    g_nFactoryCalls = 0;
    CBrindlecastApp app(&CountCalls, &UnknownPath);
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(app.FuncVersionInfo(), 1);
    EXPECT_EQ(app.External(1, 2, 0), 0);
    EXPECT_EQ(app.SimulationSetup(1), 1);
    EXPECT_EQ(app.GetManager(), nullptr);
    // Three entry points were called, yet the factory was never reached: the path is checked
    // before it.
    EXPECT_EQ(g_nFactoryCalls, 0);
    EXPECT_EQ(app.ExitInstance(), 0);
}

TEST(ExternalFunctionLibraryManager, LoadsAndLogsNothingWithoutItsOwnPath) {
    TempDir dir;
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    // A log written under a relative name would land in this empty directory, where the count
    // below finds it.
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
    {
        // The inner scope destroys the manager before the files are counted, so anything written
        // while unloading would count as well.
        CExternalFunctionLibraryManager manager(EXTFUNC_VERSION, L"");
        EXPECT_TRUE(manager.GetLibraries().empty());
        EXPECT_EQ(manager.ListLibraries(), 1);
        EXPECT_EQ(manager.CallFunction(1, 2, 0), 0);
    }
    // Restored before the TempDir goes away, since Windows does not remove a directory that is a
    // process's current one.
    SetCurrentDirectoryW(previous);
    WIN32_FIND_DATAW entry;
    const HANDLE hFind = FindFirstFileW(dir.File(L"*").c_str(), &entry);
    int nFiles = 0;
    // FindFirstFileW has already filled in the first entry, hence the do loop. The pattern also
    // matches the entries for the directory itself and its parent, so directories are not counted.
    if (hFind != INVALID_HANDLE_VALUE) {
        do
            nFiles += (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        while (FindNextFileW(hFind, &entry));
        FindClose(hFind);
    }
    EXPECT_EQ(nFiles, 0) << "a log was written into the current directory";
}

// Not owned: points at the running test's local TempDir. It must be set before the first entry
// point call and is cleared at the end of the test.
TempDir* g_dir = nullptr;
// Ignores the path it is given, so the log and the plug-in search stay in the test's own
// directory.
std::unique_ptr<CExternalFunctionLibraryManager> OverTempDir(const std::wstring&) {
    return std::make_unique<CExternalFunctionLibraryManager>(EXTFUNC_VERSION,
                                                             g_dir->File(L"host.dll"));
}

TEST(BrindlecastApp, OwnsTheManagerFromTheFirstCallToExitInstance) {
    TempDir dir;
    g_dir = &dir;
    CBrindlecastApp app(&OverTempDir);
    EXPECT_TRUE(app.InitInstance());
    EXPECT_EQ(app.GetManager(), nullptr);
    EXPECT_EQ(GetFileAttributesW(dir.File(L"host.dll.log").c_str()), INVALID_FILE_ATTRIBUTES);
    // The first entry point call is what creates the manager; neither InitInstance nor GetManager
    // did.
    EXPECT_EQ(app.FuncVersionInfo(), 1);
    ASSERT_NE(app.GetManager(), nullptr);
    CExternalFunctionLibraryManager* const pFirst = app.GetManager();
    EXPECT_EQ(app.TheManager(), pFirst);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.GetManager(), nullptr);
    // Read only after ExitInstance, because releasing the manager writes the last lines.
    const std::string text = ReadFileText(dir.File(L"host.dll.log"));
    // The 12 characters are "names " (6) and three CR LF pairs (6); the first pair ends the
    // heading of the name check.
    EXPECT_EQ(text.substr(text.size() - 12), "names \r\n\r\n\r\n")
        << "one library list and the unloading's empty line, after the start";
    g_dir = nullptr;
}

// What the factory saw while it ran: the answers of the entry points called on its own thread.
struct Creation {
    CBrindlecastApp* pApp = nullptr;
    // Signalled once the nested answers are complete, which releases the other thread while the
    // factory is still running.
    HANDLE hStarted = nullptr;
    std::vector<int32_t> nestedAnswers;
    int nCreations = 0;
};
Creation* g_creation = nullptr;

// The grace period only gives a missing wait time to show itself; a correct run passes whatever
// the timing.
constexpr DWORD OTHER_THREADS_GRACE_MS = 200;

// Runs inside the app's first entry point call and calls back into the same app. Those calls must
// neither wait for the creation they are part of nor start a second one.
std::unique_ptr<CExternalFunctionLibraryManager> CreateWhileCalledBack(const std::wstring&) {
    Creation& creation = *g_creation;
    ++creation.nCreations;
    CBrindlecastApp& app = *creation.pApp;
    FunctionDefinition definition = {};
    HostGlobals globals = ValidRecord();
    // A braced list is evaluated from left to right, so the answers stand in the order of the
    // calls.
    creation.nestedAnswers = {app.FuncVersionInfo(),     app.UserDefinition(0, definition),
                              app.SetGV(&globals),       app.SimulationSetup(1),
                              app.SimulationShutdown(1), app.External(1, 2, 0)};
    SetEvent(creation.hStarted);
    // Long enough for another thread's call that failed to wait to come back first.
    Sleep(OTHER_THREADS_GRACE_MS);
    return std::make_unique<CExternalFunctionLibraryManager>(EXTFUNC_VERSION,
                                                             g_dir->File(L"host.dll"));
}

TEST(BrindlecastApp, CreatesTheManagerOnceWhileCallsOfItsOwnThreadAnswerAtOnce) {
    TempDir dir;
    g_dir = &dir;
    CBrindlecastApp app(&CreateWhileCalledBack);
    Creation creation;
    creation.pApp = &app;
    // Manual reset: the event stays signalled, so a thread that begins to wait late still gets
    // through.
    creation.hStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_creation = &creation;
    ASSERT_TRUE(app.InitInstance());

    // Written by the other thread and read only after join, so it needs no lock.
    CExternalFunctionLibraryManager* pSeenByOther = nullptr;
    std::thread other([&] {
        WaitForSingleObject(creation.hStarted, INFINITE);
        app.FuncVersionInfo();
        pSeenByOther = app.GetManager();
    });
    // The other thread is still waiting for the event, so this call is the one that runs the
    // factory.
    EXPECT_EQ(app.FuncVersionInfo(), 1);
    other.join();

    // The answers of a module without plug-ins, as while the module loads its plug-ins.
    EXPECT_EQ(creation.nestedAnswers, (std::vector<int32_t>{1, 0, 0, 1, 1, 0}));
    // Covers the nested calls as well as the other thread's call.
    EXPECT_EQ(creation.nCreations, 1);
    ASSERT_NE(app.GetManager(), nullptr);
    EXPECT_EQ(pSeenByOther, app.GetManager()) << "the other thread did not wait for the manager";
    EXPECT_EQ(app.ExitInstance(), 0);
    CloseHandle(creation.hStarted);
    g_creation = nullptr;
    g_dir = nullptr;
}

std::unique_ptr<CExternalFunctionLibraryManager> SlowlyOverTempDir(const std::wstring& strPath) {
    // Long enough for the other threads' first calls to arrive while it runs.
    Sleep(OTHER_THREADS_GRACE_MS);
    return OverTempDir(strPath);
}

TEST(BrindlecastApp, EvaluationsAsTheFirstCallsOfManyThreadsAllReachThePlugin) {
    TempDir dir;
    g_dir = &dir;
    const std::wstring alpha = FromBuildPath(BC_FIXTURE_DIR) + L"\\fx_alpha.dll";
    ASSERT_TRUE(CopyFileW(alpha.c_str(), dir.File(L"Alpha.dll").c_str(), FALSE));
    CBrindlecastApp app(&SlowlyOverTempDir);
    ASSERT_TRUE(app.InitInstance());

    constexpr int THREADS = 8;
    constexpr int CALLS = 1000;
    // Holds the threads back until all of them exist, so that their first calls overlap.
    const HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // One slot per thread, so the threads count without a lock and a failure shows which of them
    // got wrong answers.
    std::vector<int> wrongAnswers(THREADS, 0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it. Thread 2 with n = 5 expects
    // 7011; even 0 and 0 expect 11, so the 0 of a missing manager always counts as wrong.
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            WaitForSingleObject(hGo, INFINITE);
            // Alpha's SUM, number 1, own id 11: the fixture answers (a + b) * 1000 + id.
            for (int n = 0; n < CALLS; ++n)
                if (app.External(t, n, 1) != (t + n) * 1000 + 11)
                    ++wrongAnswers[t];
        });
    SetEvent(hGo);
    for (std::thread& thread : threads)
        thread.join();
    CloseHandle(hGo);
    EXPECT_EQ(wrongAnswers, std::vector<int>(THREADS, 0));
    // Alpha has two functions, numbers 0 and 1, so 2 is the first number without one.
    EXPECT_EQ(app.External(1, 2, 2), 0) << "a number beyond the table";

    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.External(1, 2, 1), 0) << "after the manager is gone";
    // The manager logs a number it cannot find. Function 2 must therefore appear, while function 1
    // must not: neither the early calls nor the one after ExitInstance may have been logged as
    // failures.
    const std::string text = ReadFileText(dir.File(L"host.dll.log"));
    EXPECT_EQ(text.find("Failed to locate function 1 "), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to locate function 2 "), std::string::npos) << text;
    g_dir = nullptr;
}

TEST(IsValidHostGlobals, ChecksTheStartSentinelThenTheEndSentinel) {
    HostGlobals valid = ValidRecord();
    HostGlobals wrongStart = ValidRecord();
    // Each broken record carries the other end's sentinel, so a check that accepted either value
    // in either place would fail.
    wrongStart.startSentinel = HOSTGLOBALS_END_SENTINEL;
    HostGlobals wrongEnd = ValidRecord();
    wrongEnd.endSentinel = HOSTGLOBALS_START_SENTINEL;
    EXPECT_TRUE(IsValidHostGlobals(&valid));
    EXPECT_FALSE(IsValidHostGlobals(nullptr));
    EXPECT_FALSE(IsValidHostGlobals(&wrongStart));
    EXPECT_FALSE(IsValidHostGlobals(&wrongEnd));
}

} // namespace
} // namespace bctest
