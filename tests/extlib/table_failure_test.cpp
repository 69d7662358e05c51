// Memory that runs out while the function table is built, in the build whose allocation points a
// test can make fail: the log says so in one line, the plug-ins are released, and the manager
// answers as one without plug-ins.

#include "allocation_seam.h"
#include "externalfunctionlibrarymanager.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bctest {
namespace {

const char kFailureLine[] =
    "\r\nFailed to build the function table: out of memory - no plug-in functions are available"
    "\r\n";

TEST(FunctionTableFailure, LogsOneLineAndLeavesTheManagerWithoutPlugins) {
    const std::wstring fixtures = FromBuildPath(BC_FIXTURE_DIR) + L"\\";
    // Alpha and Beta share one name: two renaming lines, then the numbers. The allocation points
    // are one per renaming line and one for the numbers.
    const struct {
        unsigned failingPoint;
        size_t linesBefore; // renaming lines in the log before the failure
    } cases[] = {{1, 0}, {2, 1}, {3, 2}};
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_TRUE(
            CopyFileW((fixtures + L"fx_alpha.dll").c_str(), dir.File(L"Alpha.dll").c_str(), FALSE));
        ASSERT_TRUE(
            CopyFileW((fixtures + L"fx_beta.dll").c_str(), dir.File(L"Beta.dll").c_str(), FALSE));
        bc::seam::FailAtAllocationPoint(c.failingPoint);
        auto manager = std::make_unique<CExternalFunctionLibraryManager>(EXTFUNC_VERSION,
                                                                         dir.File(L"host.dll"));
        bc::seam::FailAtAllocationPoint(0);
        const std::string log = ReadFileText(manager->GetLogPath());

        const bool alphaFirst = log.find("Alpha.dll") < log.find("Beta.dll");
        const std::string first = alphaFirst ? "Alpha MEAN : Beta mean" : "Beta mean : Alpha MEAN";
        const std::string second = alphaFirst ? "Beta mean : Alpha MEAN" : "Alpha MEAN : Beta mean";
        std::string expected = "\r\nChecking function names \r\n";
        const std::string renaming = "\tRenaming functions due to name conflict : ";
        if (c.linesBefore >= 1)
            expected += renaming + first + "\r\n";
        if (c.linesBefore >= 2)
            expected += renaming + second + "\r\n";
        expected += kFailureLine;
        const size_t checking = log.find("\r\nChecking function names ");
        ASSERT_NE(checking, std::string::npos) << log;
        EXPECT_EQ(log.substr(checking), expected) << "failing at point " << c.failingPoint;

        // Released at once, and answering as an empty registry.
        EXPECT_EQ(GetModuleHandleW(dir.File(L"Alpha.dll").c_str()), nullptr);
        EXPECT_EQ(GetModuleHandleW(dir.File(L"Beta.dll").c_str()), nullptr);
        EXPECT_TRUE(manager->GetLibraries().empty());
        FunctionDefinition definition = {};
        EXPECT_EQ(manager->GetUserDefinition(0, definition), 0);
        EXPECT_EQ(manager->CallFunction(1, 2, 0), 0);
        HostGlobals globals = {};
        EXPECT_EQ(manager->SetGV(&globals), 0);
        EXPECT_EQ(manager->SimulationSetup(1), 1);
        EXPECT_EQ(manager->SimulationShutdown(1), 1);
        EXPECT_EQ(manager->ListLibraries(), 1);
        manager.reset();
        EXPECT_EQ(ReadFileText(dir.File(L"host.dll.log")).substr(checking),
                  expected +
                      "Failed to locate function 0 - korbat_external call fails; results may be "
                      "unexpected\r\n\r\n\r\n");
    }
}

} // namespace
} // namespace bctest
