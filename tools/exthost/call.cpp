// exthost call and exthost list: the library played as a host plays it.

#include "commands.h"
#include "library.h"
#include "numbers.h"
#include "scan.h"
#include "check_parts.h"
#include "pluginrules/candidate_log.h"
#include "pluginrules/module_marker.h"
#include "win_util.h"
#include "worker.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace exthost {

using worker::PrintLine;

namespace {

// Loads LIB and makes sure it is an external function library, or says why not.
bool OpenLibrary(const std::wstring& path, Library* library, std::string* problem) {
    // A load failure names the path as it was given, since nothing was loaded; the later failure
    // names the path the Library itself reports.
    std::string error;
    if (!library->Load(path, &error)) {
        *problem = "cannot load " + ToAnsi(path) + ": " + error +
                   " (run 'exthost check' on it for details)";
        return false;
    }
    // MissingRequired gives the name of a required export that is absent, or null when nothing is
    // missing, so the caller may use the required entry points without null checks once this
    // returns true.
    if (const char* missing = library->Entry().MissingRequired()) {
        *problem = ToAnsi(library->Path()) +
                   " is not an external function library: it does not export " + missing +
                   " (run 'exthost check' on it for details)";
        return false;
    }
    return true;
}

// Gives the text for one version entry point. *raised is only ever set here, never cleared, so one
// flag can gather the outcome of several calls; the caller must start it at false.
std::string VersionAnswer(const char* name, const void* entry, bool interfaceVersion,
                          bool* raised) {
    const EntryCall call = CallVersionEntry(name, entry);
    *raised = *raised || call.raised;
    if (call.raised)
        return "raised " + HexCode(call.code) + ", " + ExceptionKind(call.code) +
               "; brindlecast.dll logs Failed to load and drops the library";
    std::string text = std::to_string(call.result);
    // Only the interface version is measured against EXTFUNC_VERSION. A mismatch changes the
    // printed text and nothing else: it does not set *raised.
    if (interfaceVersion)
        text += call.result == EXTFUNC_VERSION
                    ? " (the interface version)"
                    : " (not the interface version " + std::to_string(EXTFUNC_VERSION) + ")";
    return text;
}

// Answers false when a version entry point raised, which a host does not forgive.
bool PrintVersions(const Library& library) {
    const EntryPoints& entry = library.Entry();
    bool raised = false;
    PrintLine("library             " + ToAnsi(library.Path()));
    PrintLine("version_info        " +
              VersionAnswer(EXTFUNC_NAME_VERSION_INFO,
                            reinterpret_cast<const void*>(entry.versionInfo), true, &raised));
    PrintLine("funcversion_info    " +
              VersionAnswer(EXTFUNC_NAME_FUNCVERSION_INFO,
                            reinterpret_cast<const void*>(entry.funcVersionInfo), false, &raised));
    // An answer with the wrong number still counts as true here; only an exception in either call
    // makes it false.
    return !raised;
}

// The callback handed to the library in the HostGlobals record. The text pointer comes from the
// library, so it goes through ReadLibraryText, and an unreadable one still produces a line. It
// answers 1 either way.
int32_t EXTFUNC_CALL PrintHostMessage(int32_t code, const char* text) {
    std::string message;
    if (!ReadLibraryText(text, ANY_LENGTH, &message))
        message = "(no readable text)";
    PrintLine("host message " + std::to_string(code) + ": " + message);
    return 1;
}

// The pointer leads into the given vector and holds only while that vector is left unchanged. When
// an id occurs twice the first definition wins; null means that no definition has the id.
const Definition* FindById(const std::vector<Definition>& definitions, int32_t id) {
    for (const Definition& d : definitions)
        if (d.values.id == id)
            return &d;
    return nullptr;
}

std::string Inputs(long long count) {
    return std::to_string(count) + (count == 1 ? " input" : " inputs");
}

// "3 inputs", "at least 1 input", "any number of inputs", "2 to 4 inputs".
std::string InputCountText(int32_t least, int32_t most) {
    // EXTFUNC_ANY_COUNT must be tested first, because it is a marker and not a number to print as
    // an upper bound.
    if (most == EXTFUNC_ANY_COUNT)
        return least <= 0 ? "any number of inputs" : "at least " + Inputs(least);
    if (least == most)
        return Inputs(least);
    // The noun follows the upper bound: 0 and 1 give "0 to 1 input", 2 and 4 give "2 to 4 inputs".
    return std::to_string(least) + " to " + Inputs(most);
}

bool CountSuits(const FunctionDefinition& v, std::size_t count) {
    // The count is made signed before it is compared. Against an unsigned count, a negative value2
    // would turn into a huge lower bound and refuse everything.
    const long long n = static_cast<long long>(count);
    return n >= v.value2 && (v.value3 == EXTFUNC_ANY_COUNT || n <= v.value3);
}

// d may be null, for a number that no definition has; the name is then shown as "?", so the
// evaluation can still be reported.
std::string CallText(const Evaluation& e, const Definition* d) {
    std::string text = "call " + std::to_string(e.number) + "  " + (d ? d->name : "?") + "(";
    for (std::size_t i = 0; i < e.inputs.size(); ++i)
        text += (i ? ", " : "") + FormatNumber(e.inputs[i]);
    return text + ")";
}

// Why an evaluation answered something else than success.
std::string WhyFailed(const Library& library, const Evaluation& e, const Definition* d) {
    // The causes are tried from the most basic to the least: no such function, a definition that
    // has gone since, a count that does not suit, and at last the values themselves. Each test
    // relies on the earlier ones having passed.
    if (!d)
        return " (no function has id " + std::to_string(e.number) + ")";
    // The definition is read a second time, at the same index, and its id compared with the one
    // from the table. A read that fails or another id shows that the table no longer holds, so its
    // counts would explain nothing.
    Definition now;
    if (!ReadDefinition(library.Entry().userDefinition, d->index, &now) ||
        now.values.id != d->values.id)
        return " (user_definition no longer describes function " + std::to_string(d->index) +
               ": its plug-in was dropped after the table was read, for example at set_gv)";
    const std::string takes =
        d->name + " takes " + InputCountText(d->values.value2, d->values.value3);
    // Evaluate turns away an unsuitable count before calling unless force is set, so this branch
    // is reached only with --force.
    if (!CountSuits(d->values, e.inputs.size()))
        return " (" + takes + " and was given " + std::to_string(e.inputs.size()) +
               " with --force: its own check of the count refused them)";
    return " (" + takes + ", so the count suits it: it refused the values)";
}

// Said once per entry point: a host that trusts the declared convention loses its stack.
// whose: the plug-in behind brindlecast.dll whose entry point it is, when exthost plays the host
// of brindlecast.dll, whose own entry points pass the plug-in's stack error on.
void WarnAboutConvention(const char* name, const EntryCall& call, std::size_t argumentCount,
                         const std::string& whose = "") {
    // Lives as long as the process and is keyed by entry point name plus whose, so two plug-ins
    // behind one module each get their own warning.
    static std::set<std::string> warned;
    // Each argument takes 4 bytes of stack, and under __stdcall the callee removes them: three
    // arguments make 12. A callee that removes 0 follows the C convention.
    const int32_t expected = static_cast<int32_t>(4 * argumentCount);
    // The insert stands last on purpose: it runs only for a call that returned with the wrong pop
    // count, so a correct or raised call does not use up the one warning.
    if (call.raised || call.bytesPopped == expected || !warned.insert(name + whose).second)
        return;
    PrintLine(std::string("warning: ") + name + (whose.empty() ? "" : " of " + whose) +
              (call.bytesPopped == 0 ? " uses the C calling convention (it leaves its arguments "
                                       "on the stack)"
                                     : " removes " + std::to_string(call.bytesPopped) +
                                           " bytes of arguments, not " + std::to_string(expected)) +
              ": a host's stack is left unbalanced; declare it EXTFUNC_CALL / __stdcall");
}

// Entry points take their arguments as 32-bit values, so a pointer survives this cast only in a
// process whose pointers are 32 bits wide.
template <typename T> int32_t Address(T* pointer) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(pointer));
}

bool IsMultiplexer(const Library& library) {
    return bc::rules::CarriesMultiplexerMarker(library.Path());
}

// The file of the plug-in behind each manager-wide number, as brindlecast.dll's log tells it:
// each kept plug-in's "Loaded function" lines stand before its "Loaded <path>" line, and numbers
// run over the kept plug-ins in that order. Read once, after the module loaded its plug-ins.
std::vector<std::string> PlugInsBehindNumbers(const Library& module) {
    static const std::string FUNCTION_LINE = ToAnsi(bc::rules::LOG_LOADED_FUNCTION);
    static const std::string KEPT_LINE = ToAnsi(bc::rules::LOG_LOADED);
    static const std::string DROPPED_LINES[] = {ToAnsi(bc::rules::LOG_VERSION_MISMATCH),
                                                ToAnsi(bc::rules::LOG_FAILED_TO_LOAD)};
    // Every plug-in was released: the module answers as one without plug-ins.
    static const std::string NO_TABLE_LINE = ToAnsi(bc::rules::LOG_TABLE_FAILED);
    // The position in this vector is the manager-wide number, so a file is entered once for each
    // of its functions.
    std::vector<std::string> files;
    // Functions logged since the last kept or dropped plug-in, whose file is not known yet.
    std::size_t pending = 0;
    for (const std::string& line : ReadLogLines(module.Path() + L".log")) {
        // The function line is tested before the kept line, so that it is counted as a function
        // even if the kept prefix would match it as well.
        if (line.compare(0, FUNCTION_LINE.size(), FUNCTION_LINE) == 0) {
            ++pending;
        } else if (line.compare(0, KEPT_LINE.size(), KEPT_LINE) == 0) {
            const std::size_t slash = line.find_last_of("\\/");
            // Three function lines followed by a kept line ending in \stats.dll add "stats.dll"
            // three times. A path without a slash is taken whole, from the end of the prefix.
            files.insert(files.end(), pending,
                         line.substr(slash == std::string::npos ? KEPT_LINE.size() : slash + 1));
            pending = 0;
        } else if (line.compare(0, NO_TABLE_LINE.size(), NO_TABLE_LINE) == 0) {
            // No number has a plug-in behind it after this line, so the entries already gathered
            // must go too.
            files.clear();
            pending = 0;
        } else {
            // The functions of a dropped plug-in get no numbers. Were pending kept, they would be
            // credited to the next kept plug-in and shift every later number. Any other line
            // leaves the count alone.
            for (const std::string& dropped : DROPPED_LINES)
                if (line.compare(0, dropped.size(), dropped) == 0)
                    pending = 0;
        }
    }
    return files;
}

// The library being played, and for brindlecast.dll which plug-in answers each number.
struct Callee {
    // Borrowed: the Library must outlive the Callee.
    const Library& library;
    std::vector<std::string> behind; // by manager-wide number; none unless brindlecast.dll

    // "stats.dll (function 3 behind brindlecast.dll)", or "" when no plug-in defines the number.
    std::string PlugInText(int32_t number) const {
        const std::string& file = PlugIn(number);
        return file.empty()
                   ? ""
                   : file + " (function " + std::to_string(number) + " behind brindlecast.dll)";
    }
    const std::string& PlugIn(int32_t number) const {
        // An empty string with static lifetime, so that a number without a plug-in can also be
        // answered by reference.
        static const std::string none;
        // The sign is tested before the cast, which would turn a negative number into a large
        // index.
        return number >= 0 && static_cast<std::size_t>(number) < behind.size() ? behind[number]
                                                                               : none;
    }
};

// How one evaluation ended, against what was expected of it.
bool Expected(const Evaluation& e, bool succeeded, const std::string& call,
              const std::string& outcome) {
    // Without an expected refusal the answer is simply whether the call succeeded; with one it is
    // reversed, so a function that computes a result where =refused was given counts as a failed
    // evaluation.
    if (!e.expectRefusal) {
        PrintLine(call + outcome);
        return succeeded;
    }
    PrintLine(call + outcome +
              (succeeded ? "; a refusal was expected (=refused)" : "; refused, as expected"));
    return !succeeded;
}

// Evaluates one function; answers whether it ended as expected (its result written, or a
// refusal when one was expected).
bool Evaluate(const Callee& callee, const std::vector<Definition>& definitions, const Evaluation& e,
              bool force) {
    const Library& library = callee.library;
    const Definition* d = FindById(definitions, e.number);
    const std::string call = CallText(e, d);
    // The count can be checked only when the number has a definition. A number without one is
    // called all the same, and the library's own answer decides.
    if (d && !CountSuits(d->values, e.inputs.size()) && !force) {
        PrintLine(call + " not called: " + d->name + " takes " +
                  InputCountText(d->values.value2, d->values.value3) + ", " +
                  std::to_string(e.inputs.size()) + " given (--force calls it nevertheless)");
        return false;
    }
    // Made anew for each evaluation, so one call's stray writes cannot show up in the next call's
    // check.
    GuardedArguments args(e.inputs);
    // A plug-in that ends the process during this call is the one to name, and no other.
    worker::Subject(callee.PlugIn(e.number));
    const EntryCall answer =
        CallEntry(std::string(EXTFUNC_NAME_KORBAT_EXTERNAL) + "(" + std::to_string(e.number) + ")",
                  reinterpret_cast<const void*>(library.Entry().korbatExternal),
                  {Address(args.Inputs()), Address(args.Result()), e.number});
    // Cleared as soon as the call is back, so a later end of the process is not blamed on this
    // plug-in.
    worker::Subject("");
    WarnAboutConvention(EXTFUNC_NAME_KORBAT_EXTERNAL, answer, 3, callee.PlugInText(e.number));
    // An exception, a stray write and an unwritten result return false directly instead of going
    // through Expected: =refused asks for an orderly refusal, and none of these is one.
    if (answer.raised) {
        PrintLine(call + " raised " + HexCode(answer.code) + ", " + ExceptionKind(answer.code));
        return false;
    }
    // Looked at before the answer, because a call that wrote where it should not have fails
    // whether it reported success or refusal.
    const std::vector<std::string> trespasses = args.Trespasses();
    if (!trespasses.empty()) {
        PrintLine(call + " failed: " + TrespassText(trespasses));
        return false;
    }
    const double result = *args.Result();
    // Success was reported but the result slot still holds what it held before the call, so there
    // is no value to print.
    if (answer.result == EXTFUNC_RESULT_OK && StillUnwritten(result)) {
        PrintLine(call + " failed: " + UNWRITTEN_RESULT);
        return false;
    }
    if (answer.result == EXTFUNC_RESULT_OK)
        return Expected(e, true, call, " = " + FormatNumber(result));
    return Expected(e, false, call,
                    " failed: korbat_external answered " + std::to_string(answer.result) +
                        WhyFailed(library, e, d));
}

// What a host takes for an optional entry point that is not exported.
enum class MissingAnswer : int32_t { CountsAsFailure = 0, CountsAsAccepted = 1 };

std::string Answer(int32_t value, const char* meaning) {
    return std::to_string(value) + " (" + meaning + ")";
}

// One call of a set-up entry point (set_gv, simulation_setup, simulation_shutdown); a missing
// one answers `missing`.
std::string CallStep(const char* name, const void* entry, int32_t argument, MissingAnswer missing,
                     const char* yes, const char* no) {
    // A missing entry point is not called; the line shows the number a host would assume, with its
    // meaning, and says that it is not exported.
    if (!entry)
        return Answer(static_cast<int32_t>(missing),
                      missing == MissingAnswer::CountsAsAccepted ? yes : no) +
               ", not exported";
    // The one argument is a record's address for set_gv and a run number for the simulation steps;
    // either way 4 bytes should be popped.
    const EntryCall call = CallEntry(name, entry, {argument});
    WarnAboutConvention(name, call, 1);
    if (call.raised)
        return "raised " + HexCode(call.code) + ", " + ExceptionKind(call.code);
    return Answer(call.result, call.result ? yes : no);
}

} // namespace

ExitCode Failure(const std::string& problem) {
    // Pending output goes out first, so that the lines printed so far come before the problem when
    // stdout and stderr share a console.
    worker::Flush();
    std::fflush(stdout);
    std::fprintf(stderr, "exthost: %s\n", problem.c_str());
    return ExitCode::Failed;
}

ExitCode List(const std::wstring& path) {
    Library library;
    std::string problem;
    if (!OpenLibrary(path, &library, &problem))
        return Failure(problem);
    // Kept for the exit code only: a version entry point that raised does not stop the listing.
    const bool versionsAnswered = PrintVersions(library);
    const DefinitionRead read = ReadDefinitions(library.Entry().userDefinition);
    PrintLine("functions           " + std::to_string(read.definitions.size()));
    PrintLine("");
    for (const std::string& line : DefinitionTable(read.definitions))
        PrintLine(line);
    // Tested after the table is printed, so the definitions read before the trouble are still
    // shown.
    if (read.raised || read.capped)
        return Failure(DefinitionReadProblem(read));
    return versionsAnswered ? ExitCode::Ok : ExitCode::Failed;
}

ExitCode Call(const std::wstring& path, const std::vector<Evaluation>& evaluations,
              const CommandOptions& options) {
    Library library;
    std::string problem;
    if (!OpenLibrary(path, &library, &problem))
        return Failure(problem);
    const EntryPoints& entry = library.Entry();
    const bool versionsAnswered = PrintVersions(library);
    const DefinitionRead read = ReadDefinitions(entry.userDefinition);
    PrintLine("functions           " + std::to_string(read.definitions.size()));
    // Unlike a failed version call, an incomplete table ends the run here, before set_gv: the
    // evaluations need the definitions to look up names and counts.
    if (read.raised || read.capped)
        return Failure(DefinitionReadProblem(read));
    // ReadDefinitions made these calls itself, so only their pop count is carried over, to be
    // judged by the same rule: one argument for the index plus one for each definition value.
    EntryCall first;
    first.bytesPopped = read.bytesPopped;
    WarnAboutConvention(EXTFUNC_NAME_USER_DEFINITION, first, 1 + FUNCTIONDEFINITION_VALUE_COUNT);

    // A local of this function, so the address given to set_gv stays valid through the evaluations
    // and the shutdown.
    HostGlobals globals = MakeHostGlobals(PrintHostMessage);
    PrintLine("set_gv              " + CallStep(EXTFUNC_NAME_SET_GV,
                                                reinterpret_cast<const void*>(entry.setGv),
                                                Address(&globals), MissingAnswer::CountsAsAccepted,
                                                "record accepted", "record refused"));
    // The answers of set_gv and of the set-up are printed but not acted on: the evaluations run
    // even after a refusal, and the exit code does not count it.
    PrintLine("simulation_setup    " +
              CallStep(EXTFUNC_NAME_SIMULATION_SETUP,
                       reinterpret_cast<const void*>(entry.simulationSetup), EXTHOST_FIRST_RUN,
                       MissingAnswer::CountsAsFailure, "run 1 set up", "set-up failed"));
    // The log is read only for a module that carries the multiplexer marker; otherwise the list is
    // empty and no plug-in is named.
    const Callee callee{library, IsMultiplexer(library) ? PlugInsBehindNumbers(library)
                                                        : std::vector<std::string>()};
    int failed = 0;
    for (const Evaluation& e : evaluations)
        failed += !Evaluate(callee, read.definitions, e, options.force);
    PrintLine("simulation_shutdown " +
              CallStep(EXTFUNC_NAME_SIMULATION_SHUTDOWN,
                       reinterpret_cast<const void*>(entry.simulationShutdown), EXTHOST_FIRST_RUN,
                       MissingAnswer::CountsAsFailure, "run 1 shut down", "shut-down failed"));
    if (failed > 0) {
        PrintLine(std::to_string(failed) + " of " + std::to_string(evaluations.size()) +
                  (evaluations.size() == 1 ? " evaluation" : " evaluations") + " failed");
        return ExitCode::Failed;
    }
    // Even with no failed evaluation, a version entry point that raised makes the run fail.
    return versionsAnswered ? ExitCode::Ok : ExitCode::Failed;
}

namespace {

std::string NumberProblem(NumberParse parse, const std::wstring& item, const std::wstring& text) {
    return "'" + ToAnsi(item) + "' is " +
           (parse == NumberParse::OutOfRange ? "out of range for a double"
                                             : std::string("not a number")) +
           " (in '" + ToAnsi(text) + "')";
}

} // namespace

// Parses NUMBER:A,B,... with an optional refusal suffix. Inputs are appended and expectRefusal is
// only ever set, so *e must be fresh; after a false answer it may be partly filled, and *problem
// says why.
bool ParseEvaluation(const std::wstring& given, Evaluation* e, std::string* problem) {
    std::wstring text = given;
    const std::wstring refused = REFUSAL_EXPECTED;
    // The suffix is cut off before anything else, or it would become part of the last input:
    // "0:1,0=refused" leaves "0:1,0". A text that is nothing but the suffix is not cut and fails
    // below for want of a colon.
    if (text.size() > refused.size() &&
        text.compare(text.size() - refused.size(), refused.size(), refused) == 0) {
        e->expectRefusal = true;
        text.erase(text.size() - refused.size());
    }
    const std::size_t colon = text.find(L':');
    if (colon == std::wstring::npos) {
        *problem = "'" + ToAnsi(text) +
                   "' is not an evaluation: write NUMBER:A,B,... (for example 0:3,4; 1: for no "
                   "inputs; 0:1,0=refused when the function must refuse them)";
        return false;
    }
    const std::wstring number = text.substr(0, colon);
    const NumberParse parsedNumber = ParseFunctionNumber(number, &e->number);
    if (parsedNumber != NumberParse::Ok) {
        *problem = "'" + ToAnsi(number) + "' is " +
                   (parsedNumber == NumberParse::OutOfRange ? "out of range for a function number"
                                                            : "not a function number") +
                   " (a 32-bit integer, decimal or 0x hexadecimal)";
        return false;
    }
    const std::wstring list = text.substr(colon + 1);
    // "1:" is a call without inputs. It must be caught here, because the loop would see one empty
    // item and hand it to ParseInput.
    if (list.empty())
        return true;
    // For "3,4" the first round finds the comma at 1, takes "3" and moves start to 2; the second
    // finds none, takes "4" and returns.
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(L',', start);
        // With no comma left, npos itself serves as the length, which takes the rest of the text.
        // After a trailing comma start equals the size, which substr allows, and the item is
        // empty.
        const std::wstring item =
            list.substr(start, comma == std::wstring::npos ? comma : comma - start);
        double value = 0;
        const NumberParse parsed = ParseInput(item, &value);
        if (parsed != NumberParse::Ok) {
            *problem = NumberProblem(parsed, item, text);
            return false;
        }
        e->inputs.push_back(value);
        if (comma == std::wstring::npos)
            return true;
        start = comma + 1;
    }
}

} // namespace exthost
