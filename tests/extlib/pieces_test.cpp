// The manager's three parts, each on its own: the registry on plain records, the log on a file of
// its own, the loader over a directory of fixtures.

#include "externalfunctionlibrary.h"
#include "externalfunctionlibrarymanager.h"
#include "function_registry.h"
#include "library_loader.h"
#include "manager_log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <list>

namespace bctest {
namespace {

// The walk reads names and keys through views: their text stays for the test's life.
CFunctionRegistry::LibraryNames Names(const std::wstring& library,
                                      const std::vector<std::wstring>& names) {
    static std::list<std::wstring> s_text;
    CFunctionRegistry::LibraryNames result{library, {}, {}};
    for (const std::wstring& name : names) {
        result.arrOwnNames.push_back(s_text.emplace_back(name));
        result.arrKeys.push_back(s_text.emplace_back(OrdinalCaseKey(name)));
    }
    return result;
}

TEST(FunctionRegistry, WalksClashesInTheOrderOfTheFourLoops) {
    using Renamed = std::vector<std::pair<size_t, size_t>>;
    const struct {
        const char* what;
        std::vector<CFunctionRegistry::LibraryNames> libraries;
        Renamed renamed;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"one pair, logged from both sides",
         {Names(L"Alpha", {L"MEAN", L"SUM"}), Names(L"Beta", {L"mean", L"MAX"})},
         {{0, 0}, {1, 0}},
         {L"\tRenaming functions due to name conflict : Alpha MEAN : Beta mean",
          L"\tRenaming functions due to name conflict : Beta mean : Alpha MEAN"}},
        {"three libraries with f: six lines",
         {Names(L"A", {L"f"}), Names(L"B", {L"f"}), Names(L"C", {L"f"})},
         {{0, 0}, {1, 0}, {2, 0}},
         {L"\tRenaming functions due to name conflict : A f : B f",
          L"\tRenaming functions due to name conflict : A f : C f",
          L"\tRenaming functions due to name conflict : B f : A f",
          L"\tRenaming functions due to name conflict : B f : C f",
          L"\tRenaming functions due to name conflict : C f : A f",
          L"\tRenaming functions due to name conflict : C f : B f"}},
        {"one library defining a name twice", {Names(L"A", {L"f", L"F"})}, {}, {}},
    };
    for (const auto& c : cases) {
        Renamed renamed;
        std::vector<std::wstring> lines;
        CFunctionRegistry::WalkClashes(
            c.libraries, [&](size_t i, size_t k) { renamed.emplace_back(i, k); },
            [&](const std::wstring& block) {
                for (size_t start = 0;;) {
                    const size_t feed = block.find(L'\n', start);
                    lines.push_back(block.substr(start, feed - start));
                    if (feed == std::wstring::npos)
                        break;
                    start = feed + 1;
                }
            });
        EXPECT_EQ(renamed, c.renamed) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST(FunctionRegistry, NumbersInRegistryOrderAndLeavesGapsForAForgottenLibrary) {
    // Records made here, never loaded: the registry calls no plug-in.
    CManagerLog log;
    CLoadSteps steps;
    CExternalFunctionLibrary alpha(log, steps);
    CExternalFunctionLibrary beta(log, steps);
    CExternalFunctionLibrary_Function functions[3];
    const int32_t ownIds[] = {7, 3, 9};
    for (int i = 0; i < 3; ++i)
        functions[i].Definition().id = ownIds[i];
    CFunctionRegistry registry;
    registry.Number({{&alpha, {&functions[0], &functions[1]}}, {&beta, {&functions[2]}}});

    const CExternalFunctionLibrary* owners[] = {&alpha, &alpha, &beta};
    for (int32_t n = 0; n < 3; ++n) {
        const CFunctionRegistry::FunctionSlot* slot = registry.SlotOf(n);
        ASSERT_NE(slot, nullptr) << n;
        EXPECT_EQ(slot->pLibrary, owners[n]);
        EXPECT_EQ(slot->pFunction, &functions[n]);
        EXPECT_EQ(slot->nFunctionId, ownIds[n]);
        EXPECT_EQ(functions[n].GetGlobalIndex(), n);
    }
    EXPECT_EQ(registry.SlotOf(-1), nullptr);
    EXPECT_EQ(registry.SlotOf(3), nullptr);

    registry.Forget(&alpha);
    for (int32_t n = 0; n < 2; ++n) {
        ASSERT_NE(registry.SlotOf(n), nullptr);
        EXPECT_EQ(registry.SlotOf(n)->pLibrary, nullptr) << n;
        EXPECT_EQ(registry.SlotOf(n)->nFunctionId, -1) << n;
    }
    EXPECT_EQ(registry.SlotOf(2)->pLibrary, &beta);
}

// Whether another program could open the file for writing right now: not while the log holds it.
bool OpenableForWriting(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

TEST(ManagerLog, ClosesBetweenMessagesUnlessHeldAndLosesOnlyWhatItCannotOpen) {
    TempDir dir;
    CManagerLog log;
    // No box for the message that cannot be written (the warning's own tests count it): under Wine
    // a real one starts the desktop process, which keeps the test runner's pipe open as long as
    // any other test process runs.
    log.DeferWarning();
    log.SetPath(dir.File(L"m.dll.log"));
    ASSERT_EQ(log.Open(0), 1);
    log.Write(L"one");
    EXPECT_TRUE(OpenableForWriting(log.GetPath()));
    {
        const CManagerLog::Hold hold(log);
        log.Write(L"two\nthree");
        // Held open, and each line already on disk.
        EXPECT_FALSE(OpenableForWriting(log.GetPath()));
        EXPECT_EQ(ReadFileText(log.GetPath()),
                  "Log file opened : Brindlecast starting\r\none\r\ntwo\r\nthree\r\n");
    }
    EXPECT_TRUE(OpenableForWriting(log.GetPath()));

    // Held by another program without write sharing: the message is lost, the next one is not.
    {
        const HANDLE other = CreateFileW(log.GetPath().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        log.Write(L"lost");
        CloseHandle(other);
    }
    log.Write(L"kept");
    EXPECT_EQ(ReadFileText(log.GetPath()),
              "Log file opened : Brindlecast starting\r\none\r\ntwo\r\nthree\r\nkept\r\n");
}

TEST(LibraryLoader, KeepsThePluginsThatAnswerItsVersionInListingOrder) {
    TempDir dir;
    const std::wstring fixtures = FromBuildPath(BC_FIXTURE_DIR) + L"\\";
    ASSERT_TRUE(
        CopyFileW((fixtures + L"fx_alpha.dll").c_str(), dir.File(L"Alpha.dll").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileW((fixtures + L"fx_beta.dll").c_str(), dir.File(L"Beta.dll").c_str(), FALSE));
    WriteFileBytes(dir.File(L"text.dll"), ToBytes("not a module"));
    ASSERT_TRUE(
        CopyFileW((fixtures + L"fx_alpha.dll").c_str(), dir.File(L"own.dll").c_str(), FALSE));

    CManagerLog log;
    log.SetPath(dir.File(L"own.dll.log"));
    CLoadSteps steps;
    const CLibraryLoader::LibraryList libraries =
        CLibraryLoader(log, steps).LoadLibraries(EXTFUNC_VERSION, dir.File(L"own.dll"));
    std::vector<std::wstring> names;
    for (const auto& library : libraries)
        names.push_back(library->GetName());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"Beta"}));
    const std::string text = ReadFileText(log.GetPath());
    EXPECT_NE(text.find("\r\nLoaded " + Narrow(dir.File(L"Alpha.dll")) + "\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("text.dll"), std::string::npos) << text;
    EXPECT_EQ(text.find("own.dll\r\n"), std::string::npos) << text;
}

// One record on its own: the module it loads, the functions it reads and the lines it logs,
// without a manager or a directory to list.
TEST(LibraryRecord, LoadsOnePluginAndLogsEachFunctionItReads) {
    const std::wstring fixtures = FromBuildPath(BC_FIXTURE_DIR) + L"\\";
    const struct {
        const wchar_t* fixture;
        int32_t loaded;
        std::vector<std::string> names;
    } cases[] = {
        {L"fx_alpha", 1, {"MEAN", "SUM"}},
        {L"fx_empty", 1, {}},
        // No korbat_external, which every plug-in must have: nothing read, nothing logged.
        {L"fx_no_korbat", 0, {}},
    };
    for (const auto& c : cases) {
        const std::string what = Narrow(c.fixture);
        TempDir dir;
        CManagerLog log;
        log.SetPath(dir.File(L"record.log"));
        CLoadSteps steps;
        const std::wstring path = fixtures + c.fixture + L".dll";
        {
            CExternalFunctionLibrary library(log, steps);
            EXPECT_EQ(library.Load(path, L"Lib"), c.loaded) << what;
            std::vector<std::string> names;
            for (const auto& function : library.GetFunctions())
                names.push_back(function->GetOwnName());
            EXPECT_EQ(names, c.names) << what;
            // Loaded, and held while the record lives even when it is no plug-in of ours.
            EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr) << what;
        }
        // Destroying the record releases its module.
        EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << what;
        std::string lines;
        for (const std::string& name : c.names)
            lines += "\tLoaded function : " + name + "\r\n";
        const bool logged = GetFileAttributesW(log.GetPath().c_str()) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(logged ? ReadFileText(log.GetPath()) : std::string(), lines) << what;
    }
}

// The record answers for its plug-in: versions, the function's own id, the plug-in's result.
TEST(LibraryRecord, AnswersForItsPluginByTheFunctionsOwnId) {
    TempDir dir;
    CManagerLog log;
    log.SetPath(dir.File(L"record.log"));
    CLoadSteps steps;
    CExternalFunctionLibrary library(log, steps);
    ASSERT_EQ(library.Load(FromBuildPath(BC_FIXTURE_DIR) + L"\\fx_alpha.dll", L"Alpha"), 1);
    EXPECT_EQ(library.GetName(), L"Alpha");
    EXPECT_EQ(library.GetVersion(), EXTFUNC_VERSION);
    EXPECT_EQ(library.GetCachedFuncVersion(), 3);
    ASSERT_EQ(library.GetFunctions().size(), 2u);
    EXPECT_EQ(library.GetFunctions()[1]->GetFunctionId(), 11);
    // The fixture's korbat_external answers (a + b) * 1000 + id.
    EXPECT_EQ(library.CallFunctionId(1, 2, 11), 3011);
    EXPECT_EQ(library.CallFunctionId(1, 2, -1), 0);
}

} // namespace
} // namespace bctest
