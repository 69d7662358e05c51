// brindlecast.dll in hostile surroundings: copies of itself among its plug-ins, fan-outs entered
// again from inside themselves, and several host threads at once.

#include "module_case.h"

#include <set>
#include <thread>

namespace bctest {
namespace {

// Each test puts plug-ins beside the module, loads it, drives its exports as a host would, and
// compares return values, the log, the plug-ins' call trace and the host's messages with exact
// expected text. Log and trace keep growing, so several tests take a snapshot and expect the later
// text to be that snapshot plus the new lines. Trace builds the trace's side, one "plug-in: call"
// line per call, which fixes the order across plug-ins as well as the calls themselves. The
// re-entry tests call the module from inside its own calls; the last test calls it from many
// threads and then takes the log apart line by line.
std::string Trace(const std::string& plugin, const std::vector<std::string>& calls) {
    std::string text;
    for (const std::string& call : calls)
        text += plugin + ": " + call + "\n";
    return text;
}

// The trailing space belongs to the text: the log is compared whole, so trimming it breaks the
// comparisons.
const char kCheckingNames[] = "Checking function names ";
const char kDroppedMessage[] = "Failed set_gv - unloading external function library - see log";

// ASSERT_TRUE leaves only this function when it fails, so the calling test runs on and reports
// further failures. FALSE lets the copy replace a file already at path.
void CopyModule(const std::wstring& build, const std::wstring& path) {
    ASSERT_TRUE(CopyFileW(build.c_str(), path.c_str(), FALSE)) << Narrow(path);
}

// ---- Copies of the module beside it --------------------------------------------------------

using Copies = ModuleCase;

TEST_F(Copies, SkipsMarkedCopiesOfItselfWithoutAWord) {
    AddPlugin(L"fx_f", L"basic.dll");
    const std::vector<std::wstring> copies = {L"brindlecast - Copy.dll", L"brindlecast_old.dll"};
    for (const std::wstring& copy : copies)
        CopyModule(StaticModuleBuild(), dir_.File(copy));
    LoadedModule& m = Load();
    EXPECT_EQ(LogText(),
              Prologue() + Lines({"\tLoaded function : f", "",
                                  "Loaded " + PluginPathText(L"basic.dll"), "", kCheckingNames}));
    EXPECT_EQ(Define(0).Name(), "f");
    // Function 0 is the last one, so the copies added none of their own.
    EXPECT_EQ(Define(1).result, 0);

    HostGlobals globals = ValidHostGlobals();
    EXPECT_EQ(m.set_gv(&globals), 1);
    EXPECT_EQ(m.simulation_setup(1), 1);
    EXPECT_EQ(m.simulation_shutdown(1), 1);
    const std::string logLoaded = LogText();
    Unload();

    EXPECT_EQ(LogText(), logLoaded + Lines({"", "Exiting - unloading basic"}));
    // The two Define calls above leave no extra user_definition line here: the module answers them
    // from what it read while loading. Reading stopped at index 1, the first one the plug-in does
    // not define.
    EXPECT_EQ(TraceText(),
              Trace("basic.dll", {"attach", "version_info", "funcversion_info", "user_definition 0",
                                  "user_definition 1", "version_info", "set_gv record",
                                  "simulation_setup 1", "simulation_shutdown 1", "detach"}));
    ExpectNoPluginLoaded({L"basic.dll", L"brindlecast.dll", copies[0], copies[1]});
    EXPECT_TRUE(HostMessages().empty());
}

// Two copies without the marker load each other. The fan-outs must still end: each copy answers
// the other's call back into a running fan-out with 0, and set_gv makes the inner copy drop the
// outer one.
TEST_F(Copies, TwoCopiesWithoutTheMarkerNeverRecurse) {
    AddPlugin(L"fx_f", L"basic.dll");
    CopyModule(UnmarkedModuleBuild(), dir_.File(L"brindlecast_old.dll"));
    LoadedModule& m = Load(UnmarkedModuleBuild());
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"basic.dll", "brindlecast_old.dll"}));
    // Both libraries offer a function f, the copy by way of the basic.dll it loaded itself. Each
    // name therefore gets its library's file name in front, where the test above sees a plain "f".
    EXPECT_EQ(Define(0).Name(), "basic f");
    EXPECT_EQ(Define(1).Name(), "brindlecast_old f");
    EXPECT_EQ(m.korbat_external(1, 2, 1), 3 * 1000 + 1); // through the copy to basic.dll

    std::string logBefore = LogText();
    // The 0 travels outwards: this module calls the copy, the copy calls back into the running
    // fan-out and gets 0, so the copy answers 0, and this module logs the failure and returns 0 as
    // well.
    EXPECT_EQ(m.simulation_setup(1), 0);
    EXPECT_EQ(m.simulation_shutdown(1), 0);
    EXPECT_EQ(LogText(), logBefore + Lines({"Failed simulation_setup in brindlecast_old",
                                            "Failed simulation_shutdown in brindlecast_old"}));

    HostGlobals globals = ValidHostGlobals();
    EXPECT_EQ(m.set_gv(&globals), 1);
    // The copy was refused by this module's inner answer and told the host so.
    EXPECT_EQ(HostMessages(), (std::vector<HostMessage>{{5, kDroppedMessage}}));
    logBefore = LogText();
    // The same calls gave 0 before set_gv. The copy has now dropped this module and no longer
    // calls back into it, so nothing fails and no line is logged.
    EXPECT_EQ(m.simulation_setup(2), 1);
    EXPECT_EQ(m.simulation_shutdown(2), 1);
    EXPECT_EQ(LogText(), logBefore);

    // The inner copy keeps the outer one, which it dropped, loaded until it unloads itself, as it
    // keeps every dropped plug-in: each holds the other, and the host's FreeLibrary gives back
    // only its own reference. Such copies stay until the process ends (the README says to remove
    // copies that carry no marker).
    Unload();
    EXPECT_TRUE(IsLoadedNow(L"brindlecast_old.dll"));
    // A module that is really unloaded logs its "Exiting" line, so the absence of that line shows
    // that the outer copy is still in the process too.
    EXPECT_EQ(LogText().find("Exiting - unloading"), std::string::npos) << LogText();
}

// ---- Fan-outs entered again on their own thread ----------------------------------------------

using Reentry = ModuleCase;

TEST_F(Reentry, APluginCallingTheModulesFanOutsGetsZeroAndNothingElseRuns) {
    AddPlugin(L"fx_reenter", L"Reenter.dll");
    AddPlugin(L"fx_f", L"Works.dll");
    LoadedModule& m = Load();
    // Function numbers and the order of the trace follow the load order, so a different order
    // would make the checks below meaningless; hence the fatal assertion.
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"Reenter.dll", "Works.dll"}));
    const std::string logLoaded = LogText();
    const std::string traceLoaded = TraceText();

    HostGlobals globals = ValidHostGlobals();
    EXPECT_EQ(m.set_gv(&globals), 1);
    EXPECT_EQ(m.simulation_setup(3), 1);
    EXPECT_EQ(m.simulation_shutdown(4), 1);
    // set_gv walks the plug-ins from last to first, while simulation_setup and simulation_shutdown
    // walk from first to last. The "module ..." lines hold what Reenter.dll got from its nested
    // calls. Works.dll appears once per host call, so no nested call reached it, and the nested 0
    // did not spoil the outer answer of 1.
    EXPECT_EQ(TraceText(),
              traceLoaded + Trace("Works.dll", {"set_gv record"}) +
                  Trace("Reenter.dll", {"set_gv record", "module set_gv 0", "simulation_setup 3",
                                        "module simulation_setup 0"}) +
                  Trace("Works.dll", {"simulation_setup 3"}) +
                  Trace("Reenter.dll", {"simulation_shutdown 4", "module simulation_shutdown 0"}) +
                  Trace("Works.dll", {"simulation_shutdown 4"}));
    EXPECT_EQ(LogText(), logLoaded);
    EXPECT_TRUE(HostMessages().empty());
    EXPECT_EQ(Define(0).Name(), "re");
    EXPECT_EQ(Define(1).Name(), "f");
}

// A plug-in calls every export while the module is reading its functions, on the thread that
// creates the manager: each answers at once as a module without plug-ins, and nothing is logged.
TEST_F(Reentry, APluginCallingTheModuleWhileItLoadsGetsTheAnswersOfAnEmptyModule) {
    AddPlugin(L"fx_reenter_loading", L"Reenter.dll");
    AddPlugin(L"fx_alpha", L"Zalpha.dll");
    Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"Reenter.dll", "Zalpha.dll"}));
    const std::string trace = TraceText();
    // The lines are searched for as one block, which proves that the nested calls ran between the
    // first and second user_definition. simulation_setup and simulation_shutdown answer 1 here,
    // unlike the 0 they give inside a running fan-out.
    EXPECT_NE(
        trace.find(Trace("Reenter.dll", {"user_definition 0", "module version_info 51051",
                                         "module funcversion_info 1", "module user_definition 0",
                                         "module set_gv 0", "module simulation_setup 1",
                                         "module simulation_shutdown 1", "module korbat_external 0",
                                         "user_definition 1"})),
        std::string::npos)
        << trace;
    EXPECT_EQ(LogText(),
              Prologue() +
                  Lines({"\tLoaded function : rl", "", "Loaded " + PluginPathText(L"Reenter.dll"),
                         "\tLoaded function : MEAN", "\tLoaded function : SUM", "",
                         "Loaded " + PluginPathText(L"Zalpha.dll"), "", kCheckingNames}));
    EXPECT_EQ(Define(0).Name(), "rl");
    // The module's number 1 is Zalpha.dll's own function 0, because "rl" takes number 0. The
    // result is therefore (1 + 2) * 1000 + 10 = 3010; passing the number on unchanged would give
    // 3011.
    EXPECT_EQ(module_->korbat_external(1, 2, 1), 3 * 1000 + 10);
}

// The host's message callback, which runs inside set_gv's walk, calls every fan-out again.
struct ReenteringHost {
    // The callback receives just a code and a text, with no context pointer, so its state has to
    // be static. The test must set module and globals before set_gv; globals points to a local of
    // that test and is valid only while it runs.
    static LoadedModule* module;
    static HostGlobals* globals;
    static std::vector<int32_t> answers;

    static int32_t EXTFUNC_CALL Callback(int32_t code, const char* text) {
        // This callback replaces the one from ValidHostGlobals, so it has to record the message
        // itself for HostMessages to show it.
        HostMessages().push_back(HostMessage{code, text});
        answers.push_back(module->set_gv(globals));
        answers.push_back(module->simulation_setup(7));
        answers.push_back(module->simulation_shutdown(7));
        return 0;
    }
};
LoadedModule* ReenteringHost::module = nullptr;
HostGlobals* ReenteringHost::globals = nullptr;
std::vector<int32_t> ReenteringHost::answers;

TEST_F(Reentry, AHostCallbackCallingTheFanOutsAgainGetsZeroAndTheWalkGoesOn) {
    AddPlugin(L"fx_refuser", L"R1.dll");
    AddPlugin(L"fx_refuser", L"R2.dll");
    AddPlugin(L"fx_f", L"Works.dll");
    LoadedModule& m = Load();
    ASSERT_EQ(LoadOrder(), (std::vector<std::string>{"R1.dll", "R2.dll", "Works.dll"}));
    const std::string logLoaded = LogText();
    const std::string traceLoaded = TraceText();

    HostGlobals globals = ValidHostGlobals();
    globals.messageCallback = &ReenteringHost::Callback;
    ReenteringHost::module = &m;
    ReenteringHost::globals = &globals;
    ReenteringHost::answers.clear();
    EXPECT_EQ(m.set_gv(&globals), 1);

    // Two refusals bring two messages, and each message makes three nested calls: six answers, all
    // 0.
    EXPECT_EQ(ReenteringHost::answers, (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(HostMessages(),
              (std::vector<HostMessage>{{5, kDroppedMessage}, {5, kDroppedMessage}}));
    // Both host messages read the same; the log tells the plug-ins apart and shows the walk from
    // last to first.
    EXPECT_EQ(LogText(),
              logLoaded + Lines({"Failed set_gv - unloading R2", "Failed set_gv - unloading R1"}));
    EXPECT_EQ(TraceText(), traceLoaded + Trace("Works.dll", {"set_gv record"}) +
                               Trace("R2.dll", {"set_gv record"}) +
                               Trace("R1.dll", {"set_gv record"}));
    // Dropped plug-ins keep their function numbers: R1 and R2 still hold 0 and 1, so f stays at 2
    // and numbers the host has already read remain valid.
    EXPECT_EQ(Define(2).Name(), "f");
    // The mark of a running fan-out must be gone once set_gv returns, or this call would get 0
    // too.
    EXPECT_EQ(m.simulation_setup(8), 1);
}

// ---- Several host threads --------------------------------------------------------------------

std::string Name(LoadedModule& m, int32_t number) {
    int32_t v[FUNCTIONDEFINITION_VALUE_COUNT] = {};
    // An answer of 0 means that no function has this number; v is then not read.
    if (m.user_definition(number, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                          &v[9]) == 0)
        return "(none)";
    // The first value carries the name's address in 32 bits. It is widened to pointer size before
    // the cast, and the text is copied into the returned string.
    return reinterpret_cast<const char*>(static_cast<intptr_t>(v[0]));
}

using Threads = ModuleCase;

TEST_F(Threads, EightThreadsLogAndEvaluateAtOnceAndEveryLineStaysWhole) {
    SetEnvironmentVariableW(L"BC_FIXTURE_TRACE", nullptr); // the plug-in's trace is not shared
    AddPlugin(L"fx_alpha", L"Alpha.dll");
    LoadedModule& m = Load();
    const std::string logLoaded = LogText();

    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    constexpr int kListEvery = 16;
    constexpr int32_t kFirstMissing = 1000; // numbers that name no function: each logs a line
    // Each thread writes its own element and the vector is never resized, so no lock is needed.
    // The counts are checked after the join, on the test's thread.
    std::vector<int> wrongAnswers(kThreads, 0);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it; the other locals are captured
    // by reference and outlive the threads, which are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // For t = 2 and i = 5 this expects 7 * 1000 + 10 = 7010, and the call with number
                // 1 below expects 7011.
                wrongAnswers[t] += m.korbat_external(t, i, 0) != (t + i) * 1000 + 10;
                // Every pair of t and i gives a different number, such as 1000 + 2 * 400 + 5 =
                // 1805, so each logged line can be traced to a single call.
                wrongAnswers[t] += m.korbat_external(0, 0, kFirstMissing + t * kRounds + i) != 0;
                wrongAnswers[t] += m.korbat_external(i, t, 1) != (t + i) * 1000 + 11;
                wrongAnswers[t] += Name(m, i % 2) != (i % 2 == 0 ? "MEAN" : "SUM");
                if (i % kListEvery == 0)
                    wrongAnswers[t] += m.funcversion_info() != 1;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongAnswers, std::vector<int>(kThreads, 0));

    const std::string log = LogText();
    // The substr below needs the log to be at least this long, so the test must stop here if the
    // old text is not at the front.
    ASSERT_EQ(log.compare(0, logLoaded.size(), logLoaded), 0);
    const std::string written = log.substr(logLoaded.size());
    std::vector<std::string> lines;
    // There is no step in the loop head: at moves past each line's two end characters. An empty
    // line has end equal to at and is kept as an empty string.
    for (size_t at = 0; at < written.size();) {
        const size_t end = written.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
        lines.push_back(written.substr(at, end - at));
        at = end + 2;
    }

    const std::string locatePrefix = "Failed to locate function ";
    const std::string locateSuffix = " - korbat_external call fails; results may be unexpected";
    std::set<int32_t> located;
    int lists = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.empty()) { // a library list: held together
            ASSERT_LT(n + 1, lines.size());
            EXPECT_EQ(lines[n + 1], "Library: Alpha at version: 3 ") << "line " << n;
            ++lists;
            // Skips the "Library" line just checked; the loop's own step covers the empty line
            // before it.
            ++n;
            continue;
        }
        // The length is tested first: it keeps the subtraction in the last comparison from
        // wrapping round, and being strict it leaves at least one character for the number.
        const bool framed =
            line.size() > locatePrefix.size() + locateSuffix.size() &&
            line.compare(0, locatePrefix.size(), locatePrefix) == 0 &&
            line.compare(line.size() - locateSuffix.size(), locateSuffix.size(), locateSuffix) == 0;
        ASSERT_TRUE(framed) << "line " << n << ": " << line;
        const std::string number = line.substr(
            locatePrefix.size(), line.size() - locatePrefix.size() - locateSuffix.size());
        // insert reports false for a number already seen, so a line written twice fails here.
        EXPECT_TRUE(located.insert(std::stoi(number)).second) << "line " << n << ": " << line;
    }
    // Rounds 0, 16, ... 384 ask for a list, which is (400 + 15) / 16 = 25 per thread and 200 in
    // all.
    EXPECT_EQ(lists, kThreads * ((kRounds + kListEvery - 1) / kListEvery));
    // 3200 different numbers with 1000 as the smallest and 4199 as the largest fill the range
    // without a gap, so no line was lost. The assertion is fatal because begin and rbegin need a
    // set that is not empty.
    ASSERT_EQ(located.size(), static_cast<size_t>(kThreads * kRounds));
    EXPECT_EQ(*located.begin(), kFirstMissing);
    EXPECT_EQ(*located.rbegin(), kFirstMissing + kThreads * kRounds - 1);
}

} // namespace
} // namespace bctest
