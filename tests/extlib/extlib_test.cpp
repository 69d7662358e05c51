// The library records and the manager, linked in directly: path helpers, the name key, renaming,
// loading, version re-checks, the log, and the clash walk against a plain four-loop reference.

#include "externalfunctionlibrarymanager.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>

namespace bctest {
namespace {

std::wstring FixturePlugin(const std::wstring& fixture) {
    return FromBuildPath(BC_FIXTURE_DIR) + L"\\" + fixture + L".dll";
}

TEST(ExtractDirectory, KeepsThePathUpToItsLastBackslash) {
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        int32_t result;
    };
    const Case cases[] = {
        {L"C:\\sim\\lib.dll", L"C:\\sim\\", 7},
        {L"C:\\a\\b\\", L"C:\\a\\b\\", 7},
        {L"\\lib.dll", L"\\", 1},
        {L"lib.dll", L"lib.dll", -1},
        {L"", L"", -1},
    };
    for (const Case& c : cases) {
        std::wstring path = c.path;
        EXPECT_EQ(ExtractDirectory(path), c.result) << Narrow(c.path);
        EXPECT_EQ(path, c.directory);
    }
}

// The search for .dll starts after the last backslash, so the one in C:\dir.dll\plain is passed
// over. It stops at the first match, even inside a longer extension: abc.dllx gives abc. Without a
// backslash nothing is cut, not even the extension.
TEST(ExtractLibraryName, EndsBeforeTheFirstDllInAnyCaseAndKeepsTheCase) {
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
    };
    const Case cases[] = {
        {L"C:\\sim\\Stats.DLL", L"Stats"},        {L"C:\\sim\\a.dll.b.dll", L"a"},
        {L"C:\\sim\\abc.dllx", L"abc"},           {L"C:\\sim\\MiXeD.DlL", L"MiXeD"},
        {L"C:\\dir.dll\\plain", L"plain"},        {L"C:\\sim\\.dll", L""},
        {L"nobackslash.dll", L"nobackslash.dll"},
    };
    for (const Case& c : cases) {
        std::wstring path = c.path;
        ExtractLibraryName(path);
        EXPECT_EQ(path, c.name) << Narrow(c.path);
    }
}

// This is the reference for both the key test and the clash walk. The length -1 means
// null-terminated, so an embedded null would end the comparison early, and TRUE asks it to ignore
// case.
bool OrdinalEqual(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

TEST(OrdinalCaseKey, AgreesWithCompareStringOrdinalIgnoringCase) {
    // The pairs state no expected answer: the system comparison decides, and the keys must agree
    // with it whether it says equal or not. They include letters whose case mappings are
    // irregular, where a linguistic comparison could differ from an ordinal one.
    const std::pair<const wchar_t*, const wchar_t*> pairs[] = {
        {L"mean", L"MEAN"},
        {L"Mean", L"mEAN"},
        {L"", L""},
        {L"f", L"g"},
        {L"\u00e9t\u00e9", L"\u00c9T\u00c9"},
        {L"stra\u00dfe", L"STRASSE"},
        {L"\u0131", L"I"},
        {L"i", L"\u0130"},
        {L"\u017f", L"S"},
        {L"\u212a", L"k"},
        {L"\u03c3", L"\u03c2"},
        {L"\u03c3", L"\u03a3"},
        {L"\u01c5", L"\u01c4"},
        {L"\u00ff", L"\u0178"},
        {L"ab", L"abc"},
    };
    for (const auto& pair : pairs)
        EXPECT_EQ(OrdinalCaseKey(pair.first) == OrdinalCaseKey(pair.second),
                  OrdinalEqual(pair.first, pair.second))
            << HexDump(ToBytes(Narrow(pair.first)));

    // Every pair of units from the ranges where letters have case in the ANSI code pages.
    std::vector<std::wstring> keys;
    // Computing the 1408 keys once saves doing it again for each of the nearly two million pairs
    // below. Unit 0 is stored too, so that the index equals the unit.
    for (wchar_t unit = 0; unit < 0x580; ++unit)
        keys.push_back(OrdinalCaseKey(std::wstring(1, unit)));
    // Both loops start at 1 because OrdinalEqual would read a string holding just unit 0 as empty.
    for (wchar_t a = 1; a < 0x580; ++a)
        for (wchar_t b = 1; b < 0x580; ++b)
            if ((keys[a] == keys[b]) != OrdinalEqual(std::wstring(1, a), std::wstring(1, b)))
                ADD_FAILURE() << "units " << int(a) << " and " << int(b);
    // Everywhere else, a unit's key is a unit that the comparison finds equal to it.
    for (unsigned unit = 1; unit < 0x10000; ++unit) {
        // This is weaker than the pairwise check: it shows that a key stays one unit and equals
        // its source ignoring case, but not that two units equal to each other share a key.
        const std::wstring one(1, static_cast<wchar_t>(unit));
        const std::wstring key = OrdinalCaseKey(one);
        if (key.size() != 1 || !OrdinalEqual(one, key))
            ADD_FAILURE() << "unit " << unit;
    }
}

// GetDefinition reports the record as the host should see it: the plug-in's id 77 is replaced by
// the global index 5, and the name by the new one after a rename. GetFunctionId still gives 77,
// the plug-in's own number.
TEST(FunctionRecord, RenamesFromItsOwnNameAndReportsTheCurrentOne) {
    CExternalFunctionLibrary_Function function;
    static const char ownName[] = "sum";
    function.Definition().name = FUNCTIONDEFINITION_NAME_VALUE_OF(ownName);
    function.Definition().id = 77;
    function.Definition().value2 = 2;
    function.Definition().value10 = 10;
    function.SetGlobalIndex(5);

    FunctionDefinition reported = {};
    function.GetDefinition(reported);
    EXPECT_EQ(reported.name, FUNCTIONDEFINITION_NAME_VALUE_OF(ownName));
    EXPECT_EQ(reported.value2, 2);
    EXPECT_EQ(reported.id, 5);
    EXPECT_EQ(reported.value10, 10);

    function.Rename(L"Lib");
    EXPECT_STREQ(function.GetNewName(), "Lib sum");
    // A second rename starts again from the plug-in's own name, so the result is "Other sum" and
    // not "Other Lib sum".
    function.Rename(L"Other");
    EXPECT_STREQ(function.GetNewName(), "Other sum");
    function.GetDefinition(reported);
    EXPECT_EQ(reported.name, FUNCTIONDEFINITION_NAME_VALUE_OF(function.GetNewName()));
    EXPECT_EQ(reported.id, 5);
    EXPECT_EQ(function.GetFunctionId(), 77);

    CExternalFunctionLibrary_Function special;
    // Both the library and the function name hold percent signs, so building the new name by using
    // either as a format string would show up here.
    static const char percent[] = "%s%d%n \\t";
    special.Definition().name = FUNCTIONDEFINITION_NAME_VALUE_OF(percent);
    special.Rename(L"%x");
    EXPECT_STREQ(special.GetNewName(), "%x %s%d%n \\t");

    // A library name outside the ANSI code page keeps its place with the default character.
    special.Rename(L"\u4e2d");
    EXPECT_STREQ(special.GetNewName(), "? %s%d%n \\t");

    // A definition whose name was never set counts as an empty name, which leaves the prefix and
    // its space.
    CExternalFunctionLibrary_Function unnamed;
    unnamed.Rename(L"Lib");
    EXPECT_STREQ(unnamed.GetNewName(), "Lib ");
}

// Plug-ins must be added before Construct, because the manager loads what it finds beside OwnPath
// while it is being built. No test creates host.dll; its path serves to place the directory and
// the log. The member dir_ outlives the locals of a test body, so a manager or record made there
// is destroyed before the directory object.
class ManagerCase : public ::testing::Test {
protected:
    // The name given to the copy becomes the library's name, so one fixture can stand in for
    // several libraries. A failed ASSERT here leaves this helper but not the calling test, which
    // goes on without the plug-in.
    void AddPlugin(const std::wstring& fixture, const std::wstring& name) {
        ASSERT_TRUE(CopyFileW(FixturePlugin(fixture).c_str(), dir_.File(name).c_str(), FALSE));
    }
    std::unique_ptr<CExternalFunctionLibraryManager> Construct() {
        return std::make_unique<CExternalFunctionLibraryManager>(EXTFUNC_VERSION, OwnPath());
    }
    std::wstring OwnPath() const { return dir_.File(L"host.dll"); }
    std::string LogText() const { return ReadFileText(OwnPath() + L".log"); }

    TempDir dir_;
};

TEST_F(ManagerCase, LibraryRecordLoadsOnlyModulesWithTheRequiredEntryPoints) {
    CManagerLog log;
    log.SetPath(OwnPath() + L".log");
    CLoadSteps steps;
    const std::wstring text = dir_.File(L"text.dll");
    WriteFileBytes(text, ToBytes("not a module"));
    CExternalFunctionLibrary notModule(log, steps);
    // A failed Load returns 0 and leaves the record blank: an empty name and -1 as the cached
    // version.
    EXPECT_EQ(notModule.Load(text, L"text"), 0);
    EXPECT_EQ(notModule.GetName(), L"");
    EXPECT_EQ(notModule.GetCachedFuncVersion(), -1);

    // Lacking korbat_external: not loaded, but held until the record goes.
    AddPlugin(L"fx_no_korbat", L"NoKorbat.dll");
    const std::wstring path = dir_.File(L"NoKorbat.dll");
    {
        CExternalFunctionLibrary lacking(log, steps);
        EXPECT_EQ(lacking.Load(path, L"NoKorbat"), 0);
        EXPECT_EQ(lacking.GetName(), L"");
        EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    }
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);

    // FreeModule, then destruction, releases the module once: our own reference keeps it.
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    const std::wstring alpha = dir_.File(L"Alpha.dll");
    // Windows counts references per module. This call makes the count 1 and Load makes it 2; the
    // first FreeModule brings it back to 1. If the second call or the destructor released it
    // again, the count would reach 0 and the handle lookups below would find nothing.
    HMODULE ours = LoadLibraryW(alpha.c_str());
    ASSERT_NE(ours, nullptr);
    {
        CExternalFunctionLibrary record(log, steps);
        EXPECT_EQ(record.Load(alpha, L"Alpha"), 1);
        EXPECT_EQ(record.GetName(), L"Alpha");
        EXPECT_EQ(record.GetCachedFuncVersion(), 3);
        EXPECT_EQ(record.GetFunctions().size(), 2u);
        record.FreeModule();
        record.FreeModule();
        EXPECT_NE(GetModuleHandleW(alpha.c_str()), nullptr);
    }
    EXPECT_NE(GetModuleHandleW(alpha.c_str()), nullptr);
    FreeLibrary(ours);
    EXPECT_EQ(GetModuleHandleW(alpha.c_str()), nullptr);
}

TEST_F(ManagerCase, SuppressesTheSystemErrorBoxesOnlyWhileACandidateLoads) {
    CManagerLog log;
    log.SetPath(OwnPath() + L".log");
    CLoadSteps steps;
    AddPlugin(L"fx_error_mode", L"Mode.dll");
    const std::wstring trace = dir_.File(L"trace.txt");
    // The variable must be set before Load, since the fixture writes the error mode it sees to
    // this file while it is being loaded. It belongs to the whole process, so it is cleared again
    // below.
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", trace.c_str());
    DWORD previous = 0;
    // Starting from mode 0 makes both halves visible: the flags must be on during the load, and
    // the thread must be back at exactly 0 afterwards.
    ASSERT_TRUE(SetThreadErrorMode(0, &previous));
    {
        CExternalFunctionLibrary record(log, steps);
        EXPECT_EQ(record.Load(dir_.File(L"Mode.dll"), L"Mode"), 1);
        EXPECT_EQ(GetThreadErrorMode(), 0u);
    }
    SetThreadErrorMode(previous, nullptr);
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", nullptr);
    const std::string text = ReadFileText(trace);
    char expected[64];
    // The two flags are 0x1 and 0x8000, so the line to look for ends in 8001.
    std::snprintf(expected, sizeof expected, "Mode.dll: error mode %lx\n",
                  static_cast<unsigned long>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(ManagerCase, CheckVersionsDropsLibrariesThatNowAnswerAnotherVersion) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    AddPlugin(L"fx_drifting", L"Drifting.dll");
    auto manager = Construct();
    ASSERT_EQ(manager->GetLibraries().size(), 2u);
    // Numbers run on from library to library in load order. Alpha defines two functions, so
    // Drifting's first is 0 if it was loaded first and 2 if it came after Alpha.
    const int32_t driftNumber = manager->GetLibraries()[0]->GetName() == L"Drifting" ? 0 : 2;
    const std::string logLoaded = LogText();

    // Drifting gave the right version when it was loaded and gives 51053 when asked again. The
    // results here, 1, 0 and 0, match the number of libraries still in use, not the number
    // dropped.
    EXPECT_EQ(manager->CheckVersions(EXTFUNC_VERSION), 1);
    EXPECT_EQ(LogText(), logLoaded + "Version mismatch - unloading Drifting\r\n"
                                     "Manager: 51051, library: 51053\r\n");
    ASSERT_EQ(manager->GetLibraries().size(), 1u);
    // The dropped number now finds nothing. Alpha's functions do not move down into it, so numbers
    // already given to the host keep their meaning.
    EXPECT_EQ(manager->FindFunction(driftNumber), nullptr);
    EXPECT_EQ(manager->FindLibraryOfFunction(driftNumber), nullptr);
    // Dropped, but loaded until the manager goes: the host may still hold its names.
    ASSERT_EQ(manager->GetDroppedLibraries().size(), 1u);
    EXPECT_EQ(manager->GetDroppedLibraries()[0]->GetName(), L"Drifting");
    EXPECT_NE(GetModuleHandleW(dir_.File(L"Drifting.dll").c_str()), nullptr);

    // No library answers version 1, so Alpha is dropped as well. Asking for the right version
    // afterwards does not bring a dropped library back.
    EXPECT_EQ(manager->CheckVersions(1), 0);
    EXPECT_EQ(manager->GetLibraries().size(), 0u);
    EXPECT_EQ(manager->GetDroppedLibraries().size(), 2u);
    EXPECT_EQ(manager->CheckVersions(EXTFUNC_VERSION), 0);
    const std::string logDropped = LogText();
    manager.reset();
    EXPECT_EQ(LogText(), logDropped + "\r\n") << "dropped libraries are released silently";
    EXPECT_EQ(GetModuleHandleW(dir_.File(L"Drifting.dll").c_str()), nullptr);
    EXPECT_EQ(GetModuleHandleW(dir_.File(L"Alpha.dll").c_str()), nullptr);
}

// Log ends each message with CR LF, so an empty message gives a blank line. It must open the file
// anew each time: a handle held between calls would block the delete or go on writing to the
// removed file.
TEST_F(ManagerCase, LogTurnsEveryLineFeedIntoCrLfAndRecreatesADeletedFile) {
    auto manager = Construct();
    const std::string start = LogText();
    manager->Log(L"a\nb");
    manager->Log(L"");
    EXPECT_EQ(LogText(), start + "a\r\nb\r\n\r\n");
    ASSERT_TRUE(DeleteFileW(manager->GetLogPath().c_str()));
    manager->Log(L"again");
    EXPECT_EQ(LogText(), "again\r\n");
    EXPECT_EQ(manager->GetLogPath(), OwnPath() + L".log");
}

// The clash walk exactly as the four nested loops state it.
struct Reference {
    std::vector<std::string> lines;
    std::set<std::pair<size_t, size_t>> renamed; // (library, function)
};

// Each clash is met twice, once from either side, and so gives two lines: "L1 mean : L2 MEAN", and
// later "L2 MEAN : L1 mean". Names repeated within one library are not compared with each other,
// but each of them clashes separately with a match elsewhere. The walk reads own names, so it
// gives the same answer after the manager has renamed.
Reference FourLoopWalk(const CExternalFunctionLibraryManager& manager) {
    Reference ref;
    const auto& libraries = manager.GetLibraries();
    for (size_t i = 0; i < libraries.size(); ++i)
        for (size_t j = 0; j < libraries.size(); ++j) {
            if (j == i)
                continue;
            const auto& fi = libraries[i]->GetFunctions();
            const auto& fj = libraries[j]->GetFunctions();
            for (size_t k = 0; k < fi.size(); ++k)
                for (size_t l = 0; l < fj.size(); ++l) {
                    const std::wstring a = WidenName(fi[k]->GetOwnName());
                    const std::wstring b = WidenName(fj[l]->GetOwnName());
                    if (!OrdinalEqual(a, b))
                        continue;
                    // Both sides are marked, and the set absorbs the repeats that come from
                    // meeting a function in several clashes.
                    ref.renamed.insert({i, k});
                    ref.renamed.insert({j, l});
                    ref.lines.push_back("\tRenaming functions due to name conflict : " +
                                        NarrowName(libraries[i]->GetName() + L" " + a + L" : " +
                                                   libraries[j]->GetName() + L" " + b));
                }
        }
    return ref;
}

TEST_F(ManagerCase, RenamesExactlyAsTheFourLoopWalkInTheSameOrder) {
    // Names in code page 1252, several of them equal ignoring case, some defined twice by one
    // library, one empty.
    const std::vector<std::string> pool = {"mean", "MEAN", "Mean",      "sum",       "x",
                                           "y",    "",     "\xc9t\xe9", "\xe9T\xc9", "ss",
                                           "\xdf", "SS",   "%s",        "%S"};
    std::mt19937 random(20261220);
    const wchar_t* const names[] = {L"L1", L"L2", L"L3", L"L4", L"L5"};
    for (const wchar_t* name : names) {
        AddPlugin(L"fx_listed", std::wstring(name) + L".dll");
        std::string list;
        // A list holds 0 to 11 names, drawn with repetition, so a library may be empty or define
        // one name twice. The fixture reads its list from a file named after its own DLL, which
        // has to exist before the manager is constructed.
        const size_t count = random() % 12;
        for (size_t n = 0; n < count; ++n)
            list += pool[random() % pool.size()] + "\r\n";
        WriteFileBytes(dir_.File(std::wstring(name) + L".dll.names"), ToBytes(list));
    }
    auto manager = Construct();
    ASSERT_EQ(manager->GetLibraries().size(), 5u);

    const Reference ref = FourLoopWalk(*manager);
    // Without at least one clash the comparisons below would hold trivially.
    ASSERT_FALSE(ref.lines.empty());
    const std::string log = LogText();
    const std::string marker = "\r\nChecking function names \r\n";
    std::string expected;
    for (const std::string& line : ref.lines)
        expected += line + "\r\n";
    // Everything after the marker is compared, so the order of the lines matters and nothing else
    // may be logged once the check has begun.
    EXPECT_EQ(log.substr(log.find(marker) + marker.size()), expected);

    const auto& libraries = manager->GetLibraries();
    // The number is never reset between libraries, and an empty library uses none. With 3
    // functions in the first library and 2 in the second, the second's function at index 1 has
    // number 4.
    int32_t number = 0;
    for (size_t i = 0; i < libraries.size(); ++i)
        for (size_t k = 0; k < libraries[i]->GetFunctions().size(); ++k, ++number) {
            const auto& function = libraries[i]->GetFunctions()[k];
            EXPECT_EQ(function->IsRenamed(), ref.renamed.count({i, k}) == 1) << i << " " << k;
            if (function->IsRenamed()) {
                EXPECT_EQ(function->GetNewName(),
                          NarrowName(libraries[i]->GetName()) + " " + function->GetOwnName());
            }
            EXPECT_EQ(function->GetGlobalIndex(), number);
            EXPECT_EQ(manager->FindFunction(number), function.get());
            EXPECT_EQ(manager->FindLibraryOfFunction(number), libraries[i].get());
            EXPECT_EQ(libraries[i]->FindFunctionId(number), static_cast<int32_t>(k));
            // The listed fixture answers (a + b) * 1000 + its own id, here the index.
            EXPECT_EQ(libraries[i]->CallFunction(2, 3, number), 5000 + static_cast<int32_t>(k));
        }
    // After the loops the number is one past the last function, the first value that must find
    // nothing.
    EXPECT_EQ(manager->FindFunction(number), nullptr);
    EXPECT_EQ(manager->FindFunction(-1), nullptr);
    EXPECT_EQ(libraries[0]->FindFunctionId(number), -1);
    // A number that none of the library's functions carries calls nothing.
    EXPECT_EQ(libraries[0]->CallFunction(2, 3, number), 0);
}

// Names clash ignoring case, and only the plug-ins' own names are compared: a new name is never
// checked against the others. So a plug-in whose own name equals another's new name ("b x") is
// left alone, and the host sees that name twice. Models store function names, so the names
// already handed out stay as they are.
TEST_F(ManagerCase, RenamingComparesOwnNamesIgnoringCaseAndCanRepeatAVisibleName) {
    // The two x functions clash, and Sum clashes with sum, so those four are renamed. The "b x"
    // that library c defines matches no other own name and stays, although b's renamed function
    // now shows the same text.
    const std::map<std::wstring, std::vector<std::string>> own = {
        {L"a", {"x", "Sum"}}, {L"b", {"x"}}, {L"c", {"b x", "sum"}}};
    const std::map<std::wstring, std::vector<std::string>> visible = {
        {L"a", {"a x", "a Sum"}}, {L"b", {"b x"}}, {L"c", {"b x", "c sum"}}};
    for (const auto& [name, names] : own) {
        AddPlugin(L"fx_listed", name + L".dll");
        std::string list;
        for (const std::string& function : names)
            list += function + "\r\n";
        WriteFileBytes(dir_.File(name + L".dll.names"), ToBytes(list));
    }
    auto manager = Construct();
    ASSERT_EQ(manager->GetLibraries().size(), 3u);
    // Results are looked up by library name, so the load order does not matter here, but the order
    // of functions within a library does.
    for (const auto& library : manager->GetLibraries()) {
        std::vector<std::string> shown;
        for (const auto& function : library->GetFunctions())
            shown.push_back(function->IsRenamed() ? function->GetNewName()
                                                  : function->GetOwnName());
        EXPECT_EQ(shown, visible.at(library->GetName())) << NarrowName(library->GetName());
    }
}

} // namespace
} // namespace bctest
