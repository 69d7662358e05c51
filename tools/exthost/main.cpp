// exthost: a reference host for external function libraries.
//
//   exthost list LIB                      versions and the table of functions
//   exthost call LIB NUMBER:A,B,... ...   set_gv, set-up, each evaluation, shut-down
//   exthost check [-v] PLUGIN.dll         why a file would or would not load as a plug-in
//   exthost scan [-v] DIR                 what brindlecast.dll makes of every file of DIR
//
// Exit codes: 0 success (check: every finding passed; call: every evaluation succeeded; scan:
// every file is kept), 1 failure, 2 a bad command line.

#include "check.h"
#include "library.h"
#include "scan.h"
#include "win_util.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace exthost {

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char USAGE[] =
    "usage:\n"
    "  exthost list LIB                    show the versions and functions of LIB\n"
    "  exthost call LIB NUMBER:A,B,... ... evaluate function NUMBER with the inputs A, B, ...\n"
    "  exthost check [-v] PLUGIN.dll       diagnose a file as a plug-in\n"
    "  exthost scan [-v] DIR               what brindlecast.dll makes of every DLL in DIR\n"
    "LIB is an external function library (brindlecast.dll or a single plug-in). NUMBER is the\n"
    "function's id as 'list' shows it; each evaluation is one argument: 0:3,4 evaluates\n"
    "function 0 with the inputs 3 and 4, 1: evaluates function 1 with no inputs. -v lists\n"
    "every function of a long list.\n";

void PrintLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputs("\r\n", stdout); // stdout is binary: see main
}

int UsageError(const std::string& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "exthost: %s\n%s", problem.c_str(), USAGE);
    return EXIT_USAGE;
}

int Failure(const std::string& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "exthost: %s\n", problem.c_str());
    return EXIT_FAILED;
}

// The command line as wide strings; argv[0] is exthost itself.
class Arguments {
public:
    Arguments() : argv_(CommandLineToArgvW(GetCommandLineW(), &count_)) {}
    ~Arguments() { LocalFree(argv_); }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    int Count() const { return argv_ ? count_ : 0; }
    std::wstring operator[](int i) const { return argv_[i]; }

private:
    int count_ = 0;
    LPWSTR* argv_;
};

bool ParseInt32(const std::wstring& text, int32_t* value) {
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long long parsed = std::wcstoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != L'\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseDouble(const std::wstring& text, double* value) {
    if (text.empty())
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    const double parsed = std::wcstod(text.c_str(), &end);
    if (errno != 0 || *end != L'\0' || !std::isfinite(parsed))
        return false;
    *value = parsed;
    return true;
}

std::string FormatDouble(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Loads LIB and makes sure it is an external function library, or says why not.
bool OpenLibrary(const std::wstring& path, Library* library, std::string* problem) {
    std::string error;
    if (!library->Load(path, &error)) {
        *problem = "cannot load " + ToAnsi(path) + ": " + error +
                   " (run 'exthost check' on it for details)";
        return false;
    }
    if (const char* missing = library->Entry().MissingRequired()) {
        *problem = ToAnsi(library->Path()) +
                   " is not an external function library: it does not "
                   "export " +
                   missing + " (run 'exthost check' on it for details)";
        return false;
    }
    return true;
}

void PrintVersions(const Library& library) {
    const int32_t version = library.Entry().versionInfo();
    const int32_t funcVersion = library.Entry().funcVersionInfo();
    PrintLine("library             " + ToAnsi(library.Path()));
    PrintLine("version_info        " + std::to_string(version) +
              (version == EXTFUNC_VERSION
                   ? " (the interface version)"
                   : " (not the interface version " + std::to_string(EXTFUNC_VERSION) + ")"));
    PrintLine("funcversion_info    " + std::to_string(funcVersion));
}

int List(const std::wstring& path) {
    Library library;
    std::string problem;
    if (!OpenLibrary(path, &library, &problem))
        return Failure(problem);
    PrintVersions(library);
    const DefinitionRead read = ReadDefinitions(library.Entry().userDefinition);
    PrintLine("functions           " + std::to_string(read.definitions.size()));
    PrintLine("");
    for (const std::string& line : DefinitionTable(read.definitions))
        PrintLine(line);
    if (read.raised || read.capped)
        return Failure(DefinitionReadProblem(read));
    return EXIT_OK;
}

int32_t EXTFUNC_CALL PrintHostMessage(int32_t code, const char* text) {
    std::string message;
    if (!ReadLibraryText(text, MAX_NAME_LENGTH, &message))
        message = "(no readable text)";
    PrintLine("host message " + std::to_string(code) + ": " + message);
    return 1;
}

struct Evaluation {
    int32_t number;
    std::vector<double> inputs;
};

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
    if (most == EXTFUNC_ANY_COUNT)
        return least <= 0 ? "any number of inputs" : "at least " + Inputs(least);
    if (least == most)
        return Inputs(least);
    return std::to_string(least) + " to " + Inputs(most);
}

bool CountSuits(const FunctionDefinition& v, std::size_t count) {
    const long long n = static_cast<long long>(count);
    return n >= v.value2 && (v.value3 == EXTFUNC_ANY_COUNT || n <= v.value3);
}

std::string CallText(const Evaluation& e, const Definition* d) {
    std::string text = "call " + std::to_string(e.number) + "  " + (d ? d->name : "?") + "(";
    for (std::size_t i = 0; i < e.inputs.size(); ++i)
        text += (i ? ", " : "") + FormatDouble(e.inputs[i]);
    return text + ")";
}

// Why an evaluation whose count suited the function answered something else than success.
std::string WhyFailed(const Library& library, const Evaluation& e, const Definition* d) {
    if (!d)
        return " (no function has id " + std::to_string(e.number) + ")";
    Definition now;
    if (!ReadDefinition(library.Entry().userDefinition, d->index, &now) ||
        now.values.id != d->values.id)
        return " (user_definition no longer describes function " + std::to_string(d->index) +
               ": its plug-in was dropped after the table was read, for example at set_gv)";
    return " (" + d->name + " takes " + InputCountText(d->values.value2, d->values.value3) +
           ", so the count suits it: it refused the values)";
}

// Said once per entry point: a host that trusts the declared convention loses its stack.
void WarnAboutConvention(const char* name, const EntryCall& call, std::size_t argumentCount) {
    static std::set<std::string> warned;
    const int32_t expected = static_cast<int32_t>(4 * argumentCount);
    if (call.raised || call.bytesPopped == expected || !warned.insert(name).second)
        return;
    PrintLine(std::string("warning: ") + name +
              (call.bytesPopped == 0 ? " uses the C calling convention (it leaves its arguments "
                                       "on the stack)"
                                     : " removes " + std::to_string(call.bytesPopped) +
                                           " bytes of arguments, not " + std::to_string(expected)) +
              ": a host's stack is left unbalanced; declare it EXTFUNC_CALL / __stdcall");
}

// Evaluates one function; answers whether the result was written.
bool Evaluate(const Library& library, const std::vector<Definition>& definitions,
              const Evaluation& e) {
    const Definition* d = FindById(definitions, e.number);
    const std::string call = CallText(e, d);
    if (d && !CountSuits(d->values, e.inputs.size())) {
        PrintLine(call + " not called: " + d->name + " takes " +
                  InputCountText(d->values.value2, d->values.value3) + ", " +
                  std::to_string(e.inputs.size()) + " given");
        return false;
    }
    const ExtInputs args{static_cast<int32_t>(e.inputs.size()),
                         e.inputs.empty() ? nullptr : e.inputs.data()};
    double result = 0;
    const EntryCall answer =
        CallEntry(reinterpret_cast<const void*>(library.Entry().korbatExternal),
                  {static_cast<int32_t>(reinterpret_cast<intptr_t>(&args)),
                   static_cast<int32_t>(reinterpret_cast<intptr_t>(&result)), e.number});
    WarnAboutConvention(EXTFUNC_NAME_KORBAT_EXTERNAL, answer, 3);
    if (answer.raised) {
        PrintLine(call + " raised " + HexCode(answer.code) + ", " + ExceptionKind(answer.code));
        return false;
    }
    if (answer.result == EXTFUNC_RESULT_OK) {
        PrintLine(call + " = " + FormatDouble(result));
        return true;
    }
    PrintLine(call + " failed: korbat_external answered " + std::to_string(answer.result) +
              WhyFailed(library, e, d));
    return false;
}

std::string Answer(int32_t value, const char* meaning) {
    return std::to_string(value) + " (" + meaning + ")";
}

// One call of a set-up entry point (set_gv, simulation_setup, simulation_shutdown); a missing
// one answers `missing`.
std::string CallStep(const char* name, const void* entry, int32_t argument, int32_t missing,
                     const char* yes, const char* no) {
    if (!entry)
        return Answer(missing, missing ? yes : no) + ", not exported";
    const EntryCall call = CallEntry(entry, {argument});
    WarnAboutConvention(name, call, 1);
    if (call.raised)
        return "raised " + HexCode(call.code) + ", " + ExceptionKind(call.code);
    return Answer(call.result, call.result ? yes : no);
}

int Call(const std::wstring& path, const std::vector<Evaluation>& evaluations) {
    Library library;
    std::string problem;
    if (!OpenLibrary(path, &library, &problem))
        return Failure(problem);
    const EntryPoints& entry = library.Entry();
    PrintVersions(library);
    const DefinitionRead read = ReadDefinitions(entry.userDefinition);
    PrintLine("functions           " + std::to_string(read.definitions.size()));
    if (read.raised || read.capped)
        return Failure(DefinitionReadProblem(read));
    EntryCall first;
    first.bytesPopped = read.bytesPopped;
    WarnAboutConvention(EXTFUNC_NAME_USER_DEFINITION, first, 1 + FUNCTIONDEFINITION_VALUE_COUNT);

    HostGlobals globals = MakeHostGlobals(PrintHostMessage);
    PrintLine("set_gv              " +
              CallStep(EXTFUNC_NAME_SET_GV, reinterpret_cast<const void*>(entry.setGv),
                       static_cast<int32_t>(reinterpret_cast<intptr_t>(&globals)), 1,
                       "record accepted", "record refused"));
    PrintLine("simulation_setup    " +
              CallStep(EXTFUNC_NAME_SIMULATION_SETUP,
                       reinterpret_cast<const void*>(entry.simulationSetup), EXTHOST_FIRST_RUN, 0,
                       "run 1 set up", "set-up failed"));
    int failed = 0;
    for (const Evaluation& e : evaluations)
        failed += !Evaluate(library, read.definitions, e);
    PrintLine("simulation_shutdown " +
              CallStep(EXTFUNC_NAME_SIMULATION_SHUTDOWN,
                       reinterpret_cast<const void*>(entry.simulationShutdown), EXTHOST_FIRST_RUN,
                       0, "run 1 shut down", "shut-down failed"));
    if (failed > 0) {
        PrintLine(std::to_string(failed) + " of " + std::to_string(evaluations.size()) +
                  (evaluations.size() == 1 ? " evaluation" : " evaluations") + " failed");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int Check(const std::wstring& path, bool verbose) {
    const std::vector<Finding> findings = CheckPlugin(path, verbose);
    int failures = 0;
    for (const Finding& f : findings) {
        const char* tag = f.verdict == Verdict::Ok     ? "ok  "
                          : f.verdict == Verdict::Note ? "note"
                                                       : "FAIL";
        failures += f.verdict == Verdict::Fail;
        PrintLine(std::string(tag) + "  " + f.text);
    }
    if (failures == 0) {
        PrintLine("PASS: it loads as an external function library of interface version " +
                  std::to_string(EXTFUNC_VERSION));
        return EXIT_OK;
    }
    PrintLine("FAIL: " + std::to_string(failures) + (failures == 1 ? " problem" : " problems"));
    return EXIT_FAILED;
}

// One evaluation as written on the command line: NUMBER:A,B,... ("NUMBER:" for no inputs).
bool ParseEvaluation(const std::wstring& text, Evaluation* e, std::string* problem) {
    const std::size_t colon = text.find(L':');
    if (colon == std::wstring::npos) {
        *problem = "'" + ToAnsi(text) +
                   "' is not an evaluation: write NUMBER:A,B,... (for example 0:3,4; 1: for no "
                   "inputs)";
        return false;
    }
    const std::wstring number = text.substr(0, colon);
    if (!ParseInt32(number, &e->number)) {
        *problem = "'" + ToAnsi(number) + "' is not a function number (a 32-bit integer)";
        return false;
    }
    const std::wstring list = text.substr(colon + 1);
    if (list.empty())
        return true;
    for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(L',', start);
        const std::wstring item =
            list.substr(start, comma == std::wstring::npos ? comma : comma - start);
        double value = 0;
        if (!ParseDouble(item, &value)) {
            *problem = "'" + ToAnsi(item) + "' is not a number (in '" + ToAnsi(text) + "')";
            return false;
        }
        e->inputs.push_back(value);
        if (comma == std::wstring::npos)
            return true;
        start = comma + 1;
    }
}

int ParseCall(const Arguments& args) {
    if (args.Count() < 4)
        return UsageError("call needs LIB and one or more evaluations NUMBER:A,B,...");
    std::vector<Evaluation> evaluations;
    for (int i = 3; i < args.Count(); ++i) {
        Evaluation e{};
        std::string problem;
        if (!ParseEvaluation(args[i], &e, &problem))
            return UsageError(problem);
        evaluations.push_back(e);
    }
    return Call(args[2], evaluations);
}

// check and scan: one file or directory, and -v before or after it.
int ParseOneTarget(const Arguments& args, const std::wstring& command) {
    bool verbose = false;
    std::vector<std::wstring> targets;
    for (int i = 2; i < args.Count(); ++i) {
        if (args[i] == L"-v")
            verbose = true;
        else
            targets.push_back(args[i]);
    }
    if (targets.size() != 1)
        return UsageError(ToAnsi(command) + (command == L"scan" ? " takes exactly one directory"
                                                                : " takes exactly one file"));
    if (command == L"scan") {
        const ScanReport report = ScanDirectory(targets[0], verbose);
        for (const std::string& line : report.lines)
            PrintLine(line);
        return report.allKept ? EXIT_OK : EXIT_FAILED;
    }
    return Check(targets[0], verbose);
}

int Run() {
    const Arguments args;
    if (args.Count() < 2)
        return UsageError("no command given");
    const std::wstring command = args[1];
    if (command == L"list") {
        if (args.Count() != 3)
            return UsageError("list takes exactly one file");
        return List(args[2]);
    }
    if (command == L"check" || command == L"scan")
        return ParseOneTarget(args, command);
    if (command == L"call")
        return ParseCall(args);
    if (command == L"help" || command == L"--help" || command == L"/?") {
        for (const char* line = USAGE; *line;) {
            const char* end = std::strchr(line, '\n');
            PrintLine(std::string(line, end));
            line = end + 1;
        }
        return EXIT_OK;
    }
    return UsageError("unknown command '" + ToAnsi(command) + "'");
}

} // namespace

} // namespace exthost

int main() {
    // Binary and fully buffered, the line ends written by PrintLine: the runtime's text mode
    // hands a pipe its output in small pieces, and a list of tens of thousands of lines would
    // crawl.
    _setmode(_fileno(stdout), _O_BINARY);
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    const int code = exthost::Run();
    std::fflush(stdout);
    return code;
}
