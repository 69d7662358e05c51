// The application object on its own: the manager's lifetime, and the answers of the entry points
// when no manager could be created.

#include "brindlecastapp.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace bctest {
namespace {

std::unique_ptr<CExternalFunctionLibraryManager> FailToAllocate() {
    throw std::bad_alloc();
}
std::unique_ptr<CExternalFunctionLibraryManager> FailToConstruct() {
    throw std::runtime_error("construction failed");
}

HostGlobals ValidRecord() {
    HostGlobals globals;
    std::memset(&globals, 0, sizeof globals);
    globals.startSentinel = HOSTGLOBALS_START_SENTINEL;
    globals.endSentinel = HOSTGLOBALS_END_SENTINEL;
    return globals;
}

TEST(BrindlecastApp, AnswersAsAnEmptyRegistryWhenTheManagerCannotBeCreated) {
    for (auto factory : {&FailToAllocate, &FailToConstruct}) {
        CBrindlecastApp app(factory);
        EXPECT_EQ(CWinApp::GetApp(), &app);
        EXPECT_TRUE(app.InitInstance());
        EXPECT_EQ(app.GetManager(), nullptr);

        EXPECT_EQ(app.FuncVersionInfo(), 1);
        FunctionDefinition definition = {};
        definition.id = 0x5A5A5A5A;
        EXPECT_EQ(app.UserDefinition(0, definition), 0);
        EXPECT_EQ(definition.id, 0x5A5A5A5A);
        HostGlobals globals = ValidRecord();
        EXPECT_EQ(app.SetGV(&globals), 0);
        EXPECT_EQ(app.SimulationSetup(1), 1);
        EXPECT_EQ(app.SimulationShutdown(1), 1);
        EXPECT_EQ(app.External(1, 2, 0), 0);
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    EXPECT_EQ(CWinApp::GetApp(), nullptr);
}

TempDir* g_dir = nullptr;
std::unique_ptr<CExternalFunctionLibraryManager> OverTempDir() {
    return std::make_unique<CExternalFunctionLibraryManager>(EXTFUNC_VERSION,
                                                             g_dir->File(L"host.dll"));
}

TEST(BrindlecastApp, OwnsTheManagerFromInitInstanceToExitInstance) {
    TempDir dir;
    g_dir = &dir;
    CBrindlecastApp app(&OverTempDir);
    EXPECT_EQ(app.GetManager(), nullptr);
    EXPECT_TRUE(app.InitInstance());
    ASSERT_NE(app.GetManager(), nullptr);
    EXPECT_EQ(app.FuncVersionInfo(), 1);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.GetManager(), nullptr);
    const Bytes log = ReadFileBytes(dir.File(L"host.dll.log"));
    const std::string text(log.begin(), log.end());
    EXPECT_EQ(text.substr(text.size() - 12), "names \r\n\r\n\r\n");
    g_dir = nullptr;
}

TEST(IsValidHostGlobals, ChecksTheStartSentinelThenTheEndSentinel) {
    HostGlobals valid = ValidRecord();
    HostGlobals wrongStart = ValidRecord();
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
