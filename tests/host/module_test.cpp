// brindlecast.dll end to end: discovery, the version gate, renaming and numbering, dispatch, the
// host's global record, set-up and shut-down, the log, and unloading.

#include "module_case.h"

namespace bctest {
namespace {

using Module = ModuleCase;

// Builds the expected trace text, one line per call, each ended by a bare LF where the log's lines
// end in CR LF. Trace("Alpha.dll", {"detach"}) gives "Alpha.dll: detach\n". The plug-in goes by
// its file name with the extension, while log lines such as "Exiting - unloading Alpha" use the
// short name.
std::string Trace(const std::string& plugin, const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls)
        text += plugin + ": " + call + "\n";
    return text;
}

// The calls that loading makes on a plug-in with n functions.
std::vector<std::string> LoadCalls(int functions) {
    std::vector<std::string> calls = {"attach", "version_info", "funcversion_info"};
    // The bound is inclusive: the manager goes on asking until an index past the last function is
    // refused. LoadCalls(2) therefore holds user_definition 0, 1 and 2, and LoadCalls(0) still
    // holds user_definition 0.
    for (int index = 0; index <= functions; ++index)
        calls.push_back("user_definition " + std::to_string(index));
    // version_info is asked a second time once the functions are read, and that later answer is
    // the one the version gate judges.
    calls.push_back("version_info");
    return calls;
}

// The trailing space belongs to the logged line, which is compared byte for byte. This is an array
// and not a pointer because ThreeClashingPluginsGiveSixRenameLines takes its sizeof to skip past
// the line.
const char kCheckingNames[] = "Checking function names ";

TEST_F(Module, OverAnEmptyDirectoryAnswersAsAnEmptyRegistryAndLogsExactly) {
    LoadedModule& m = Load();
    EXPECT_EQ(LogText(), Prologue() + Lines({"", kCheckingNames}));

    EXPECT_EQ(m.version_info(), EXTFUNC_VERSION);
    EXPECT_EQ(m.funcversion_info(), 1);
    EXPECT_EQ(Define(0).result, 0);
    HostGlobals globals = ValidHostGlobals();
    // A valid record still gets 0 here, since no plug-in is there to accept it. Set-up and
    // shut-down answer 1 in the same state, because they report whether a plug-in failed and none
    // did.
    EXPECT_EQ(m.set_gv(&globals), 0);
    EXPECT_EQ(m.simulation_setup(1), 1);
    EXPECT_EQ(m.simulation_shutdown(1), 1);
    EXPECT_EQ(m.korbat_external(1, 2, 0), 0);
    Unload();

    // The empty line before the failure comes from funcversion_info, which has no libraries to
    // list after it. The last empty line is written on unloading, again with no "Exiting" lines to
    // follow.
    EXPECT_EQ(LogText(),
              Prologue() +
                  Lines({"", kCheckingNames, "",
                         "Failed to locate function 0 - korbat_external call fails; results may "
                         "be unexpected",
                         ""}));
    EXPECT_TRUE(HostMessages().empty());
}

// Reads one string of the version resource. The pointer from VerQueryValueW points into info, so
// the text is copied into the returned string. An absent or empty entry becomes "(none)", which
// makes a failed comparison readable and keeps a null pointer from being dereferenced.
std::wstring VersionString(const std::vector<unsigned char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0)
        return L"(none)";
    return static_cast<const wchar_t*>(value);
}

// A plain TEST without the ModuleCase fixture: it reads the resource straight from the build
// output, so nothing is copied, loaded or called.
TEST(BrindlecastDll, CarriesItsVersionResource) {
    const std::wstring path = StaticModuleBuild();
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    EXPECT_EQ(VersionString(info, L"ProductName"), L"brindlecast");
    EXPECT_EQ(VersionString(info, L"FileDescription"), L"Multiplexing external function library");
    EXPECT_EQ(VersionString(info, L"FileVersion"), L"1.0.0");
    EXPECT_EQ(VersionString(info, L"ProductVersion"), L"1.0.0");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block is the binary counterpart of the strings above. The query is asserted because
    // fixed stays null when it fails and is dereferenced next.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each 32-bit half packs two 16-bit parts, the major number in the high word: 0x00010000 is
    // 1.0, and a low half of 0 completes 1.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
}

TEST_F(Module, SkipsItsOwnFileWhateverTheCaseOfItsName) {
    // Loaded under a name whose case differs from the directory entry's.
    Load(StaticModuleBuild(), L"brindlecast.dll", L"BRINDLECAST.DLL");
    const std::string log = LogText();
    // The module knows itself by the name it was loaded under.
    EXPECT_NE(log.find("\\BRINDLECAST.DLL external function library manager."), std::string::npos)
        << log;
    // The leading line break matters: it picks out a plug-in's "Loaded <path>" line, which starts
    // at the margin, and passes over "\tLoaded function" lines. Such a line here would mean that
    // the module had taken its own file for a plug-in.
    EXPECT_EQ(log.find("\r\nLoaded "), std::string::npos) << log;
    EXPECT_NE(log.find(kCheckingNames), std::string::npos) << log;
}

// Loading the module runs no plug-in code: that waits for the first call, whichever it is.
TEST_F(Module, LoadsNoPluginUntilTheFirstCall) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    // The copy is made by hand because Load() calls version_info at once, and that would already
    // be the first call this test has to hold back.
    ASSERT_TRUE(CopyFileW(StaticModuleBuild().c_str(), ModulePath().c_str(), FALSE));
    {
        // This instance is loaded and destroyed without one export being called. The checks after
        // the block show that the whole round left neither a trace nor a log file.
        LoadedModule unused(ModulePath());
        ASSERT_TRUE(unused.IsLoaded());
        EXPECT_FALSE(IsLoadedNow(L"Alpha.dll"));
    }
    EXPECT_EQ(TraceText(), "");
    EXPECT_EQ(GetFileAttributesW((ModulePath() + L".log").c_str()), INVALID_FILE_ATTRIBUTES);

    LoadedModule m(ModulePath());
    // The first call is korbat_external itself, so discovery has to finish before the call can be
    // dispatched. Number 1 is Alpha's SUM, whose own id is 11, and the fixture answers (1 + 2) *
    // 1000 + 11 = 3011.
    EXPECT_EQ(m.korbat_external(1, 2, 1), 3 * 1000 + 11);
    EXPECT_EQ(LogText(),
              Prologue() + Lines({"\tLoaded function : MEAN", "\tLoaded function : SUM", "",
                                  "Loaded " + PluginPathText(L"Alpha.dll"), "", kCheckingNames}));
    EXPECT_EQ(TraceText(),
              Trace("Alpha.dll", LoadCalls(2)) + Trace("Alpha.dll", {"korbat_external 1 2 11"}));
}

// The directory's "*.dll" also matches names through their 8.3 short names (STAT~O5P.DLL for
// stats.dll_old): only names that end in ".dll" are plug-ins.
TEST_F(Module, SkipsBackupsThatOnlyTheirShortNamesMatch) {
    // The backups are copies of the same working plug-in, so nothing but their names can keep them
    // out. If one got in, its functions would appear in the trace and number 2 would be answered.
    AddPlugin(L"fx_alpha", L"stats.dll");
    for (const wchar_t* backup : {L"stats.dll_old", L"stats.dll~", L"stats.dllbak"})
        AddPlugin(L"fx_alpha", backup);
    Load();
    EXPECT_EQ(LoadOrder(), (std::vector<std::string>{"stats.dll"}));
    EXPECT_EQ(TraceText(), Trace("stats.dll", LoadCalls(2)));
    EXPECT_EQ(Define(0).Name(), "MEAN");
    EXPECT_EQ(Define(2).result, 0);
}

TEST_F(Module, DropsFilesThatAreNoLibrarySilently) {
    AddFile(L"x.dll", "this is a text file\r\n");
    AddFile(L"empty.dll", "");
    // The length is passed explicitly because the contents hold zero bytes: built from the bare
    // literal, the string would stop after three bytes. The count is 8 header bytes plus the 7
    // letters of "garbage".
    AddFile(L"damaged.dll", std::string("MZ\x90\0\x03\0\0\0garbage", 15));
    // A plug-in's headers without the sections they describe, and one cut in half: offsets that
    // lead on point past the end of the file.
    const Bytes plugin = ReadFileBytes(FixturePlugin(L"fx_alpha"));
    // The size goes into the file name, so the two cuts become separate candidates. The fixture
    // has to be larger than 1024 bytes, or begin() + size would run past its end.
    for (const size_t size : {size_t{1024}, plugin.size() / 2}) {
        const std::wstring name = L"cut" + std::to_wstring(size) + L".dll";
        WriteFileBytes(dir_.File(name), Bytes(plugin.begin(), plugin.begin() + size));
    }
    AddPlugin(L"fx_no_korbat", L"NoKorbat.dll");
    AddHelper();
    Load();
    EXPECT_EQ(LogText(), Prologue() + Lines({"", kCheckingNames}));
    // Its export table lacks an entry point: never loaded, so not even its DllMain ran.
    EXPECT_EQ(TraceText(), "");
    ExpectNoPluginLoaded({L"NoKorbat.dll", L"fxhelper.dll"});
}

class VersionGate : public ModuleCase {
protected:
    // Expects the one-function plug-in Old.dll to be read in full and then dropped. Its function
    // line is already in the log when the mismatch is found, no "Loaded" line follows, and the
    // trace ends in a detach at once instead of at the module's unloading.
    void ExpectDropped(const wchar_t* fixture, const std::string& function,
                       const std::string& answer) {
        AddPlugin(fixture, L"Old.dll");
        Load();
        EXPECT_EQ(LogText(),
                  Prologue() + Lines({"\tLoaded function : " + function,
                                      "Version mismatch - not loading Old",
                                      "Manager: 51051, library: " + answer, "", kCheckingNames}));
        std::vector<std::string> calls = LoadCalls(1);
        calls.push_back("detach");
        EXPECT_EQ(TraceText(), Trace("Old.dll", calls));
        ExpectNoPluginLoaded({L"Old.dll"});
        // The dropped plug-in's function was logged but holds no number, so number 0 is unknown.
        EXPECT_EQ(Define(0).result, 0);
    }
};

TEST_F(VersionGate, DropsAPluginOfAnotherVersionAfterReadingItsFunctions) {
    ExpectDropped(L"fx_old_version", "old", "51050");
}

// 51052 is above the manager's 51051, where the test before has an answer below it: a newer
// plug-in is dropped just as an older one is.
TEST_F(VersionGate, JudgesTheSecondAnswerOfVersionInfo) {
    ExpectDropped(L"fx_later_version", "later", "51052");
}

TEST_F(Module, RenamesTheAlphaBetaClashAndDispatchesByManagerWideNumber) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    AddPlugin(L"fx_beta", L"Beta.dll");
    LoadedModule& m = Load();
    // Asserted, not merely expected: numbers follow the load order, so the expectations below mean
    // nothing if the directory lists the files differently.
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"Alpha.dll", "Beta.dll"}));
    // MEAN and mean clash because names are compared without regard to case. Renaming starts after
    // both plug-ins are loaded, puts the short name and a space in front, and logs the pair once
    // from each side. SUM and MAX clash with nothing and keep their names.
    EXPECT_EQ(LogText(),
              Prologue() + Lines({"\tLoaded function : MEAN", "\tLoaded function : SUM", "",
                                  "Loaded " + PluginPathText(L"Alpha.dll"),
                                  "\tLoaded function : mean", "\tLoaded function : MAX", "",
                                  "Loaded " + PluginPathText(L"Beta.dll"), "", kCheckingNames,
                                  "\tRenaming functions due to name conflict : Alpha MEAN : Beta "
                                  "mean",
                                  "\tRenaming functions due to name conflict : Beta mean : Alpha "
                                  "MEAN"}));
    EXPECT_EQ(TraceText(), Trace("Alpha.dll", LoadCalls(2)) + Trace("Beta.dll", LoadCalls(2)));

    struct Expected {
        const char* name;
        int ownIndex; // the plug-in's own index, which fixes values 2-4 and 6-10
    };
    // Indexed by manager-wide number: Alpha's two functions take 0 and 1, Beta's take 2 and 3,
    // while ownIndex starts again at 0 for each plug-in.
    const Expected expected[] = {{"Alpha MEAN", 0}, {"SUM", 1}, {"Beta mean", 0}, {"MAX", 1}};
    for (int32_t number = 0; number < 4; ++number) {
        SCOPED_TRACE(number);
        const Definition def = Define(number);
        EXPECT_EQ(def.result, 1);
        EXPECT_EQ(def.Name(), expected[number].name);
        // Value 5 carries the manager-wide number in place of the plug-in's own id (Beta's mean
        // has id 20 but shows 2), so the host passes back a number that the manager can dispatch.
        EXPECT_EQ(def.values[4], number);
        // The fixtures fill a value with 1000 * (index + 1) plus the value's position. Number 3 is
        // Beta's function 1, so its value 7 must be 2007. Values 1 and 5 are left out of the loop
        // because the manager supplies them.
        const int32_t base = 1000 * (expected[number].ownIndex + 1);
        for (int value : {2, 3, 4, 6, 7, 8, 9, 10})
            EXPECT_EQ(def.values[value - 1], base + value) << "value " << value;
    }
    // These are the two numbers just outside the range 0 to 3. All the cells must still hold the
    // fill pattern, so a refused number writes nothing into the caller's array.
    for (int32_t number : {-1, 4}) {
        const Definition def = Define(number);
        EXPECT_EQ(def.result, 0);
        for (int32_t value : def.values)
            EXPECT_EQ(value, 0x5A5A5A5A);
    }

    const std::string traceBefore = TraceText();
    // Number 2 is Beta's first function, with own id 20: (1 + 2) * 1000 + 20 = 3020. The next call
    // reaches Alpha's id 11 with a negative argument: (-5 + 7) * 1000 + 11 = 2011. The trace
    // confirms that the plug-ins receive their own ids.
    EXPECT_EQ(m.korbat_external(1, 2, 2), 3 * 1000 + 20);
    EXPECT_EQ(m.korbat_external(-5, 7, 1), 2 * 1000 + 11);
    EXPECT_EQ(TraceText(), traceBefore + Trace("Beta.dll", {"korbat_external 1 2 20"}) +
                               Trace("Alpha.dll", {"korbat_external -5 7 11"}));

    const std::string logBefore = LogText();
    EXPECT_EQ(m.korbat_external(1, 2, -1), 0);
    EXPECT_EQ(m.korbat_external(1, 2, 4), 0);
    // An unknown number is answered with 0 and logged on every call. The line names the number the
    // host passed in.
    EXPECT_EQ(LogText(), logBefore + Lines({"Failed to locate function -1 - korbat_external call "
                                            "fails; results may be unexpected",
                                            "Failed to locate function 4 - korbat_external call "
                                            "fails; results may be unexpected"}));

    // Besides returning 1, funcversion_info logs an empty line and then each library with its own
    // version. The space after the version number is part of the line.
    EXPECT_EQ(m.funcversion_info(), 1);
    EXPECT_EQ(LogText(), logBefore + Lines({"Failed to locate function -1 - korbat_external call "
                                            "fails; results may be unexpected",
                                            "Failed to locate function 4 - korbat_external call "
                                            "fails; results may be unexpected",
                                            "", "Library: Alpha at version: 3 ",
                                            "Library: Beta at version: 4 "}));

    const std::string traceLoaded = TraceText();
    const std::string logLoaded = LogText();
    Unload();
    // The manager writes its "Exiting" lines in load order, which is fixed. The detach lines
    // compared below may come in either order.
    EXPECT_EQ(LogText(),
              logLoaded + Lines({"", "Exiting - unloading Alpha", "Exiting - unloading Beta"}));
    // The order of the detach notifications is the loader's.
    const std::string detached = TraceText().substr(traceLoaded.size());
    EXPECT_TRUE(detached == Trace("Alpha.dll", {"detach"}) + Trace("Beta.dll", {"detach"}) ||
                detached == Trace("Beta.dll", {"detach"}) + Trace("Alpha.dll", {"detach"}))
        << detached;
    ExpectNoPluginLoaded({L"Alpha.dll", L"Beta.dll"});
}

TEST_F(Module, ThreeClashingPluginsGiveSixRenameLines) {
    AddPlugin(L"fx_f", L"A.dll");
    AddPlugin(L"fx_f", L"B.dll");
    AddPlugin(L"fx_f", L"C.dll");
    Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"A.dll", "B.dll", "C.dll"}));
    const std::string log = LogText();
    // sizeof counts the terminating zero, so sizeof + 1 is the text's length plus 2: it skips the
    // line and its CR LF. The text has 24 characters, sizeof is 25, and the renames begin 26
    // characters after the match.
    const std::string renames = log.substr(log.find(kCheckingNames) + sizeof kCheckingNames + 1);
    const std::string prefix = "\tRenaming functions due to name conflict : ";
    // Each plug-in logs a line against each of the others, so three give 3 * 2 = 6 lines. Both
    // sides already appear under their new names.
    EXPECT_EQ(renames, Lines({prefix + "A f : B f", prefix + "A f : C f", prefix + "B f : A f",
                              prefix + "B f : C f", prefix + "C f : A f", prefix + "C f : B f"}));
    EXPECT_EQ(Define(0).Name(), "A f");
    EXPECT_EQ(Define(1).Name(), "B f");
    EXPECT_EQ(Define(2).Name(), "C f");
}

// g and G differ only in case, as MEAN and mean do between Alpha and Beta, but here they share a
// plug-in. A prefix would be the same for both and could not tell them apart, so no rename takes
// place.
TEST_F(Module, KeepsANameThatOnePluginDefinesTwice) {
    AddPlugin(L"fx_twice", L"Twice.dll");
    Load();
    EXPECT_EQ(LogText(),
              Prologue() + Lines({"\tLoaded function : g", "\tLoaded function : G", "",
                                  "Loaded " + PluginPathText(L"Twice.dll"), "", kCheckingNames}));
    EXPECT_EQ(Define(0).Name(), "g");
    EXPECT_EQ(Define(1).Name(), "G");
}

TEST_F(Module, ShortNamesKeepTheirCaseAndEndBeforeTheFirstDll) {
    AddPlugin(L"fx_f", L"Stats.DLL");
    AddPlugin(L"fx_f", L"a.dll.b.dll");
    Load();
    const std::vector<std::string> order = LoadOrder();
    ASSERT_EQ(order.size(), 2u);
    // Both load orders are accepted here: the expected names are worked out from the order found.
    // The short name is cut at the first ".dll" in any case, so "a.dll.b.dll" becomes "a" and
    // "Stats.DLL" becomes "Stats".
    const std::string first = order[0] == "Stats.DLL" ? "Stats" : "a";
    const std::string second = order[0] == "Stats.DLL" ? "a" : "Stats";
    const std::string log = LogText();
    const std::string prefix = "\tRenaming functions due to name conflict : ";
    EXPECT_NE(log.find(Lines({prefix + first + " f : " + second + " f",
                              prefix + second + " f : " + first + " f"})),
              std::string::npos)
        << log;
    EXPECT_EQ(Define(0).Name(), first + " f");
    EXPECT_EQ(Define(1).Name(), second + " f");
    Unload();
    EXPECT_NE(
        LogText().find(Lines({"Exiting - unloading " + first, "Exiting - unloading " + second})),
        std::string::npos);
}

TEST_F(Module, CopiesNamesWithPercentSignsVerbatim) {
    AddPlugin(L"fx_percent", L"P1.dll");
    AddPlugin(L"fx_percent", L"P2.dll");
    Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"P1.dll", "P2.dll"}));
    // A name must reach the log as data. Used as part of a printf format, %s and %n would consume
    // arguments that were not passed, and %n would write through one of them.
    EXPECT_NE(LogText().find("\tLoaded function : 100%s of %n\r\n"), std::string::npos);
    EXPECT_NE(LogText().find("\tRenaming functions due to name conflict : P1 100%s of %n : P2 "
                             "100%s of %n\r\n"),
              std::string::npos);
    EXPECT_EQ(Define(0).Name(), "P1 100%s of %n");
    EXPECT_EQ(Define(1).Name(), "P2 100%s of %n");
}

TEST_F(Module, TreatsAMissingNameAsTheEmptyName) {
    AddPlugin(L"fx_noname", L"N1.dll");
    AddPlugin(L"fx_noname", L"N2.dll");
    Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"N1.dll", "N2.dll"}));
    const std::string log = LogText();
    // Two empty names are equal and therefore clash like any others. The new name is the short
    // name, the separating space and nothing more, hence "N1 " and the double space before the
    // colon.
    EXPECT_NE(log.find(Lines({"\tRenaming functions due to name conflict : N1  : N2 ",
                              "\tRenaming functions due to name conflict : N2  : N1 "})),
              std::string::npos)
        << log;
    EXPECT_EQ(Define(0).Name(), "N1 ");
    EXPECT_EQ(Define(1).Name(), "N2 ");
}

TEST_F(Module, NeverCallsAFunctionWhoseOwnIdIsMinusOne) {
    AddPlugin(L"fx_negative_id", L"Neg.dll");
    LoadedModule& m = Load();
    const std::string traceLoaded = TraceText();
    // The function keeps its manager-wide number 0 and so does not shift the one after it, but the
    // call ends in the manager with 0 and the trace stays as it was. Number 1 has own id 4 and
    // answers (3 + 4) * 1000 + 4 = 7004.
    EXPECT_EQ(m.korbat_external(3, 4, 0), 0);
    EXPECT_EQ(TraceText(), traceLoaded);
    EXPECT_EQ(m.korbat_external(3, 4, 1), 7 * 1000 + 4);
    EXPECT_EQ(TraceText(), traceLoaded + Trace("Neg.dll", {"korbat_external 3 4 4"}));
}

TEST_F(Module, LoadsAPluginWithoutFunctionsOrOptionalEntryPoints) {
    AddPlugin(L"fx_empty", L"Empty.dll");
    AddPlugin(L"fx_minimal", L"Minimal.dll");
    LoadedModule& m = Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"Empty.dll", "Minimal.dll"}));
    EXPECT_EQ(TraceText(), Trace("Empty.dll", LoadCalls(0)) + Trace("Minimal.dll", LoadCalls(1)));
    // Empty.dll is loaded but takes up no number, so the first function of Minimal.dll gets 0.
    EXPECT_EQ(Define(0).Name(), "h");

    const std::string logLoaded = LogText();
    const std::string traceLoaded = TraceText();
    HostGlobals globals = ValidHostGlobals();
    EXPECT_EQ(m.set_gv(&globals), 1); // a missing set_gv accepts
    // Unlike set_gv, a missing simulation_setup or simulation_shutdown counts as a failure: the
    // answer is 0 and the log names the plug-in.
    EXPECT_EQ(m.simulation_setup(5), 0);
    EXPECT_EQ(m.simulation_shutdown(6), 0);
    EXPECT_EQ(LogText(), logLoaded + Lines({"Failed simulation_setup in Minimal",
                                            "Failed simulation_shutdown in Minimal"}));
    // Empty.dll is still asked every time.
    EXPECT_EQ(TraceText(), traceLoaded + Trace("Empty.dll", {"set_gv record"}) +
                               Trace("Empty.dll", {"simulation_setup 5"}) +
                               Trace("Empty.dll", {"simulation_shutdown 6"}));
    // Failures of set-up and shut-down go to the log alone. The host's callback hears of refusals
    // in set_gv.
    EXPECT_TRUE(HostMessages().empty());
}

TEST_F(Module, ReportsEveryFailingSetUpAndShutDownAndCallsTheRest) {
    AddPlugin(L"fx_failing", L"Fails.dll");
    AddPlugin(L"fx_f", L"Works.dll");
    LoadedModule& m = Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"Fails.dll", "Works.dll"}));
    const std::string logLoaded = LogText();
    const std::string traceLoaded = TraceText();
    // The second run shows that a failure does not drop the plug-in: Fails.dll is asked again, and
    // Works.dll still gets its turn after it each time.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(m.simulation_setup(run), 0);
        EXPECT_EQ(m.simulation_shutdown(run), 0);
    }
    EXPECT_EQ(LogText(), logLoaded + Lines({"Failed simulation_setup in Fails",
                                            "Failed simulation_shutdown in Fails",
                                            "Failed simulation_setup in Fails",
                                            "Failed simulation_shutdown in Fails"}));
    EXPECT_EQ(TraceText(), traceLoaded + Trace("Fails.dll", {"simulation_setup 0"}) +
                               Trace("Works.dll", {"simulation_setup 0"}) +
                               Trace("Fails.dll", {"simulation_shutdown 0"}) +
                               Trace("Works.dll", {"simulation_shutdown 0"}) +
                               Trace("Fails.dll", {"simulation_setup 1"}) +
                               Trace("Works.dll", {"simulation_setup 1"}) +
                               Trace("Fails.dll", {"simulation_shutdown 1"}) +
                               Trace("Works.dll", {"simulation_shutdown 1"}));
}

TEST_F(Module, SetGvRejectsABadRecordBeforeAnyPluginSeesIt) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    LoadedModule& m = Load();
    const std::string logLoaded = LogText();
    const std::string traceLoaded = TraceText();

    HostGlobals wrongStart = ValidHostGlobals();
    // One flipped bit in either sentinel is enough to have the record rejected. The two records
    // differ from a valid one in a single field each, so both ends are checked separately.
    wrongStart.startSentinel ^= 1;
    HostGlobals wrongEnd = ValidHostGlobals();
    wrongEnd.endSentinel ^= 0x100;
    EXPECT_EQ(m.set_gv(nullptr), 0);
    EXPECT_EQ(m.set_gv(&wrongStart), 0);
    EXPECT_EQ(m.set_gv(&wrongEnd), 0);
    EXPECT_EQ(LogText(), logLoaded);
    EXPECT_EQ(TraceText(), traceLoaded);

    HostGlobals valid = ValidHostGlobals();
    // A rejected record leaves nothing behind: the same module accepts a valid one straight
    // afterwards.
    EXPECT_EQ(m.set_gv(&valid), 1);
    EXPECT_EQ(TraceText(), traceLoaded + Trace("Alpha.dll", {"set_gv record"}));
    EXPECT_EQ(LogText(), logLoaded);
}

TEST_F(Module, SetGvAsksFromTheLastPluginToTheFirstAndDropsRefusals) {
    AddPlugin(L"fx_refuser", L"Alpha.dll");
    AddPlugin(L"fx_beta", L"Beta.dll");
    LoadedModule& m = Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"Alpha.dll", "Beta.dll"}));
    const std::string logLoaded = LogText();
    const std::string traceLoaded = TraceText();

    HostGlobals globals = ValidHostGlobals();
    // Beta accepts and Alpha refuses, and the answer is 1 because one plug-in is left. The refusal
    // shows only in the callback message and in the log.
    EXPECT_EQ(m.set_gv(&globals), 1);
    EXPECT_EQ(TraceText(), traceLoaded + Trace("Beta.dll", {"set_gv record"}) +
                               Trace("Alpha.dll", {"set_gv record"}));
    EXPECT_EQ(HostMessages(),
              (std::vector<HostMessage>{
                  {5, "Failed set_gv - unloading external function library - see log"}}));
    EXPECT_EQ(LogText(), logLoaded + Lines({"Failed set_gv - unloading Alpha"}));

    // Alpha's number is a gap now; Beta keeps its numbers.
    EXPECT_EQ(Define(0).result, 0);
    // Renumbering after the drop would send the numbers already given to the host to the wrong
    // functions. So mean stays at 1 and MAX at 2, where own id 21 answers (1 + 1) * 1000 + 21 =
    // 2021.
    EXPECT_EQ(Define(1).Name(), "mean");
    EXPECT_EQ(Define(1).values[4], 1);
    EXPECT_EQ(m.korbat_external(1, 1, 2), 2 * 1000 + 21);
    const std::string logBefore = LogText();
    EXPECT_EQ(m.korbat_external(1, 1, 0), 0);
    EXPECT_EQ(LogText(), logBefore + Lines({"Failed to locate function 0 - korbat_external call "
                                            "fails; results may be unexpected"}));
    // The dropped plug-in is neither asked nor counted as a failure.
    EXPECT_EQ(m.simulation_setup(1), 1);

    Unload();
    EXPECT_NE(LogText().find(Lines({"", "Exiting - unloading Beta"})), std::string::npos);
    EXPECT_EQ(LogText().find("Exiting - unloading Alpha"), std::string::npos);
    ExpectNoPluginLoaded({L"Alpha.dll", L"Beta.dll"});
}

// The host keeps the addresses of the names it was given (its function list shows them): a
// dropped plug-in stays loaded, never called again, until the module unloads, and its new
// names with it.
TEST_F(Module, KeepsTheNamesOfADroppedPluginReadableUntilTheModuleUnloads) {
    AddPlugin(L"fx_refuser", L"R1.dll");
    AddPlugin(L"fx_refuser", L"R2.dll");
    AddPlugin(L"fx_f", L"Works.dll");
    LoadedModule& m = Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"R1.dll", "R2.dll", "Works.dll"}));
    // The addresses are taken before the refusals and read after them, so the names have to
    // outlive the drop at the same place. Value 1 is an address kept in an int32_t cell, which is
    // why it goes through intptr_t on its way back to a pointer.
    std::vector<const char*> names;
    for (int32_t number = 0; number < 3; ++number)
        names.push_back(
            reinterpret_cast<const char*>(static_cast<intptr_t>(Define(number).values[0])));

    HostGlobals globals = ValidHostGlobals();
    EXPECT_EQ(m.set_gv(&globals), 1);
    const std::string traceDropped = TraceText();
    const std::string logDropped = LogText();
    EXPECT_STREQ(names[0], "R1 r"); // renamed: the module's own copy
    EXPECT_STREQ(names[1], "R2 r");
    EXPECT_STREQ(names[2], "f");
    EXPECT_TRUE(IsLoadedNow(L"R1.dll"));
    EXPECT_TRUE(IsLoadedNow(L"R2.dll"));

    // Never called again: their numbers answer as unknown ones.
    EXPECT_EQ(Define(0).result, 0);
    EXPECT_EQ(m.korbat_external(1, 1, 1), 0);
    EXPECT_EQ(m.simulation_setup(1), 1);
    // A second set_gv asks Works.dll alone, so the two refusals are neither repeated in the log
    // nor reported to the host again.
    EXPECT_EQ(m.set_gv(&globals), 1);
    EXPECT_EQ(TraceText(), traceDropped + Trace("Works.dll", {"simulation_setup 1"}) +
                               Trace("Works.dll", {"set_gv record"}));
    EXPECT_EQ(LogText(), logDropped + Lines({"Failed to locate function 1 - korbat_external call "
                                             "fails; results may be unexpected"}));

    const std::string logBeforeUnload = LogText();
    const std::string traceBeforeUnload = TraceText();
    Unload();
    // R1 and R2 got their "unloading" line when they refused, so they get no "Exiting" line now,
    // although this is the moment when they really leave the process.
    EXPECT_EQ(LogText(), logBeforeUnload + Lines({"", "Exiting - unloading Works"}));
    const std::string detached = TraceText().substr(traceBeforeUnload.size());
    for (const char* plugin : {"R1.dll", "R2.dll", "Works.dll"})
        EXPECT_NE(detached.find(Trace(plugin, {"detach"})), std::string::npos) << plugin;
    ExpectNoPluginLoaded({L"R1.dll", L"R2.dll", L"Works.dll"});
}

TEST_F(Module, SetGvAnswersZeroWhenEveryPluginRefuses) {
    AddPlugin(L"fx_refuser", L"R1.dll");
    AddPlugin(L"fx_refuser", L"R2.dll");
    LoadedModule& m = Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"R1.dll", "R2.dll"}));
    const std::string logLoaded = LogText();
    HostGlobals globals = ValidHostGlobals();
    // With both plug-ins gone nobody has accepted the record, so the answer is 0. R2 is reported
    // before R1 because the plug-ins are asked from the last to the first.
    EXPECT_EQ(m.set_gv(&globals), 0);
    const HostMessage dropped{5, "Failed set_gv - unloading external function library - see log"};
    EXPECT_EQ(HostMessages(), (std::vector<HostMessage>{dropped, dropped}));
    EXPECT_EQ(LogText(),
              logLoaded + Lines({"Failed set_gv - unloading R2", "Failed set_gv - unloading R1"}));
    // From here on the manager answers like one over an empty directory: set-up succeeds with 1,
    // and a valid record gets 0.
    EXPECT_EQ(m.simulation_setup(1), 1);
    EXPECT_EQ(m.set_gv(&globals), 0);
    Unload();
    ExpectNoPluginLoaded({L"R1.dll", L"R2.dll"});
}

TEST_F(Module, SetGvDropsARefusalEvenWithoutAHostCallback) {
    AddPlugin(L"fx_refuser", L"R1.dll");
    LoadedModule& m = Load();
    const std::string logLoaded = LogText();
    HostGlobals globals = ValidHostGlobals();
    // A null callback does not make the record invalid. The refusal is still carried out and
    // logged; just the message to the host is left out.
    globals.messageCallback = nullptr;
    EXPECT_EQ(m.set_gv(&globals), 0);
    EXPECT_TRUE(HostMessages().empty());
    EXPECT_EQ(LogText(), logLoaded + Lines({"Failed set_gv - unloading R1"}));
}

TEST_F(Module, FindsAPluginsHelperDllBesideIt) {
    AddPlugin(L"fx_needs_helper", L"Helped.dll");
    AddHelper();
    LoadedModule& m = Load();
    // The helper is a candidate too, without the entry points: dropped without a word.
    EXPECT_EQ(LoadOrder(), (std::vector<std::string>{"Helped.dll"}));
    // The sum of the arguments is 0, so the answer is 3 plus what the helper returns. The genuine
    // one gives 42 and the total 45; the planted one answers 666 and would show up at once.
    EXPECT_EQ(m.korbat_external(0, 0, 0), 3 + 42);
}

// A plug-in's dependencies never come from the current directory, where anyone who can make the
// host start there could plant one; a runtime installed on PATH is still found.
class DependencySearch : public ModuleCase {
protected:
    void SetUp() override {
        ModuleCase::SetUp();
        // The buffer is first made large enough and then cut to the length the call returns, which
        // leaves out the terminating zero. For PATH below, the first call asks for the size
        // needed, terminator included, and the second returns the length without it.
        previousDirectory_.resize(MAX_PATH);
        previousDirectory_.resize(GetCurrentDirectoryW(MAX_PATH, &previousDirectory_[0]));
        const DWORD units = GetEnvironmentVariableW(L"PATH", nullptr, 0);
        previousPath_.resize(units);
        previousPath_.resize(GetEnvironmentVariableW(L"PATH", &previousPath_[0], units));
        ASSERT_TRUE(
            CopyFileW(PlantedHelper().c_str(), current_.File(L"fxhelper.dll").c_str(), FALSE));
        // The directory that holds the planted helper becomes the process's current one, so a
        // search that looks there would find it.
        ASSERT_TRUE(SetCurrentDirectoryW(current_.Path().c_str()));
        AddPlugin(L"fx_needs_helper", L"Helped.dll");
    }
    void TearDown() override {
        // The base class finishes while the test's surroundings still stand. The current directory
        // and PATH belong to the whole process, so later tests would inherit them if they were not
        // put back. Windows also refuses to remove a directory while it is the current one, so it
        // has to be left before current_ is destroyed.
        ModuleCase::TearDown();
        SetCurrentDirectoryW(previousDirectory_.c_str());
        SetEnvironmentVariableW(L"PATH", previousPath_.c_str());
    }
    // PATH as a host might have it: the current directory and relative entries among the rest.
    void SetPath(const std::wstring& directories) {
        // The text in directories is joined on as it stands, so it has to end in a semicolon
        // unless it is empty. "." and "bin" come ahead of it, and "Z:fixtures" is relative too:
        // without a backslash after the colon it depends on that drive's current directory.
        ASSERT_TRUE(SetEnvironmentVariableW(
            L"PATH", (L".;bin;" + directories + previousPath_ + L";Z:fixtures").c_str()));
    }
    bool PlantedIsLoaded() const {
        // The full path is what counts: asking for the bare file name would also find a genuine
        // helper of the same name loaded from elsewhere.
        return GetModuleHandleW(current_.File(L"fxhelper.dll").c_str()) != nullptr;
    }

    TempDir current_;
    TempDir onPath_;
    std::wstring previousDirectory_;
    std::wstring previousPath_;
};

TEST_F(DependencySearch, NeverTakesADependencyFromTheCurrentDirectory) {
    // The planted helper can now be reached in two ways, through the current directory itself and
    // through the "." entry in PATH. Neither may lead to it.
    SetPath(L"");
    LoadedModule& m = Load();
    EXPECT_FALSE(PlantedIsLoaded());
    // Its dependency is nowhere else: the plug-in does not load, silently.
    EXPECT_EQ(LogText(), Prologue() + Lines({"", kCheckingNames}));
    EXPECT_EQ(m.korbat_external(0, 0, 0), 0);
}

TEST_F(DependencySearch, FindsADependencyInAnAbsolutePathDirectory) {
    ASSERT_TRUE(CopyFileW(FixtureHelper().c_str(), onPath_.File(L"fxhelper.dll").c_str(), FALSE));
    // Quoted, as installers sometimes write it.
    SetPath(L"\"" + onPath_.Path() + L"\";");
    LoadedModule& m = Load();
    EXPECT_EQ(LoadOrder(), (std::vector<std::string>{"Helped.dll"}));
    EXPECT_EQ(m.korbat_external(0, 0, 0), 3 + 42);
    // The "." entry stands before the quoted directory in PATH, so the planted copy would have won
    // if relative entries were followed.
    EXPECT_FALSE(PlantedIsLoaded());
    EXPECT_NE(GetModuleHandleW(onPath_.File(L"fxhelper.dll").c_str()), nullptr);
    Unload();
    // Unloading the module releases the plug-in and with it the helper that the plug-in had pulled
    // in.
    EXPECT_EQ(GetModuleHandleW(onPath_.File(L"fxhelper.dll").c_str()), nullptr);
}

TEST_F(Module, GoesOnWhenTheLogCannotBeOpened) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    // Sharing is limited to reading, so any attempt by the module to open its log for writing
    // fails as long as this handle is open. It stays open until after Unload(), so the exit lines
    // have nowhere to go either.
    HANDLE held =
        CreateFileW((ModulePath() + L".log").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    LoadedModule& m = Load();
    EXPECT_EQ(m.version_info(), EXTFUNC_VERSION);
    EXPECT_EQ(Define(1).Name(), "SUM");
    // Number 0 is Alpha's MEAN with own id 10: (1 + 1) * 1000 + 10 = 2010. Dispatch does not
    // depend on the log.
    EXPECT_EQ(m.korbat_external(1, 1, 0), 2 * 1000 + 10);
    EXPECT_EQ(m.funcversion_info(), 1);
    Unload();
    ExpectNoPluginLoaded({L"Alpha.dll"});
    CloseHandle(held);
    EXPECT_TRUE(ReadFileBytes(ModulePath() + L".log").empty());
}

TEST_F(Module, StartsTheLogAfreshOnEveryLoad) {
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    Load();
    // Adds library lines to the first log, so that text left over from it would show after the
    // second load.
    module_->funcversion_info();
    Unload();
    // The module must be unloaded by now: Load() copies the file in again under the same name, and
    // Windows does not let a loaded DLL be overwritten.
    Load();
    const std::string firstRun =
        Prologue() + Lines({"\tLoaded function : MEAN", "\tLoaded function : SUM", "",
                            "Loaded " + PluginPathText(L"Alpha.dll"), "", kCheckingNames});
    EXPECT_EQ(LogText(), firstRun);
    Unload();
    EXPECT_EQ(LogText(), firstRun + Lines({"", "Exiting - unloading Alpha"}));
    // The trace, unlike the log, runs on through both loads, and so it shows that the plug-in was
    // attached and detached twice.
    EXPECT_EQ(TraceText(), Trace("Alpha.dll", LoadCalls(2)) + Trace("Alpha.dll", {"detach"}) +
                               Trace("Alpha.dll", LoadCalls(2)) + Trace("Alpha.dll", {"detach"}));
}

TEST_F(Module, LogsAPluginThatThrowsWhileLoadingAndGoesOn) {
    // Exceptions cross module boundaries only between modules that share the unwinder.
    AddPlugin(L"fx_thrower", L"Thrower.dll");
    // Loaded after Thrower.dll, this plug-in shows that loading goes on past the exception.
    AddPlugin(L"fx_shared_plain", L"Zplain.dll");
    LoadedModule& m = Load(SharedUnwinderModuleBuild());
    // t0 was read before the exception and keeps its line, but the plug-in ends with "Failed to
    // load" in the place of "Loaded".
    EXPECT_EQ(LogText(),
              Prologue() + Lines({"\tLoaded function : t0", "",
                                  "Failed to load " + PluginPathText(L"Thrower.dll"),
                                  "\tLoaded function : plain", "",
                                  "Loaded " + PluginPathText(L"Zplain.dll"), "", kCheckingNames}));
    // The exception comes out of user_definition 1, so the second version_info is not reached and
    // the plug-in is detached at once.
    EXPECT_EQ(TraceText(),
              Trace("Thrower.dll", {"attach", "version_info", "funcversion_info",
                                    "user_definition 0", "user_definition 1", "detach"}) +
                  Trace("Zplain.dll", LoadCalls(1)));
    ExpectNoPluginLoaded({L"Thrower.dll"});
    // The function t0 gave up its place along with its plug-in, so number 0 belongs to Zplain.dll.
    EXPECT_EQ(Define(0).Name(), "plain");
    EXPECT_EQ(m.korbat_external(0, 1, 0), 1000 + 1);
}

using ModuleDeathTest = ModuleCase;

// What plug-in authors are warned about: the self-contained build has its own unwinder, which
// never sees a plug-in's exception, so the process ends in std::terminate (abort: exit code 3).
TEST_F(ModuleDeathTest, SelfContainedBuildCannotCatchAPluginsException) {
    // In this style the child process starts the test program afresh and runs this test from its
    // beginning, instead of continuing from a copy of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AddPlugin(L"fx_thrower", L"Thrower.dll");
    // Load() is avoided because its version_info call would load the plug-in in the parent process
    // and end the whole test run. The first call must come inside EXPECT_EXIT.
    ASSERT_TRUE(CopyFileW(StaticModuleBuild().c_str(), ModulePath().c_str(), FALSE));
    EXPECT_EXIT(LoadedModule(ModulePath()).version_info(), ::testing::ExitedWithCode(3), "");
}

TEST_F(Module, WorksFromADirectoryWhosePathIsLongerThanMaxPath) {
    std::wstring deep = dir_.Path();
    // CreateDirectoryW makes one level at a time, so each round creates the directory it has just
    // added. A round adds 44 characters, and the loop stops once the path has at least 260 + 40 =
    // 300.
    while (deep.size() < MAX_PATH + 40) {
        deep += L"a-rather-long-directory-name-for-the-module\\";
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
    }
    // Load() takes a name relative to the case's directory, so the common front is cut off and the
    // subdirectories go in as part of the module's name.
    const std::wstring relative = deep.substr(dir_.Path().size());
    ASSERT_TRUE(
        CopyFileW(FixturePlugin(L"fx_alpha").c_str(), (deep + L"Alpha.dll").c_str(), FALSE));
    LoadedModule& m = Load(StaticModuleBuild(), relative + L"brindlecast.dll");
    // Guards the purpose of the test: with a shorter path the checks below would pass without
    // proving anything about long ones.
    ASSERT_GT(ModulePath().size(), static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(LogText(),
              Prologue() + Lines({"\tLoaded function : MEAN", "\tLoaded function : SUM", "",
                                  "Loaded " + Narrow(deep) + "Alpha.dll", "", kCheckingNames}));
    // Both arguments are 0, so just SUM's own id is left of the answer: 0 * 1000 + 11 = 11.
    EXPECT_EQ(m.korbat_external(0, 0, 1), 11);
}

} // namespace
} // namespace bctest
